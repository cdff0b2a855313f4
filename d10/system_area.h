// The instrument's system area: 50 bytes at 10 00 00 that say how it plays
// its sounds (master tune, the reverb, and for each of the eight parts and
// the rhythm part its partial reserve, MIDI channel, output level and pan).
// Bytes 16 to 20 hold no parameter and are carried as they come.  Pure:
// bytes in, values out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::uint32_t SYSTEM_ADDRESS = 0x100000;
inline constexpr int SYSTEM_SIZE = 50;
inline constexpr int SYSTEM_PARTS = 9;  // parts 1 to 8, then the rhythm part
// The instrument takes the nine partial reserves only as one block, and
// refuses one whose total is above this.
inline constexpr int SYSTEM_MAX_RESERVE = 32;

// Where each parameter lies in the area.
namespace system_offset {
inline constexpr int master_tune = 0x00;
inline constexpr int reverb_mode = 0x01;
inline constexpr int reverb_time = 0x02;
inline constexpr int reverb_level = 0x03;
inline constexpr int reserve = 0x04;  // 9 bytes
inline constexpr int channel = 0x0D;  // 9 bytes
inline constexpr int unused = 0x16;   // 11 bytes, no parameter
inline constexpr int level = 0x21;    // 9 bytes
inline constexpr int pan = 0x2A;      // 8 bytes: the rhythm part has none
}  // namespace system_offset
static_assert(system_offset::pan + 8 == SYSTEM_SIZE);

struct SystemArea {
    std::uint8_t master_tune = 0;   // 0 to 127: 427.4 + v x 25.2 / 127 Hz
    std::uint8_t reverb_mode = 0;   // 0 to 8, 8 = OFF
    std::uint8_t reverb_time = 0;   // 0 to 7
    std::uint8_t reverb_level = 0;  // 0 to 7
    std::array<std::uint8_t, SYSTEM_PARTS> reserve{};  // 0 to 32 each
    std::array<std::uint8_t, SYSTEM_PARTS> channel{};  // 0 to 16: channels 1 to 16, 16 = OFF
    std::array<std::uint8_t, 11> unused{};             // carried unchanged
    std::array<std::uint8_t, SYSTEM_PARTS> level{};    // 0 to 100
    std::array<std::uint8_t, 8> pan{};                 // 0 to 14
    friend constexpr bool operator==(const SystemArea&, const SystemArea&) = default;
};

constexpr SystemArea system_area_decode(std::span<const std::uint8_t, SYSTEM_SIZE> b)
{
    SystemArea s;
    s.master_tune = b[system_offset::master_tune];
    s.reverb_mode = b[system_offset::reverb_mode];
    s.reverb_time = b[system_offset::reverb_time];
    s.reverb_level = b[system_offset::reverb_level];
    for (int i = 0; i < SYSTEM_PARTS; ++i) {
        s.reserve[i] = b[system_offset::reserve + i];
        s.channel[i] = b[system_offset::channel + i];
        s.level[i] = b[system_offset::level + i];
    }
    for (std::size_t i = 0; i < s.unused.size(); ++i) s.unused[i] = b[system_offset::unused + i];
    for (std::size_t i = 0; i < s.pan.size(); ++i) s.pan[i] = b[system_offset::pan + i];
    return s;
}

constexpr std::array<std::uint8_t, SYSTEM_SIZE> system_area_encode(const SystemArea& s)
{
    std::array<std::uint8_t, SYSTEM_SIZE> b{};
    b[system_offset::master_tune] = s.master_tune;
    b[system_offset::reverb_mode] = s.reverb_mode;
    b[system_offset::reverb_time] = s.reverb_time;
    b[system_offset::reverb_level] = s.reverb_level;
    for (int i = 0; i < SYSTEM_PARTS; ++i) {
        b[system_offset::reserve + i] = s.reserve[i];
        b[system_offset::channel + i] = s.channel[i];
        b[system_offset::level + i] = s.level[i];
    }
    for (std::size_t i = 0; i < s.unused.size(); ++i) b[system_offset::unused + i] = s.unused[i];
    for (std::size_t i = 0; i < s.pan.size(); ++i) b[system_offset::pan + i] = s.pan[i];
    return b;
}

// The nine partial reserves of an area's bytes (at least reserve + 9 of
// them), added up.
constexpr int system_reserve_total(std::span<const std::uint8_t> area)
{
    int total = 0;
    for (int i = 0; i < SYSTEM_PARTS; ++i) total += area[system_offset::reserve + i];
    return total;
}

// The bytes one data set carries when the byte at offset changes: the whole
// reserve block for a reserve, else that byte alone.  (first offset, count)
struct SystemSpan {
    int offset;
    int count;
};
constexpr SystemSpan system_change_span(int offset)
{
    if (offset >= system_offset::reserve && offset < system_offset::reserve + SYSTEM_PARTS)
        return {system_offset::reserve, SYSTEM_PARTS};
    return {offset, 1};
}

// "440.1 Hz" for 64.
std::string master_tune_text(int v);
// A restore's refusal: "system area: the partial reserves total 40, the
// instrument takes at most 32".
std::string system_reserve_refusal(int total);
// The form's refusal of a change past the limit: "Partial reserve: at most
// 32 in all (now 32)", now the total before the change.
std::string system_reserve_form_refusal(int now);
