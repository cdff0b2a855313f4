// The instrument's memory: the seven areas the librarian reads and writes,
// each with its layout, its entry count and its edit area.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "d10/message.h"

// Tones sit in 256-byte slots of which the first 246 bytes are the tone.
inline constexpr BankLayout TONE_LAYOUT{0x080000, 0x0200, 246, false, 0x040000, "\nA: ", "\n"};
inline constexpr BankLayout PATCH_LAYOUT{0x070000, 0x0026, 38, true, 0x030400, "\nA: ", "\nA: "};
inline constexpr BankLayout TIMBRE_LAYOUT{0x050000, 0x0008, 8, true, 0x030000, "\nA: ", "\nA: "};
// Every key's entry goes to the same edit area.
inline constexpr BankLayout RHYTHM_SETUP_LAYOUT{0x090000, 0x0004, 4, false, 0x030110};
inline constexpr BankLayout PATTERN_LAYOUT{0x0A0000, 0x044C, 588, false};
// Stride 0: one place, whatever the entry number; sent as 256 + 246 bytes.
inline constexpr BankLayout TRACK_LAYOUT{0x0C0000, 0, 502, false};
// The system area: one entry of 50 bytes, the instrument's live setting.
inline constexpr BankLayout SYSTEM_LAYOUT{0x100000, 0, 50, false};

struct MemoryArea {
    std::string_view word;      // as the command line names it: "tones"
    std::string_view one;       // one entry in a message: "tone"
    std::string_view many;      // several: "tones"
    const BankLayout& layout;
    int entry_count;
    // The bytes the area spans, from its base: its entries' slots.
    constexpr std::uint32_t span_bytes() const
    {
        return layout.stride == 0 ? static_cast<std::uint32_t>(layout.block_size)
                                  : sysex_linear(layout.stride) * static_cast<std::uint32_t>(entry_count);
    }
    // True when the entries follow one another without a gap.
    constexpr bool contiguous() const
    {
        return layout.stride == 0 || sysex_linear(layout.stride) == static_cast<std::uint32_t>(layout.block_size);
    }
};

// The system area stands last, so the other areas keep their places (the
// collection stores an area's place as its type).
inline constexpr std::array<MemoryArea, 7> MEMORY_AREAS{{
    {"tones", "tone", "tones", TONE_LAYOUT, 64},
    {"patches", "patch", "patches", PATCH_LAYOUT, 128},
    {"timbres", "timbre", "timbres", TIMBRE_LAYOUT, 128},
    {"rhythm-setup", "rhythm setup key", "rhythm setup keys", RHYTHM_SETUP_LAYOUT, 85},
    {"patterns", "pattern", "patterns", PATTERN_LAYOUT, 32},
    {"track", "rhythm track", "rhythm tracks", TRACK_LAYOUT, 1},
    {"system", "system area", "system areas", SYSTEM_LAYOUT, 1},
}};
// The system area's place in MEMORY_AREAS.
inline constexpr std::size_t SYSTEM_AREA_INDEX = 6;
static_assert(MEMORY_AREAS[SYSTEM_AREA_INDEX].span_bytes() == 50 && MEMORY_AREAS[SYSTEM_AREA_INDEX].contiguous());
static_assert(MEMORY_AREAS[0].span_bytes() == 64 * 256 && !MEMORY_AREAS[0].contiguous());
static_assert(MEMORY_AREAS[1].span_bytes() == 128 * 38 && MEMORY_AREAS[1].contiguous());
static_assert(MEMORY_AREAS[4].span_bytes() == 32 * 588 && MEMORY_AREAS[4].contiguous());

// The place of an area in MEMORY_AREAS.
constexpr std::size_t area_index(const MemoryArea& area) { return static_cast<std::size_t>(&area - MEMORY_AREAS.data()); }
// The area whose layout this is, or null.
constexpr const MemoryArea* memory_area_of(const BankLayout& layout)
{
    for (const auto& a : MEMORY_AREAS)
        if (&a.layout == &layout) return &a;
    return nullptr;
}
// The area a command-line word names, or null.
constexpr const MemoryArea* memory_area_named(std::string_view word)
{
    for (const auto& a : MEMORY_AREAS)
        if (a.word == word) return &a;
    return nullptr;
}
