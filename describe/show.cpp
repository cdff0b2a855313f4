/*
 * Prints the entries of a holding as lines of text. The choice filters by area word and by entry
 * number, and each entry that passes appends its heading, parameters, played tones and envelope
 * plots to one growing result, which also counts the entries. Tones that an entry plays are looked
 * up in the tone area of the same holding, so the whole holding travels along with each block.
 */
#include "describe/show.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "d10/tone_use.h"
#include "describe/describe.h"
#include "port/shown_name.h"

namespace {

constexpr int PLOT_WIDTH = 80;
constexpr int PLOT_HEIGHT = 20;  // as the edit screen's view draws them

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The index counts from 0: without a number_text of the type, index 11 is headed 12. With edit set
// the index is ignored.
std::string entry_heading(const MemoryArea& area, const DataType& t, int index, std::span<const std::uint8_t> block,
                          bool edit)
{
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.entry_size), 0);
    std::copy_n(block.begin(), std::min(block.size(), record.size() - RECORD_PREFIX), record.begin() + RECORD_PREFIX);
    const std::string number =
        edit ? "edit" : (t.number_text ? t.number_text(static_cast<std::int16_t>(index)) : std::to_string(index + 1));
    // Trimming the joined line also drops the separating space when the name comes out empty.
    return trimmed(std::string(area.word) + " " + number + " " + shown_name(t.name_get(record)));
}

// The name an entry's block gives, its padding removed.
std::string entry_name(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    const DataType& t = edit_screens(area)[0];
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.entry_size), 0);
    std::copy_n(block.begin(), std::min(block.size(), record.size() - RECORD_PREFIX), record.begin() + RECORD_PREFIX);
    std::string name = t.name_get(record);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

void show_entry(ShowText& out, const Holding& h, const MemoryArea& area, int index, std::span<const std::uint8_t> block,
                bool edit, const ShowChoice& choice)
{
    out.lines.push_back(entry_heading(area, edit_screens(area)[0], index, block, edit));
    for (const ParamText& p : entry_parameters(area, block)) out.lines.push_back("  " + p.label + ": " + p.value);
    if (choice.plays)
        for (std::string& line : plays_lines(h, area, block)) out.lines.push_back(std::move(line));
    // Areas whose screens have no envelope add nothing here, even with plots chosen.
    if (choice.plots)
        for (const ScreenEnvelopes& e : entry_envelopes(area, block)) {
            out.lines.emplace_back();
            out.lines.emplace_back(e.form->title);
            for (const auto& row :
                 envelope_panels(e.values.shapes, e.values.muted, PLOT_WIDTH, PLOT_HEIGHT, choice.glyphs))
                out.lines.push_back(trimmed(utf8_text(row)));
        }
    ++out.entries;
}

}  // namespace

// Tones are named in the order the block refers to them, each distinct choice once, and
// switched-off ones are left out. Preset and rhythm tones need no lookup; the remaining group is
// searched for in the holding.
std::vector<std::string> plays_lines(const Holding& h, const MemoryArea& area, std::span<const std::uint8_t> block)
{
    std::vector<std::string> out;
    std::vector<ToneChoice> said;
    // The tone area comes first in MEMORY_AREAS, which edit_screens relies on too.
    const MemoryArea& tones = MEMORY_AREAS[0];
    const auto& held = h.entries[area_index(tones)];
    for (const ToneChoice& t : tones_named(area, block)) {
        if (t.group == ToneGroup::off || std::find(said.begin(), said.end(), t) != said.end()) continue;
        said.push_back(t);
        const std::string text = "  plays " + tone_text(t);
        if (t.group == ToneGroup::a || t.group == ToneGroup::b) {
            out.push_back(text + " preset");
        } else if (t.group == ToneGroup::rhythm) {
            out.push_back(text + " rhythm");
        } else if (held.empty()) {
            // No tones at all is told apart from a missing number, so a file of patches alone
            // doesn't read as if one tone were absent.
            out.push_back(text + ": the file holds no tones");
        } else {
            // Both numbers count from 0 and the text adds one: a choice with number 16 finds the
            // entry with index 16 and prints 17.
            const auto it = std::find_if(held.begin(), held.end(), [&](const HeldEntry& e) { return e.index == t.number; });
            const std::string number = std::to_string(t.number + 1);
            if (it == held.end())
                out.push_back(text + ": the file holds no tone " + number);
            else
                out.push_back(text + " '" + entry_name(tones, it->block) + "' (tones " + number + " of the same file)");
        }
    }
    return out;
}

// Four digits at most keep the value within 9999, so the later conversion to int cannot overflow.
// The cast matters because isdigit is undefined for a negative char.
bool show_number_valid(const std::string& text)
{
    return text == "edit" || (!text.empty() && text.size() <= 4 &&
                              std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
}

ShowText show_holding(const Holding& h, const ShowChoice& choice)
{
    ShowText out;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
        const MemoryArea& area = MEMORY_AREAS[i];
        if (!choice.type.empty() && area.word != choice.type) continue;
        const DataType& t = edit_screens(area)[0];
        // Stays -1 unless the whole text is a number and the type can turn it into an index. "011"
        // is read as decimal 11 and passed to number_index; "edit" passes the validity check, but
        // from_chars stops at its first letter, short of the end.
        int wanted = -1;  // matches no entry
        int typed = 0;
        const char* end = choice.number.data() + choice.number.size();
        if (t.number_index && show_number_valid(choice.number) &&
            std::from_chars(choice.number.data(), end, typed).ptr == end)
            wanted = t.number_index(typed);
        // Entries and edit areas are stored in MEMORY_AREAS order, so i serves for both. An empty
        // number shows everything, while "edit" skips the numbered entries and leaves just the
        // edit area below.
        if (choice.number != "edit")
            for (const HeldEntry& e : h.entries[i])
                if (choice.number.empty() || e.index == wanted) show_entry(out, h, area, e.index, e.block, false, choice);
        if (h.edit[i] && (choice.number.empty() || choice.number == "edit"))
            show_entry(out, h, area, 0, *h.edit[i], true, choice);
    }
    return out;
}
