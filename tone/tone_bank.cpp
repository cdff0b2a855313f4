/*
 * Gives the tone screens their shared numbering and name access, and passes sending, storing and
 * fetching on to `BlockOps` for the tone layout. Compile-time checks tie that layout to the
 * constants in tone/tone.h, so changing one side alone does not build.
 */
#include <algorithm>
#include <cstdio>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "tone/tone.h"

namespace {
constexpr int NAME_LENGTH = 10;
static_assert(TONE_LAYOUT.base == TONE_MEMORY_ADDRESS && TONE_LAYOUT.stride == TONE_STRIDE &&
              TONE_LAYOUT.block_size == TONE_DATA_SIZE && TONE_LAYOUT.edit_address == TONE_EDIT_ADDRESS);
using Ops = BlockOps<TONE_LAYOUT>;
// 246 is 1 * 128 + 118, in 7-bit bytes 0x01 0x76.
static_assert(sysex_size_code(TONE_DATA_SIZE) == 0x0176);
static_assert(block_entry_size(TONE_LAYOUT) == TONE_ENTRY_SIZE);
}  // namespace

const char* tone_number_text(std::int16_t index)
{
    // Shared by all calls: the next one overwrites the text.
    static char buf[4];
    if (index < 0 || index >= TONE_ENTRY_COUNT) return "??";
    std::snprintf(buf, sizeof buf, "%02d", index + 1);
    return buf;
}

std::int16_t tone_number_index(int number)
{
    // 64 gives 63; 0 and 65 give -1.
    return number >= 1 && number <= TONE_ENTRY_COUNT ? static_cast<std::int16_t>(number - 1) : std::int16_t{-1};
}

const char* tone_name_get(ConstRecord record)
{
    static char buf[NAME_LENGTH + 1];
    // Copies ten bytes unchecked, so the record must hold at least 30.
    std::copy_n(record.begin() + RECORD_PREFIX, NAME_LENGTH, buf);
    buf[NAME_LENGTH] = '\0';
    return buf;
}

void tone_name_set(Record record, const char* text) { set_padded_name(record.subspan(RECORD_PREFIX, NAME_LENGTH), text); }

void tone_edit_send(Session& s, ConstRecord record) { Ops::edit_send(s, record); }
Result tone_store_single(Session& s, std::int16_t index, ConstRecord record) { return Ops::store_single(s, index, record); }
Result tone_store_bulk(Session& s, ConstRecord bank) { return Ops::store_bulk(s, bank); }
Result tone_fetch_bulk(Session& s, Record bank) { return Ops::fetch_bulk(s, bank); }
