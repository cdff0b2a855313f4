// The D-10's system exclusive exchange: data set (DT1) and request (RQ1)
// messages, checksums, 7-bit addresses, and the receive with one deadline.
// Addresses, sizes and strides are three 7-bit bytes held as 0x00a2a1a0,
// high byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/core.h"

// A reply must be complete within 5 s of the end of its request.
inline constexpr std::int32_t SYSEX_REPLY_TIMEOUT_MS = 5000;
// A receiving instrument needs at least 20 ms between data set messages.
inline constexpr std::int32_t SYSEX_SEND_GAP_MS = 20;
// The instrument splits a block into messages of this many data bytes.
inline constexpr int SYSEX_PART_SIZE = 256;

inline constexpr std::uint8_t ROLAND_ID = 0x41;
inline constexpr std::uint8_t DEVICE_ID = 0x10;
inline constexpr std::uint8_t D10_MODEL_ID = 0x16;
inline constexpr std::uint8_t CMD_RQ1 = 0x11;
inline constexpr std::uint8_t CMD_DT1 = 0x12;

// Adds stride to address with the instrument's 7-bit carries.
constexpr std::uint32_t sysex_address_advance(std::uint32_t address, std::uint32_t stride)
{
    std::uint32_t v = address + stride;
    if (v & 0x80) v = (v & 0x0000FF00) + (v & 0x00FF007F) + 0x100;
    if (v & 0x8000) v = (v & 0x00FF0000) + (v & 0x00007F7F) + 0x10000;
    return v;
}
// A byte count in the 7-bit coded form: 246 is 0x0176.
constexpr std::uint32_t sysex_size_code(int n)
{
    return (static_cast<std::uint32_t>(n / 16384) << 16) | (static_cast<std::uint32_t>(n / 128 % 128) << 8) |
           static_cast<std::uint32_t>(n % 128);
}
// (-sum) & 0x7F over the bytes, each masked to 7 bits.
std::uint8_t sysex_checksum(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> sysex_data_message(std::uint32_t address, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 13> sysex_request_message(std::uint32_t address, std::uint32_t size_code);

// Sends one data set message, keeping SYSEX_SEND_GAP_MS after the previous
// one.  False (with sysex_reason set) when the MIDI device failed.
bool sysex_send_data(Session& s, std::uint32_t address, std::span<const std::uint8_t> data);
// Sends a block as messages of at most 256 data bytes, part j at the
// address advanced j times by 0x0200.
bool sysex_send_block(Session& s, std::uint32_t address, std::span<const std::uint8_t> data);
bool sysex_send_request(Session& s, std::uint32_t address, std::uint32_t size_code);
// Reads one data set message carrying dest.size() data bytes into dest.
// deadline is a clock_ms value.  0 on success; 1 with sysex_reason set.
int sysex_receive_data(Session& s, std::span<std::uint8_t> dest, std::int32_t deadline);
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
