/*
 * Describes the patch data type in constant tables and binds them, with the name and number
 * helpers, into PATCH_TYPE. PARAMS places values on the form and sets their ranges, while NAMES
 * gives their order in the record, so the two orders may differ. LABELS and NAMING supply the
 * words from which param_label builds a label. Static checks stop the build when the sizes and
 * offsets no longer agree.
 */
#include <algorithm>
#include <cstdio>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "patch/patch.h"

namespace {
constexpr int BLOCK = 38;
// Counted from the start of the record, not of the block. The name fills bytes 41 to 56, and byte
// 57 is the last of the record.
constexpr int NAME_OFFSET = 41;
constexpr int NAME_LENGTH = 16;
constexpr const BankLayout& LAYOUT = PATCH_LAYOUT;
static_assert(LAYOUT.block_size == BLOCK);

// The parameters of record bytes 20 to 40, in record order.
constexpr std::array<const char*, 21> NAMES{
    "keymode",    "splitpoint", "ltonegroup", "ltonenum",    "utonegroup",  "utonenum",  "lkeyshift",
    "ukeyshift",  "lfinetune",  "ufinetune",  "lbendrange",  "ubendrange",  "lassignmode", "uassignmode",
    "lreverbsw",  "ureverbsw",  "reverbtype", "reverbtime",  "reverblevel", "tonebal",   "patchlevel"};
// The prefix is 20 bytes and the 21 names take one byte each, so the name must start at 41. Adding
// or dropping a parameter without moving the name fails here.
static_assert(RECORD_PREFIX + NAMES.size() == NAME_OFFSET);

// Rows follow the form, not the record. The 26 are the 21 names of the record, four audition rows
// that have no record byte, and the end row, whose null name stops a search.
constexpr std::array<ParamEntry, 26> PARAMS{
    param_row("reverbtype", 2, 41, disp_reverb_type, 0, 8),
    param_row("reverbtime", 3, 41, disp_reverb_time, 0, 7),
    param_row("reverblevel", 4, 41, disp_reverb_level, 0, 7),
    param_row("patchlevel", 6, 41, disp_level, 0, 100),
    param_row("keymode", 8, 41, disp_key_mode, 0, 2),
    param_row("splitpoint", 9, 41, disp_split_point, 0, 61),
    param_row("ltonegroup", 14, 36, disp_tone_group, 0, 3),
    param_row("ltonenum", 14, 37, disp_tone_number, 0, 63),
    param_row("utonegroup", 14, 52, disp_tone_group, 0, 3),
    param_row("utonenum", 14, 53, disp_tone_number, 0, 63),
    param_row("lkeyshift", 15, 36, disp_key_shift, 0, 48),
    param_row("ukeyshift", 15, 52, disp_key_shift, 0, 48),
    param_row("lfinetune", 16, 36, disp_signed50, 0, 100),
    param_row("ufinetune", 16, 52, disp_signed50, 0, 100),
    param_row("lbendrange", 17, 36, disp_bend_range, 0, 24),
    param_row("ubendrange", 17, 52, disp_bend_range, 0, 24),
    param_row("lassignmode", 18, 36, disp_assign_mode, 0, 3),
    param_row("uassignmode", 18, 52, disp_assign_mode, 0, 3),
    param_row("lreverbsw", 19, 36, disp_on_off, 0, 1),
    param_row("ureverbsw", 19, 52, disp_on_off, 0, 1),
    param_row("tonebal", 20, 36, disp_tone_balance, 0, 100),
    AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
    PARAM_END,
};

// The dashes on row 13 are what column_heading looks for to find LOWER or UPPER on row 12. The
// empty rows matter too: row 5 ends the climb from "Patch Level", so it gets no heading.
constexpr std::array<LabelEntry, 17> LABELS{{
    {2, 25, "Reverb Type"},
    {3, 25, "Reverb Time"},
    {4, 25, "Reverb Level"},
    {6, 25, "Patch Level"},
    {8, 25, "Key Mode"},
    {9, 25, "Split Point"},
    {12, 35, "LOWER           UPPER"},
    {13, 35, "-----           -----"},
    {14, 16, "Tone Select"},
    {15, 16, "Key Shift"},
    {16, 16, "Fine Tune"},
    {17, 16, "Bender Range"},
    {18, 16, "Assign Mode"},
    {19, 16, "Reverb Switch"},
    {20, 16, "Tone Balance"},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

// Tone group and number stand side by side under one label; the tone
// balance stands in the lower column but belongs to both.
constexpr std::array<StopName, 4> STOPS{{
    {"ltonegroup", "group"}, {"ltonenum", "number"}, {"utonegroup", "group"}, {"utonenum", "number"}}};
// By the rules alone, the value at row 20, column 36 would climb to LOWER and read "Tone balance
// lower".
constexpr std::array<StopName, 1> WHOLE{{{"tonebal", "Tone balance"}}};
// The block list is empty because no column heading of this form is a number.
constexpr FormNaming NAMING{{}, STOPS, WHOLE};

// The name and the last block byte are never touched.
using Conversions = ByteCopy<NAMES>;
}  // namespace

const char* patch_number_text(std::int16_t index)
{
    // Three digits and the terminator; the next call overwrites the text.
    static char buf[4];
    if (index < 0 || index > 127) return "???";
    // Group from 0, then bank and number from 1 to 8. Index 75 is group 1 with 11 left over, which
    // is bank 2, number 4: "124".
    const int j = index % 64;
    std::snprintf(buf, sizeof buf, "%d%d%d", index / 64, j / 8 + 1, j % 8 + 1);
    return buf;
}

// The inverse of patch_number_text: 124 gives 64 + 8 + 3 = 75. Digits that name no patch give -1,
// such as 109 or 190, and so do negative numbers.
std::int16_t patch_number_index(int number)
{
    const int group = number / 100;
    const int bank = number % 100 / 10;
    const int num = number % 10;
    if (group < 0 || group > 1 || bank < 1 || bank > 8 || num < 1 || num > 8) return -1;
    return static_cast<std::int16_t>(64 * group + 8 * (bank - 1) + (num - 1));
}

const char* patch_name_get(ConstRecord record)
{
    // The record's name has a fixed width and no terminator, so it is copied out and closed here.
    // The caller must use the text before the next call.
    static char buf[NAME_LENGTH + 1];
    std::copy_n(record.begin() + NAME_OFFSET, NAME_LENGTH, buf);
    buf[NAME_LENGTH] = '\0';
    return buf;
}

void patch_name_set(Record record, const char* text) { set_padded_name(record.subspan(NAME_OFFSET, NAME_LENGTH), text); }

// The count of 128 matches the indexes 0 to 127 that patch_number_text accepts; change them
// together.
constexpr DataType PATCH_TYPE = block_type<LAYOUT>({
    .title = "Patches ",
    .params = PARAMS,
    .labels = LABELS,
    .entry_count = 128,
    .name_length = NAME_LENGTH,
    .file_id = 241,
    .params_from_record = Conversions::from_record,
    .params_to_record = Conversions::to_record,
    .name_get = patch_name_get,
    .name_set = patch_name_set,
    .number_text = patch_number_text,
    .number_index = patch_number_index,
    .naming = &NAMING,
});
// 20 bytes of prefix and 38 of block, the entry size that fuzz_library.cpp also uses for type 241.
static_assert(PATCH_TYPE.entry_size == 58);
