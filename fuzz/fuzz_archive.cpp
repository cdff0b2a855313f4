// Any bytes as a file to import: an archive's members (zip, lha, tar, 7z,
// compressed, one archive inside another) or a file of its own go through
// the one reader of what a file holds; nothing crashes, hangs or reads out
// of bounds, and every entry found is whole and in its area.
#include <cstddef>
#include <cstdint>
#include <span>

#include "collection/contents.h"
#include "collection/identity.h"
#include "d10/holding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const Contents c = file_contents(bytes);
    for (const FoundEntry& f : c.found) {
        if (f.area >= MEMORY_AREAS.size()) __builtin_trap();
        const MemoryArea& area = MEMORY_AREAS[f.area];
        if (f.block.size() != static_cast<std::size_t>(area.layout.block_size)) __builtin_trap();
        if (f.index != EDIT_INDEX && (f.index < 0 || f.index >= area.entry_count)) __builtin_trap();
    }
    if (c.files_read < 0 || c.no_data < 0 || c.unreadable < 0) __builtin_trap();
    if (c.found.empty() == (c.files_read > 0)) __builtin_trap();
    return 0;
}
