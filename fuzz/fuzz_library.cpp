// Any bytes as a library file of each data type's shape.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "d10/library_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    struct Shape {
        std::uint8_t type;
        std::size_t count, entry;
    };
    // Each shape is a type number, a count of entries and the bytes in one entry; the same input
    // is tried against every one.
    for (const Shape s : {Shape{241, 128, 58}, Shape{242, 128, 28}, Shape{243, 64, 266}, Shape{244, 85, 24},
                          Shape{245, 32, 608}, Shape{246, 1, 522}}) {
        // The fill is a value below 0x80, so entries that the file does not reach still pass the
        // last check, while a write into a refused bank shows up.
        std::vector<std::uint8_t> bank(s.count * s.entry, 0x55);
        const auto r = library_file_decode(bytes, s.type, s.entry, bank);
        if (r.entries_read < 0 || static_cast<std::size_t>(r.entries_read) > s.count) __builtin_trap();
        if (r.status == LibraryFileRead::wrong_type)
            for (auto b : bank)
                if (b != 0x55) __builtin_trap();  // a refused file changes nothing
        for (auto b : bank)
            if (r.status != LibraryFileRead::wrong_type && b > 0x7F) __builtin_trap();
    }
    return 0;
}
