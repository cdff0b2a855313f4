// The parameter editor: the table-driven edit screen of one entry, access to
// parameter values by name, and the audition note.
#pragma once

#include <cstdint>
#include <array>
#include <span>

#include "core/core.h"
#include "editor/params.h"

// Opens the form on record (changed in place); name is null when the data
// type has no names.  Returns when the user presses q.
void edit_screen(Session& s, const char* name, Record record);

// Index of the first row of the current table named name, or -1 (with a
// message at the screen cursor).
std::int16_t parmindex(Session& s, const char* name);
void param_set(Session& s, const char* name, std::int16_t value);
std::int16_t param_get(Session& s, const char* name);

// Loads bytes[i] (a signed 8-bit value) into the parameter names[i], and
// stores the low 8 bits of each parameter back: the plain byte copies of the
// data types whose parameters are consecutive record bytes.
void params_from_bytes(Session& s, std::span<const char* const> names, ConstRecord bytes);
void params_to_bytes(Session& s, std::span<const char* const> names, Record bytes);

// Plays the test note of the current table and returns when it has ended.
// From the librarian the note goes out on the librarian's MIDI channel.
void audition_note(Session& s, bool use_librarian_channel);
void note_message(Session& s, bool on, int channel, int note, int velocity);

// The general display callbacks.
const char* disp_decimal(std::int16_t v);
const char* disp_on_off(std::int16_t v);

// The four rows of the test-note settings that end every parameter table,
// and the label line they stand in.
inline constexpr std::int16_t AUDITION_ROW = 23;
inline constexpr const char* AUDITION_LABEL =
    "Press SPACE BAR to sound note     at volume     for duration    on channel   .";
inline constexpr ParamEntry param_row(const char* name, std::int16_t row, std::int16_t col, DisplayFn display,
                                      std::int16_t min, std::int16_t max, std::int16_t value = 0)
{
    return {name, nullptr, -1, -1, row, col, display, min, max, value, 0};
}
inline constexpr std::array<ParamEntry, 4> AUDITION_ROWS{
    param_row("autopitch", AUDITION_ROW, 31, disp_decimal, 0, 127, 60),
    param_row("autovol", AUDITION_ROW, 45, disp_decimal, 0, 127, 63),
    param_row("autodur", AUDITION_ROW, 62, disp_decimal, 1, 20, 5),
    param_row("autochan", AUDITION_ROW, 76, disp_decimal, 1, 16, 1),
};
inline constexpr ParamEntry PARAM_END{nullptr, nullptr, -1, -1, -1, -1, disp_decimal, 0, 0, 0, 0};
// The table of a type that cannot be edited: only the test-note settings.
inline constexpr std::array<ParamEntry, 5> AUDITION_ONLY_PARAMS{AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2],
                                                                AUDITION_ROWS[3], PARAM_END};
inline constexpr LabelEntry LABEL_END{-1, -1, nullptr};
