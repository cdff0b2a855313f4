// The tones a sound plays: each patch half, timbre and rhythm setup key
// names one, as group A or B (the instrument's preset tones), R (rhythm
// sounds), I (the 64 tones of the tone memory) or OFF.  Also the renumbering
// of a sound's I groups and the choice of tone slots for a set of tones.
// Pure: bytes in, values out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "d10/memory_map.h"

enum class ToneGroup : std::uint8_t { a, b, user, rhythm, off };

// One tone a sound names: its group and its number in the group (0-based:
// I17 is user, 16).  A value outside the ranges the instrument knows is no
// tone and gives none.
struct ToneChoice {
    ToneGroup group;
    int number;
    friend bool operator==(const ToneChoice&, const ToneChoice&) = default;
};

// The tone count of the tone memory.
inline constexpr int USER_TONES = 64;

// True for the areas whose entries name tones: patches, timbres, rhythm setup keys.
bool plays_tones(const MemoryArea& area);
// Each tone the block names, in its order (a patch's lower half, then its
// upper half), OFF included; none for the other areas.
std::vector<ToneChoice> tones_named(const MemoryArea& area, std::span<const std::uint8_t> block);
// The user tones (0-based numbers of the tone memory) the block plays, each
// once, in ascending order.
std::vector<int> user_tones(const MemoryArea& area, std::span<const std::uint8_t> block);
// "I17", "A33", "R05", "OFF".
std::string tone_text(const ToneChoice& t);

// The block with each user tone number n that new_numbers maps renumbered
// to new_numbers[n]; the others as they are.
std::vector<std::uint8_t> renumber_user_tones(const MemoryArea& area, std::span<const std::uint8_t> block,
                                              const std::map<int, int>& new_numbers);

// The slots (0-based) of a --tone-slots list: "1-32,40,50-64", numbers 1 to
// 64, each once, in the order given; nullopt with the reason in error.
std::optional<std::vector<int>> parse_tone_slots(std::string_view text, std::string& error);

// Slots for tones that want them: each tone keeps the slot it wants when no
// tone before it took that slot and the slot is among the allowed,
// otherwise it gets the first allowed slot not taken.  nullopt when the
// allowed slots are too few.
std::optional<std::vector<int>> choose_tone_slots(std::span<const int> wanted, std::span<const int> allowed);
