// Envelope pictures: a partial's envelope (four times, five levels) drawn into
// a grid of character cells, and the four partials of a tone side by side.
// Pure: values in, cells out; the terminal only puts the cells on the screen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "editor/params.h"

// One envelope as the edit screens give it: times 0 to 100 of attack, decay,
// recover and release; levels 0 to 100 at the start, after the attack, after
// the decay, while the key is held (sustain) and after the release.  Values
// outside 0 to 100 are taken as the nearest of the two.
struct EnvelopeShape {
    std::array<int, 4> times{};
    std::array<int, 5> levels{};
};

// Braille dots (U+2800 to U+28FF) for a terminal whose locale is UTF-8, or
// "*" at the levels, "-" for a level held, "/" rising and "\" falling.
enum class PlotGlyphs { ascii, unicode };

// The plot of shape in width x height cells (width at least 8, height at
// least 2), rows from the top: time across, level up (100 on the top row, 0
// on the bottom one).  Each of the four times takes its share of the width
// but a fixed fifth, which the sustain takes before the release.  Empty cells
// are blanks.
std::vector<std::u32string> plot_envelope(const EnvelopeShape& shape, int width, int height, PlotGlyphs glyphs);

// The four partials of a tone in width x height cells (at least 40 x 8): two
// plots a row, each under its title, "Partial 1", or "Partial 1 mute" for a
// partial that the tone's partial on/off pattern switches off.
std::vector<std::u32string> envelope_panels(std::span<const EnvelopeShape, 4> shapes, std::array<bool, 4> muted,
                                            int width, int height, PlotGlyphs glyphs);

// The cells of one row as UTF-8.
std::string utf8_text(std::u32string_view cells);

// Where a data type's form holds an envelope: for each partial the names of
// its four times and five levels.  A level without a name is the fixed
// value; one with a record byte (an offset in the record, not on the form)
// is read from the record the form edits.
struct EnvelopeLevel {
    const char* param = nullptr;
    std::int16_t record_byte = -1;
    std::int16_t fixed = 0;
};
struct PartialEnvelope {
    std::array<const char*, 4> times;
    std::array<EnvelopeLevel, 5> levels;
};
struct EnvelopeForm {
    std::array<PartialEnvelope, 4> partials;
    // The bits 0 to 3 of this parameter are partials 1 to 4 switched on.
    const char* partial_switches;
    const char* title;  // "TVF envelope"
};

// The envelopes of the four partials as the form's rows hold them now (a
// name the rows lack reads 0), and which partials are switched off.
struct ToneEnvelopes {
    std::array<EnvelopeShape, 4> shapes{};
    std::array<bool, 4> muted{};
};
ToneEnvelopes envelope_values(const EnvelopeForm& form, std::span<const ParamEntry> rows,
                              std::span<const std::uint8_t> record);
// The partial (0 to 3) whose envelope or switch the parameter name is, or -1.
int envelope_partial(const EnvelopeForm& form, const char* name);
