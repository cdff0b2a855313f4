#include <algorithm>
#include <cstdio>

#include "d10/d10.h"
#include "editor/editor.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 588;  // sent and received as 256 + 256 + 76 bytes
constexpr BankLayout LAYOUT{0x0A0000, 0x044C, BLOCK, false};
static_assert(sysex_size_code(BLOCK) == 0x044C);

constexpr std::array<ParamEntry, 5> PARAMS{AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
                                           PARAM_END};
constexpr std::array<LabelEntry, 3> LABELS{{
    {12, 15, "No User Rhythm Pattern editing is supported."},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

int store_single(Session& s, std::int16_t index, ConstRecord record)
{
    return sysex_send_block(s, sysex_entry_address(LAYOUT, index), record.subspan(RECORD_PREFIX, BLOCK)) ? 0 : 1;
}
int store_bulk(Session& s, ConstRecord bank) { return sysex_store_bank(s, LAYOUT, bank, "\n"); }
int fetch_bulk(Session& s, Record bank) { return sysex_fetch_bank(s, LAYOUT, bank, "\n"); }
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
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) return "         ";
    std::snprintf(buf, sizeof buf, "%2d events", block[2] + 16 * block[3]);
    return buf;
}

constinit const DataType RHYTHM_PATTERN_TYPE{
    "Rhythm Patterns ",      PARAMS,     LABELS,     32,
    608,                     1,          245,        rhythm_ignore_record,
    rhythm_ignore_record_out, rhythm_ignore_record, store_single, store_bulk,
    fetch_bulk,              pattern_name_get, rhythm_ignore_name, pattern_number_text,
    pattern_number_index,
};
