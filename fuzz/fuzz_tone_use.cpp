// Any bytes as a patch, timbre or rhythm key's block (the tones it plays,
// renumbered), and as a list of tone slots.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d10/tone_use.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::size_t a = 1; a <= 3; ++a) {
        const MemoryArea& area = MEMORY_AREAS[a];
        const auto user = user_tones(area, bytes);
        std::map<int, int> moved;
        for (const int n : user) {
            if (n < 0 || n >= USER_TONES) __builtin_trap();
            moved[n] = USER_TONES - 1 - n;
        }
        const auto after = renumber_user_tones(area, bytes, moved);
        if (after.size() != bytes.size()) __builtin_trap();
        // Only the user tones move, each to where it was sent.
        std::vector<int> want;
        for (const int n : user) want.push_back(USER_TONES - 1 - n);
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        if (user_tones(area, after) != want) __builtin_trap();
        for (const ToneChoice& t : tones_named(area, bytes))
            if (tone_text(t).empty()) __builtin_trap();
    }
    std::string error;
    const auto slots = parse_tone_slots(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (slots) {
        for (const int s : *slots)
            if (s < 0 || s >= USER_TONES) __builtin_trap();
        const std::vector<int> wanted(slots->begin(), slots->end());
        if (!choose_tone_slots(wanted, *slots)) __builtin_trap();  // as many slots as tones always fit
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
