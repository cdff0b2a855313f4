// The parameter editor: the table-driven edit screen of one entry, access to
// parameter values by name, and the audition note.  It works on a narrow
// context (the console, one parameter table, the record and how its data
// type converts and sends it), never on the librarian.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "editor/envelope.h"
#include "editor/param_text.h"
#include "editor/params.h"
#include "port/clock.h"
#include "port/console.h"
#include "port/midi_port.h"

using Record = std::span<std::uint8_t>;
using ConstRecord = std::span<const std::uint8_t>;

// The working parameter table of one data type, with the console that hears
// of a name the table lacks.
struct ParamTable {
    std::span<ParamEntry> rows;
    Console& console;
};

// Index of the first row of the table named name, or -1 (with a message at
// the screen cursor).
std::int16_t parmindex(ParamTable& t, const char* name);
void param_set(ParamTable& t, const char* name, std::int16_t value);
std::int16_t param_get(ParamTable& t, const char* name);

// Loads bytes[i] (a signed 8-bit value) into the parameter names[i], and
// stores the low 8 bits of each parameter back: the plain byte copies of the
// data types whose parameters are consecutive record bytes.
void params_from_bytes(ParamTable& t, std::span<const char* const> names, ConstRecord bytes);
void params_to_bytes(ParamTable& t, std::span<const char* const> names, Record bytes);

// Plays the test note of the table ("autopitch", "autovol", "autodur",
// "autochan") and returns when it has ended.  channel, when not 0, takes the
// place of "autochan" (the librarian plays on its own channel).
void audition_note(ParamTable& t, MidiPort& midi, Clock& clock, int channel = 0);
void note_message(MidiPort& midi, bool on, int channel, int note, int velocity);
// All Notes Off (controller 0x7B) on every MIDI channel, 1 to 16.
void all_notes_off(MidiPort& midi);

// One entry on the form, and what its data type does with it.
struct EditTarget {
    Record record;                // changed in place
    const char* name = nullptr;   // null when the data type has no names
    std::span<const LabelEntry> labels;
    void (*from_record)(ParamTable&, ConstRecord) = nullptr;
    void (*to_record)(ParamTable&, Record) = nullptr;
    const char* (*name_get)(ConstRecord) = nullptr;
    void (*name_set)(Record, const char*) = nullptr;
    std::function<void(ConstRecord)> send;  // to the instrument's edit area
    // A form of the instrument's live setting: when set, each change of a
    // value (undo and redo too) goes through change(before, after) at once,
    // the records as the form holds them before and after it.  An empty
    // answer takes the change; any other is the refusal to show, and the
    // value stays.  Space and q then send nothing more, and Q hands send the
    // entry as the form opened on it, when anything was sent.
    std::function<std::string(ConstRecord before, ConstRecord after)> change;
    const FormNaming* naming = nullptr;      // for the labels of the envelope view's status line
    const EnvelopeForm* envelope = nullptr;  // null: "v" does nothing
};

// Opens the form on the target; returns when the user presses q.
void edit_screen(ParamTable& table, MidiPort& midi, Clock& clock, const EditTarget& target);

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
