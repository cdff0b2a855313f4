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

std::vector<std::uint8_t> sysex_data_message(std::uint32_t address, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 13> sysex_request_message(std::uint32_t address, std::uint32_t size_code);
