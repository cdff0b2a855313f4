/*
 * Describes the rhythm setup bank to the generic bank code as one constant table: its parameter
 * rows and labels, the conversion between a 4-byte block and the parameters, and how an entry is
 * numbered and named. The functions are reached through the table's pointers. Number and name
 * texts stand in static buffers, so each must be used or copied before the same function runs
 * again.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 4;
// Every key's entry goes to the same edit area.
constexpr const BankLayout& LAYOUT = RHYTHM_SETUP_LAYOUT;
static_assert(LAYOUT.block_size == BLOCK);
// In the order of the block's bytes: tone is byte 0, which the name function reads.
constexpr std::array<const char*, BLOCK> NAMES{"tone", "level", "pan", "reverbsw"};

constexpr std::array<ParamEntry, 9> PARAMS{
    param_row("tone", 8, 41, disp_rhythm_tone, 0, 127),
    param_row("level", 9, 41, disp_level, 0, 100),
    param_row("pan", 10, 41, disp_pan, 0, 14),
    param_row("reverbsw", 11, 41, disp_on_off, 0, 1),
    AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
    PARAM_END,
};

constexpr std::array<LabelEntry, 6> LABELS{{
    {8, 25, "Tone Select"},
    {9, 25, "Level"},
    {10, 25, "Pan"},
    {11, 25, "Reverb Switch"},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

using Conversions = ByteCopy<NAMES>;
}  // namespace

const char* rhythm_setup_number_text(std::int16_t index)
{
    // Index 0 gives "01", and 84, the last of the 85 entries, gives "85".
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", index + 1);
    return buf;
}

std::int16_t rhythm_setup_number_index(int number)
{
    // The librarian rejects what lies outside the bank; a number too large
    // for an index must not wrap into it.
    return number >= -32767 && number <= 32767 ? static_cast<std::int16_t>(number - 1) : std::int16_t{-1};
}

const char* rhythm_setup_name_get(ConstRecord record)
{
    // Room for three characters and the closing zero: a longer tone text is cut to the width of
    // the blanks that stand for an empty entry.
    static char buf[4];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (all_zero(block)) return "   ";
    std::snprintf(buf, sizeof buf, "%s", disp_rhythm_tone(static_cast<std::int8_t>(block[0])));
    return buf;
}

constexpr DataType RHYTHM_SETUP_TYPE = block_type<LAYOUT>({
    .title = "Rhythm Setup ",
    .params = PARAMS,
    .labels = LABELS,
    .entry_count = 85,
    .name_length = 1,
    .file_id = 244,
    .params_from_record = Conversions::from_record,
    .params_to_record = Conversions::to_record,
    .name_get = rhythm_setup_name_get,
    .name_set = ignore_name,
    .number_text = rhythm_setup_number_text,
    .number_index = rhythm_setup_number_index,
});
static_assert(RHYTHM_SETUP_TYPE.entry_size == 24);
