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
    .title = "Rhythm Track ",
    .params = AUDITION_ONLY_PARAMS,
    .labels = LABELS,
    .entry_count = 1,
    .entry_size = 522,
    .name_length = 1,
    .file_id = 246,
    .params_from_record = rhythm_ignore_record,
    .params_to_record = rhythm_ignore_record_out,
    .edit_send = rhythm_ignore_record,
    .store_single = Ops::store_single,
    .store_bulk = store_bulk,
    .fetch_bulk = Ops::fetch_bulk,
    .name_get = track_name_get,
    .name_set = rhythm_ignore_name,
    .number_text = track_number_text,
    .number_index = track_number_index,
};
