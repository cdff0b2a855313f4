// The backup and restore against the simulated D-10, in process on a
// virtual clock.
#include "transfer/transfer.h"
#include "tests/fixture.h"

namespace {

struct ToolRig {
    explicit ToolRig(bool paced = false) : port(d10, clock, paced), link(port, clock) {}
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port;
    Link link;
    StepFn quiet = [](const MemoryArea&, int, int, std::int64_t) {};
};

TEST(Backup, ReadsEveryAreaAndARestoreBringsItBack)
{
    ToolRig rig;
    MemoryImage image;
    const Result r = backup_image(rig.link, image, rig.quiet);
    ASSERT_TRUE(r.ok) << r.reason;
    for (const auto& area : MEMORY_AREAS) {
        const auto entries = image_entries(image, area);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(area.entry_count)) << area.word;
        for (const auto& [k, block] : entries) {
            const auto mem = rig.d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(block.size()));
            ASSERT_TRUE(std::equal(block.begin(), block.end(), mem.begin())) << area.word << " " << k;
        }
    }
    // Into an instrument whose memory is cleared: it ends up as it was.
    ToolRig fresh;
    for (const auto& a : sim::areas()) {
        auto m = fresh.d10.memory(a.address, a.size);
        std::fill(m.begin(), m.end(), std::uint8_t{0});
    }
    const auto plan = restore_plan(image, "");
    ASSERT_TRUE(restore_image(fresh.link, plan, fresh.quiet).ok);
    EXPECT_EQ(fresh.d10.dropped_data_sets(), 0);
    for (const auto& area : MEMORY_AREAS)
        for (int k = 0; k < area.entry_count; ++k) {
            const auto a = sysex_entry_address(area.layout, k);
            const auto n = static_cast<std::uint32_t>(area.layout.block_size);
            const auto want = rig.d10.memory(a, n), got = fresh.d10.memory(a, n);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << area.word << " " << k;
        }
    // Only one type, when asked.
    EXPECT_TRUE(std::all_of(restore_plan(image, "patterns").begin(), restore_plan(image, "patterns").end(),
                            [](const RestoreStep& s) { return s.area->word == "patterns"; }));
}

TEST(Backup, AWholeAreaReplyLongerThanFiveSecondsIsWaitedFor)
{
    // The patterns take 6.3 s on the wire; the reply gets 5 s plus that.
    ToolRig rig(true);
    MemoryImage image;
    std::vector<std::string> areas_done;
    const Result r = backup_image(rig.link, image, [&](const MemoryArea& a, int done, int total, std::int64_t) {
        if (done == total) areas_done.emplace_back(a.word);
    });
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(areas_done, (std::vector<std::string>{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track"}));
    const double ratio = static_cast<double>(rig.clock.now_us()) / static_cast<double>(backup_wire_us());
    EXPECT_LT(ratio, 1.03) << "backup at " << ratio << " of the wire time";
}

TEST(Backup, AFailureNamesTheAreaAndTheEntry)
{
    ToolRig rig;
    rig.d10.faults.silent = true;
    rig.d10.faults.from_request = 64 + 1;  // the timbres' request
    MemoryImage image;
    const Result r = backup_image(rig.link, image, rig.quiet);
    EXPECT_EQ(r.reason, "timbres entry 011: Timeout waiting for header");

    ToolRig cut;
    cut.d10.faults.cut_after = 300;
    cut.d10.faults.from_request = 64;  // the patches' reply stops in its second part
    EXPECT_EQ(backup_image(cut.link, image, cut.quiet).reason, "patches entry 017: Timeout reading data!");
}

}  // namespace
