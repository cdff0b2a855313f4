// An entry's parameters as the edit screens show them: labels and values.
#include <map>
#include <set>

#include "describe/describe.h"
#include "describe/show.h"
#include "tests/fixture.h"

namespace {

struct Expect {
    const char* name;
    const char* label;
    const char* value;
};

struct DescribeCase {
    std::string_view area;
    std::vector<std::pair<int, int>> bytes;  // block offset -> byte
    std::vector<Expect> expect;
};

TEST(Describe, LabelsAndValuesAsTheFormsShowThem)
{
    const DescribeCase cases[] = {
        {"tones",
         {{10, 0}, {11, 12}, {12, 5}, {14, 36}, {14 + 3, 1}, {14 + 23, 64}, {14 + 58 + 49, 45}, {14 + 116 + 11, 7},
          {14 + 174 + 2, 16}, {14 + 174 + 4, 3}},
         {{"struct12", "Structures 1-2", "S 1  S"},
          {"struct34", "Structures 3-4", "P 13 P"},
          {"parmute", "Partial ena", "1    _    3    _"},
          {"envmode", "Env mode", "NORMAL"},
          {"wg_coarse_pitch1", "WG coarse pitch 1", "C4"},
          {"wg_bend_switch1", "WG bend switch 1", "ON"},
          {"wg_pitch_kf4", "WG pitch KF 4", "s2"},
          {"wg_wave_bank4", "WG wave/PCMBank 4", "SAW2"},
          {"wg_pw_vel_sens2", "WG PW vel sens 2", "-7"},
          {"penv_attack3", "P-ENV attack 3", "7"},
          {"penv_start_lev1", "P-ENV start lev 1", "-50"},
          {"tvf_cutoff_freq1", "TVF cutoff freq 1", "64"},
          {"tvf_bias_pntdir1", "TVF bias pnt/dir 1", "<A1"},
          {"tvf_freq_kf3", "TVF freq KF 3", "-1"},
          {"tva_attack2", "TVA attack 2", "45"},
          {"tva_bias_lev_24", "TVA bias lev 2 4", "-12"},
          {"tva_sustain_lev4", "TVA sustain lev 4", "0"}}},
        // A byte beyond the range shows as the form shows it.
        {"tones", {{10, 13}, {12, 16}}, {{"struct12", "Structures 1-2", "*"}, {"parmute", "Partial ena", "*"}}},
        {"patches",
         {{0, 2}, {2, 1}, {3, 9}, {5, 63}, {7, 30}, {16, 8}, {19, 60}},
         {{"reverbtype", "Reverb type", "OFF"},
          {"keymode", "Key mode", "SPLIT"},
          {"ltonegroup", "Tone select lower group", "B"},
          {"ltonenum", "Tone select lower number", "10"},
          {"utonenum", "Tone select upper number", "64"},
          {"ukeyshift", "Key shift upper", "+6"},
          {"lreverbsw", "Reverb switch lower", "OFF"},
          {"tonebal", "Tone balance", "60              40"}}},
        {"timbres", {{0, 2}, {1, 0}}, {{"tonegroup", "Tone select group", "I"}, {"tonenum", "Tone select number", "01"}}},
        {"rhythm-setup", {{0, 64}, {2, 7}, {3, 1}},
         {{"tone", "Tone select", "R01"}, {"pan", "Pan", "><"}, {"reverbsw", "Reverb switch", "ON"}}},
    };
    for (const auto& c : cases) {
        const MemoryArea& area = *memory_area_named(c.area);
        std::vector<std::uint8_t> block(static_cast<std::size_t>(area.layout.block_size), 0);
        for (const auto& [at, b] : c.bytes) block[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(b);
        std::map<std::string, ParamText> got;
        for (const ParamText& p : entry_parameters(area, block)) got[p.name] = p;
        for (const Expect& e : c.expect) {
            ASSERT_TRUE(got.count(e.name)) << c.area << " " << e.name;
            EXPECT_EQ(got[e.name].label, e.label) << e.name;
            EXPECT_EQ(got[e.name].value, e.value) << e.name;
        }
    }
}

TEST(Describe, EveryParameterOnceWithALabelOfItsOwn)
{
    // Tones: 4 common rows once, 88 + 4 WG, 64 + 8 TVF and 60 + 8 TVA rows (the
    // envelope bytes the forms leave out among them); no test-note setting.
    const std::map<std::string_view, std::size_t> counts{{"tones", 236}, {"patches", 21}, {"timbres", 7},
                                                         {"rhythm-setup", 4}, {"patterns", 0}, {"track", 0}};
    for (const MemoryArea& area : MEMORY_AREAS) {
        const std::vector<std::uint8_t> block(static_cast<std::size_t>(area.layout.block_size), 0);
        const auto params = entry_parameters(area, block);
        EXPECT_EQ(params.size(), counts.at(area.word)) << area.word;
        std::set<std::string> labels;
        for (const ParamText& p : params) {
            EXPECT_FALSE(p.label.empty()) << p.name;
            EXPECT_TRUE(labels.insert(p.label).second) << area.word << ": two parameters read " << p.label;
            EXPECT_NE(p.name.rfind("auto", 0), 0u) << p.name;
        }
    }
}

TEST(Describe, OneScreenOfAToneAndTheTestNoteLabels)
{
    std::vector<std::uint8_t> rec(TONE_ENTRY_SIZE, 0);
    rec[RECORD_PREFIX + 14 + 58 + 23] = 70;  // tvf_cutoff_freq2
    const auto tvf = entry_parameters(TONE_TYPES[1], rec);
    ASSERT_EQ(tvf.size(), 76u);
    EXPECT_EQ(tvf[5].label, "TVF cutoff freq 2");
    EXPECT_EQ(tvf[5].value, "70");
    EXPECT_EQ(tvf[5].number, 70);
    // The form's status line names the test-note settings by their part of the label line.
    const char* expected[] = {"Press SPACE BAR to sound note", "At volume", "For duration", "On channel"};
    for (std::size_t i = 0; i < AUDITION_ROWS.size(); ++i)
        EXPECT_EQ(param_label(TONE_TYPES[1].labels, AUDITION_ROWS[i], TONE_TYPES[1].naming), expected[i]);
}

}  // namespace

namespace {

std::vector<std::uint8_t> tone_block(const char* name, int cutoff1)
{
    std::vector<std::uint8_t> b(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0);
    const std::string padded = (std::string(name) + "          ").substr(0, 10);
    std::copy(padded.begin(), padded.end(), b.begin());
    b[12] = 1;  // partial 1 on
    b[14 + 23] = static_cast<std::uint8_t>(cutoff1);
    return b;
}

std::vector<std::string> heads(const ShowText& t)
{
    std::vector<std::string> out;
    for (const auto& l : t.lines)
        if (!l.empty() && l[0] != ' ' && l.find("envelope") == std::string::npos) out.push_back(l);
    return out;
}

TEST(Show, EntriesChosenByNumberTypeOrEditWithParametersThenPlots)
{
    Holding h;
    h.entries[0] = {{0, tone_block("Brass 1", 64)}, {11, tone_block("Brass 2", 70)}};
    h.edit[0] = tone_block("Edited", 1);
    h.entries[3] = {{11, {64, 100, 7, 1}}};

    ShowText all = show_holding(h, {});
    EXPECT_EQ(all.entries, 4);
    EXPECT_EQ(heads(all), (std::vector<std::string>{"tones 01 Brass 1", "tones 12 Brass 2", "tones edit Edited",
                                                    "rhythm-setup 12 R01"}));
    EXPECT_EQ(all.lines[1], "  Structures 1-2: S 1  S");
    EXPECT_NE(std::find(all.lines.begin(), all.lines.end(), "  TVF cutoff freq 1: 64"), all.lines.end());
    // no plots unless asked; the rhythm key's line, its parameters and the tone it plays
    EXPECT_EQ(all.lines.size(), 3u * (1 + 236) + 1 + 4 + 1);
    EXPECT_EQ(all.lines.back(), "  plays R01 rhythm");

    const struct {
        ShowChoice choice;
        std::vector<std::string> heads;
    } cases[] = {
        {{"", "12"}, {"tones 12 Brass 2", "rhythm-setup 12 R01"}},
        {{"tones", "12"}, {"tones 12 Brass 2"}},
        {{"", "edit"}, {"tones edit Edited"}},
        {{"patches", ""}, {}},
        {{"", "13"}, {}},
        {{"", "1x"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(heads(show_holding(h, c.choice)), c.heads) << c.choice.number;

    const ShowText plots = show_holding(h, {"tones", "01", true, PlotGlyphs::ascii});
    ASSERT_EQ(plots.lines.size(), 1 + 236 + 3 * (2 + 20u));
    EXPECT_EQ(plots.lines[237], "");
    EXPECT_EQ(plots.lines[238], "P-ENV envelope");
    EXPECT_EQ(plots.lines[239], " Partial 1                               Partial 2 mute");
    EXPECT_EQ(plots.lines[1 + 236 + 22 + 1], "TVF envelope");
    EXPECT_EQ(plots.lines[1 + 236 + 44 + 1], "TVA envelope");

    // A name from a file cannot steer the terminal the lines go to.
    Holding odd;
    odd.entries[0] = {{0, tone_block("\x1b[2J\a\x7f", 64)}};
    EXPECT_EQ(heads(show_holding(odd, {})), std::vector<std::string>{"tones 01 ?[2J??"});
}

}  // namespace

namespace {

// The envelope bytes the forms leave to the instrument are parameters of
// show and diff, named as the forms name their neighbours, and the pictures
// draw every step the instrument plays.
TEST(Describe, EnvelopeBytesOffTheFormsAreNamedAndPlayed)
{
    std::vector<std::uint8_t> block(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0);
    const std::size_t p2 = 14 + 58;  // partial 2
    for (int i = 0; i < 9; ++i) block[p2 + 11 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10 + i);  // pitch
    for (int i = 0; i < 9; ++i) block[p2 + 32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(20 + i);  // TVF
    for (int i = 0; i < 9; ++i) block[p2 + 49 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(40 + i);  // TVA

    std::map<std::string, std::string> got;
    for (const ParamText& p : entry_parameters(MEMORY_AREAS[0], block)) got[p.label] = p.value;
    const std::pair<const char*, const char*> named[] = {
        {"P-ENV sustain level 2", "-33"}, {"TVF time 4 2", "23"}, {"TVF level 3 2", "27"},
        {"TVA time 4 2", "43"}, {"TVA level 3 2", "47"}};
    for (const auto& [label, value] : named) EXPECT_EQ(got[label], value) << label;

    const auto envelopes = entry_envelopes(MEMORY_AREAS[0], block);
    ASSERT_EQ(envelopes.size(), 3u);
    auto steps = [](const EnvelopeShape& s) {
        std::vector<std::pair<int, int>> out{{-1, s.start}};
        for (int i = 0; i < s.count; ++i) out.emplace_back(s.steps[static_cast<std::size_t>(i)].time, s.steps[static_cast<std::size_t>(i)].level);
        return out;
    };
    using Steps = std::vector<std::pair<int, int>>;
    // Pitch: from the start level three steps, the third to the sustain
    // level (byte 18), then the release to the end level.
    EXPECT_EQ(steps(envelopes[0].values.shapes[1]), (Steps{{-1, 14}, {10, 15}, {11, 16}, {12, 17}, {13, 18}}));
    EXPECT_EQ(envelopes[0].values.shapes[1].base, 50);
    // Filter and amplifier: five times, four levels, from 0 and back to it.
    EXPECT_EQ(steps(envelopes[1].values.shapes[1]), (Steps{{-1, 0}, {20, 25}, {21, 26}, {22, 27}, {23, 28}, {24, 0}}));
    EXPECT_EQ(steps(envelopes[2].values.shapes[1]), (Steps{{-1, 0}, {40, 45}, {41, 46}, {42, 47}, {43, 48}, {44, 0}}));
    EXPECT_EQ(envelopes[2].values.shapes[1].base, 0);
}

}  // namespace
