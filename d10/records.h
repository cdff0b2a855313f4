// Small helpers on the instrument bytes of a record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

// True when every byte is zero: the instrument never sends such an entry.
inline bool all_zero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Stores text into a fixed name field: cut at the field's length, the rest
// filled with blanks, no terminator.
inline void set_padded_name(std::span<std::uint8_t> field, const char* text)
{
    std::size_t i = 0;
    for (; i < field.size() && text[i]; ++i) field[i] = static_cast<std::uint8_t>(text[i]);
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(i), field.end(), std::uint8_t{' '});
}
