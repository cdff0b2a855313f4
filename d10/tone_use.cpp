/*
 * Reads and rewrites the bytes by which a patch, timbre or rhythm setup key names its tones, and
 * picks tone memory slots for a set of tones. Reading goes through tones_named, which finds the
 * bytes for the area and turns them into ToneChoice values; user_tones filters its result.
 * Renumbering walks the same byte positions again, so both must agree on the layout constants.
 * Slot numbers are 0-based inside and 1-based in text. No state is kept between calls.
 */
#include "d10/tone_use.h"

#include <algorithm>
#include <charconv>

namespace {

// Where each area keeps its tone choices.
constexpr int PATCH_LOWER_GROUP = 2;  // then its number, then the upper half's group and number
constexpr int TIMBRE_GROUP = 0;
constexpr int RHYTHM_TONE = 0;  // 0-63 I01-I64, 64-126 R01-R63, 127 OFF
constexpr int RHYTHM_OFF = 127;

// A group byte and a number byte (groups 0 A, 1 B, 2 I, 3 R; numbers 0-63).
std::optional<ToneChoice> group_and_number(std::uint8_t group, std::uint8_t number)
{
    if (group > 3 || number >= USER_TONES) return std::nullopt;
    return ToneChoice{static_cast<ToneGroup>(group), number};
}

// One byte covers three groups, so the tests run in ascending order: 63 gives user 63, 64 gives
// rhythm 0, 126 gives rhythm 62, 127 gives off, and 128 or more gives no tone.
std::optional<ToneChoice> rhythm_tone(std::uint8_t v)
{
    if (v < USER_TONES) return ToneChoice{ToneGroup::user, v};
    if (v < RHYTHM_OFF) return ToneChoice{ToneGroup::rhythm, v - USER_TONES};
    if (v == RHYTHM_OFF) return ToneChoice{ToneGroup::off, 0};
    return std::nullopt;
}

// Compares addresses, not contents: the area must be a reference to the element of MEMORY_AREAS
// itself, as a copy of it matches nothing.
bool is(const MemoryArea& area, std::size_t index) { return &area == &MEMORY_AREAS[index]; }
// Positions in MEMORY_AREAS; they must follow any change of order there.
constexpr std::size_t PATCHES = 1, TIMBRES = 2, RHYTHM_SETUP = 3;

}  // namespace

bool plays_tones(const MemoryArea& area) { return is(area, PATCHES) || is(area, TIMBRES) || is(area, RHYTHM_SETUP); }

std::vector<ToneChoice> tones_named(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    std::vector<ToneChoice> out;
    const auto add = [&](std::optional<ToneChoice> t) {
        if (t) out.push_back(*t);
    };
    // The last byte read is at index 5, so a patch block under 6 bytes names no tones.
    if (is(area, PATCHES) && block.size() > PATCH_LOWER_GROUP + 3) {
        add(group_and_number(block[PATCH_LOWER_GROUP], block[PATCH_LOWER_GROUP + 1]));
        add(group_and_number(block[PATCH_LOWER_GROUP + 2], block[PATCH_LOWER_GROUP + 3]));
    } else if (is(area, TIMBRES) && block.size() > TIMBRE_GROUP + 1) {
        add(group_and_number(block[TIMBRE_GROUP], block[TIMBRE_GROUP + 1]));
    } else if (is(area, RHYTHM_SETUP) && block.size() > RHYTHM_TONE) {
        add(rhythm_tone(block[RHYTHM_TONE]));
    }
    return out;
}

std::vector<int> user_tones(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    std::vector<int> out;
    for (const ToneChoice& t : tones_named(area, block))
        if (t.group == ToneGroup::user && std::find(out.begin(), out.end(), t.number) == out.end()) out.push_back(t.number);
    std::sort(out.begin(), out.end());
    return out;
}

std::string tone_text(const ToneChoice& t)
{
    if (t.group == ToneGroup::off) return "OFF";
    // Indexed by the value of ToneGroup, so the order must match the enum. The off group has no
    // letter here and has to return earlier.
    static constexpr char LETTERS[] = {'A', 'B', 'I', 'R'};
    const int n = t.number + 1;
    std::string out(1, LETTERS[static_cast<int>(t.group)]);
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
    return out;
}

std::vector<std::uint8_t> renumber_user_tones(const MemoryArea& area, std::span<const std::uint8_t> block,
                                              const std::map<int, int>& new_numbers)
{
    std::vector<std::uint8_t> out(block.begin(), block.end());
    // Each byte is looked up once, by its old number, so a swap such as 3 to 5 and 5 to 3 works in
    // one call.
    const auto moved = [&](std::uint8_t n) {
        const auto it = new_numbers.find(n);
        return it == new_numbers.end() ? n : static_cast<std::uint8_t>(it->second);
    };
    const auto half = [&](std::size_t g) {
        if (out.size() > g + 1 && out[g] == static_cast<std::uint8_t>(ToneGroup::user) && out[g + 1] < USER_TONES)
            out[g + 1] = moved(out[g + 1]);
    };
    if (is(area, PATCHES)) {
        half(PATCH_LOWER_GROUP);
        half(PATCH_LOWER_GROUP + 2);
    } else if (is(area, TIMBRES)) {
        half(TIMBRE_GROUP);
    } else if (is(area, RHYTHM_SETUP) && !out.empty() && out[RHYTHM_TONE] < USER_TONES) {
        // Group and number share this byte, so a mapped number must stay below 64 or the key would
        // name a rhythm sound or OFF.
        out[RHYTHM_TONE] = moved(out[RHYTHM_TONE]);
    }
    return out;
}

std::optional<std::vector<int>> parse_tone_slots(std::string_view text, std::string& error)
{
    std::vector<int> out;
    const auto number = [&](std::string_view s, int& n) {
        const char* end = s.data() + s.size();
        const auto r = std::from_chars(s.data(), end, n);
        // The whole part must be used up, which turns away "12x"; an open range such as "5-" fails
        // on its empty half.
        return !s.empty() && r.ec == std::errc() && r.ptr == end && n >= 1 && n <= USER_TONES;
    };
    if (text.empty()) {
        error = "no tone slots given";
        return std::nullopt;
    }
    while (true) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto dash = part.find('-');
        int first = 0, last = 0;
        // The comma expression makes a single number a range of one, so the loop below serves both
        // forms.
        const bool ok = dash == std::string_view::npos
                            ? number(part, first) && (last = first, true)
                            : number(part.substr(0, dash), first) && number(part.substr(dash + 1), last) && first <= last;
        if (!ok) {
            error = "'" + std::string(part) + "' is not a tone slot or range of slots (1 to 64, as 1-32)";
            return std::nullopt;
        }
        for (int n = first; n <= last; ++n) {
            if (std::find(out.begin(), out.end(), n - 1) != out.end()) {
                error = "tone slot " + std::to_string(n) + " is given twice";
                return std::nullopt;
            }
            out.push_back(n - 1);
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma the text is empty, and the next round rejects that empty part.
        text.remove_prefix(comma + 1);
    }
    return out;
}

// Works in two passes, so a tone without a usable wish can't take a slot that a later tone wants.
// With wanted 5, 5, 9 and allowed 5, 6, 7, the first pass gives 5 to the first tone, and the
// second gives 6 and 7 to the others.
std::optional<std::vector<int>> choose_tone_slots(std::span<const int> wanted, std::span<const int> allowed)
{
    std::vector<int> out(wanted.size(), -1);
    std::vector<bool> taken(USER_TONES, false);
    const auto allowed_slot = [&](int s) { return std::find(allowed.begin(), allowed.end(), s) != allowed.end(); };
    // First every tone whose own slot is free keeps it, in order.
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const int w = wanted[k];
        if (w >= 0 && w < USER_TONES && !taken[static_cast<std::size_t>(w)] && allowed_slot(w)) {
            out[k] = w;
            taken[static_cast<std::size_t>(w)] = true;
        }
    }
    // Then the others take the first free slots in the order allowed.
    std::size_t next = 0;
    // Taken slots are never released, so next only moves forward. Allowed values index taken
    // directly and must be 0 to 63.
    for (int& slot : out) {
        if (slot >= 0) continue;
        while (next < allowed.size() && taken[static_cast<std::size_t>(allowed[next])]) ++next;
        if (next == allowed.size()) return std::nullopt;
        slot = allowed[next];
        taken[static_cast<std::size_t>(slot)] = true;
    }
    return out;
}
