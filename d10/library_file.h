// The library file: one type byte, then the records of one bank, entry 0
// first, each record's bytes in memory order.  No header beyond the type
// byte, no checksum, no end marker.  Pure: bytes in, bank out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

std::vector<std::uint8_t> library_file_encode(std::uint8_t type_byte, std::span<const std::uint8_t> bank);

struct LibraryFileRead {
    enum Status { ok, wrong_type, cut_short } status;
    int entries_read;  // whole entries taken from the file
};

// Decodes a file (its first 1 + bank.size() bytes are all that count) into
// bank, entry_size bytes an entry.  A first byte (an empty file has none)
// other than type_byte is wrong_type, with bank unchanged.  Record bytes are
// masked to 7 bits.  A file that ends inside the bank is cut_short: the
// entries read whole keep their bytes, the one cut short and every later one
// become empty (all bytes zero).
LibraryFileRead library_file_decode(std::span<const std::uint8_t> file, std::uint8_t type_byte,
                                    std::size_t entry_size, std::span<std::uint8_t> bank);
