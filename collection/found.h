// What a search found, for the front ends: a bank of one type made from its
// results (the one place that fills a bank from found sounds: d10tool bank,
// the librarian's "/", the page; and so the one that holds the bank's
// bound), and how much of it a listing shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collection/collection.h"

struct FoundBank {
    const MemoryArea* area = nullptr;
    // The first area->entry_count of the sounds in find's order, each block
    // with the name find shows; never more than the bank holds.
    std::vector<std::vector<std::uint8_t>> blocks;
    int matched = 0;  // sounds that matched (the search's total)
    int left_out() const { return matched - static_cast<int>(blocks.size()); }
    // The bank as library records (library_record_size bytes each,
    // entry_count of them); slots past the sounds stay empty (zero bytes).
    std::vector<std::uint8_t> records() const;
};
// r's sounds must all be of area (the caller's search asked for it, or
// checked); a sound of another area is not placed.
FoundBank bank_from_find(const Collection& c, const MemoryArea& area, const FindResult& r);

// "1 of 2 sounds shown (--limit 0 for all)" when a limit left sounds out of
// the listing; empty when it shows them all.
std::string shown_of_found(const FindResult& r);
