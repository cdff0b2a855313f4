// The envelope pictures, cell by cell, and the four partials side by side.
#include <gtest/gtest.h>

#include "editor/envelope.h"
#include "tests/fixture.h"

namespace {

// Turns a grid into UTF-8 strings that compare with literals and print in a failure. In an ascii
// plot one char is one cell, so a test may index columns; a braille cell takes three bytes, so
// those rows are compared whole.
std::vector<std::string> rows_of(const std::vector<std::u32string>& grid)
{
    std::vector<std::string> out;
    for (const auto& r : grid) out.push_back(utf8_text(r));
    return out;
}

// The shape of a pitch envelope: the start level, three steps, the hold at
// the third level and the release to the last.
EnvelopeShape pitch_like(std::array<int, 4> t, std::array<int, 5> l, int base = 0)
{
    // l holds one level more than t, since l[0] is where the envelope starts: step i pairs t[i]
    // with l[i + 1]. With a count of 4 the last pair is the release, so the hold sits at l[3].
    return {l[0], {{{t[0], l[1]}, {t[1], l[2]}, {t[2], l[3]}, {t[3], l[4]}}}, 4, base};
}

struct PlotCase {
    const char* what;
    EnvelopeShape shape;
    std::vector<std::string> ascii;
    std::vector<std::string> unicode;
};

// The corners can be worked out by hand. Beside the hold, 12 cells are left for the times; in
// "levels at 0 and 100" each time is 25 of 100, so 3 cells, which puts corners at columns 0, 3, 6
// and 9, the end of the hold at 12 and the release at 15. A row stands for 25 levels from 100 at
// the top, rounded to the nearest: 80 lands in row 1, 40 in row 2.
TEST(Envelope, KnownShapesCellByCell)
{
    // 16 x 5 cells: the sustain takes 3 cells (6 dots), the times share the
    // rest; the base line at level 0 is dotted.
    const PlotCase cases[] = {
        {"all times 0: the levels one above the other, then the sustain",
         pitch_like({0, 0, 0, 0}, {0, 100, 80, 60, 0}),
         {"*               ", "*               ", "*--*            ", "/  \\            ", "* .*. . . . . . "},
         {"⡇               ", "⡇               ", "⡏⠉⠉⡇            ", "⡇  ⡇            ", "⡇ ⡀⡇⡀ ⡀ ⡀ ⡀ ⡀ ⡀ "}},
        {"one long attack",
         pitch_like({100, 0, 0, 0}, {0, 100, 100, 100, 0}),
         {"           -*--*", "        --/    \\", "     --/       \\", "  --/          \\", "*/. . . . . . .*"},
         {"          ⢀⠤⠊⠉⠉⢹", "        ⡠⠒⠁    ⢸", "     ⣀⠔⠉       ⢸", "  ⢀⠤⠊          ⢸", "⡠⠒⡁ ⡀ ⡀ ⡀ ⡀ ⡀ ⡀⢸"}},
        {"levels at 0 and 100",
         pitch_like({25, 25, 25, 25}, {0, 100, 0, 100, 0}),
         {"   *     *--*   ", "  / \\   /    \\  ", "  /  \\  /     \\ ", " /   \\ /      \\ ", "* . . * . . . .*"},
         {"  ⢠⢣     ⡜⠉⠉⠙⡄  ", "  ⡎⠈⢆   ⢰⠁   ⢱  ", " ⢸  ⠘⡄  ⡇     ⡇ ", "⢀⠇   ⠱⡀⡸      ⠸⡀", "⡜ ⡀ ⡀ ⣣⠃⡀ ⡀ ⡀ ⡀⢣"}},
        {"levels beyond the range are drawn at its ends",
         pitch_like({25, 25, 25, 25}, {-5, 120, -1, 101, -50}),
         {"   *     *--*   ", "  / \\   /    \\  ", "  /  \\  /     \\ ", " /   \\ /      \\ ", "* . . * . . . .*"},
         {"  ⢠⢣     ⡜⠉⠉⠙⡄  ", "  ⡎⠈⢆   ⢰⠁   ⢱  ", " ⢸  ⠘⡄  ⡇     ⡇ ", "⢀⠇   ⠱⡀⡸      ⠸⡀", "⡜ ⡀ ⡀ ⣣⠃⡀ ⡀ ⡀ ⡀⢣"}},
        {"a sustain level below the decay level",
         pitch_like({10, 30, 20, 40}, {0, 100, 80, 40, 0}),
         {" *\\             ", " / --*          ", " /    -*--*\\    ", "/           -\\  ", "* . . . . . . -*"},
         {" ⢸⠒⠤⣀           ", " ⡇   ⠱⡀         ", "⢠⠃    ⠈⢆⣀⣀⣀     ", "⢸          ⠑⠢⡀  ", "⡇ ⡀ ⡀ ⡀ ⡀ ⡀ ⡀⠈⡒⢄"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_of(plot_envelope(c.shape, 16, 5, PlotGlyphs::ascii)), c.ascii) << c.what;
        EXPECT_EQ(rows_of(plot_envelope(c.shape, 16, 5, PlotGlyphs::unicode)), c.unicode) << c.what;
    }
}

// The 40 x 8 cells split into four panels of 20 x 4: a title row, then three rows of plot with a
// blank column on either side.
TEST(Envelope, FourPartialsUnderTheirTitles)
{
    std::array<EnvelopeShape, 4> shapes{};
    // Two steps are the fewest that draw a line, the last being the release; with times and levels
    // at 0 that leaves the hold on the base line.
    for (auto& s : shapes) s.count = 2;
    shapes[1] = pitch_like({0, 0, 0, 0}, {0, 100, 100, 100, 0});
    const auto grid = rows_of(envelope_panels(shapes, {false, true, false, false}, 40, 8, PlotGlyphs::ascii));
    const std::vector<std::string> expected{
        " Partial 1           Partial 2 mute     ",
        "                     *--*               ",
        "                     /  \\               ",
        " *--*. . . . . . .   * .*. . . . . . .  ",
        " Partial 3           Partial 4          ",
        "                                        ",
        "                                        ",
        " *--*. . . . . . .   *--*. . . . . . .  ",
    };
    EXPECT_EQ(grid, expected);
}

// A corner's x is a share of the plot's width. The hold gets the 0.2 passed in and the times
// divide the other 0.8: of a total of 120, a time of 25 takes 25 / 120 * 0.8 = 1/6. A shape yields
// its start, one corner per step and the end of the hold, so five steps give seven corners.
TEST(Envelope, CornersOfEveryStepWithTheHoldBeforeTheRelease)
{
    // As the filter and amplifier play: from 0 four steps, the hold at the
    // fourth level, the release to 0.
    const EnvelopeShape five{0, {{{25, 100}, {25, 50}, {25, 80}, {25, 60}, {20, 0}}}, 5, 0};
    struct Case {
        const char* what;
        EnvelopeShape shape;
        // The time total that would fill the width beside the hold. The larger of this and the
        // shape's own total counts, so 0 means its own, and at 240 a time of 25 takes 25 / 240 *
        // 0.8 = 1/12.
        int scale;
        std::vector<std::pair<double, double>> corners;
    } cases[] = {
        {"five steps, its own times fill the width", five, 0,
         {{0, 0}, {1.0 / 6, 100}, {2.0 / 6, 50}, {3.0 / 6, 80}, {4.0 / 6, 60}, {4.0 / 6 + 0.2, 60}, {1, 0}}},
        {"a scale twice its times: half the width", five, 240,
         {{0, 0}, {1.0 / 12, 100}, {2.0 / 12, 50}, {3.0 / 12, 80}, {4.0 / 12, 60}, {4.0 / 12 + 0.2, 60}, {4.0 / 12 + 0.2 + 1.0 / 15, 0}}},
        {"a scale below its times is its times", five, 60,
         {{0, 0}, {1.0 / 6, 100}, {2.0 / 6, 50}, {3.0 / 6, 80}, {4.0 / 6, 60}, {4.0 / 6 + 0.2, 60}, {1, 0}}},
        {"all times 0", {30, {{{0, 100}, {0, 40}}}, 2, 0}, 0, {{0, 30}, {0, 100}, {0.2, 100}, {0.2, 40}}},
        {"levels out of range at the ends", {-4, {{{50, 130}, {50, -9}}}, 2, 0}, 0,
         {{0, 0}, {0.4, 100}, {0.6, 100}, {1, 0}}},
        {"fewer than two steps: nothing", {0, {{{50, 50}}}, 1, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        const auto got = envelope_corners(c.shape, c.scale, 0.2);
        // A different count must end the test here, because the loop indexes both lists up to
        // got's size.
        ASSERT_EQ(got.size(), c.corners.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, c.corners[i].first, 1e-9) << c.what << " " << i;
            EXPECT_DOUBLE_EQ(got[i].level, c.corners[i].second) << c.what << " " << i;
        }
    }
}

TEST(Envelope, FiveStepsAndAPitchBaseLineCellByCell)
{
    // Times that do not divide evenly: 25 of 125 is 2.4 of the 12 cells, so the corners at 2.4,
    // 4.8, 7.2 and 9.6 round to columns 2, 5, 7 and 10.
    const EnvelopeShape five{0, {{{25, 100}, {25, 50}, {25, 100}, {25, 50}, {25, 0}}}, 5, 0};
    EXPECT_EQ(rows_of(plot_envelope(five, 16, 5, PlotGlyphs::ascii)),
              (std::vector<std::string>{"  *    *        ", "  /-\\ / -\\      ", " /   *    *--*  ",
                                        " /            \\ ", "* . . . . . . .*"}));
    // A pitch envelope's base line is the level shown as 0 (50).
    const EnvelopeShape flat = pitch_like({0, 0, 0, 0}, {100, 100, 100, 100, 100}, 50);
    // The envelope itself runs along level 100 in the top row, so row 2, where level 50 falls,
    // holds nothing but the dotted base line.
    EXPECT_EQ(rows_of(plot_envelope(flat, 16, 5, PlotGlyphs::ascii))[2], ". . . . . . . . ");
}

// The longest total of the four is the scale for all: partial 1's times add up to 200, so partial
// 2's 100 get half the room beside the hold.
TEST(Envelope, OneTimeScaleForTheFourPartials)
{
    std::array<EnvelopeShape, 4> shapes{};
    for (auto& s : shapes) s.count = 2;
    shapes[0] = pitch_like({50, 50, 50, 50}, {0, 100, 100, 100, 0});
    shapes[1] = pitch_like({25, 25, 25, 25}, {0, 100, 100, 100, 0});
    const auto grid = rows_of(envelope_panels(shapes, {}, 80, 20, PlotGlyphs::ascii));
    // The rightmost corner of each upper panel: partial 2 takes half the
    // time, so it ends half the times' width earlier.
    auto last_corner = [&](std::size_t left) {
        // Scans the lower panel of the same half as well. That does not disturb the maximum, since
        // partials 3 and 4 have no times and end with their hold, at column 8.
        std::size_t at = 0;
        for (const auto& row : grid)
            for (std::size_t c = left; c < left + 40; ++c)
                if (row[c] == '*') at = std::max(at, c - left);
        return at;
    };
    EXPECT_EQ(last_corner(0), 38u) << "partial 1 fills its plot";
    // The left margin is 1 cell and the hold 7, which leaves 30 of the 37 cells between the plot's
    // first and last column; half of them is 15.
    EXPECT_EQ(last_corner(40), 1u + 7u + 15u) << "partial 2: the hold and half of the rest";
    for (const auto& row : grid) EXPECT_EQ(row.substr(39, 2), "  ") << "a blank column between the panels";
}

// The form of synth tone 1 after a download, with the keys given; the screen
// as the script's actions saw it.
struct ViewRig : Rig {
    explicit ViewRig(std::span<const DataType> types = TONE_TYPES,
                     BankSharing sharing = BankSharing::shared)
        : Rig(types, sharing)
    {
    }
    // Filled while command_loop runs, one entry per step given to edit, so screens[i] is what
    // stood there after steps[i]. An empty step captures the screen as it was before the next
    // keys.
    std::vector<std::string> screens;
    void snap() { at([this] { screens.push_back(console.screen()); }); }
    // Queues the whole script first and then runs it. The log is cleared after the download, so
    // what d10 has recorded at the end comes from the form and from the librarian's selection
    // after it.
    void edit(int type, std::initializer_list<std::string_view> steps)
    {
        enter_type(session, type);
        console.push_keys("d");
        at([this] { d10.clear_log(); });
        console.push_keys("e");
        for (std::string_view k : steps) {
            console.push_keys(k);
            snap();
        }
        console.push_keys("qq");
        command_loop(session);
        leave_type(session, type);
    }
    // The screen text has a newline after each row, hence the stride of SCREEN_COLS + 1. Every row
    // cut out ends in a newline too, so blocks of the same size compare directly.
    std::string cells(int screen, int top, int left, int rows, int cols) const
    {
        std::string out;
        const std::string& s = screens[static_cast<std::size_t>(screen)];
        for (int r = top; r < top + rows; ++r) out += s.substr(static_cast<std::size_t>(r * (SCREEN_COLS + 1) + left), static_cast<std::size_t>(cols)) + "\n";
        return out;
    }
    std::string row_of(int screen, int r) const { return cells(screen, r, 0, 1, SCREEN_COLS); }
};

constexpr const char* TO_ATTACK_2 = "jjjjjjjjl";  // on the amplifier screen

TEST(EnvelopeView, ValueKeyRedrawsOnlyThatPartialAndHidingGivesTheFormBack)
{
    ViewRig view;
    // Esc closes the view before the cursor moves, because h and l inside it walk along the
    // envelope instead of the form's fields. The second "v" then opens it with partial 2's attack
    // under the cursor.
    view.edit(2, {"", "v", "\x1b" + std::string(TO_ATTACK_2) + "v", "IIII", "v"});
    ViewRig plain;  // the same edit without the view
    plain.edit(2, {TO_ATTACK_2 + std::string("IIII")});

    EXPECT_EQ(view.row_of(1, 0), view.row_of(0, 0)) << "the name line stays";
    EXPECT_NE(view.row_of(1, 2).find("Partial 1"), std::string::npos);
    EXPECT_EQ(view.row_of(1, 23).substr(0, 14), "TVA level 1: 2");
    const std::string attack = view.row_of(2, 23);
    ASSERT_EQ(attack.substr(0, 14), "TVA attack 2: ");
    EXPECT_EQ(std::stoi(view.row_of(3, 23).substr(14)), std::stoi(attack.substr(14)) + 16);
    // Only partial 2's panel (top right) changed.
    for (auto [top, left] : {std::pair{2, 0}, {12, 0}, {12, 40}})
        EXPECT_EQ(view.cells(3, top, left, 10, 40), view.cells(2, top, left, 10, 40)) << top << " " << left;
    EXPECT_NE(view.cells(3, 2, 40, 10, 40), view.cells(2, 2, 40, 10, 40));
    // Hidden again: the form exactly as the same keys leave it without the view.
    EXPECT_EQ(view.screens[4], plain.screens[0]);
    ASSERT_EQ(view.d10.data_sets().size(), plain.d10.data_sets().size());
    // The last data set is the librarian selecting the entry again after the form has closed, so
    // it carries the record as written back.
    EXPECT_EQ(view.d10.data_sets().back().bytes, plain.d10.data_sets().back().bytes);
}

TEST(EnvelopeView, EscAndCtrlLHideItSpaceSendsAndSoundsOtherFormsHaveNone)
{
    ViewRig rig;
    // "vK" changes the value from within the view, while plain presses K in the form; after Esc
    // and after Ctrl+L the two screens must agree.
    rig.edit(1, {"", "vK", "\x1b", "v", "\x0c", "vl "});
    ViewRig plain;
    plain.edit(1, {"K"});
    EXPECT_EQ(rig.row_of(1, 23).substr(0, 19), "TVF cutoff freq 1: ");
    EXPECT_EQ(rig.screens[2], plain.screens[0]) << "Esc hides it";
    EXPECT_EQ(rig.screens[4], plain.screens[0]) << "Ctrl+L hides it";
    EXPECT_EQ(rig.row_of(5, 23).substr(0, 14), "TVF attack 1: ") << "l in the view goes into the envelope";
    // Esc only hid the view (no all-notes-off); space sent the changed tone
    // and played the note.
    const auto notes = rig.d10.channel_messages();
    // Just the note on and note off. Esc in the form itself would have added a controller message
    // for each of the 16 channels.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].bytes, bytes_of({0x90, 60, 63}));
    // The counts agree because space has already sent the change here, whereas in plain it is q
    // that sends it.
    ASSERT_EQ(rig.d10.data_sets().size(), plain.d10.data_sets().size());
    EXPECT_EQ(rig.d10.data_sets().back().bytes, plain.d10.data_sets().back().bytes);

    ViewRig patches(PATCH_TYPES, BankSharing::per_type);  // no envelope: "v" does nothing
    patches.edit(0, {"", "v"});
    EXPECT_EQ(patches.screens[1], patches.screens[0]);
}

TEST(EnvelopeView, HAndLReachTheBytesTheFormLeavesOut)
{
    ViewRig untouched;
    untouched.edit(2, {""});
    const auto before = untouched.session.synth_entry(0);
    ViewRig rig;
    // On the amplifier screen: into partial 1's envelope at its first time,
    // along it to level 3 (one up), time 4 (two up, one undone), then back.
    rig.edit(2, {"v", "l", "lllll", "K", "l", "KK", "U", "hh"});
    // The stops alternate time and level, so five l's from the first time reach level 3 and a
    // sixth reaches time 4. "hh" goes back over level 3 to the third time, which the message line
    // calls recover.
    EXPECT_EQ(rig.row_of(1, 23).substr(0, 14), "TVA attack 1: ");
    const std::string level3 = rig.row_of(2, 23);
    ASSERT_EQ(level3.substr(0, 15), "TVA level 3 1: ");
    EXPECT_EQ(std::stoi(rig.row_of(3, 23).substr(15)), std::stoi(level3.substr(15)) + 1);
    const std::string time4 = rig.row_of(4, 23);
    ASSERT_EQ(time4.substr(0, 14), "TVA time 4 1: ");
    EXPECT_EQ(std::stoi(rig.row_of(5, 23).substr(14)), std::stoi(time4.substr(14)) + 2);
    EXPECT_EQ(std::stoi(rig.row_of(6, 23).substr(14)), std::stoi(time4.substr(14)) + 1) << "U takes one back";
    EXPECT_EQ(rig.row_of(7, 23).substr(0, 14), "TVA recover 1:");
    // q wrote both back into the tone's own bytes, and the form is unchanged.
    const auto after = rig.session.synth_entry(0);
    // Partial 1 begins 14 bytes into the tone, after the prefix; 52 and 56 are offsets within the
    // partial.
    const std::size_t time4_byte = RECORD_PREFIX + 14 + 52, level3_byte = RECORD_PREFIX + 14 + 56;
    EXPECT_EQ(after[time4_byte], before[time4_byte] + 1);
    EXPECT_EQ(after[level3_byte], before[level3_byte] + 1);
    // Walking over the other stops and undoing one step must leave no trace in the rest of the
    // record.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (i != time4_byte && i != level3_byte) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
}

TEST(EnvelopeView, BrailleWhereTheConsoleShowsUnicode)
{
    ViewRig rig;
    rig.console.set_shows_unicode(true);
    int braille = 0;
    enter_type(rig.session, 0);
    rig.console.push_keys("dev");
    rig.at([&] {
        for (int r = 3; r < 22; ++r)
            for (int c = 0; c < SCREEN_COLS; ++c)
                if (const char32_t g = rig.console.glyph(r, c); g != 0) {
                    // Starts at U+2801 because U+2800 is the braille pattern without dots: a cell
                    // with nothing drawn must hold no glyph at all.
                    EXPECT_GE(g, U'\u2801');
                    EXPECT_LE(g, U'\u28FF');
                    EXPECT_EQ(rig.console.cell(r, c), '#');
                    ++braille;
                }
    });
    rig.console.push_keys("vqq");
    command_loop(rig.session);
    // Read only after command_loop, since the counting action runs inside it.
    EXPECT_GT(braille, 4 * 30);  // every partial's line is drawn
}

}  // namespace
