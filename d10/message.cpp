/*
 * Builds the instrument's data set and request messages and finds a bank entry's address. Both
 * builders write a five-byte head and a three-byte address, and close with a checksum over
 * everything from the address on, then F7.
 */
#include "d10/message.h"

std::uint8_t sysex_checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (auto b : bytes) sum += b & 0x7Fu;
    // Makes the bytes and their checksum add up to a multiple of 128: 08 00 00 01 sums to 9, so
    // the checksum is 0x77.
    return static_cast<std::uint8_t>((0u - sum) & 0x7Fu);
}

std::vector<std::uint8_t> sysex_data_message(std::uint32_t address, std::span<const std::uint8_t> data,
                                             std::uint8_t device)
{
    std::vector<std::uint8_t> m{0xF0, ROLAND_ID, static_cast<std::uint8_t>(device & 0x7F), D10_MODEL_ID, CMD_DT1};
    // Ten bytes surround the data: 5 of head, 3 of address, the checksum and F7.
    m.reserve(data.size() + 10);
    m.push_back(static_cast<std::uint8_t>((address >> 16) & 0x7F));
    m.push_back(static_cast<std::uint8_t>((address >> 8) & 0x7F));
    m.push_back(static_cast<std::uint8_t>(address & 0x7F));
    for (auto b : data) m.push_back(b & 0x7F);
    m.push_back(sysex_checksum(std::span(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

std::array<std::uint8_t, 13> sysex_request_message(std::uint32_t address, std::uint32_t size_code,
                                                   std::uint8_t device)
{
    std::array<std::uint8_t, 13> m{0xF0, ROLAND_ID, static_cast<std::uint8_t>(device & 0x7F), D10_MODEL_ID, CMD_RQ1,
                                   static_cast<std::uint8_t>((address >> 16) & 0x7F),
                                   static_cast<std::uint8_t>((address >> 8) & 0x7F),
                                   static_cast<std::uint8_t>(address & 0x7F),
                                   static_cast<std::uint8_t>((size_code >> 16) & 0x7F),
                                   static_cast<std::uint8_t>((size_code >> 8) & 0x7F),
                                   static_cast<std::uint8_t>(size_code & 0x7F), 0, 0xF7};
    // Covers the six address and size bytes, so it is set after they are in place.
    m[11] = sysex_checksum(std::span(m).subspan(5, 6));
    return m;
}

// Patch 4 lies 4 * 38 = 152 bytes on, which is 07 01 18, not 07 00 98.
std::uint32_t sysex_entry_address(const BankLayout& layout, int k)
{
    if (k <= 0) return layout.base;
    // Adding the stride k times with 7-bit carries is adding k strides to
    // the linear offset.
    return sysex_address_of(sysex_linear(layout.base) + static_cast<std::uint32_t>(k) * sysex_linear(layout.stride));
}
