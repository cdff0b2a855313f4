// Two sides compared entry by entry and parameter by parameter.
#include "compare/compare.h"
#include "tests/fixture.h"

namespace {

using Block = std::vector<std::uint8_t>;

Block sim_block(sim::D10& d10, const MemoryArea& area, int k)
{
    const auto m = d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(area.layout.block_size));
    return Block(m.begin(), m.end());
}

TEST(Compare, EachParameterThatDiffersWithItsLabelAndValues)
{
    sim::D10 d10;
    Holding a, b;
    for (std::size_t i : {0u, 1u, 4u})
        for (int k = 0; k < 3; ++k) a.entries[i].push_back({k, sim_block(d10, MEMORY_AREAS[i], k)});
    b = a;
    EXPECT_TRUE(compare_holdings(a, b, "", "a.syx", "b.syx").equal());

    b.entries[0][1].block[14 + 23] = 64;  // tone 02, partial 1's TVF cutoff frequency
    a.entries[0][1].block[14 + 23] = 70;
    b.entries[1][2].block[21] = 'X';      // patch 013's name only
    for (int i : {0, 5, 300}) b.entries[4][0].block[static_cast<std::size_t>(i)] ^= 1;  // pattern 51: no parameters
    b.entries[0].pop_back();              // tone 03 in a only
    b.edit[0] = sim_block(d10, MEMORY_AREAS[0], 7);
    const Comparison c = compare_holdings(a, b, "", "a.syx", "b.syx");
    EXPECT_EQ(c.lines, (std::vector<std::string>{
                           "tones 02 'SimTone 02' -> 'SimTone 02'",
                           "  TVF cutoff freq 1: 70 -> 64",
                           "tones 03 'SimTone 03' only in a.syx",
                           "tones edit 'SimTone 08' only in b.syx",
                           "patches 013 'Sim Patch A13' -> 'Xim Patch A13'",
                           "patterns 51 ' 1 events' -> ' 1 events'",
                           "  3 bytes differ",
                       }));
    // One type only.
    EXPECT_EQ(compare_holdings(a, b, "patches", "a.syx", "b.syx").lines.size(), 1u);
}

}  // namespace

namespace {

TEST(Compare, EnvelopeBytesOffTheFormsAreParameters)
{
    Holding a, b;
    Block tone(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0);
    a.entries[0] = {{0, tone}};
    tone[14 + 52] = 27;  // partial 1's TVA time 4
    b.entries[0] = {{0, tone}};
    const Comparison c = compare_holdings(a, b, "", "a.syx", "b.syx");
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[1], "  TVA time 4 1: 0 -> 27");
}

}  // namespace

// The types both sides hold are compared; of a type only one holds, one
// line, or with all its entries one by one.
TEST(Compare, ATypeOnlyOneSideHoldsIsOneLineUnlessAll)
{
    sim::D10 d10;
    Holding a, b;
    for (int k = 0; k < 2; ++k) a.entries[0].push_back({k, sim_block(d10, MEMORY_AREAS[0], k)});
    b = a;
    a.entries[1].push_back({0, sim_block(d10, MEMORY_AREAS[1], 0)});
    for (int k = 0; k < 2; ++k) b.entries[2].push_back({k, sim_block(d10, MEMORY_AREAS[2], k)});
    EXPECT_EQ(compare_holdings(a, b, "", "full.syx", "b.syx").lines,
              (std::vector<std::string>{"full.syx also holds 1 patch", "b.syx also holds 2 timbres"}));
    const auto all = compare_holdings(a, b, "", "full.syx", "b.syx", true).lines;
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].substr(0, 12), "patches 011 ");
    EXPECT_EQ(all[0].substr(all[0].size() - 18), "' only in full.syx");
    EXPECT_TRUE(compare_holdings(a, b, "tones", "full.syx", "b.syx").equal());
}
