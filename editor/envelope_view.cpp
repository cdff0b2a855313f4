#include "editor/envelope_view.h"

namespace {
constexpr int FIRST_ROW = 2;  // below the name and its underline
// The form's last row, which every terminal the programs accept shows; row
// 22 stays free for a device failure's notice.
constexpr int STATUS_ROW = 23;
constexpr int PLOT_ROWS = 20;
}  // namespace

void draw_envelope_view(Console& c, const EnvelopeForm& form, std::span<const ParamEntry> rows,
                        std::string_view status)
{
    const ToneEnvelopes e = envelope_values(form, rows);
    const auto grid = envelope_panels(e.shapes, e.muted, SCREEN_COLS, PLOT_ROWS,
                                      c.shows_unicode() ? PlotGlyphs::unicode : PlotGlyphs::ascii);
    c.clear_row(FIRST_ROW + PLOT_ROWS);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        c.cursor_to(FIRST_ROW + static_cast<int>(r), 0);
        for (char32_t g : grid[r]) c.put_glyph(g);
    }
    c.clear_row(STATUS_ROW);
    c.cursor_to(STATUS_ROW, 0);
    c.put_text(status.substr(0, SCREEN_COLS - 1));
    c.flush_output();
}
