// The D-10's system exclusive exchange: sending data sets and requests with
// the instrument's pacing, and receiving replies under one deadline.
#pragma once

#include <cstdint>
#include <span>

#include "core/core.h"
#include "d10/message.h"

// A reply must be complete within 5 s of the end of its request.
inline constexpr std::int64_t SYSEX_REPLY_TIMEOUT_MS = 5000;
// A receiving instrument needs at least 20 ms between data set messages.
inline constexpr std::int64_t SYSEX_SEND_GAP_MS = 20;
// The instrument splits a block into messages of this many data bytes.
inline constexpr int SYSEX_PART_SIZE = 256;
// The reason of an operation that the user stopped with Ctrl+C.
inline constexpr const char* SYSEX_CANCELLED = "Cancelled";

// Sends one data set message, keeping SYSEX_SEND_GAP_MS after the previous
// one.  False (with sysex_reason set) when the MIDI device failed.
bool sysex_send_data(Session& s, std::uint32_t address, std::span<const std::uint8_t> data);
// Sends a block as messages of at most 256 data bytes, part j at the
// address advanced j times by 0x0200.  Ctrl+C stops it after the part in
// flight, with the reason SYSEX_CANCELLED.
bool sysex_send_block(Session& s, std::uint32_t address, std::span<const std::uint8_t> data);
bool sysex_send_request(Session& s, std::uint32_t address, std::uint32_t size_code);
// Reads the data set message for address carrying dest.size() data bytes
// into dest, skipping whatever else arrives.  It fails once the clock_ms
// value passes deadline_ms.  0 on success; 1 with sysex_reason set.
int sysex_receive_data(Session& s, std::uint32_t address, std::span<std::uint8_t> dest, std::int64_t deadline_ms);
// Requests a block and reads its reply parts into dest, all under one
// deadline taken when the request has gone out.
int sysex_fetch_block(Session& s, std::uint32_t address, std::span<std::uint8_t> dest);

// How a data type's bank maps onto instrument memory.
struct BankLayout {
    std::uint32_t base;    // address of entry 0
    std::uint32_t stride;  // from one entry to the next (7-bit coded)
    int block_size;        // instrument bytes of one entry, from record offset 20
    bool two_groups;       // progress in groups A (0-63) and B (64-127)
    std::uint32_t edit_address = 0;      // the edit area, for types that have one
    const char* store_opening = "\n";   // printed before a bulk store's marks
    const char* fetch_opening = "\n";   // printed before a bulk fetch's marks
};
// Progress mark of entry i: its tens digit at a multiple of ten, else ".".
void sysex_progress_mark(Session& s, int i, bool two_groups);
// Sends every entry of the bank, after the layout's store opening.
int sysex_store_bank(Session& s, const BankLayout& layout, ConstRecord bank);
// Fetches every entry of the bank, after the layout's fetch opening; stops
// at the first failure.
int sysex_fetch_bank(Session& s, const BankLayout& layout, Record bank);
// The address of entry k.
std::uint32_t sysex_entry_address(const BankLayout& layout, int k);

// The exchange operations of a data type whose entry is one block at record
// offset 20, as functions of its layout.
template <const BankLayout& L>
struct BlockOps {
    static ConstRecord block(ConstRecord record) { return record.subspan(RECORD_PREFIX, L.block_size); }
    static void edit_send(Session& s, ConstRecord record) { sysex_send_block(s, L.edit_address, block(record)); }
    static int store_single(Session& s, std::int16_t index, ConstRecord record)
    {
        return sysex_send_block(s, sysex_entry_address(L, index), block(record)) ? 0 : 1;
    }
    static int store_bulk(Session& s, ConstRecord bank) { return sysex_store_bank(s, L, bank); }
    static int fetch_bulk(Session& s, Record bank) { return sysex_fetch_bank(s, L, bank); }
};
