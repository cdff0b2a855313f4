/*
 * Sets two holdings side by side and writes a line for what differs. compare_holdings goes through
 * the memory areas, pairs entries by number and leaves the wording of a differing pair to
 * entry_lines. verification_lines uses the same entry_lines to put parameter detail under lines a
 * verification has already made. Equal entries add nothing, so an empty result means no difference
 * was found in what was compared.
 */
#include "compare/compare.h"

#include <algorithm>
#include <map>
#include <optional>

#include "describe/describe.h"
#include "port/shown_name.h"
#include "transfer/area_types.h"

namespace {

using Block = std::vector<std::uint8_t>;

// The entries of an area by number, the edit-area entry as -1.
std::map<int, const Block*> entries_of(const Holding& h, const MemoryArea& area)
{
    // The pointers lead into h, so the map is good only while h lives unchanged. If an index
    // occurs twice, the later entry wins.
    std::map<int, const Block*> out;
    const auto i = area_index(area);
    for (const auto& e : h.entries[i]) out[e.index] = &e.block;
    if (h.edit[i]) out[-1] = &*h.edit[i];
    return out;
}

std::string number_of(const MemoryArea& area, int k) { return k < 0 ? "edit" : entry_number_text(area, k); }

// The lines of one entry that differs, its heading first.
std::vector<std::string> entry_lines(const MemoryArea& area, int k, const Block& a, const Block& b)
{
    const std::string name_a = entry_name(area, a), name_b = entry_name(area, b);
    std::vector<std::string> out{std::string(area.word) + " " + number_of(area, k) + " '" + name_a + "' -> '" + name_b + "'"};
    // Parameters are paired by position, up to the shorter list. The number is compared as well as
    // the text, so a change that the shown text hides still gets its line.
    const auto pa = entry_parameters(area, a), pb = entry_parameters(area, b);
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
        if (pa[i].value != pb[i].value || pa[i].number != pb[i].number)
            out.push_back("  " + pa[i].label + ": " + pa[i].value + " -> " + pb[i].value);
    // out.size() is 1 when the heading stands alone. If the names differ, the heading already
    // shows the difference and no count is needed.
    if (out.size() == 1 && name_a == name_b) {
        // No parameter shows the difference (an area without parameters,
        // or bytes no screen shows): how many bytes differ.
        std::size_t n = 0;
        // Bytes past the end of the shorter block count as different: 3 bytes against 5 with the
        // same first 3 gives 2.
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            if (i >= a.size() || i >= b.size() || a[i] != b[i]) ++n;
        out.push_back("  " + std::to_string(n) + " byte" + (n == 1 ? "" : "s") + " differ" + (n == 1 ? "s" : "") +
                      (pa.empty() ? "" : " (none of them a parameter)"));
    }
    return out;
}

}  // namespace

Comparison compare_holdings(const Holding& a, const Holding& b, std::string_view type, std::string_view a_name,
                            std::string_view b_name, bool all)
{
    Comparison c;
    for (const auto& area : MEMORY_AREAS) {
        if (!type.empty() && area.word != type) continue;
        const auto ea = entries_of(a, area), eb = entries_of(b, area);
        // Naming a type or setting all skips this summary, and the entries then come out one by
        // one as "only in" lines below.
        if (type.empty() && !all && ea.empty() != eb.empty()) {
            // The types both hold are compared; of the others, how many.
            const auto n = std::max(ea.size(), eb.size());
            // One of the two maps is empty here, so the larger size is the count of the side that
            // holds something; an edit-area entry is counted too.
            c.lines.push_back(shown_name(ea.empty() ? b_name : a_name) + " also holds " + std::to_string(n) + " " +
                              std::string(n == 1 ? area.one : area.many));
            continue;
        }
        std::vector<int> keys;
        for (const auto& [k, _] : ea) keys.push_back(k);
        for (const auto& [k, _] : eb) keys.push_back(k);
        // The edit-area entry (-1) after the memory entries.
        std::sort(keys.begin(), keys.end(), [](int x, int y) { return (x < 0) != (y < 0) ? y < 0 : x < y; });
        // unique drops only neighbours, so it relies on the sort. Sides holding {edit, 0, 3} and
        // {0, 5} give 0, 3, 5, edit.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (int k : keys) {
            const auto fa = ea.find(k), fb = eb.find(k);
            if (fa == ea.end() || fb == eb.end()) {
                const bool in_a = fa != ea.end();
                c.lines.push_back(std::string(area.word) + " " + number_of(area, k) + " '" +
                                  entry_name(area, in_a ? *fa->second : *fb->second) + "' only in " +
                                  shown_name(in_a ? a_name : b_name));
                continue;
            }
            if (*fa->second == *fb->second) continue;
            for (auto& line : entry_lines(area, k, *fa->second, *fb->second)) c.lines.push_back(std::move(line));
        }
    }
    return c;
}

// Walks lines and entries together: next moves on only when its entry's line number equals i. The
// entries must therefore come in rising order of line, at most one to a line, or the later ones
// get no detail.
std::vector<std::string> verification_lines(const Verification& v)
{
    std::vector<std::string> out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < v.lines.size(); ++i) {
        out.push_back(v.lines[i]);
        if (next >= v.entries.size() || v.entries[next].line != i) continue;
        const auto& e = v.entries[next++];
        if (!e.instrument) continue;  // not read whole: nothing to compare
        const auto lines = entry_lines(*e.area, e.index, *e.instrument, e.expected);
        // The first of the lines is entry_lines' own heading, left out because v.lines[i] already
        // serves as one.
        out.insert(out.end(), lines.begin() + 1, lines.end());
    }
    return out;
}
