// What makes two entries one sound, and the names and numbers of its places.
// Pure: bytes in, values out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d10/memory_map.h"

// The bytes of a block that hold its name: (offset, length); length 0 for
// the types whose entries have no name of their own.
struct NameBytes {
    int offset = 0;
    int length = 0;
};
NameBytes name_bytes(const MemoryArea& area);

// The block without its name bytes: what makes an entry the sound it is.
std::vector<std::uint8_t> identity_bytes(const MemoryArea& area, std::span<const std::uint8_t> block);
// The SHA-256 of the type word, one zero byte and the identity bytes.
std::array<std::uint8_t, 32> sound_hash(const MemoryArea& area, std::span<const std::uint8_t> block);
// The first 12 hex digits (lower case) of sound_hash: the id every command prints.
std::string sound_id(const MemoryArea& area, std::span<const std::uint8_t> block);
inline constexpr std::size_t SOUND_ID_LENGTH = 12;
// True when word can name a sound: its id or the id's first digits, 4 to
// SOUND_ID_LENGTH hex digits.
bool is_sound_id(std::string_view word);
// The id of a sound_hash.
std::string sound_id_of(const std::array<std::uint8_t, 32>& digest);
// The hashes whose ids begin with the digits given (any case), as hex of
// whole bytes: those at least low and (unless high is empty) below high.
// Nothing for a text that is no id's beginning (not hex, or too long).
struct HashRange {
    std::string low, high;
};
std::optional<HashRange> id_hash_range(std::string_view digits);

// The name bytes of a block as they are (no byte changed, none trimmed);
// empty for the types without names.
std::string block_name(const MemoryArea& area, std::span<const std::uint8_t> block);
// The block with the name put in its name bytes (padded with blanks, cut
// at the name's length).
std::vector<std::uint8_t> block_with_name(const MemoryArea& area, std::span<const std::uint8_t> block, std::string_view name);

// The entry's number as the librarian shows it ("07", "123", "51"), or
// "edit" for index -1 (an edit-area entry).
std::string place_number_text(const MemoryArea& area, int index);
inline constexpr int EDIT_INDEX = -1;
