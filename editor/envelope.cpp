/*
 * Turns the envelope parameters of four partials into pictures made of characters. envelope_values
 * reads the table rows into shapes, envelope_corners places each shape's corners on a time axis
 * from 0 to 1, and corners rounds them to grid points that plot_braille or plot_ascii joins with
 * lines. envelope_panels sets four such plots side by side on one time scale, and utf8_text
 * encodes cells for output. envelope_partial and envelope_params work on names alone and give the
 * order in which a cursor can step through an envelope. The functions share no state.
 */
#include "editor/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char32_t BRAILLE_BLANK = U'\u2800';

// Serves times as well as levels. The plots write to their grids without bounds checks, so they
// depend on this limit to keep corners inside.
int clamp_level(int v) { return std::clamp(v, 0, 100); }

// The corners of the envelope in units of the grid (x from 0 to w - 1, y from
// 0 at the top to h - 1), hold cells of it held.
std::vector<std::pair<long, long>> corners(const EnvelopeShape& s, int w, int h, int hold, int time_scale)
{
    std::vector<std::pair<long, long>> out;
    // Rows count down from the top, so level 100 falls on row 0 and level 0 on row h - 1. With h =
    // 16, level 50 gives 50 * 15 / 100 = 7.5, rounded to row 8.
    for (const EnvelopeCorner& c : envelope_corners(s, time_scale, w > 1 ? static_cast<double>(hold) / (w - 1) : 0.0))
        out.emplace_back(std::lround(c.x * (w - 1)), std::lround((100 - c.level) * (h - 1) / 100.0));
    return out;
}

// The row of the grid (h rows) that the base level falls on.
long base_row(const EnvelopeShape& s, int h) { return std::lround((100 - clamp_level(s.base)) * (h - 1) / 100.0); }

// Every point of the straight line from a to b, one per step of the longer
// axis (Bresenham).
template <typename Put>
void line(std::pair<long, long> a, std::pair<long, long> b, Put put)
{
    long x = a.first, y = a.second;
    // dy is kept negative, so err weighs both axes in one number. From (0, 0) to (3, 1), dx = 3,
    // dy = -1 and err starts at 2; the points are (0, 0), (1, 0), (2, 1) and (3, 1). Both ends are
    // drawn, and equal ends give one point.
    const long dx = std::labs(b.first - x), dy = -std::labs(b.second - y);
    const long sx = x < b.first ? 1 : -1, sy = y < b.second ? 1 : -1;
    long err = dx + dy;
    for (;;) {
        put(x, y);
        if (x == b.first && y == b.second) return;
        const long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

std::vector<std::u32string> plot_braille(const EnvelopeShape& s, int width, int height, int time_scale)
{
    const int w = 2 * width, h = 4 * height;
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), BRAILLE_BLANK));
    // Dot (x, y) of a cell: columns 0 and 1, rows 0 to 3.
    static constexpr unsigned BITS[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    auto dot = [&](long x, long y) {
        char32_t& cell = grid[static_cast<std::size_t>(y / 4)][static_cast<std::size_t>(x / 2)];
        // The bit is added to those already in the cell, so lines that meet in one cell both stay
        // visible. Dot (5, 6) falls in column 2 of row 1.
        cell = static_cast<char32_t>(cell | BITS[x % 2][y % 4]);
    };
    const long base = base_row(s, h);
    for (long x = 0; x < w; x += 4) dot(x, base);
    // The hold is counted in dots, two per cell, so it takes as many cells here as in plot_ascii.
    const auto c = corners(s, w, h, 2 * (width / 5), time_scale);
    for (std::size_t i = 0; i + 1 < c.size(); ++i) line(c[i], c[i + 1], dot);
    for (auto& row : grid)
        for (char32_t& cell : row)
            if (cell == BRAILLE_BLANK) cell = U' ';
    return grid;
}

std::vector<std::u32string> plot_ascii(const EnvelopeShape& s, int width, int height, int time_scale)
{
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), U' '));
    // A later character replaces an earlier one, so the drawing order sets what stays visible: the
    // base line first, then the slopes, then the corners.
    auto put = [&](long x, long y, char32_t ch) { grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = ch; };
    const long base = base_row(s, height);
    for (long x = 0; x < width; x += 2) put(x, base, U'.');
    const auto c = corners(s, width, height, width / 5, time_scale);
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        // Each point of the line shows the step to the next one: a dash
        // across, a slope up or down (rows count down from the top).
        std::vector<std::pair<long, long>> points;
        line(c[i], c[i + 1], [&](long x, long y) { points.emplace_back(x, y); });
        // The last point of a segment has no step after it and is left out; it is a corner, which
        // gets its star below.
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            const long dy = points[k + 1].second - points[k].second;
            put(points[k].first, points[k].second, dy == 0 ? U'-' : dy < 0 ? U'/' : U'\\');
        }
    }
    for (const auto& [x, y] : c) put(x, y, U'*');
    return grid;
}

// A fixed level has no parameter name and so matches nothing.
bool names(const EnvelopeLevel& l, const char* name) { return l.param && std::strcmp(l.param, name) == 0; }

int partial_of(const EnvelopeForm& form, const char* name)
{
    for (std::size_t p = 0; p < form.partials.size(); ++p) {
        const PartialEnvelope& e = form.partials[p];
        if (names(e.start, name)) return static_cast<int>(p);
        for (int i = 0; i < e.count; ++i) {
            const EnvelopeStepForm& st = e.steps[static_cast<std::size_t>(i)];
            if ((st.time && std::strcmp(st.time, name) == 0) || names(st.level, name)) return static_cast<int>(p);
        }
    }
    return -1;
}

// The row with a null name ends the table. A name that is not found reads as 0, just like a stored
// 0.
int value_of(std::span<const ParamEntry> rows, const char* name)
{
    for (const ParamEntry& p : rows) {
        if (!p.name) break;
        if (std::strcmp(p.name, name) == 0) return p.value;
    }
    return 0;
}

int level_of(std::span<const ParamEntry> rows, const EnvelopeLevel& l)
{
    return l.param ? value_of(rows, l.param) : l.fixed;
}

}  // namespace

int envelope_time(const EnvelopeShape& shape)
{
    int sum = 0;
    for (int i = 0; i < std::clamp(shape.count, 0, 5); ++i) sum += clamp_level(shape.steps[static_cast<std::size_t>(i)].time);
    return sum;
}

std::vector<EnvelopeCorner> envelope_corners(const EnvelopeShape& shape, int time_scale, double hold)
{
    std::vector<EnvelopeCorner> out;
    const int count = std::clamp(shape.count, 0, 5);
    if (count < 2) return out;
    // The scale is at least the shape's own total time, so x cannot pass 1. A larger time_scale
    // makes the envelope end earlier and leaves the right side empty.
    const int scale = std::max(time_scale, envelope_time(shape));
    const double room = 1.0 - hold;
    // With start 0, steps (time 20, level 100), (30, 50) and (50, 0), scale 100 and hold 0.2, room
    // is 0.8. The corners are at x = 0, 0.16, 0.40, 0.60 and 1.0, with levels 0, 100, 50, 50 and
    // 0.
    double x = 0;
    out.push_back({0.0, static_cast<double>(clamp_level(shape.start))});
    for (int i = 0; i < count; ++i) {
        const EnvelopeStep& st = shape.steps[static_cast<std::size_t>(i)];
        if (i == count - 1) {  // the key is held at the level reached, then let go
            x += hold;
            out.push_back({x, out.back().level});
        }
        // When all times are 0 and no larger scale is given, the division is left out and the
        // levels follow as vertical jumps.
        if (scale > 0) x += room * clamp_level(st.time) / scale;
        out.push_back({x, static_cast<double>(clamp_level(st.level))});
    }
    return out;
}

std::vector<std::u32string> plot_envelope(const EnvelopeShape& shape, int width, int height, PlotGlyphs glyphs,
                                          int time_scale)
{
    // The grid can come back larger than asked for. envelope_panels stays above these limits: its
    // smallest panel, 20 by 4, asks for a plot of 18 by 3.
    width = std::max(width, 8);
    height = std::max(height, 2);
    return glyphs == PlotGlyphs::unicode ? plot_braille(shape, width, height, time_scale)
                                         : plot_ascii(shape, width, height, time_scale);
}

std::vector<std::u32string> envelope_panels(std::span<const EnvelopeShape, 4> shapes, std::array<bool, 4> muted,
                                            int width, int height, PlotGlyphs glyphs)
{
    width = std::max(width, 40);
    height = std::max(height, 8);
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), U' '));
    const int panel_w = width / 2;
    const int panel_h = height / 2;
    int scale = 0;
    // The longest of the four envelopes sets the scale for all, so equal times have equal widths
    // in every panel.
    for (const EnvelopeShape& s : shapes) scale = std::max(scale, envelope_time(s));
    for (int p = 0; p < 4; ++p) {
        const int top = (p / 2) * panel_h;
        const int left = (p % 2) * panel_w;
        std::string title = "Partial " + std::to_string(p + 1) + (muted[static_cast<std::size_t>(p)] ? " mute" : "");
        for (std::size_t i = 0; i < title.size(); ++i)
            grid[static_cast<std::size_t>(top)][static_cast<std::size_t>(left + 1) + i] = static_cast<char32_t>(title[i]);
        // One blank column at the left of each panel and one at its right.
        const auto plot = plot_envelope(shapes[static_cast<std::size_t>(p)], panel_w - 2, panel_h - 1, glyphs, scale);
        for (std::size_t r = 0; r < plot.size(); ++r)
            std::copy(plot[r].begin(), plot[r].end(),
                      grid[static_cast<std::size_t>(top + 1) + r].begin() + left + 1);
    }
    return grid;
}

std::string utf8_text(std::u32string_view cells)
{
    std::string out;
    for (char32_t c : cells) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Braille cells take this branch: U+2800 becomes the bytes E2 A0 80.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

ToneEnvelopes envelope_values(const EnvelopeForm& form, std::span<const ParamEntry> rows)
{
    ToneEnvelopes out;
    for (std::size_t p = 0; p < 4; ++p) {
        const PartialEnvelope& e = form.partials[p];
        EnvelopeShape& s = out.shapes[p];
        s.start = level_of(rows, e.start);
        s.count = std::clamp(e.count, 0, 5);
        for (std::size_t i = 0; i < static_cast<std::size_t>(s.count); ++i)
            s.steps[i] = {value_of(rows, e.steps[i].time), level_of(rows, e.steps[i].level)};
        s.base = form.base;
        // A set bit means the partial sounds, with bit 0 for the first. A value of 5 (binary 0101)
        // leaves partials 1 and 3 on and mutes 2 and 4.
        out.muted[p] = !((value_of(rows, form.partial_switches) >> p) & 1);
    }
    return out;
}

int envelope_partial(const EnvelopeForm& form, const char* name)
{
    return partial_of(form, name);
}

std::vector<const char*> envelope_params(const EnvelopeForm& form, int partial)
{
    std::vector<const char*> out;
    // A partial outside 0 to 3 gives an empty list. Otherwise the names follow in playing order,
    // the start level and then time and level of each step, without the levels that are fixed.
    if (partial < 0 || partial > 3) return out;
    const PartialEnvelope& e = form.partials[static_cast<std::size_t>(partial)];
    if (e.start.param) out.push_back(e.start.param);
    for (int i = 0; i < std::clamp(e.count, 0, 5); ++i) {
        const EnvelopeStepForm& st = e.steps[static_cast<std::size_t>(i)];
        if (st.time) out.push_back(st.time);
        if (st.level.param) out.push_back(st.level.param);
    }
    return out;
}
