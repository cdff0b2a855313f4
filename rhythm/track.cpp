#include <algorithm>
#include <cstdio>

#include "d10/d10.h"
#include "editor/editor.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 502;  // sent and received as 256 + 246 bytes
constexpr std::uint32_t ADDRESS = 0x0C0000;
constexpr BankLayout LAYOUT{ADDRESS, 0, BLOCK, false};  // stride 0: one place, whatever the entry number
using Ops = BlockOps<LAYOUT>;
static_assert(sysex_size_code(BLOCK) == 0x0376);

constexpr std::array<ParamEntry, 5> PARAMS{AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
                                           PARAM_END};
constexpr std::array<LabelEntry, 3> LABELS{{
    {12, 15, "No Rhythm Track editing is supported."},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

// The bank's only record, sent as a single store is, without progress output.
int store_bulk(Session& s, ConstRecord bank) { return Ops::store_single(s, 0, bank); }
}  // namespace

const char* track_number_text(std::int16_t index) { return index == 0 ? "01" : "??"; }
std::int16_t track_number_index(int number) { return number == 1 ? 0 : -1; }

const char* track_name_get(ConstRecord record)
{
    static char buf[24];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (all_zero(block)) return "           ";
    std::snprintf(buf, sizeof buf, "%d patterns", block[0] + 128 * block[1]);
    return buf;
}

constinit const DataType RHYTHM_TRACK_TYPE{
    "Rhythm Track ",         PARAMS,     LABELS,     1,
    522,                     1,          246,        rhythm_ignore_record,
    rhythm_ignore_record_out, rhythm_ignore_record, Ops::store_single, store_bulk,
    Ops::fetch_bulk,         track_name_get, rhythm_ignore_name, track_number_text,
    track_number_index,
};
