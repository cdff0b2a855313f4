/*
 * Turns raw parameter values into the text shown for them. A value outside a function's range
 * gives "*"; the others take their text from a constant list through from_list, from the structure
 * diagrams, or from snprintf through format. Formatted text lives in a static buffer of the
 * function that made it, so the next call of the same function overwrites it, and a caller who
 * needs two results must copy the first. The diagrams are put together at compile time.
 */
#include "d10/formatters.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "d10/system_area.h"

namespace {
constexpr const char* OUT_OF_RANGE = "*";

// For values whose 0 is a C: split point and coarse pitch.
constexpr std::array<const char*, 12> NOTES_FROM_C{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// For the bias point, whose 0 is an A.
constexpr std::array<const char*, 12> NOTES_FROM_A{"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
constexpr std::array<const char*, 15> PAN{"7>", "6>", "5>", "4>", "3>", "2>", "1>", "><",
                                          "<1", "<2", "<3", "<4", "<5", "<6", "<7"};
constexpr std::array<const char*, 9> REVERB_TYPE{"ROOM 1",  "ROOM 2",  "HALL 1",  "HALL 2", "PLATE",
                                                 "DELAY 1", "DELAY 2", "DELAY 3", "OFF"};
// Has two entries more than TVF_KF, "s1" and "s2", so 15 and 16 are valid for pitch but not for
// TVF.
constexpr std::array<const char*, 17> PITCH_KF{"-1",  "-1/2", "-1/4", "0",   "1/8", "1/4", "3/8", "1/2", "5/8",
                                               "3/4", "7/8",  "1",    "5/4", "3/2", "2",   "s1",  "s2"};
constexpr std::array<const char*, 15> TVF_KF{"-1",  "-1/2", "-1/4", "0",   "1/8", "1/4", "3/8", "1/2",
                                             "5/8", "3/4",  "7/8",  "1",   "5/4", "3/2", "2"};
constexpr std::array<const char*, 3> KEY_MODE{"WHOLE", "DUAL", "SPLIT"};
constexpr std::array<const char*, 4> TONE_GROUP{"A", "B", "I", "R"};
constexpr std::array<const char*, 2> ENV_MODE{"NORMAL", "NO SUSTAIN"};
constexpr std::array<const char*, 4> WAVE_BANK{"SQU1", "SAW1", "SQU2", "SAW2"};

// The four six-character lines of each structure diagram, top to bottom.
constexpr std::array<std::array<std::string_view, 4>, 13> STRUCTURE_LINES{{
    {" __|_ ", "|    |", "|    |", "S 1  S"},
    {" __|  ", "| RM  ", "|/  \\ ", "S 2  S"},
    {" __|_ ", "|    |", "|    |", "P 3  S"},
    {" __|  ", "| RM  ", "|/  \\ ", "P 4  S"},
    {" __|  ", "| RM  ", "|/  \\ ", "S 5  P"},
    {" __|_ ", "|    |", "|    |", "P 6  P"},
    {" __|  ", "| RM  ", "|/  \\ ", "P 7  P"},
    {"|    |", "|    |", "|    |", "S 8  S"},
    {"|    |", "|    |", "|    |", "P 9  P"},
    {"   |  ", "  RM  ", " /  \\ ", "S 10 S"},
    {"   |  ", "  RM  ", " /  \\ ", "P 11 S"},
    {"   |  ", "  RM  ", " /  \\ ", "S 12 P"},
    {"   |  ", "  RM  ", " /  \\ ", "P 13 P"},
}};

// "~l~l~u~u~u", line 1, then "~d", six "~l" and the next line, three times.
constexpr std::size_t DIAGRAM_LENGTH = 10 + 6 + 3 * (2 + 12 + 6);
using Diagram = std::array<char, DIAGRAM_LENGTH + 1>;

constexpr Diagram make_diagram(const std::array<std::string_view, 4>& lines)
{
    // Holds 10 + 6 + 3 * 20 = 76 characters and a terminator. Longer lines that overran the array
    // would be rejected by constant evaluation, so the mistake stops the build.
    Diagram d{};
    std::size_t n = 0;
    auto add = [&](std::string_view t) {
        for (char c : t) d[n++] = c;
    };
    add("~l~l~u~u~u");
    add(lines[0]);
    for (int i = 1; i < 4; ++i) {
        add("~d~l~l~l~l~l~l");
        add(lines[i]);
    }
    d[n] = '\0';
    return d;
}

constexpr auto make_diagrams()
{
    std::array<Diagram, 13> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = make_diagram(STRUCTURE_LINES[i]);
    return all;
}
// These arrays last for the whole run, so disp_structure can hand out pointers into them.
constexpr auto DIAGRAMS = make_diagrams();
static_assert(std::string_view(DIAGRAMS[0].data()) ==
              "~l~l~u~u~u __|_ ~d~l~l~l~l~l~l|    |~d~l~l~l~l~l~l|    |~d~l~l~l~l~l~lS 1  S");

bool in_range(std::int16_t v, int lo, int hi) { return v >= lo && v <= hi; }

template <std::size_t N>
const char* from_list(const std::array<const char*, N>& list, std::int16_t v)
{
    // The list's length sets the range, so adding an entry also admits its value. The test
    // precedes the cast, which would turn a negative value into a huge index.
    return in_range(v, 0, static_cast<int>(N) - 1) ? list[static_cast<std::size_t>(v)] : OUT_OF_RANGE;
}

template <std::size_t N>
const char* format(std::array<char, N>& buf, const char* fmt, auto... args)
{
    // snprintf cuts text that does not fit N, terminator included, instead of running past the
    // buffer.
    std::snprintf(buf.data(), buf.size(), fmt, args...);
    return buf.data();
}

// v - centre with its sign: "-3", "0", "+3".
template <std::size_t N>
const char* signed_offset(std::array<char, N>& buf, int d)
{
    if (d < 0) return format(buf, "-%d", -d);
    if (d == 0) return format(buf, "0");
    return format(buf, "+%d", d);
}
}  // namespace

const char* disp_pan(std::int16_t v) { return from_list(PAN, v); }
const char* disp_reverb_type(std::int16_t v) { return from_list(REVERB_TYPE, v); }

const char* disp_reverb_time(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 7) ? format(buf, "%d", v + 1) : OUT_OF_RANGE;
}

const char* disp_reverb_level(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 7) ? format(buf, "%d", v) : OUT_OF_RANGE;
}

const char* disp_level(std::int16_t v)
{
    // Four bytes just hold "100" and its terminator.
    static std::array<char, 4> buf;
    return in_range(v, 0, 100) ? format(buf, "%d", v) : OUT_OF_RANGE;
}

const char* disp_master_tune(std::int16_t v)
{
    static std::array<char, 12> buf;
    // The string from master_tune_text lives until the end of this statement, long enough for
    // format to copy its characters into buf.
    return in_range(v, 0, 127) ? format(buf, "%s", master_tune_text(v).c_str()) : OUT_OF_RANGE;
}

const char* disp_part_channel(std::int16_t v)
{
    static std::array<char, 4> buf;
    // 16 follows the channels 0 to 15, which are shown as 1 to 16.
    if (v == 16) return "OFF";
    return in_range(v, 0, 15) ? format(buf, "%d", v + 1) : OUT_OF_RANGE;
}

const char* disp_partial_reserve(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, SYSTEM_MAX_RESERVE) ? format(buf, "%d", v) : OUT_OF_RANGE;
}

const char* disp_key_mode(std::int16_t v) { return from_list(KEY_MODE, v); }

const char* disp_split_point(std::int16_t v)
{
    static std::array<char, 8> buf;
    // 0 gives C2, 12 gives C3 and the top value 61 gives C#7.
    return in_range(v, 0, 61) ? format(buf, "%s%d", NOTES_FROM_C[v % 12], v / 12 + 2) : OUT_OF_RANGE;
}

const char* disp_tone_group(std::int16_t v) { return from_list(TONE_GROUP, v); }

const char* disp_tone_number(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 63) ? format(buf, "%02d", v + 1) : OUT_OF_RANGE;
}

const char* disp_rhythm_tone(std::int16_t v)
{
    static std::array<char, 4> buf;
    if (in_range(v, 0, 63)) return format(buf, "I%02d", v + 1);
    // The second group restarts at 1: 64 gives R01 and 126 gives R63.
    if (in_range(v, 64, 126)) return format(buf, "R%02d", v - 63);
    return v == 127 ? "OFF" : OUT_OF_RANGE;
}

const char* disp_key_shift(std::int16_t v)
{
    static std::array<char, 4> buf;
    // 24 is the centre: 0 gives -24 and 48 gives +24.
    return in_range(v, 0, 48) ? signed_offset(buf, v - 24) : OUT_OF_RANGE;
}

const char* disp_signed50(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 100) ? signed_offset(buf, v - 50) : OUT_OF_RANGE;
}

const char* disp_signed7(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 14) ? signed_offset(buf, v - 7) : OUT_OF_RANGE;
}

const char* disp_tva_bias_level(std::int16_t v)
{
    static std::array<char, 4> buf;
    // The centre is also the top, so results run from -12 to 0 and no plus sign appears.
    return in_range(v, 0, 12) ? signed_offset(buf, v - 12) : OUT_OF_RANGE;
}

const char* disp_bend_range(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 24) ? format(buf, "%d", v) : OUT_OF_RANGE;
}

const char* disp_assign_mode(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 3) ? format(buf, "%d", v) : OUT_OF_RANGE;
}

const char* disp_tone_balance(std::int16_t v)
{
    // The upper share starts 16 columns after the lower one (17 after 100).
    static std::array<char, 24> buf;
    if (!in_range(v, 0, 100)) return OUT_OF_RANGE;
    // The empty string padded by %*s makes the gap: 5 gives one digit and 15 blanks, 50 gives two
    // digits and 14 blanks, so the second number starts at the same column.
    return format(buf, "%d%*s%d", v, v < 10 ? 15 : 14, "", 100 - v);
}

const char* disp_structure(std::int16_t v)
{
    // Index 0 holds the diagram numbered 1, index 12 the one numbered 13.
    return in_range(v, 0, 12) ? DIAGRAMS[static_cast<std::size_t>(v)].data() : OUT_OF_RANGE;
}

const char* disp_partial_mute(std::int16_t v)
{
    static std::array<char, 17> buf;
    if (!in_range(v, 0, 15)) return OUT_OF_RANGE;
    buf.fill(' ');
    // Bit p fills column 5 * p with the digit p + 1, or with '_' when clear: 5 has bits 0 and 2
    // set, so columns 0, 5, 10 and 15 show 1, _, 3 and _.
    for (int p = 0; p < 4; ++p) buf[5 * static_cast<std::size_t>(p)] = (v >> p) & 1 ? static_cast<char>('1' + p) : '_';
    buf[16] = '\0';
    return buf.data();
}

const char* disp_env_mode(std::int16_t v) { return from_list(ENV_MODE, v); }

const char* disp_coarse_pitch(std::int16_t v)
{
    static std::array<char, 8> buf;
    // 0 gives C1 and 96 gives C9.
    return in_range(v, 0, 96) ? format(buf, "%s%d", NOTES_FROM_C[v % 12], v / 12 + 1) : OUT_OF_RANGE;
}

const char* disp_pitch_keyfollow(std::int16_t v) { return from_list(PITCH_KF, v); }
const char* disp_tvf_keyfollow(std::int16_t v) { return from_list(TVF_KF, v); }
const char* disp_wave_bank(std::int16_t v) { return from_list(WAVE_BANK, v); }

const char* disp_pcm_number(std::int16_t v)
{
    static std::array<char, 4> buf;
    return in_range(v, 0, 127) ? format(buf, "%d", v + 1) : OUT_OF_RANGE;
}

const char* disp_bias_point(std::int16_t v)
{
    static std::array<char, 8> buf;
    if (!in_range(v, 0, 127)) return OUT_OF_RANGE;
    const int p = v < 64 ? v : v - 64;
    // Adding 9 makes the octave rise at C, not at A: 0 gives "<A1", 3 gives "<C2", and 127, where
    // p is 63, gives ">C7".
    return format(buf, "%c%s%d", v < 64 ? '<' : '>', NOTES_FROM_A[p % 12], (p + 9) / 12 + 1);
}
