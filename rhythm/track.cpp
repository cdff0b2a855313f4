/*
 * Describes the rhythm track to the generic bank code as a bank of one record with a 502-byte
 * block. Nothing in it is edited, so both parameter conversions are the ignoring ones and the
 * screen keeps just a notice and the audition rows. The finished table passes through
 * with_store_bulk, which makes a bulk store run the single-record store.
 */
#include <algorithm>
#include <cstdio>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 502;  // sent and received as 256 + 246 bytes
constexpr std::uint32_t ADDRESS = 0x0C0000;
constexpr const BankLayout& LAYOUT = TRACK_LAYOUT;
static_assert(LAYOUT.block_size == BLOCK);
using Ops = BlockOps<LAYOUT>;
// The size as two 7-bit digits: 502 = 3 * 128 + 118, and 118 is 0x76, hence 03 76.
static_assert(sysex_size_code(BLOCK) == 0x0376);

constexpr std::array<LabelEntry, 3> LABELS{{
    {12, 15, "No Rhythm Track editing is supported."},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

// The bank's only record, sent as a single store is, without progress output.
Result store_bulk(Session& s, ConstRecord bank) { return Ops::store_single(s, 0, bank); }
constexpr DataType with_store_bulk(DataType t, Result (*store)(Session&, ConstRecord))
{
    t.store_bulk = store;
    return t;
}
}  // namespace

const char* track_number_text(std::int16_t index) { return index == 0 ? "01" : "??"; }
std::int16_t track_number_index(int number) { return number == 1 ? 0 : -1; }

const char* track_name_get(ConstRecord record)
{
    static char buf[24];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (all_zero(block)) return "           ";
    // The count is two 7-bit digits, low one first: bytes 5 and 1 give 5 + 128 = "133 patterns".
    std::snprintf(buf, sizeof buf, "%d patterns", block[0] + 128 * block[1]);
    return buf;
}

constexpr DataType RHYTHM_TRACK_TYPE = with_store_bulk(block_type<LAYOUT>({
    .title = "Rhythm Track ",
    .params = AUDITION_ONLY_PARAMS,
    .labels = LABELS,
    .entry_count = 1,
    .name_length = 1,
    .file_id = 246,
    .params_from_record = ignore_record,
    .params_to_record = ignore_record_out,
    .name_get = track_name_get,
    .name_set = ignore_name,
    .number_text = track_number_text,
    .number_index = track_number_index,
}), store_bulk);
static_assert(RHYTHM_TRACK_TYPE.entry_size == 522);
