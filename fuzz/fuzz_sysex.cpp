// Any bytes as a .syx or .mid file: the reader never crashes, hangs or reads
// out of bounds, and what it gives holds together; what a file holds,
// written as SysEx and read again, is the same entries; the bytes fed in
// pieces as they arrive from a port give the same messages as read whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "d10/holding.h"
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

    // In pieces whose sizes the bytes themselves choose.
    const SysexScan whole = scan_sysex(bytes);
    SysexScanner scanner(size);
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 17);
        scanner.feed(bytes.subspan(at, n));
        at += n;
    }
    scanner.finish();
    const SysexScan& pieces = scanner.scan();
    if (pieces.skipped != whole.skipped || pieces.data_sets.size() != whole.data_sets.size()) __builtin_trap();
    for (std::size_t m = 0; m < whole.data_sets.size(); ++m)
        if (pieces.data_sets[m].address != whole.data_sets[m].address ||
            !std::equal(pieces.data_sets[m].data.begin(), pieces.data_sets[m].data.end(), whole.data_sets[m].data.begin(),
                        whole.data_sets[m].data.end()))
            __builtin_trap();

    const Holding h = read_holding(bytes, "fuzz");
    const auto again = read_holding(holding_sysex(h), "again");
    for (const auto& area : MEMORY_AREAS) {
        const auto i = area_index(area);
        if (again.edit[i] != h.edit[i] || again.entries[i].size() != h.entries[i].size()) __builtin_trap();
        for (std::size_t e = 0; e < h.entries[i].size(); ++e)
            if (again.entries[i][e].index != h.entries[i][e].index || again.entries[i][e].block != h.entries[i][e].block)
                __builtin_trap();
    }
    return 0;
}
