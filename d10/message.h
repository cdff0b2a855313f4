// The D-10's system exclusive messages: data set (DT1) and request (RQ1),
// checksums and 7-bit addresses.  Addresses, sizes and strides are three
// 7-bit bytes held as 0x00a2a1a0, high byte first.  Pure functions only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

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
static_assert(sysex_address_advance(0x07007C, 0x0026) == 0x070122);
static_assert(sysex_address_advance(0x0A7E00, 0x044C) == 0x0B024C);

// A byte count in the 7-bit coded form: 246 is 0x0176.
constexpr std::uint32_t sysex_size_code(int n)
{
    return (static_cast<std::uint32_t>(n / 16384) << 16) | (static_cast<std::uint32_t>(n / 128 % 128) << 8) |
           static_cast<std::uint32_t>(n % 128);
}
static_assert(sysex_size_code(246) == 0x0176);

// (-sum) & 0x7F over the bytes, each masked to 7 bits.
std::uint8_t sysex_checksum(std::span<const std::uint8_t> bytes);

// A 7-bit address as a plain byte offset, and back.
constexpr std::uint32_t sysex_linear(std::uint32_t address)
{
    return ((address >> 16) & 0x7F) * 16384 + ((address >> 8) & 0x7F) * 128 + (address & 0x7F);
}
constexpr std::uint32_t sysex_address_of(std::uint32_t linear)
{
    return ((linear / 16384 % 128) << 16) | ((linear / 128 % 128) << 8) | (linear % 128);
}
static_assert(sysex_address_of(sysex_linear(0x0A7E4C)) == 0x0A7E4C);

std::vector<std::uint8_t> sysex_data_message(std::uint32_t address, std::span<const std::uint8_t> data,
                                             std::uint8_t device = DEVICE_ID);
std::array<std::uint8_t, 13> sysex_request_message(std::uint32_t address, std::uint32_t size_code,
                                                   std::uint8_t device = DEVICE_ID);

// How a data type's bank maps onto instrument memory.
struct BankLayout {
    std::uint32_t base;    // address of entry 0
    std::uint32_t stride;  // from one entry to the next (7-bit coded)
    int block_size;        // instrument bytes of one entry
    bool two_groups;       // progress in groups A (0-63) and B (64-127)
    std::uint32_t edit_address = 0;      // the edit area, for types that have one
    const char* store_opening = "\n";   // printed before a bulk store's marks
    const char* fetch_opening = "\n";   // printed before a bulk fetch's marks
};
// The address of entry k.
std::uint32_t sysex_entry_address(const BankLayout& layout, int k);
