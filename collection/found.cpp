/*
 * Fills a bank of one memory area from search results, in their order, each block rewritten to
 * carry the name found. The bank then turns into fixed-size library records, and a short text
 * tells when a listing was cut.
 */
#include "collection/found.h"

#include <algorithm>

#include "collection/identity.h"
#include "d10/holding.h"

FoundBank bank_from_find(const Collection& c, const MemoryArea& area, const FindResult& r)
{
    FoundBank out;
    // Kept as a pointer, so the area must outlive the bank; records() reads its sizes through it.
    out.area = &area;
    out.matched = r.total;
    for (const auto& s : r.sounds) {
        if (out.blocks.size() >= static_cast<std::size_t>(area.entry_count)) break;
        if (s.area != &area) continue;
        out.blocks.push_back(block_with_name(area, c.block(s), s.name));
    }
    return out;
}

std::vector<std::uint8_t> FoundBank::records() const
{
    const std::size_t record = library_record_size(*area);
    const auto block = static_cast<std::size_t>(area->layout.block_size);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(area->entry_count) * record, 0);
    // The prefix stays zero, and a longer block is cut to the layout's size.
    for (std::size_t k = 0; k < blocks.size(); ++k)
        std::copy_n(blocks[k].begin(), std::min(blocks[k].size(), block),
                    out.begin() + static_cast<std::ptrdiff_t>(k * record + LIBRARY_RECORD_PREFIX));
    return out;
}

std::string shown_of_found(const FindResult& r)
{
    if (r.total <= static_cast<int>(r.sounds.size())) return {};
    return std::to_string(r.sounds.size()) + " of " + std::to_string(r.total) + " sounds shown (--limit 0 for all)";
}
