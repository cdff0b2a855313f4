#include <algorithm>
#include <cstdio>

#include "d10/d10.h"
#include "editor/editor.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 588;  // sent and received as 256 + 256 + 76 bytes
constexpr BankLayout LAYOUT{0x0A0000, 0x044C, BLOCK, false};
using Ops = BlockOps<LAYOUT>;
static_assert(sysex_size_code(BLOCK) == 0x044C);

constexpr std::array<ParamEntry, 5> PARAMS{AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
                                           PARAM_END};
constexpr std::array<LabelEntry, 3> LABELS{{
    {12, 15, "No User Rhythm Pattern editing is supported."},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

}  // namespace

const char* pattern_number_text(std::int16_t index)
{
    static char buf[4];
    if (index < 0 || index > 31) return "??";
    std::snprintf(buf, sizeof buf, "%d%d", index / 8 + 5, index % 8 + 1);
    return buf;
}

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
    std::snprintf(buf, sizeof buf, "%2d events", block[2] + 16 * block[3]);
    return buf;
}

constinit const DataType RHYTHM_PATTERN_TYPE{
    "Rhythm Patterns ",      PARAMS,     LABELS,     32,
    608,                     1,          245,        rhythm_ignore_record,
    rhythm_ignore_record_out, rhythm_ignore_record, Ops::store_single, Ops::store_bulk,
    Ops::fetch_bulk,         pattern_name_get, rhythm_ignore_name, pattern_number_text,
    pattern_number_index,
};
