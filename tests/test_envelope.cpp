// The envelope pictures, cell by cell, and the four partials side by side.
#include <gtest/gtest.h>

#include "editor/envelope.h"

namespace {

std::vector<std::string> rows_of(const std::vector<std::u32string>& grid)
{
    std::vector<std::string> out;
    for (const auto& r : grid) out.push_back(utf8_text(r));
    return out;
}

struct PlotCase {
    const char* what;
    EnvelopeShape shape;
    std::vector<std::string> ascii;
    std::vector<std::string> unicode;
};

TEST(Envelope, KnownShapesCellByCell)
{
    // 16 x 5 cells: the sustain takes 3 cells (6 dots), the times share the rest.
    const PlotCase cases[] = {
        {"all times 0: the levels one above the other, then the sustain",
         {{0, 0, 0, 0}, {0, 100, 80, 60, 0}},
         {"*               ", "*               ", "*--*            ", "/  \\            ", "*  *            "},
         {"⡇               ", "⡇               ", "⡏⠉⠉⡇            ", "⡇  ⡇            ", "⡇  ⡇            "}},
        {"one long attack",
         {{100, 0, 0, 0}, {0, 100, 100, 100, 0}},
         {"           -*--*", "        --/    \\", "     --/       \\", "  --/          \\", "*/             *"},
         {"          ⢀⠤⠊⠉⠉⢹", "        ⡠⠒⠁    ⢸", "     ⣀⠔⠉       ⢸", "  ⢀⠤⠊          ⢸", "⡠⠒⠁            ⢸"}},
        {"levels at 0 and 100",
         {{25, 25, 25, 25}, {0, 100, 0, 100, 0}},
         {"   *     *--*   ", "  / \\   /    \\  ", "  /  \\  /     \\ ", " /   \\ /      \\ ", "*     *        *"},
         {"  ⢠⢣     ⡜⠉⠉⠙⡄  ", "  ⡎⠈⢆   ⢰⠁   ⢱  ", " ⢸  ⠘⡄  ⡇     ⡇ ", "⢀⠇   ⠱⡀⡸      ⠸⡀", "⡜     ⢣⠃       ⢣"}},
        {"levels beyond the range are drawn at its ends",
         {{25, 25, 25, 25}, {-5, 120, -1, 101, -50}},
         {"   *     *--*   ", "  / \\   /    \\  ", "  /  \\  /     \\ ", " /   \\ /      \\ ", "*     *        *"},
         {"  ⢠⢣     ⡜⠉⠉⠙⡄  ", "  ⡎⠈⢆   ⢰⠁   ⢱  ", " ⢸  ⠘⡄  ⡇     ⡇ ", "⢀⠇   ⠱⡀⡸      ⠸⡀", "⡜     ⢣⠃       ⢣"}},
        {"a sustain level below the decay level",
         {{10, 30, 20, 40}, {0, 100, 80, 40, 0}},
         {" *\\             ", " / --*          ", " /    -*--*\\    ", "/           -\\  ", "*             -*"},
         {" ⢸⠒⠤⣀           ", " ⡇   ⠱⡀         ", "⢠⠃    ⠈⢆⣀⣀⣀     ", "⢸          ⠑⠢⡀  ", "⡇            ⠈⠒⢄"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_of(plot_envelope(c.shape, 16, 5, PlotGlyphs::ascii)), c.ascii) << c.what;
        EXPECT_EQ(rows_of(plot_envelope(c.shape, 16, 5, PlotGlyphs::unicode)), c.unicode) << c.what;
    }
}

TEST(Envelope, FourPartialsUnderTheirTitles)
{
    std::array<EnvelopeShape, 4> shapes{};
    shapes[1] = {{0, 0, 0, 0}, {0, 100, 100, 100, 0}};
    const auto grid = rows_of(envelope_panels(shapes, {false, true, false, false}, 40, 8, PlotGlyphs::ascii));
    const std::vector<std::string> expected{
        " Partial 1           Partial 2 mute     ",
        "                     *--*               ",
        "                     /  \\               ",
        " *--*                *  *               ",
        " Partial 3           Partial 4          ",
        "                                        ",
        "                                        ",
        " *--*                *--*               ",
    };
    EXPECT_EQ(grid, expected);
}

}  // namespace
