/*
 * Describes the 32 rhythm patterns as a data type that can be fetched, stored and sent back but
 * not edited. The functions here turn an index into the pattern's number and back, and make a name
 * from its event count; the table at the end hooks them up.
 */
#include <algorithm>
#include <cstdio>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 588;  // sent and received as 256 + 256 + 76 bytes
constexpr const BankLayout& LAYOUT = PATTERN_LAYOUT;
static_assert(LAYOUT.block_size == BLOCK);
// The size in 7-bit digits: 588 = 4 * 128 + 76, so 04h and 4Ch.
static_assert(sysex_size_code(BLOCK) == 0x044C);

constexpr std::array<LabelEntry, 3> LABELS{{
    {12, 15, "No User Rhythm Pattern editing is supported."},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

}  // namespace

// Both digits run from 1 to 8 in steps of the index, the first offset by 4: index 0 is "51", 10 is
// "63", 31 is "88". The buffer is static, so the next call overwrites the text.
const char* pattern_number_text(std::int16_t index)
{
    static char buf[4];
    if (index < 0 || index > 31) return "??";
    std::snprintf(buf, sizeof buf, "%d%d", index / 8 + 5, index % 8 + 1);
    return buf;
}

// The inverse: 63 gives 8 * 1 + 2 = 10. Numbers such as 59 or 60 give -1.
std::int16_t pattern_number_index(int number)
{
    const int tens = number / 10;
    const int units = number % 10;
    if (tens < 5 || tens > 8 || units < 1 || units > 8) return -1;
    return static_cast<std::int16_t>(8 * (tens - 5) + (units - 1));
}

const char* pattern_name_get(ConstRecord record)
{
    static char buf[16];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (all_zero(block)) return "         ";
    // The count is split, low part first: 5 and 2 give 5 + 16 * 2 = 37 events.
    std::snprintf(buf, sizeof buf, "%2d events", block[2] + 16 * block[3]);
    return buf;
}

constexpr DataType RHYTHM_PATTERN_TYPE = block_type<LAYOUT>({
    .title = "Rhythm Patterns ",
    .params = AUDITION_ONLY_PARAMS,
    .labels = LABELS,
    .entry_count = 32,
    .name_length = 1,
    .file_id = 245,
    .params_from_record = ignore_record,
    .params_to_record = ignore_record_out,
    .name_get = pattern_name_get,
    .name_set = ignore_name,
    .number_text = pattern_number_text,
    .number_index = pattern_number_index,
});
static_assert(RHYTHM_PATTERN_TYPE.entry_size == 608);
