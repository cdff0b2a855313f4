// Pairing outputs and inputs by where an instrument's answers arrive, and
// the names the pairs get.
#include <gtest/gtest.h>

#include "d10/memory_map.h"
#include "d10/message.h"
#include "discovery/discovery.h"
#include "discovery/pairing.h"
#include "port/seq_midi.h"

namespace {

// The instrument's answer to output k's request, as unit `unit` sends it.
std::vector<std::uint8_t> answer(int k, int unit)
{
    return sysex_data_message(sysex_entry_address(TIMBRE_LAYOUT, k), std::vector<std::uint8_t>(8, 1),
                              static_cast<std::uint8_t>(unit - 1));
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Pairing, EachOutputAsksForATimbreOfItsOwnForEveryUnit)
{
    const auto first = pairing_requests(0), third = pairing_requests(2);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[0][2], 16);   // unit 17's device ID
    EXPECT_EQ(first[15][2], 31);  // unit 32's
    // Timbre 0 at 05 00 00, timbre 2 at 05 00 10.
    EXPECT_EQ((std::vector<std::uint8_t>(first[0].begin() + 5, first[0].begin() + 8)), (std::vector<std::uint8_t>{0x05, 0x00, 0x00}));
    EXPECT_EQ((std::vector<std::uint8_t>(third[0].begin() + 5, third[0].begin() + 8)), (std::vector<std::uint8_t>{0x05, 0x00, 0x10}));
    EXPECT_NE(pairing_requests(16)[0][6], 0x00);  // 7-bit carry: timbre 16 is at 05 01 00
}

TEST(Pairing, AnswersArePairedWithTheOutputTheyAnswer)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> received;
        int outputs;
        std::vector<PortPair> pairs;
    };
    const std::vector<Case> cases = {
        {"nothing came", {{}, {}}, 2, {}},
        // One client per direction: output 1's answer on input 0.
        {"crossed", {answer(1, 17), {}}, 2, {{1, 0, 17}}},
        {"two instruments on one input, one answer twice",
         {joined({answer(0, 20), answer(2, 18), answer(0, 20)})}, 3, {{0, 0, 20}, {2, 0, 18}}},
        {"an answer to an output not asked, a unit out of range, another address",
         {joined({answer(5, 17), answer(0, 16), sysex_data_message(0x030000, std::vector<std::uint8_t>(8, 1), 16)})}, 2, {}},
        {"in noise and cut short",
         {joined({{0xF8, 0xFE}, answer(0, 17), {0xF0, 0x41, 0x10}})}, 1, {{0, 0, 17}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pair_ports(c.received, c.outputs), c.pairs) << c.what;
}

TEST(Pairing, AnInstrumentReachedByManyRoutesIsListedOnce)
{
    // Outputs: 0 ALSA port, 1 JACK bridge to it, 2 JACK to another
    // instrument of the same unit; inputs likewise.
    const std::vector<int> out_rank{1, 2, 2}, in_rank{1, 2, 2};
    const std::vector<PortPair> pairs{{0, 0, 17}, {0, 1, 17}, {1, 0, 17}, {1, 1, 17}, {2, 2, 17}};
    EXPECT_EQ(distinct_instruments(pairs, out_rank, in_rank), (std::vector<PortPair>{{0, 0, 17}, {2, 2, 17}}));
    // Two units behind one output are two instruments.
    const std::vector<PortPair> chain{{0, 0, 17}, {0, 0, 18}};
    EXPECT_EQ(distinct_instruments(chain, out_rank, in_rank), chain);
    // The JACK route alone where the ALSA route answers on nothing.
    const std::vector<PortPair> jack_only{{1, 1, 17}};
    EXPECT_EQ(distinct_instruments(jack_only, out_rank, in_rank), jack_only);
}

TEST(Pairing, APairIsNamedByItsClientWhenThatNameReachesItAlone)
{
    struct Case {
        std::vector<std::string> sources, sinks;
        std::string source, sink, name;
    };
    const std::vector<Case> cases = {
        {{"d10sim-out:out"}, {"d10sim:in"}, "d10sim-out:out", "d10sim:in", "d10sim"},
        {{"d10out:out"}, {"d10in:in"}, "d10out:out", "d10in:in", "d10out:out / d10in:in"},
        {{"system:midi_capture_1"}, {"system:midi_playback_1"}, "system:midi_capture_1", "system:midi_playback_1", "system"},
        {{"system:midi_capture_1", "system:midi_capture_2"},
         {"system:midi_playback_1", "system:midi_playback_2"},
         "system:midi_capture_2",
         "system:midi_playback_2",
         "system:midi_capture_2 / system:midi_playback_2"},
        {{"a2j:UM-ONE [20] (capture): UM-ONE MIDI 1"},
         {"a2j:UM-ONE [20] (playback): UM-ONE MIDI 1", "a2j:Midi Through [14] (playback): Midi Through Port-0"},
         "a2j:UM-ONE [20] (capture): UM-ONE MIDI 1",
         "a2j:UM-ONE [20] (playback): UM-ONE MIDI 1",
         "a2j:UM-ONE [20] (capture): UM-ONE MIDI 1 / a2j:UM-ONE [20] (playback): UM-ONE MIDI 1"},
    };
    for (const auto& c : cases) {
        const std::string name = jack_pair_name(c.source, c.sink, c.sources, c.sinks);
        EXPECT_EQ(name, c.name);
        // And the name opens that pair again.
        const WantedPorts w = split_wanted(name);
        EXPECT_TRUE(c.source.find(w.from) != std::string::npos && c.sink.find(w.to) != std::string::npos) << name;
    }
    EXPECT_EQ(split_wanted("UM-ONE").from, "UM-ONE");
    EXPECT_EQ(split_wanted("UM-ONE").to, "UM-ONE");
}
