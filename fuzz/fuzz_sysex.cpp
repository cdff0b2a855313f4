// Any bytes as a .syx or .mid file: the reader never crashes, hangs or reads
// out of bounds, and what it gives holds together.
#include <cstddef>
#include <cstdint>
#include <span>

#include "d10/syx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const SysexFile file = read_sysex_file(bytes);
    for (const auto& area : MEMORY_AREAS) {
        for (const auto& [k, block] : image_entries(file.image, area))
            if (k < 0 || k >= area.entry_count || block.size() != static_cast<std::size_t>(area.layout.block_size))
                __builtin_trap();
        for (const auto& [address, block] : area_blocks(file.image, area))
            if (block.size() > 256 || sysex_linear(address) >= sysex_linear(area.layout.base) + area.span_bytes())
                __builtin_trap();
        static_cast<void>(image_edit_entry(file.image, area));
    }
    static_cast<void>(file.image.other_ranges());
    static_cast<void>(file.scan.skipped_text());
    return 0;
}
