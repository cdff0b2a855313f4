// Any bytes as a file to import: an archive's members (zip, lha, tar, 7z,
// compressed, one archive inside another) or a file of its own go through
// the one reader of what a file holds; nothing crashes, hangs or reads out
// of bounds, every entry found is whole and in its area, entries are handed
// on in parts of at most PART_ENTRIES, and no more is inflated than the
// archive's bound (small here, so that bombs meet it).
#include <cstddef>
#include <cstdint>
#include <span>

#include "collection/contents.h"
#include "collection/identity.h"
#include "d10/holding.h"

namespace {

void check(const FoundEntry& f)
{
    if (f.area >= MEMORY_AREAS.size()) __builtin_trap();
    const MemoryArea& area = MEMORY_AREAS[f.area];
    if (f.block.size() != static_cast<std::size_t>(area.layout.block_size)) __builtin_trap();
    if (f.index != EDIT_INDEX && (f.index < 0 || f.index >= area.entry_count)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    Contents c;
    c.limits = {1u << 20, 4u << 20};
    std::size_t entries = 0;
    c.part = [&](std::vector<FoundEntry>& found) {
        if (found.size() > PART_ENTRIES) __builtin_trap();
        for (const FoundEntry& f : found) check(f);
        entries += found.size();
    };
    read_contents(bytes, c);
    for (const FoundEntry& f : c.found) check(f);
    entries += c.found.size();
    if (c.found.size() > PART_ENTRIES) __builtin_trap();
    // A chunk past the bound at most.
    if (c.inflated > c.limits.archive + (64u << 10)) __builtin_trap();
    if (c.files_read < 0 || c.no_data < 0 || c.unreadable < 0) __builtin_trap();
    // Entries come from files read; a file read holds entries, unless all it
    // holds is system areas (the instrument's setting, no sound).
    if (entries > 0 && c.files_read == 0) __builtin_trap();
    if (entries == 0 && c.files_read > 0 && c.system_areas == 0) __builtin_trap();
    return 0;
}
