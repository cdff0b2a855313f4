/*
 * Puts a bank of records behind one type byte and takes it apart again. The decoder fills a bank
 * the caller has already sized, and that size decides how much of the file is read.
 */
#include "d10/library_file.h"

#include <algorithm>

std::vector<std::uint8_t> library_file_encode(std::uint8_t type_byte, std::span<const std::uint8_t> bank)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(bank.size() + 1);
    bytes.push_back(type_byte);
    bytes.insert(bytes.end(), bank.begin(), bank.end());
    return bytes;
}

LibraryFileRead library_file_decode(std::span<const std::uint8_t> file, std::uint8_t type_byte,
                                    std::size_t entry_size, std::span<std::uint8_t> bank)
{
    if (file.empty() || file.front() != type_byte) return {LibraryFileRead::wrong_type, 0};
    const auto records = file.subspan(1, std::min(file.size() - 1, bank.size()));
    // Rounds a short file down to whole entries: with 266-byte entries, 600 record bytes keep 532,
    // which is 2 entries.
    const std::size_t whole = records.size() == bank.size() ? bank.size() : records.size() / entry_size * entry_size;
    std::transform(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(whole), bank.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(b & 0x7F); });
    std::fill(bank.begin() + static_cast<std::ptrdiff_t>(whole), bank.end(), std::uint8_t{0});
    const int entries = entry_size ? static_cast<int>(whole / entry_size) : 0;
    return {records.size() == bank.size() ? LibraryFileRead::ok : LibraryFileRead::cut_short, entries};
}
