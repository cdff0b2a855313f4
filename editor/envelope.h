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

// One envelope as the instrument plays it: from the start level, each step
// takes its time (0 to 100) to reach its level (0 to 100); the last step but
// one's level is held while the key is, and the last step is the release.
// base is the level of the dotted base line (the level 0 of what the form
// shows).  Values outside 0 to 100 are taken as the nearest of the two.
struct EnvelopeStep {
    int time = 0;
    int level = 0;
};
struct EnvelopeShape {
    int start = 0;
    std::array<EnvelopeStep, 5> steps{};
    int count = 0;  // steps in use, 2 to 5; fewer draw nothing
    int base = 0;
};

// The sum of the shape's times (each taken as 0 to 100).
int envelope_time(const EnvelopeShape& shape);

// The corners of the shape: x from 0 to 1 across, level 0 to 100.  The times
// take their share of 1 - hold, time_scale of time filling it (a larger sum of
// the shape's own times takes its place); the hold is hold wide.  First the
// start, then the end of each step, the end of the hold before the release's.
struct EnvelopeCorner {
    double x = 0;
    double level = 0;
};
std::vector<EnvelopeCorner> envelope_corners(const EnvelopeShape& shape, int time_scale, double hold);

// Braille dots (U+2800 to U+28FF) for a terminal whose locale is UTF-8, or
// "*" at the levels, "-" for a level held, "/" rising and "\" falling.
enum class PlotGlyphs { ascii, unicode };

// The plot of shape in width x height cells (width at least 8, height at
// least 2), rows from the top: time across, level up (100 on the top row, 0
// on the bottom one), a dotted line at the base level.  The hold takes a
// fixed fifth of the width, time_scale of time the rest (see
// envelope_corners; 0: the shape's own times fill it).  Empty cells are
// blanks.
std::vector<std::u32string> plot_envelope(const EnvelopeShape& shape, int width, int height, PlotGlyphs glyphs,
                                          int time_scale = 0);

// The four partials of a tone in width x height cells (at least 40 x 8): two
// plots a row, each under its title, "Partial 1", or "Partial 1 mute" for a
// partial that the tone's partial on/off pattern switches off, a blank column
// between them.  One time scale for all four: the same time is the same
// width in every panel.
std::vector<std::u32string> envelope_panels(std::span<const EnvelopeShape, 4> shapes, std::array<bool, 4> muted,
                                            int width, int height, PlotGlyphs glyphs);

// The cells of one row as UTF-8.
std::string utf8_text(std::u32string_view cells);

// Where a data type's form holds an envelope: for each partial the names of
// its start level and of each step's time and level.  A level without a name
// is the fixed value.
struct EnvelopeLevel {
    const char* param = nullptr;
    std::int16_t fixed = 0;
};
struct EnvelopeStepForm {
    const char* time = nullptr;
    EnvelopeLevel level;
};
struct PartialEnvelope {
    EnvelopeLevel start;
    std::array<EnvelopeStepForm, 5> steps;
    int count = 0;
};
struct EnvelopeForm {
    std::array<PartialEnvelope, 4> partials;
    // The bits 0 to 3 of this parameter are partials 1 to 4 switched on.
    const char* partial_switches;
    const char* title;  // "TVF envelope"
    std::int16_t base = 0;  // the level of the base line
};

// The envelopes of the four partials as the form's rows hold them now (a
// name the rows lack reads 0), and which partials are switched off.
struct ToneEnvelopes {
    std::array<EnvelopeShape, 4> shapes{};
    std::array<bool, 4> muted{};
};
ToneEnvelopes envelope_values(const EnvelopeForm& form, std::span<const ParamEntry> rows);
// The partial (0 to 3) whose envelope or switch the parameter name is, or -1.
int envelope_partial(const EnvelopeForm& form, const char* name);
// The names of partial's envelope (0 to 3) in the order the shape takes them:
// the start level, then each step's time and level; fixed levels left out.
std::vector<const char*> envelope_params(const EnvelopeForm& form, int partial);
