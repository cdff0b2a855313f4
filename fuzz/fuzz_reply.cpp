// Any bytes as the instrument's reply to a request for 300 bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "d10/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> dest(size > 0 ? data[0] % 8 + 1 : 4, 0);
    ReplyReader reader(0x040000, dest);
    for (std::size_t i = 1; i < size; ++i) {
        const ReadStatus s = reader.feed(data[i]);
        if (reader.stored() > dest.size()) __builtin_trap();
        if (s != ReadStatus::more) break;
    }
    return 0;
}
