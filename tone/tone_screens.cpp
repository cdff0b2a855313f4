// The three tone edit screens: label tables, parameter tables and the
// conversions between a tone record and a table.
#include <string_view>

#include "d10/formatters.h"
#include "d10/memory_map.h"
#include "editor/editor.h"
#include "tone/tone.h"

namespace {

// One parameter that exists once per partial: four rows, partial p's value
// at first_col + 5 (p - 1), its byte at 14 + 58 (p - 1) + partial_byte.
struct Stem {
    // The row names for partials 1 to 4. They are also the keys that from_record and to_record
    // hand to param_set and param_get, so a renamed stem must be renamed in the envelopes and in
    // OFF_FORM_NAMES too.
    std::array<const char*, 4> names;
    std::int16_t row;
    std::int16_t first_col;
    DisplayFn display;
    std::int16_t min;
    std::int16_t max;
    // Offset inside the 58-byte partial, 0 to 57. The three screens split the partial between
    // them: 0 to 22 on WG, 23 to 40 on TVF and 41 to 57 on TVA, so that no byte is in two tables.
    std::int16_t partial_byte;
};
// The literals are joined at compile time, so a stem that itself ends in a digit gives a two-digit
// tail: "tva_bias_pnt_1" becomes "tva_bias_pnt_12" for partial 2.
#define STEM(stem, ...) Stem{{stem "1", stem "2", stem "3", stem "4"}, __VA_ARGS__}

constexpr int COMMON_ROWS = 4;
constexpr std::int16_t PARTIAL_BASE = 14;

// Tone data bytes 10 to 13, on all three screens.
constexpr std::array<ParamEntry, COMMON_ROWS> COMMON{
    param_row("struct12", 6, 20, disp_structure, 0, 12),
    param_row("struct34", 6, 30, disp_structure, 0, 12),
    param_row("parmute", 7, 18, disp_partial_mute, 0, 15),
    param_row("envmode", 8, 18, disp_env_mode, 0, 1),
};
// Parallel to COMMON: entry c is the record byte of row c, so both must change together.
constexpr std::array<std::int16_t, COMMON_ROWS> COMMON_BYTES{10, 11, 12, 13};

// stems are the form's rows; off_form the record bytes of the same block
// that the form leaves alone (OFF_FORM rows, which only the envelope view
// reaches), after them.
template <std::size_t S, std::size_t H>
constexpr auto make_screen(const std::array<Stem, S>& stems, const std::array<Stem, H>& off_form)
{
    // Four common rows, four for each stem, the audition rows and one end mark. For WG that is 4 +
    // 4 * (22 + 1) + 4 + 1 = 101, the size asserted below.
    constexpr std::size_t N = COMMON_ROWS + 4 * (S + H) + AUDITION_ROWS.size() + 1;
    ToneScreen<N> t{};
    std::size_t i = 0;
    for (std::size_t c = 0; c < COMMON_ROWS; ++c, ++i) {
        t.params[i] = COMMON[c];
        t.data_offset[i] = COMMON_BYTES[c];
    }
    // Adds the four rows of one stem. i is captured by reference, so each stem carries on where
    // the last one stopped.
    auto add = [&](const Stem& st) {
        for (int p = 0; p < 4; ++p, ++i) {
            t.params[i] = param_row(st.names[static_cast<std::size_t>(p)], st.row,
                                    static_cast<std::int16_t>(st.first_col + 5 * p), st.display, st.min, st.max);
            // For tvf_attack4, p is 3 and partial_byte 32: 14 + 58 * 3 + 32 = 220.
            t.data_offset[i] = static_cast<std::int16_t>(PARTIAL_BASE + TONE_PARTIAL_SIZE * p + st.partial_byte);
        }
    };
    for (const Stem& st : stems) add(st);
    for (const Stem& st : off_form) add(st);
    // Rows below this index have a record byte; the audition rows and the end mark after it carry
    // -1. The conversions stop here, since an offset of -1 would point before the tone data.
    t.record_rows = i;
    for (const ParamEntry& a : AUDITION_ROWS) {
        t.params[i] = a;
        t.data_offset[i++] = -1;
    }
    t.params[i] = PARAM_END;
    t.data_offset[i] = -1;
    return t;
}

// Two blocks of the form: eight waveform rows at column 17 and fourteen pitch envelope rows at
// column 58. Byte 18 is skipped here and comes in through WG_OFF_FORM.
constexpr std::array<Stem, 22> WG_STEMS{{
    STEM("wg_coarse_pitch", 12, 17, disp_coarse_pitch, 0, 96, 0),
    STEM("wg_fine_pitch", 13, 17, disp_signed50, 0, 100, 1),
    STEM("wg_pitch_kf", 14, 17, disp_pitch_keyfollow, 0, 16, 2),
    STEM("wg_bend_switch", 15, 17, disp_on_off, 0, 1, 3),
    STEM("wg_wave_bank", 16, 17, disp_wave_bank, 0, 3, 4),
    STEM("wg_pcm_number", 17, 17, disp_pcm_number, 0, 127, 5),
    STEM("wg_pulse_width", 18, 17, disp_decimal, 0, 100, 6),
    STEM("wg_pw_vel_sens", 19, 17, disp_signed7, 0, 14, 7),
    STEM("penv_depth", 5, 58, disp_decimal, 0, 10, 8),
    STEM("penv_vel_sens", 6, 58, disp_decimal, 0, 3, 9),
    STEM("penv_time_kf", 7, 58, disp_decimal, 0, 4, 10),
    STEM("penv_attack", 8, 58, disp_decimal, 0, 100, 11),
    STEM("penv_decay", 9, 58, disp_decimal, 0, 100, 12),
    STEM("penv_recover", 10, 58, disp_decimal, 0, 100, 13),
    STEM("penv_release", 11, 58, disp_decimal, 0, 100, 14),
    STEM("penv_start_lev", 12, 58, disp_signed50, 0, 100, 15),
    STEM("penv_attack_lev", 13, 58, disp_signed50, 0, 100, 16),
    STEM("penv_decay_lev", 14, 58, disp_signed50, 0, 100, 17),
    STEM("penv_end_lev", 15, 58, disp_signed50, 0, 100, 19),
    STEM("penv_lfo_rate", 16, 58, disp_decimal, 0, 100, 20),
    STEM("penv_lfo_depth", 17, 58, disp_decimal, 0, 100, 21),
    STEM("penv_mod_sens", 18, 58, disp_decimal, 0, 100, 22),
}};

// Bytes 23 to 40 without 35 and 39, which TVF_OFF_FORM adds. The values stand at columns 58, 63,
// 68 and 73 for partials 1 to 4.
constexpr std::array<Stem, 16> TVF_STEMS{{
    STEM("tvf_cutoff_freq", 5, 58, disp_decimal, 0, 100, 23),
    STEM("tvf_resonance", 6, 58, disp_decimal, 0, 30, 24),
    STEM("tvf_freq_kf", 7, 58, disp_tvf_keyfollow, 0, 14, 25),
    STEM("tvf_bias_pntdir", 8, 58, disp_bias_point, 0, 127, 26),
    STEM("tvf_bias_lev", 9, 58, disp_signed7, 0, 14, 27),
    STEM("tvf_depth", 10, 58, disp_decimal, 0, 100, 28),
    STEM("tvf_vel_sens", 11, 58, disp_decimal, 0, 100, 29),
    STEM("tvf_depth_kf", 12, 58, disp_decimal, 0, 4, 30),
    STEM("tvf_time_kf", 13, 58, disp_decimal, 0, 4, 31),
    STEM("tvf_attack", 14, 58, disp_decimal, 0, 100, 32),
    STEM("tvf_decay", 15, 58, disp_decimal, 0, 100, 33),
    STEM("tvf_recover", 16, 58, disp_decimal, 0, 100, 34),
    STEM("tvf_release", 17, 58, disp_decimal, 0, 100, 36),
    STEM("tvf_attack_lev", 18, 58, disp_decimal, 0, 100, 37),
    STEM("tvf_decay_lev", 19, 58, disp_decimal, 0, 100, 38),
    STEM("tvf_sustain_lev", 20, 58, disp_decimal, 0, 100, 40),
}};

// Bytes 41 to 57 without 52 and 56, which TVA_OFF_FORM adds.
constexpr std::array<Stem, 15> TVA_STEMS{{
    STEM("tva_level", 5, 58, disp_decimal, 0, 100, 41),
    STEM("tva_vel_sens", 6, 58, disp_signed50, 0, 100, 42),
    STEM("tva_bias_pnt_1", 7, 58, disp_bias_point, 0, 127, 43),
    STEM("tva_bias_lev_1", 8, 58, disp_tva_bias_level, 0, 12, 44),
    STEM("tva_bias_pnt_2", 9, 58, disp_bias_point, 0, 127, 45),
    STEM("tva_bias_lev_2", 10, 58, disp_tva_bias_level, 0, 12, 46),
    STEM("tva_time_kf", 11, 58, disp_decimal, 0, 4, 47),
    STEM("tva_time_vel_fol", 12, 58, disp_decimal, 0, 4, 48),
    STEM("tva_attack", 13, 58, disp_decimal, 0, 100, 49),
    STEM("tva_decay", 14, 58, disp_decimal, 0, 100, 50),
    STEM("tva_recover", 15, 58, disp_decimal, 0, 100, 51),
    STEM("tva_release", 16, 58, disp_decimal, 0, 100, 53),
    STEM("tva_attack_lev", 17, 58, disp_decimal, 0, 100, 54),
    STEM("tva_decay_lev", 18, 58, disp_decimal, 0, 100, 55),
    STEM("tva_sustain_lev", 19, 58, disp_decimal, 0, 100, 57),
}};

// The envelope bytes the instrument plays that the three forms leave to it:
// the pitch envelope's sustain level, the filter's and amplifier's fourth
// time and third level.
constexpr std::array<Stem, 1> WG_OFF_FORM{{STEM("penv_sustain_lev", OFF_FORM, 0, disp_signed50, 0, 100, 18)}};
// The trailing underscore keeps the partial number apart from the digit in the stem: tvf_time4_1
// belongs to partial 1.
constexpr std::array<Stem, 2> TVF_OFF_FORM{{
    STEM("tvf_time4_", OFF_FORM, 0, disp_decimal, 0, 100, 35),
    STEM("tvf_level3_", OFF_FORM, 0, disp_decimal, 0, 100, 39),
}};
constexpr std::array<Stem, 2> TVA_OFF_FORM{{
    STEM("tva_time4_", OFF_FORM, 0, disp_decimal, 0, 100, 52),
    STEM("tva_level3_", OFF_FORM, 0, disp_decimal, 0, 100, 56),
}};
#undef STEM

// Built at compile time with static storage, which lets the tables be template arguments of
// from_record and to_record and lets the spans in TONE_TYPES point at them for the whole run.
constexpr auto WG = make_screen(WG_STEMS, WG_OFF_FORM);
constexpr auto TVF = make_screen(TVF_STEMS, TVF_OFF_FORM);
constexpr auto TVA = make_screen(TVA_STEMS, TVA_OFF_FORM);

// The tables hold exactly the rows, in the order, that the screens need.
static_assert(WG.params.size() == 100 + 1 && TVF.params.size() == 80 + 1 && TVA.params.size() == 76 + 1);
static_assert(std::string_view(WG.params[4].name) == "wg_coarse_pitch1" && WG.params[4].col == 17);
static_assert(std::string_view(WG.params[91].name) == "penv_mod_sens4" && WG.params[91].col == 73);
static_assert(std::string_view(WG.params[92].name) == "penv_sustain_lev1" && WG.params[92].row == OFF_FORM);
// Row 95 is 4 + 4 * 22 + 3, and its byte is 14 + 58 * 3 + 18 = 206.
static_assert(WG.data_offset[95] == 206);  // penv_sustain_lev4
static_assert(TVF.data_offset[68] == 49 && TVF.data_offset[75] == 227);  // tvf_time4_1, tvf_level3_4
static_assert(TVA.data_offset[64] == 66 && TVA.data_offset[71] == 244);  // tva_time4_1, tva_level3_4
static_assert(std::string_view(WG.params[96].name) == "autopitch" && WG.params[100].name == nullptr);
static_assert(WG.data_offset[6] == 130);   // wg_coarse_pitch3
static_assert(WG.data_offset[79] == 207);  // penv_end_lev4
static_assert(TVF.data_offset[43] == 220 && TVF.data_offset[67] == 228);  // tvf_attack4, tvf_sustain_lev4
// Row 13 is 4 + 4 * 2 + 1: partial 2 of the third stem, whose own name ends in 1.
static_assert(std::string_view(TVA.params[13].name) == "tva_bias_pnt_12");
static_assert(TVA.data_offset[27] == 234 && TVA.data_offset[60] == 71);  // tva_bias_lev_24, tva_sustain_lev1
static_assert(WG.record_rows == 96 && TVF.record_rows == 76 && TVA.record_rows == 72);

constexpr const char* DASHES_17 = "-----------------";
constexpr const char* DASHES_37 = "-------------------------------------";

// A label shares its row with the stem it names, so moving a stem means moving its label. In a
// heading the digit 1 stands 18 columns in, at 18 and at 59, one column to the right of where the
// fields at 17 and 58 begin.
constexpr std::array<LabelEntry, 33> WG_LABELS{{
    {3, 0, "COMMON"}, {3, 41, "PITCH ENV         1    2    3    4"}, {4, 0, DASHES_17}, {4, 41, DASHES_37},
    {5, 44, "Depth"}, {6, 3, "Structures"}, {6, 44, "Vel Sens"}, {7, 3, "Partial Ena"}, {7, 44, "Time KF"},
    {8, 3, "Env Mode"}, {8, 44, "Attack"}, {9, 44, "Decay"}, {10, 0, "WAVEFORM GEN      1    2    3    4"},
    {10, 44, "Recover"}, {11, 0, DASHES_37}, {11, 44, "Release"}, {12, 3, "Coarse Pitch"}, {12, 44, "Start Lev"},
    {13, 3, "Fine Pitch"}, {13, 44, "Attack Lev"}, {14, 3, "Pitch KF"}, {14, 44, "Decay Lev"},
    {15, 3, "Bend Switch"}, {15, 44, "End Lev"}, {16, 3, "Wave/PCMBank"}, {16, 44, "LFO Rate"},
    {17, 3, "PCM Number"}, {17, 44, "LFO Depth"}, {18, 3, "Pulse Width"}, {18, 44, "Mod Sens"},
    {19, 3, "PW Vel Sens"}, {AUDITION_ROW, 1, AUDITION_LABEL}, LABEL_END,
}};

constexpr std::array<LabelEntry, 25> TVF_LABELS{{
    {3, 0, "COMMON"}, {3, 41, "FILTER            1    2    3    4"}, {4, 0, DASHES_17}, {4, 41, DASHES_37},
    {5, 44, "Cutoff Freq"}, {6, 3, "Structures"}, {6, 44, "Resonance"}, {7, 3, "Partial Ena"},
    {7, 44, "Freq KF"}, {8, 3, "Env Mode"}, {8, 44, "Bias Pnt/Dir"}, {9, 44, "Bias Lev"}, {10, 44, "Depth"},
    {11, 44, "Vel Sens"}, {12, 44, "Depth KF"}, {13, 44, "Time KF"}, {14, 44, "Attack"}, {15, 44, "Decay"},
    {16, 44, "Recover"}, {17, 44, "Release"}, {18, 44, "Attack Lev"}, {19, 44, "Decay Lev"},
    {20, 44, "Sustain Lev"}, {AUDITION_ROW, 1, AUDITION_LABEL}, LABEL_END,
}};

constexpr std::array<LabelEntry, 24> TVA_LABELS{{
    {3, 0, "COMMON"}, {3, 41, "AMPLIFIER         1    2    3    4"}, {4, 0, DASHES_17}, {4, 41, DASHES_37},
    {5, 44, "Level"}, {6, 3, "Structures"}, {6, 44, "Vel Sens"}, {7, 3, "Partial Ena"}, {7, 44, "Bias Pnt 1"},
    {8, 3, "Env Mode"}, {8, 44, "Bias Lev 1"}, {9, 44, "Bias Pnt 2"}, {10, 44, "Bias Lev 2"},
    {11, 44, "Time KF"}, {12, 44, "Time Vel Fol"}, {13, 44, "Attack"}, {14, 44, "Decay"}, {15, 44, "Recover"},
    {16, 44, "Release"}, {17, 44, "Attack Lev"}, {18, 44, "Decay Lev"}, {19, 44, "Sustain Lev"},
    {AUDITION_ROW, 1, AUDITION_LABEL}, LABEL_END,
}};

// How the musician names the blocks of the screens, and the two structures.
constexpr std::array<BlockName, 4> BLOCKS{{
    {"WAVEFORM GEN", "WG"}, {"PITCH ENV", "P-ENV"}, {"FILTER", "TVF"}, {"AMPLIFIER", "TVA"}}};
constexpr std::array<StopName, 2> STOPS{{{"struct12", "1-2"}, {"struct34", "3-4"}}};
// The rows off the forms, named as the forms name their neighbours.
#define FOUR_NAMES(param, label)                                                                              \
    StopName{param "1", label " 1"}, StopName{param "2", label " 2"}, StopName{param "3", label " 3"}, \
        StopName{param "4", label " 4"}
// Needs one line for each stem in the three OFF_FORM tables: five stems times four partials make
// the 20 names.
constexpr std::array<StopName, 20> OFF_FORM_NAMES{{
    FOUR_NAMES("penv_sustain_lev", "P-ENV sustain level"),
    FOUR_NAMES("tvf_time4_", "TVF time 4"),
    FOUR_NAMES("tvf_level3_", "TVF level 3"),
    FOUR_NAMES("tva_time4_", "TVA time 4"),
    FOUR_NAMES("tva_level3_", "TVA level 3"),
}};
#undef FOUR_NAMES
constexpr FormNaming NAMING{BLOCKS, STOPS, OFF_FORM_NAMES};

// The envelopes as the instrument plays them.  Pitch: from the start level
// three steps, the third to the sustain level, held, then the release to the
// end level; its base line is the level shown as 0.  Filter and amplifier:
// from 0 four steps, the fourth to the sustain level, held, then the release
// to 0.
#define FOUR(stem) std::array<const char*, 4>{stem "1", stem "2", stem "3", stem "4"}
using Names = std::array<const char*, 4>;
// Turns names grouped by parameter into names grouped by partial: each step brings four time names
// and four level names, and partial p takes its own from both. A null start leaves the start level
// unnamed, which means 0 for the filter and amplifier.
constexpr EnvelopeForm envelope_form(const char* title, std::int16_t base, const Names* start,
                                     std::initializer_list<std::pair<Names, Names>> steps)
{
    EnvelopeForm f{{}, "parmute", title, base};
    for (std::size_t p = 0; p < 4; ++p) {
        PartialEnvelope& e = f.partials[p];
        if (start) e.start.param = (*start)[p];
        // Steps are stored in list order, which is the order of playing. count is both the next
        // free slot and the final number of steps: 4 for the pitch envelope, 5 for the other two.
        for (const auto& [time, level] : steps)
            e.steps[static_cast<std::size_t>(e.count++)] = {time[p], {level[p]}};
    }
    return f;
}
constexpr Names PENV_START = FOUR("penv_start_lev");
constexpr Names TO_ZERO{};  // a level without a name: 0
constexpr EnvelopeForm PITCH_ENVELOPE = envelope_form(
    "P-ENV envelope", 50, &PENV_START,
    {{FOUR("penv_attack"), FOUR("penv_attack_lev")}, {FOUR("penv_decay"), FOUR("penv_decay_lev")},
     {FOUR("penv_recover"), FOUR("penv_sustain_lev")}, {FOUR("penv_release"), FOUR("penv_end_lev")}});
// Base 0 and no start row, so the curve leaves from 0. Steps three and four need tvf_level3_ and
// tvf_time4_, rows off the form; without them in the table the assert below would fail.
constexpr EnvelopeForm FILTER_ENVELOPE = envelope_form(
    "TVF envelope", 0, nullptr,
    {{FOUR("tvf_attack"), FOUR("tvf_attack_lev")}, {FOUR("tvf_decay"), FOUR("tvf_decay_lev")},
     {FOUR("tvf_recover"), FOUR("tvf_level3_")}, {FOUR("tvf_time4_"), FOUR("tvf_sustain_lev")},
     {FOUR("tvf_release"), TO_ZERO}});
constexpr EnvelopeForm AMPLIFIER_ENVELOPE = envelope_form(
    "TVA envelope", 0, nullptr,
    {{FOUR("tva_attack"), FOUR("tva_attack_lev")}, {FOUR("tva_decay"), FOUR("tva_decay_lev")},
     {FOUR("tva_recover"), FOUR("tva_level3_")}, {FOUR("tva_time4_"), FOUR("tva_sustain_lev")},
     {FOUR("tva_release"), TO_ZERO}});
#undef FOUR

// Every name an envelope takes is a row of its screen.
template <std::size_t N>
constexpr bool on_screen(const EnvelopeForm& f, const std::array<ParamEntry, N>& rows)
{
    // Compares text, not pointers, since the STEM and FOUR literals need not be the same object.
    // The end mark has a null name and must be passed over before a string_view is made from it.
    auto has = [&](const char* name) {
        for (const ParamEntry& p : rows)
            if (p.name && std::string_view(p.name) == name) return true;
        return false;
    };
    bool ok = has(f.partial_switches);
    for (const PartialEnvelope& e : f.partials) {
        ok = ok && (!e.start.param || has(e.start.param));
        for (int i = 0; i < e.count; ++i) {
            const EnvelopeStepForm& st = e.steps[static_cast<std::size_t>(i)];
            // A step's time must be named; only its level may be null, as in the release to 0.
            ok = ok && has(st.time) && (!st.level.param || has(st.level.param));
        }
    }
    return ok;
}
static_assert(on_screen(PITCH_ENVELOPE, WG.params) && on_screen(FILTER_ENVELOPE, TVF.params) &&
              on_screen(AMPLIFIER_ENVELOPE, TVA.params));
static_assert(PITCH_ENVELOPE.partials[0].count == 4 && FILTER_ENVELOPE.partials[3].count == 5);
static_assert(FILTER_ENVELOPE.partials[0].steps[4].level.param == nullptr);  // the release ends at 0

// Plain byte copies: a value is the record byte as a signed 8-bit number.
template <const auto& Screen>
void from_record(ParamTable& t, ConstRecord record)
{
    // Only rows with a record byte are read. data_offset counts from the start of the tone data,
    // so RECORD_PREFIX is added to pass the bytes in front of it; a byte 0xFF becomes -1.
    for (std::size_t i = 0; i < Screen.record_rows; ++i)
        param_set(t, Screen.params[i].name,
                  static_cast<std::int8_t>(record[RECORD_PREFIX + static_cast<std::size_t>(Screen.data_offset[i])]));
}

// The reverse of from_record: the low eight bits of each value go back, so -1 is stored as 0xFF.
// Only this screen's bytes are written; the bytes below 10 and those of the other two screens keep
// what the record held, so it must come in filled.
template <const auto& Screen>
void to_record(ParamTable& t, Record record)
{
    for (std::size_t i = 0; i < Screen.record_rows; ++i)
        record[RECORD_PREFIX + static_cast<std::size_t>(Screen.data_offset[i])] =
            static_cast<std::uint8_t>(param_get(t, Screen.params[i].name) & 0xFF);
}

// Fills in what the three tone screens share, so that they differ only in title, tables,
// conversions and envelope. The result refers to the tables and the envelope instead of owning
// them, so they must outlive it, as objects at namespace scope do.
constexpr DataType tone_type(const char* title, std::span<const ParamEntry> params,
                             std::span<const LabelEntry> labels, auto from, auto to, const EnvelopeForm& envelope)
{
    return {
        .title = title,
        .params = params,
        .labels = labels,
        .entry_count = TONE_ENTRY_COUNT,
        .entry_size = TONE_ENTRY_SIZE,
        .name_length = 10,
        .file_id = 243,
        .params_from_record = from,
        .params_to_record = to,
        .edit_send = tone_edit_send,
        .store_single = tone_store_single,
        .store_bulk = tone_store_bulk,
        .fetch_bulk = tone_fetch_bulk,
        .name_get = tone_name_get,
        .name_set = tone_name_set,
        .number_text = tone_number_text,
        .number_index = tone_number_index,
        .layout = &TONE_LAYOUT,
        .naming = &NAMING,
        .envelope = &envelope,
    };
}

}  // namespace

// constinit makes the compiler reject an initialiser that needs code at start-up, so static
// objects elsewhere can use the table early. The order is WG, TVF, TVA, and area_type takes the
// first entry for the tone area.
constinit const std::array<DataType, 3> TONE_TYPES{
    tone_type("Tone WFG's", WG.params, WG_LABELS, from_record<WG>, to_record<WG>, PITCH_ENVELOPE),
    tone_type("Tone TVF's", TVF.params, TVF_LABELS, from_record<TVF>, to_record<TVF>, FILTER_ENVELOPE),
    tone_type("Tone TVA's ", TVA.params, TVA_LABELS, from_record<TVA>, to_record<TVA>, AMPLIFIER_ENVELOPE),
};
