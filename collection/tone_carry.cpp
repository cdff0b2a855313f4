/*
 * Works out which tone slots a bank's user tones go to and rewrites the sounds to match.
 * carry_tones makes two passes: the first gathers the distinct tones and stops with an error if
 * one is not known, the second renumbers the sounds once the slots are settled. carry_bank_tones
 * prepares its input from a find result, and carried_bank_sysex turns the finished plan into
 * messages, tones ahead of the bank.
 */
#include "collection/tone_carry.h"

#include <algorithm>

#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/tone_use.h"

namespace {

// n counts from 0 and the shown number from 1, with two digits at least: 8 gives "I09", 9 gives
// "I10".
std::string shown_number(int n) { return (n < 9 ? "I0" : "I") + std::to_string(n + 1); }

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

}  // namespace

ToneCarry carry_tones(const MemoryArea& area, std::span<const ToneSource> sounds, const ToneCarryOptions& options)
{
    ToneCarry out;
    std::vector<int> allowed = options.slots;
    if (allowed.empty())
        for (int n = 0; n < USER_TONES; ++n) allowed.push_back(n);

    // The distinct tones in the order first played, each with the slot it had.
    std::vector<std::vector<std::uint8_t>> distinct;
    // Runs parallel to distinct: wanted[k] is the number under which distinct[k] was first met,
    // and (*slots)[k] later answers for the same k.
    std::vector<int> wanted;
    std::vector<bool> reserved(USER_TONES, false);  // slots that kept numbers play
    for (const ToneSource& s : sounds) {
        const auto numbers = user_tones(area, s.block);
        if (!numbers.empty()) ++out.sounds_with_user_tones;
        for (const int n : numbers) {
            const auto it = s.tones.find(n);
            if (it == s.tones.end()) {
                if (options.keep_numbers) {
                    // The sound goes on playing slot n as it stands, so n must not be offered to a
                    // carried tone, not even one that another sound plays under the same number.
                    reserved[static_cast<std::size_t>(n)] = true;
                    continue;
                }
                out.error = std::string(area.one) + " '" + trimmed(s.name) + "' plays " + shown_number(n) + ", but its file holds " +
                            (s.file_holds_tones ? "no tone " + std::to_string(n + 1) : std::string("no tones")) +
                            " (--keep-tone-numbers writes it as it is)";
                return out;
            }
            // Whole blocks are compared, name included. The same tone met at numbers 3 and 20
            // takes one slot, and the first number met is the wanted one.
            if (std::find(distinct.begin(), distinct.end(), it->second) == distinct.end()) {
                distinct.push_back(it->second);
                wanted.push_back(n);
            }
        }
    }
    // Has to wait until the loop is done, since the last sound may still reserve a slot. A slot
    // indexes reserved here, so options.slots must stay within 0 to USER_TONES - 1.
    std::erase_if(allowed, [&](int slot) { return reserved[static_cast<std::size_t>(slot)]; });
    const auto slots = choose_tone_slots(wanted, allowed);
    if (!slots) {
        const bool one_sound = out.sounds_with_user_tones == 1;
        const bool one_tone = distinct.size() == 1;
        out.error = std::string(one_sound ? "the " + std::string(area.one) + " plays " : "the " + std::string(area.many) + " play ") +
                    std::to_string(distinct.size()) + (one_tone ? " user tone" : " different user tones") + ", but " +
                    (allowed.size() == 1 ? std::string("only 1 tone slot is") : std::to_string(allowed.size()) + " tone slots are") +
                    " free for them";
        return out;
    }
    for (const ToneSource& s : sounds) {
        // Old number to new for this sound: if its tone 3 equals distinct[0] and slot 7 was chosen
        // for that, moved[3] is 7. A kept number has no entry.
        std::map<int, int> moved;
        for (const auto& [n, tone] : s.tones) {
            const auto k = static_cast<std::size_t>(std::find(distinct.begin(), distinct.end(), tone) - distinct.begin());
            if (k < distinct.size()) moved[n] = (*slots)[k];
        }
        out.blocks.push_back(renumber_user_tones(area, s.block, moved));
    }
    for (std::size_t k = 0; k < distinct.size(); ++k) out.tones.emplace_back((*slots)[k], distinct[k]);
    std::sort(out.tones.begin(), out.tones.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

ToneCarry carry_bank_tones(const Collection& c, const FindResult& r, const ToneCarryOptions& options)
{
    std::vector<ToneSource> sources;
    // carry_tones takes a single area, so the first sound's area stands for the whole result; an
    // empty result still needs some area to pass on.
    const MemoryArea* area = r.sounds.empty() ? &MEMORY_AREAS[1] : r.sounds.front().area;
    const MemoryArea& tones = MEMORY_AREAS[0];
    for (const Sound& s : r.sounds) {
        ToneSource src;
        src.name = s.name;
        src.block = block_with_name(*s.area, c.block(s), s.name);
        if (!user_tones(*s.area, src.block).empty()) {
            const std::int64_t place = s.first.key ? s.first.key : c.first_place(s);
            // The name goes into the bytes, so tones that differ in name alone count as two in
            // carry_tones.
            for (const PlayedTone& t : c.played_tones(place))
                src.tones[t.tone] = block_with_name(tones, c.block_of(t.sound), t.name);
            src.file_holds_tones = c.file_holds_tones(place);
        }
        sources.push_back(std::move(src));
    }
    return carry_tones(*area, sources, options);
}

int sounds_playing_user_tones(const Collection& c, const FindResult& r)
{
    int n = 0;
    for (const Sound& s : r.sounds)
        if (plays_tones(*s.area) && !user_tones(*s.area, c.block(s)).empty()) ++n;
    return n;
}

std::vector<std::uint8_t> carried_bank_sysex(const MemoryArea& area, std::span<const std::uint8_t> records,
                                             const ToneCarry& carry)
{
    Holding h;
    // entries[0] is the tone area's list, matching MEMORY_AREAS[0] below.
    for (const auto& [slot, block] : carry.tones) h.entries[0].push_back({slot, block});
    const MemoryArea* tone_area[] = {&MEMORY_AREAS[0]};
    std::vector<std::uint8_t> out = carry.tones.empty() ? std::vector<std::uint8_t>{} : holding_sysex(h, tone_area);
    const auto bank = bank_sysex(area, records);
    out.insert(out.end(), bank.begin(), bank.end());
    return out;
}
