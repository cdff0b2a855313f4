// Every formatter as a table of value and text, ends of ranges and
// out-of-range values included.
#include <string>

#include "d10/formatters.h"
#include "editor/editor.h"
#include "tests/fixture.h"

namespace {

// One row of the table: fn is called with value and must return text.
struct Case {
    DisplayFn fn;
    // Printed when a row fails, since a function pointer does not tell its name.
    const char* fn_name;
    std::int16_t value;
    // A std::string, so rows can build their text with runs of blanks and EXPECT_EQ compares
    // characters, not pointers.
    std::string text;
};
// Gives the first two members of Case from one name: F(disp_pan) becomes disp_pan, "disp_pan", so
// pointer and printed name cannot differ. It relies on fn and fn_name staying first and in this
// order.
#define F(fn) fn, #fn

const Case CASES[] = {
    {F(disp_decimal), -3, "-3"},           {F(disp_decimal), 127, "127"},
    {F(disp_on_off), 0, "OFF"},            {F(disp_on_off), 2, "ON "},
    {F(disp_pan), 0, "7>"},                {F(disp_pan), 7, "><"},
    {F(disp_pan), 14, "<7"},               {F(disp_pan), 15, "*"},
    {F(disp_reverb_type), 3, "HALL 2"},    {F(disp_reverb_type), 8, "OFF"},
    {F(disp_reverb_type), 9, "*"},         {F(disp_reverb_time), 0, "1"},
    {F(disp_reverb_time), 7, "8"},         {F(disp_reverb_time), 8, "*"},
    {F(disp_reverb_level), 7, "7"},        {F(disp_reverb_level), -1, "*"},
    {F(disp_reverb_level), 8, "*"},
    {F(disp_level), 100, "100"},           {F(disp_level), 101, "*"},
    {F(disp_key_mode), 2, "SPLIT"},        {F(disp_key_mode), 3, "*"},
    {F(disp_split_point), 0, "C2"},        {F(disp_split_point), 12, "C3"},
    {F(disp_split_point), 61, "C#7"},      {F(disp_split_point), 62, "*"},
    {F(disp_tone_group), 2, "I"},          {F(disp_tone_group), 4, "*"},
    {F(disp_tone_number), 8, "09"},        {F(disp_tone_number), 63, "64"},
    {F(disp_tone_number), 64, "*"},        {F(disp_rhythm_tone), 0, "I01"},
    {F(disp_rhythm_tone), 9, "I10"},       {F(disp_rhythm_tone), 63, "I64"},
    {F(disp_rhythm_tone), 64, "R01"},      {F(disp_rhythm_tone), 126, "R63"},
    {F(disp_rhythm_tone), 127, "OFF"},     {F(disp_rhythm_tone), 128, "*"},
    {F(disp_key_shift), 0, "-24"},         {F(disp_key_shift), 24, "0"},
    {F(disp_key_shift), 25, "+1"},         {F(disp_key_shift), 48, "+24"},
    {F(disp_key_shift), 49, "*"},          {F(disp_key_shift), -1, "*"},
    {F(disp_signed50), 49, "-1"},          {F(disp_signed50), 51, "+1"},
    {F(disp_signed50), 101, "*"},          {F(disp_signed7), 0, "-7"},
    {F(disp_signed7), 14, "+7"},           {F(disp_signed7), 15, "*"},
    {F(disp_tva_bias_level), 0, "-12"},    {F(disp_tva_bias_level), 11, "-1"},
    {F(disp_tva_bias_level), 12, "0"},     {F(disp_tva_bias_level), 13, "*"},
    {F(disp_bend_range), 24, "24"},        {F(disp_bend_range), 25, "*"},
    {F(disp_assign_mode), 3, "3"},         {F(disp_assign_mode), 4, "*"},
    {F(disp_tone_balance), 0, "0" + std::string(15, ' ') + "100"},
    {F(disp_tone_balance), 9, "9" + std::string(15, ' ') + "91"},
    {F(disp_tone_balance), 10, "10" + std::string(14, ' ') + "90"},
    {F(disp_tone_balance), 50, "50" + std::string(14, ' ') + "50"},
    {F(disp_tone_balance), 100, "100" + std::string(14, ' ') + "0"},
    {F(disp_tone_balance), 101, "*"},
    {F(disp_partial_mute), 0, "_    _    _    _"}, {F(disp_partial_mute), 5, "1    _    3    _"},
    {F(disp_partial_mute), 9, "1    _    _    4"}, {F(disp_partial_mute), 15, "1    2    3    4"},
    {F(disp_partial_mute), 16, "*"},       {F(disp_env_mode), 1, "NO SUSTAIN"},
    {F(disp_env_mode), 2, "*"},            {F(disp_coarse_pitch), 0, "C1"},
    {F(disp_coarse_pitch), 24, "C3"},      {F(disp_coarse_pitch), 96, "C9"},
    {F(disp_coarse_pitch), 97, "*"},       {F(disp_pitch_keyfollow), 0, "-1"},
    {F(disp_pitch_keyfollow), 16, "s2"},   {F(disp_pitch_keyfollow), 17, "*"},
    {F(disp_tvf_keyfollow), 14, "2"},      {F(disp_tvf_keyfollow), 15, "*"},
    {F(disp_wave_bank), 3, "SAW2"},        {F(disp_wave_bank), 4, "*"},
    {F(disp_pcm_number), 8, "9"},          {F(disp_pcm_number), 127, "128"},
    {F(disp_pcm_number), 128, "*"},        {F(disp_bias_point), 0, "<A1"},
    {F(disp_bias_point), 2, "<B1"},        {F(disp_bias_point), 3, "<C2"},
    {F(disp_bias_point), 63, "<C7"},       {F(disp_bias_point), 64, ">A1"},
    {F(disp_bias_point), 66, ">B1"},       {F(disp_bias_point), 67, ">C2"},
    {F(disp_bias_point), 127, ">C7"},      {F(disp_bias_point), 128, "*"},
    {F(disp_structure), 13, "*"},          {F(disp_structure), -1, "*"},
    {F(disp_structure), 0, "~l~l~u~u~u __|_ ~d~l~l~l~l~l~l|    |~d~l~l~l~l~l~l|    |~d~l~l~l~l~l~lS 1  S"},
    {F(disp_structure), 12, "~l~l~u~u~u   |  ~d~l~l~l~l~l~l  RM  ~d~l~l~l~l~l~l /  \\ ~d~l~l~l~l~l~lP 13 P"},
};
#undef F

TEST(Formatters, TextOfEveryValueInTheTable)
{
    for (const auto& c : CASES) EXPECT_EQ(c.fn(c.value), c.text) << c.fn_name << "(" << c.value << ")";
}

// All three pointers are taken before any is read. With one shared buffer they would all show the
// last text, +6.
TEST(Formatters, EachKeepsItsOwnBuffer)
{
    const char* a = disp_tone_group(1);
    const char* n = disp_tone_number(9);
    const char* k = disp_key_shift(30);
    // Group 1 is B, number 9 is shown as 10, and key shift 30 is 30 - 24 = +6. The first operand
    // has to be a std::string, as two char pointers cannot be added.
    EXPECT_EQ(std::string(a) + n + k, "B10+6");
}

TEST(Formatters, EveryStructureDiagramIsFourLinesOfSix)
{
    // 0 to 12 are the valid structures; the table above has 13 as a star.
    for (std::int16_t v = 0; v <= 12; ++v) {
        std::string t = disp_structure(v);
        // An ASSERT, because the loop below starts at 10, just past these ten characters.
        ASSERT_TRUE(t.starts_with("~l~l~u~u~u")) << v;
        std::string drawn;
        for (std::size_t i = 10; i < t.size(); ++i) {
            // A ~ and the letter after it draw nothing. This step moves to the letter and the
            // loop's own ++i moves past it, so only drawn characters are collected.
            if (t[i] == '~') {
                ++i;
                continue;
            }
            drawn += t[i];
        }
        // Four lines of six characters, blanks included, make 24.
        EXPECT_EQ(drawn.size(), 24u) << v;
        // The diagram shows its number counted from 1, so value 12 must contain 13.
        EXPECT_NE(t.find(std::to_string(v + 1)), std::string::npos) << v;
    }
}

}  // namespace
