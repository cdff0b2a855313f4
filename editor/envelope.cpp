#include "editor/envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char32_t BRAILLE_BLANK = U'\u2800';

int clamp_level(int v) { return std::clamp(v, 0, 100); }

// The corners of the envelope, in units of the grid (x from 0 to w - 1, y
// from 0 at the top to h - 1): start, after attack, decay and recover, the
// end of the sustain, after the release.
std::array<std::pair<long, long>, 6> corners(const EnvelopeShape& s, int w, int h, int sustain)
{
    std::array<int, 4> t{};
    for (std::size_t i = 0; i < 4; ++i) t[i] = clamp_level(s.times[i]);
    const int sum = t[0] + t[1] + t[2] + t[3];
    const double room = w - 1 - sustain;  // what the four times share
    auto at = [&](int time) { return sum == 0 ? 0.0 : room * time / sum; };
    const std::array<double, 6> x{0.0, at(t[0]), at(t[0] + t[1]), at(t[0] + t[1] + t[2]),
                                  at(t[0] + t[1] + t[2]) + sustain, at(sum) + sustain};
    const std::array<int, 6> level{s.levels[0], s.levels[1], s.levels[2], s.levels[3], s.levels[3], s.levels[4]};
    std::array<std::pair<long, long>, 6> out{};
    for (std::size_t i = 0; i < 6; ++i)
        out[i] = {std::lround(x[i]), std::lround((100 - clamp_level(level[i])) * (h - 1) / 100.0)};
    return out;
}

// Every point of the straight line from a to b, one per step of the longer
// axis (Bresenham).
template <typename Put>
void line(std::pair<long, long> a, std::pair<long, long> b, Put put)
{
    long x = a.first, y = a.second;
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

std::vector<std::u32string> plot_braille(const EnvelopeShape& s, int width, int height)
{
    const int w = 2 * width, h = 4 * height;
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), BRAILLE_BLANK));
    // Dot (x, y) of a cell: columns 0 and 1, rows 0 to 3.
    static constexpr unsigned BITS[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
    const auto c = corners(s, w, h, 2 * (width / 5));
    for (std::size_t i = 0; i + 1 < c.size(); ++i)
        line(c[i], c[i + 1], [&](long x, long y) {
            char32_t& cell = grid[static_cast<std::size_t>(y / 4)][static_cast<std::size_t>(x / 2)];
            cell = static_cast<char32_t>(cell | BITS[x % 2][y % 4]);
        });
    for (auto& row : grid)
        for (char32_t& cell : row)
            if (cell == BRAILLE_BLANK) cell = U' ';
    return grid;
}

std::vector<std::u32string> plot_ascii(const EnvelopeShape& s, int width, int height)
{
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), U' '));
    auto put = [&](long x, long y, char32_t ch) { grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = ch; };
    const auto c = corners(s, width, height, width / 5);
    for (std::size_t i = 0; i + 1 < c.size(); ++i) {
        // Each point of the line shows the step to the next one: a dash
        // across, a slope up or down (rows count down from the top).
        std::vector<std::pair<long, long>> points;
        line(c[i], c[i + 1], [&](long x, long y) { points.emplace_back(x, y); });
        for (std::size_t k = 0; k + 1 < points.size(); ++k) {
            const long dy = points[k + 1].second - points[k].second;
            put(points[k].first, points[k].second, dy == 0 ? U'-' : dy < 0 ? U'/' : U'\\');
        }
    }
    for (const auto& [x, y] : c) put(x, y, U'*');
    return grid;
}

const PartialEnvelope* partial_of(const EnvelopeForm& form, const char* name, int& index)
{
    for (std::size_t p = 0; p < form.partials.size(); ++p) {
        const PartialEnvelope& e = form.partials[p];
        index = static_cast<int>(p);
        for (const char* t : e.times)
            if (std::strcmp(t, name) == 0) return &e;
        for (const EnvelopeLevel& l : e.levels)
            if (l.param && std::strcmp(l.param, name) == 0) return &e;
    }
    index = -1;
    return nullptr;
}

int value_of(std::span<const ParamEntry> rows, const char* name)
{
    for (const ParamEntry& p : rows) {
        if (!p.name) break;
        if (std::strcmp(p.name, name) == 0) return p.value;
    }
    return 0;
}

}  // namespace

std::vector<std::u32string> plot_envelope(const EnvelopeShape& shape, int width, int height, PlotGlyphs glyphs)
{
    width = std::max(width, 8);
    height = std::max(height, 2);
    return glyphs == PlotGlyphs::unicode ? plot_braille(shape, width, height) : plot_ascii(shape, width, height);
}

std::vector<std::u32string> envelope_panels(std::span<const EnvelopeShape, 4> shapes, std::array<bool, 4> muted,
                                            int width, int height, PlotGlyphs glyphs)
{
    width = std::max(width, 40);
    height = std::max(height, 8);
    std::vector<std::u32string> grid(static_cast<std::size_t>(height), std::u32string(static_cast<std::size_t>(width), U' '));
    const int panel_w = width / 2;
    const int panel_h = height / 2;
    for (int p = 0; p < 4; ++p) {
        const int top = (p / 2) * panel_h;
        const int left = (p % 2) * panel_w;
        std::string title = "Partial " + std::to_string(p + 1) + (muted[static_cast<std::size_t>(p)] ? " mute" : "");
        for (std::size_t i = 0; i < title.size(); ++i)
            grid[static_cast<std::size_t>(top)][static_cast<std::size_t>(left + 1) + i] = static_cast<char32_t>(title[i]);
        const auto plot = plot_envelope(shapes[static_cast<std::size_t>(p)], panel_w - 2, panel_h - 1, glyphs);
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

ToneEnvelopes envelope_values(const EnvelopeForm& form, std::span<const ParamEntry> rows,
                              std::span<const std::uint8_t> record)
{
    ToneEnvelopes out;
    for (std::size_t p = 0; p < 4; ++p) {
        const PartialEnvelope& e = form.partials[p];
        for (std::size_t i = 0; i < 4; ++i) out.shapes[p].times[i] = value_of(rows, e.times[i]);
        for (std::size_t i = 0; i < 5; ++i) {
            const EnvelopeLevel& l = e.levels[i];
            int v = l.fixed;
            if (l.param) v = value_of(rows, l.param);
            else if (l.record_byte >= 0 && static_cast<std::size_t>(l.record_byte) < record.size())
                v = static_cast<std::int8_t>(record[static_cast<std::size_t>(l.record_byte)]);
            out.shapes[p].levels[i] = v;
        }
        out.muted[p] = !((value_of(rows, form.partial_switches) >> p) & 1);
    }
    return out;
}

int envelope_partial(const EnvelopeForm& form, const char* name)
{
    int index = -1;
    partial_of(form, name, index);
    return index;
}
