#include "editor/envelope_view.h"

namespace {
constexpr int FIRST_ROW = 2;  // below the name and its underline
constexpr int STATUS_ROW = SCREEN_ROWS - 1;
}  // namespace

void draw_envelope_view(Console& c, const EnvelopeForm& form, std::span<const ParamEntry> rows,
                        std::span<const std::uint8_t> record, std::string_view status)
{
    const ToneEnvelopes e = envelope_values(form, rows, record);
    const auto grid = envelope_panels(e.shapes, e.muted, SCREEN_COLS, STATUS_ROW - FIRST_ROW,
                                      c.shows_unicode() ? PlotGlyphs::unicode : PlotGlyphs::ascii);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        c.cursor_to(FIRST_ROW + static_cast<int>(r), 0);
        for (char32_t g : grid[r]) c.put_glyph(g);
    }
    c.clear_row(STATUS_ROW);
    c.cursor_to(STATUS_ROW, 0);
    c.put_text(status.substr(0, SCREEN_COLS - 1));
    c.flush_output();
}
