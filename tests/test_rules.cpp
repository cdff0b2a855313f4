// The rules each written once, by table: the read-back of data sent to
// memory, ...
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "d10/sysex.h"

namespace {

using Block = std::vector<std::uint8_t>;

}  // namespace

TEST(Rules, TheReadBackOfEntriesSentToMemory)
{
    const Block sent{1, 2}, old{7, 7}, other{5, 5};
    using Got = std::optional<std::span<const std::uint8_t>>;
    struct Case {
        const char* name;
        std::vector<ReadBackEntry> entries;
        ReadBack want;
    } cases[] = {
        {"all as sent", {{sent, Got(old), Got(sent)}, {sent, Got(old), Got(sent)}}, ReadBack::matches},
        {"a slot missing from the read-back", {{sent, Got(old), Got(sent)}, {sent, Got(old), std::nullopt}}, ReadBack::differs},
        {"one as sent and one as before", {{sent, Got(old), Got(sent)}, {sent, Got(old), Got(old)}}, ReadBack::differs},
        {"all as before", {{sent, Got(old), Got(old)}, {sent, Got(old), Got(old)}}, ReadBack::kept_old},
        {"other data", {{sent, Got(old), Got(other)}}, ReadBack::differs},
        // An entry that would not change tells nothing of protection.
        {"as before, beside one unchanged", {{sent, Got(sent), Got(sent)}, {sent, Got(old), Got(old)}}, ReadBack::kept_old},
        // Old bytes unknown (a whole bank read back): kept when none is as sent.
        {"unknown before, none as sent", {{sent, std::nullopt, Got(other)}, {sent, std::nullopt, Got(old)}}, ReadBack::kept_old},
        {"unknown before, one as sent", {{sent, std::nullopt, Got(sent)}, {sent, std::nullopt, Got(old)}}, ReadBack::differs},
        {"unknown before, one missing", {{sent, std::nullopt, std::nullopt}}, ReadBack::differs},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_read_back(c.entries), c.want) << c.name;
}
