/*
 * Turns typed entry numbers and options into the entries to send, and reports on a transfer
 * afterwards. parse_entry_list turns text into indexes, select_entries picks entries from a
 * Holding, sets where each one goes and writes it into the selection's image, and plan cuts that
 * image into addressed blocks. stopped_lines takes the plan together with the transfer's result to
 * tell which entries went out in full. Entries are handled by index from 0; the numbers shown to
 * the user come from entry_number_text.
 */
#include "transfer/selection.h"

#include <algorithm>
#include <charconv>

#include "d10/tone_use.h"
#include "transfer/area_types.h"

std::vector<RestoreStep> Selection::plan() const
{
    std::vector<RestoreStep> out;
    // Areas without a chosen entry are left out; the rest follow in MEMORY_AREAS order.
    for (const auto& area : MEMORY_AREAS) {
        const bool any = std::any_of(entries.begin(), entries.end(), [&](const ChosenEntry& e) { return e.area == &area; });
        if (!any) continue;
        for (const auto& [address, data] : area_blocks(image, area)) out.push_back({&area, address, data});
    }
    return out;
}

int parse_entry_number(const MemoryArea& area, std::string_view text)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be one number: "12x", an empty text and a value too large for int all
    // give -1.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return -1;
    const DataType& t = area_type(area);
    const int k = t.number_index ? t.number_index(n) : n - 1;
    return k >= 0 && k < area.entry_count ? k : -1;
}

std::optional<std::vector<int>> parse_entry_list(const MemoryArea& area, std::string_view text, std::string& error)
{
    std::vector<int> out;
    auto add = [&](int k) {
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    };
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
        const std::string_view first = item.substr(0, dash);
        // A single number is a range of one. In "-5" or "5-" one side is empty and is refused as a
        // number below.
        const std::string_view last = dash == std::string_view::npos ? first : item.substr(dash + 1);
        const int a = parse_entry_number(area, first), b = parse_entry_number(area, last);
        if (a < 0 || b < 0) {
            error = "'" + std::string(a < 0 ? first : last) + "' is not a number of the " + std::string(area.many) +
                    " (" + entry_number_text(area, 0) + " to " + entry_number_text(area, area.entry_count - 1) + ")";
            return std::nullopt;
        }
        if (b < a) {
            error = "the range '" + std::string(item) + "' runs backwards";
            return std::nullopt;
        }
        // Order is kept and repeats are dropped: where numbers count from 1, "3,1-4" gives entries
        // 3, 1, 2, 4. The order matters when a destination is given, because places are handed out
        // in it.
        for (int k = a; k <= b; ++k) add(k);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<Selection> select_entries(const Holding& h, const SelectOptions& o, std::string& error)
{
    Selection s;
    for (const auto& area : MEMORY_AREAS) {
        if (!o.type.empty() && area.word != o.type) continue;
        const auto i = area_index(area);
        std::vector<ChosenEntry> chosen;
        if (o.only) {
            for (int k : *o.only) {
                const auto& held = h.entries[i];
                const auto e = std::find_if(held.begin(), held.end(), [&](const HeldEntry& x) { return x.index == k; });
                if (e == held.end()) {
                    error = "holds no " + std::string(area.one) + " " + entry_number_text(area, k);
                    return std::nullopt;
                }
                chosen.push_back({&area, k, k, e->block});
            }
        } else {
            for (const auto& e : h.entries[i]) chosen.push_back({&area, e.index, e.index, e.block});
        }
        // The edit-area entry goes out only when a destination is given and no numbered entry was
        // chosen. Its source index is -1, and the 0 is replaced by the destination below.
        const bool edit_sent = o.to && chosen.empty() && h.edit[i];
        if (edit_sent) chosen.push_back({&area, -1, 0, *h.edit[i]});
        s.edit_left[i] = h.edit[i] && !edit_sent;
        if (o.to) {
            // The last place used is the destination plus the count less 1. With 128 entries,
            // three from index 126 on are refused: 126 + 3 = 129.
            if (*o.to + static_cast<int>(chosen.size()) > area.entry_count) {
                error = std::to_string(chosen.size()) + " " + std::string(chosen.size() == 1 ? area.one : area.many) +
                        " from " + entry_number_text(area, *o.to) + " on go past the last, " +
                        entry_number_text(area, area.entry_count - 1);
                return std::nullopt;
            }
            for (std::size_t j = 0; j < chosen.size(); ++j) chosen[j].to = *o.to + static_cast<int>(j);
        }
        // Sorting comes after the places are given, otherwise a list such as 5,3 would lose its
        // order. Without a destination it puts the entries in ascending order.
        std::sort(chosen.begin(), chosen.end(), [](const ChosenEntry& a, const ChosenEntry& b) { return a.to < b.to; });
        for (auto& c : chosen) {
            // The image takes the block before the entry is moved from.
            s.image.write(sysex_entry_address(area.layout, c.to), c.block);
            s.entries.push_back(std::move(c));
        }
    }
    return s;
}

std::vector<std::string> edit_left_lines(const Selection& s)
{
    std::vector<std::string> out;
    for (const auto& area : MEMORY_AREAS)
        if (s.edit_left[area_index(area)])
            out.push_back("1 " + std::string(area.one) + " for the edit area is not sent (use --to N to store it)");
    return out;
}

std::string number_ranges(const MemoryArea& area, const std::vector<int>& indexes)
{
    std::string out;
    // Expects ascending indexes. Each pass takes one unbroken run: 0, 1, 2, 5 gives the run 0 to 2
    // and then 5 alone.
    for (std::size_t i = 0; i < indexes.size();) {
        std::size_t j = i;
        while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += entry_number_text(area, indexes[i]);
        if (j > i) out += " to " + entry_number_text(area, indexes[j]);
        i = j + 1;
    }
    return out;
}

std::vector<std::string> stopped_lines(const Selection& s, std::span<const RestoreStep> plan, const TransferResult& r)
{
    // Adds up the finished messages. The sum is then used as the index of the first unsent step,
    // which relies on steps going out in plan order.
    std::size_t sent = 0;
    for (int d : r.done) sent += static_cast<std::size_t>(d);
    // An entry was sent when every message that carries a byte of it was.
    auto entry_sent = [&](const ChosenEntry& e) {
        const std::uint32_t lo = sysex_linear(sysex_entry_address(e.area->layout, e.to));
        const std::uint32_t hi = lo + static_cast<std::uint32_t>(e.block.size());
        // Both ranges are half open, in linear addresses. An entry from 100 to 356 is unsent while
        // a pending message that starts at 300 overlaps it, but one that starts at 356 does not
        // touch it.
        for (std::size_t m = sent; m < plan.size(); ++m) {
            const std::uint32_t a = sysex_linear(plan[m].address);
            if (a < hi && a + plan[m].data.size() > lo) return false;
        }
        return true;
    };
    std::vector<std::string> out;
    std::string never;
    bool stopped_seen = false;
    for (const auto& area : MEMORY_AREAS) {
        std::vector<int> done, not_done;
        for (const auto& e : s.entries)
            if (e.area == &area) (entry_sent(e) ? done : not_done).push_back(e.to);
        if (not_done.empty()) continue;
        // Only the first area with something unsent gets the full count; later ones are just named
        // together in a last line.
        if (!stopped_seen) {
            stopped_seen = true;
            const auto total = done.size() + not_done.size();
            std::string line = "stopped after " + std::to_string(done.size()) + " of " + std::to_string(total) + " " +
                               std::string(total == 1 ? area.one : area.many) + ": ";
            if (done.empty())
                line += "none was sent";
            else
                line += std::string(area.word) + " " + number_ranges(area, done) + (done.size() == 1 ? " was" : " were") +
                        " sent, " + number_ranges(area, not_done) + (not_done.size() == 1 ? " was not" : " were not");
            out.push_back(line);
        } else {
            never += (never.empty() ? "" : ", ") + std::string(area.word);
        }
    }
    if (!never.empty()) out.push_back(never + " were not sent");
    return out;
}

std::string unheld_tones_line(const Selection& s, const Holding& h)
{
    const MemoryArea& tones = MEMORY_AREAS[0];
    // Filled from the whole holding, so a tone that the file has but that was not chosen is not
    // reported.
    std::vector<bool> sent(USER_TONES, false);
    for (const HeldEntry& e : h.entries[area_index(tones)])
        if (e.index >= 0 && e.index < USER_TONES) sent[static_cast<std::size_t>(e.index)] = true;
    std::array<int, MEMORY_AREAS.size()> counts{};
    std::vector<int> unheld;
    for (const ChosenEntry& e : s.entries) {
        // An entry is counted once however many missing tones it uses, while unheld collects each
        // tone once across all entries.
        bool counted = false;
        for (const int n : user_tones(*e.area, e.block)) {
            if (sent[static_cast<std::size_t>(n)]) continue;
            if (!counted) ++counts[area_index(*e.area)];
            counted = true;
            if (std::find(unheld.begin(), unheld.end(), n) == unheld.end()) unheld.push_back(n);
        }
    }
    if (unheld.empty()) return {};
    std::sort(unheld.begin(), unheld.end());
    std::string who;
    int total = 0;
    int kinds = 0;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i)
        if (counts[i]) ++kinds;
    int said = 0;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
        if (!counts[i]) continue;
        ++said;
        // For three kinds this gives "a, b and c"; for a single one nothing is put in front.
        who += said == 1 ? "" : said == kinds ? " and " : ", ";
        who += std::to_string(counts[i]) + " " + std::string(counts[i] == 1 ? MEMORY_AREAS[i].one : MEMORY_AREAS[i].many);
        total += counts[i];
    }
    return who + (total == 1 ? " plays" : " play") + " user tones the file does not hold: the instrument's own " +
           (unheld.size() == 1 ? "tone " : "tones ") + number_ranges(tones, unheld) + " will play";
}
