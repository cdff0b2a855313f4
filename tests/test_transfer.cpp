// The backup and restore against the simulated D-10, in process on a
// virtual clock.
#include "transfer/transfer.h"
#include "port/signals.h"
#include "transfer/detect.h"
#include "transfer/selection.h"
#include "transfer/verify.h"
#include "tests/fixture.h"

#include <limits>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Members are built in declaration order, and port takes d10 and clock while link takes port and
// clock, so keep clock and d10 above port, and port above link.
struct ToolRig {
    explicit ToolRig(bool paced = false) : port(d10, clock, paced), link(port, clock) {}
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port;
    Link link;
    // A progress callback that does nothing, for tests that only look at the outcome.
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
        // The count comes first because the loop below only checks entries that are present; a
        // missing entry would otherwise pass unnoticed.
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(area.entry_count)) << area.word;
        for (const auto& [k, block] : entries) {
            const auto mem = rig.d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(block.size()));
            ASSERT_TRUE(std::equal(block.begin(), block.end(), mem.begin())) << area.word << " " << k;
        }
    }
    // Into an instrument whose memory is cleared: it ends up as it was.
    ToolRig fresh;
    // Clearing the whole memory first means that a match further down can only come from the
    // restore, not from contents both simulators start with.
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
    // The callback gets done and total for the area in hand, so each area adds its name once, when
    // its last step is reported. The list then shows the order of the areas too.
    const Result r = backup_image(rig.link, image, [&](const MemoryArea& a, int done, int total, std::int64_t) {
        if (done == total) areas_done.emplace_back(a.word);
    });
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(areas_done, (std::vector<std::string>{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track", "system"}));
    // On the paced port the virtual clock moves with the wire, so this ratio shows idle time
    // between requests: 1.03 allows 3 percent on top of the bytes themselves.
    const double ratio = static_cast<double>(rig.clock.now_us()) / static_cast<double>(backup_wire_us());
    EXPECT_LT(ratio, 1.03) << "backup at " << ratio << " of the wire time";
}

TEST(Backup, AFailureNamesTheAreaAndTheEntry)
{
    ToolRig rig;
    rig.d10.faults.silent = true;
    // Requests count from 0: the 64 tones take 0 to 63, one each, the patches take 64 in a single
    // request, and the timbres follow at 65.
    rig.d10.faults.from_request = 64 + 1;  // the timbres' request
    MemoryImage image;
    const Result r = backup_image(rig.link, image, rig.quiet);
    // Entries are named as bank numbers, not plain indexes: 011 is index 0, so the very first
    // timbre is the one reported.
    EXPECT_EQ(r.reason, "timbres entry 011: Timeout waiting for header");

    ToolRig cut;
    // The first message carries 256 data bytes in 266, so 300 bytes end inside the second. 256 /
    // 38 gives six whole patches, 011 to 016, and the first one not complete is 017.
    cut.d10.faults.cut_after = 300;
    cut.d10.faults.from_request = 64;  // the patches' reply stops in its second part
    EXPECT_EQ(backup_image(cut.link, image, cut.quiet).reason, "patches entry 017: Timeout reading data!");
}

TEST(Restore, ReturnsOnlyWhenTheLastByteHasLeftTheWire)
{
    ToolRig rig(true);
    MemoryImage image;
    ASSERT_TRUE(backup_image(rig.link, image, rig.quiet).ok);
    const auto plan = restore_plan(image, "track");
    ASSERT_EQ(plan.size(), 2u);
    ASSERT_TRUE(restore_image(rig.link, plan, rig.quiet).ok);
    // Without this check an idle time of 0 would make the comparison below true whatever the
    // restore did.
    EXPECT_GT(rig.port.wire_idle_us(), 0);
    EXPECT_GE(rig.clock.now_us(), rig.port.wire_idle_us());
}

// Bytes that arrive at given times on a virtual clock; after them, as
// options, active sensing every 300 ms or a flood of other bytes without
// end, and a failure of the device.
class TimedPort final : public MidiPort {
public:
    explicit TimedPort(VirtualClock& clock) : MidiPort(clock), clock_(clock) {}
    // Spaces the bytes MIDI_BYTE_US apart from from_us on. next_us() only looks at the front of
    // the queue, so several calls must come in order of time.
    void add(std::int64_t from_us, std::span<const std::uint8_t> bytes)
    {
        for (std::size_t k = 0; k < bytes.size(); ++k)
            timed_.push_back({from_us + static_cast<std::int64_t>(k) * MIDI_BYTE_US, bytes[k]});
        // The time at which the last byte arrives, not the end of its transmission.
        end_us_ = timed_.empty() ? 0 : timed_.back().first;
    }
    std::int64_t end_us() const { return end_us_; }
    std::int64_t sensing_from_us = -1;  // FE every 300 ms from then
    std::int64_t flood_from_us = -1;    // a byte every MIDI_BYTE_US from then
    std::int64_t fail_at_us = -1;

    bool ready() override
    {
        // The failure takes effect when the clock reaches its time, and from then on bytes that
        // are already due are no longer handed out.
        if (fail_at_us >= 0 && clock_.now_us() >= fail_at_us) fail(PortError::Kind::gone, "the device went away");
        return !failed() && next_us() <= clock_.now_us();
    }
    int receive() override
    {
        if (!ready()) return -1;
        const std::int64_t t = next_us();
        // Sources due at the same moment are served in the order timed, sensing, flood. Only the
        // one served moves on; the others stay due and come out with the next calls.
        if (pos_ < timed_.size() && timed_[pos_].first == t) return timed_[pos_++].second;
        if (t == sensing_us_) {
            sensing_us_ += 300'000;
            return 0xFE;
        }
        flood_us_ += MIDI_BYTE_US;
        // The remainder keeps flood bytes below 0x70, so they are plain data bytes and can't start
        // or end a message.
        return static_cast<int>(flood_us_ / MIDI_BYTE_US % 0x70);
    }
    bool wait_until_us(std::int64_t deadline_us) override
    {
        // Jumps the virtual clock straight to whichever comes first, the next byte or the
        // deadline, so a test spends no real time waiting.
        std::int64_t until = std::min(next_us(), deadline_us);
        // The failure has to wake the wait as well, or the clock would run past it to the next
        // byte or to the deadline.
        if (fail_at_us >= 0) until = std::min(until, fail_at_us);
        clock_.sleep_until_us(until);
        return ready();
    }
    std::string name() const override { return "timed"; }

protected:
    bool write_bytes(std::span<const std::uint8_t>) override { return true; }

private:
    std::int64_t next_us()
    {
        // The start times are public fields set after construction, so they are picked up here on
        // first use. A negative value means the source has not begun, or is not wanted.
        if (sensing_us_ < 0 && sensing_from_us >= 0) sensing_us_ = sensing_from_us;
        if (flood_us_ < 0 && flood_from_us >= 0) flood_us_ = flood_from_us;
        // With the timed bytes used up and no other source, the result is the largest time, which
        // leaves the deadline to end a wait.
        std::int64_t t = pos_ < timed_.size() ? timed_[pos_].first : std::numeric_limits<std::int64_t>::max();
        if (sensing_us_ >= 0) t = std::min(t, sensing_us_);
        if (flood_us_ >= 0) t = std::min(t, flood_us_);
        return t;
    }
    VirtualClock& clock_;
    std::vector<std::pair<std::int64_t, std::uint8_t>> timed_;
    std::size_t pos_ = 0;
    std::int64_t end_us_ = 0, sensing_us_ = -1, flood_us_ = -1;
};

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes without_last(Bytes b, std::size_t n)
{
    // n must not exceed the size of b: the difference is unsigned and would wrap to a huge length.
    b.resize(b.size() - n);
    return b;
}

const MemoryArea& TONES = MEMORY_AREAS[0];
const MemoryArea& PATCHES = MEMORY_AREAS[1];

// The first n tones, a message each.
Bytes tones_dump(int n)
{
    Bytes out;
    for (int k = 0; k < n; ++k) {
        // Each tone is filled with its own number, so that two tones can't be mistaken for each
        // other.
        const auto m = entry_messages(TONES, k, Bytes(246, static_cast<std::uint8_t>(k)));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

// All 128 patches in messages of 256 data bytes; message bad (0 = first)
// with a wrong checksum, message cut cut off after 100 bytes.
Bytes patches_dump(int bad = -1, int cut = -1)
{
    // 128 * 38 = 4864 bytes, which is exactly 19 messages of 256. A patch of 38 bytes doesn't
    // divide 256, so most messages begin or end inside a patch.
    const Bytes data(128 * 38, 0x11);
    Bytes out;
    for (std::size_t off = 0, k = 0; off < data.size(); off += 256, ++k) {
        // Address bytes hold seven bits each, so the offset is added to the linear form and
        // converted back: 256 bytes further on is 00 02 00, not 00 01 00.
        auto m = sysex_data_message(sysex_address_of(sysex_linear(PATCHES.layout.base) + static_cast<std::uint32_t>(off)),
                                    std::span(data).subspan(off, std::min<std::size_t>(256, data.size() - off)));
        // The checksum is the byte before the closing F7. Flipping its lowest bit makes it wrong
        // but keeps it a data byte, so the message is still framed properly.
        if (static_cast<int>(k) == bad) m[m.size() - 2] ^= 1;
        // The cut takes the closing F7 away, so the decoder only learns of the end from the F0 of
        // the next message.
        if (static_cast<int>(k) == cut) m.resize(100);
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

struct DumpCase {
    const char* name;
    Bytes bytes;
    // The lines expected from missing(), in order; empty when no area that was begun has gaps and
    // no message was dropped.
    std::vector<std::string> missing;
};
// GoogleTest finds this by argument lookup and prints the name of a failing case instead of its
// thousands of bytes.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class Dump : public ::testing::TestWithParam<DumpCase> {};

// Fed whole, a byte at a time or in pieces of 7: the same messages and the
// same account of what is missing.
TEST_P(Dump, SaysWhatIsMissingHoweverTheBytesArrive)
{
    const auto& c = GetParam();
    // A piece one longer than the input makes the loop run once, which feeds everything in one
    // call.
    for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{7}}) {
        DumpDecoder d;
        for (std::size_t k = 0; k < c.bytes.size(); k += piece)
            d.feed(std::span(c.bytes).subspan(k, std::min(piece, c.bytes.size() - k)));
        // Only the end of the input shows that a message still open is cut short, as in
        // last_message_cut_at_the_end, so finish() comes before missing() is read.
        d.finish();
        EXPECT_EQ(d.missing(), c.missing) << piece;
        const auto whole = scan_sysex(c.bytes);
        EXPECT_EQ(d.scan().data_sets.size(), whole.data_sets.size()) << piece;
        EXPECT_EQ(d.scan().skipped, whole.skipped) << piece;
    }
}

// One lost message costs every patch it touches. Message 1 holds bytes 256 to 511, which reach
// into patches 6 to 13, so 8 are missing. Messages 0 and 2 touch patches 0 to 6 and 13 to 20, 7 +
// 8 = 15. A message that ends before its address is complete can't be charged to an area, so its
// line names none. Areas of which nothing arrived are not listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dump,
    ::testing::Values(
        DumpCase{"complete", join({tones_dump(64), patches_dump()}), {}},
        DumpCase{"area_not_finished", join({patches_dump(), tones_dump(18)}), {"tones: 18 of 64; 46 missing"}},
        DumpCase{"bad_checksum", patches_dump(1), {"patches: 120 of 128; 8 missing (1 message dropped: bad checksum)"}},
        DumpCase{"cut_short_and_bad", patches_dump(0, 2),
                 {"patches: 113 of 128; 15 missing (2 messages dropped: 1 cut short, 1 bad checksum)"}},
        DumpCase{"cut_before_the_address", join({tones_dump(64), {0xF0, 0x41, 0x10, 0x16, 0x12, 0x08, 0xF7}}),
                 {"1 message dropped: cut short"}},
        DumpCase{"last_message_cut_at_the_end", without_last(tones_dump(2), 3),
                 {"tones: 1 of 64; 63 missing (1 message dropped: cut short)"}},
        DumpCase{"other_instruments_are_no_loss", join({tones_dump(64), {0xF0, 0x43, 0x10, 0x01, 0xF7}}), {}}));

TEST(Dump, RealTimeBytesAreNoActivityAndBytesPastTheCapAreDropped)
{
    DumpDecoder d;
    EXPECT_FALSE(d.feed(Bytes{0xFE, 0xF8, 0xFE}));
    // One byte that is not real time is enough to count as activity, and the stray 00 is kept,
    // which is the 1 in the sums below.
    EXPECT_TRUE(d.feed(Bytes{0xFE, 0x00}));
    // Active sensing inside a message is skipped; the message is whole.
    Bytes tone = tones_dump(1);
    tone.insert(tone.begin() + 100, 0xFE);
    EXPECT_TRUE(d.feed(tone));
    EXPECT_EQ(d.scan().data_sets.size(), 1u);
    // The FE put into the tone is not counted: only the stray byte and the message itself are
    // kept.
    EXPECT_EQ(d.kept_bytes(), 1u + tones_dump(1).size());

    // As long as the whole cap, so together with what is already kept it overflows by just that
    // amount, which is the dropped count expected below.
    const Bytes junk(DUMP_MAX_BYTES, 0x22);
    EXPECT_TRUE(d.feed(junk));
    EXPECT_EQ(d.kept_bytes(), DUMP_MAX_BYTES);
    EXPECT_EQ(d.dropped_bytes(), 1u + tones_dump(1).size());
    // With the cap reached nothing more is kept, and feed() reports no activity even for a good
    // message. That is what lets a flood end in receive_dump.
    EXPECT_FALSE(d.feed(tones_dump(1)));
    EXPECT_EQ(d.scan().data_sets.size(), 1u);
    EXPECT_EQ(d.dropped_bytes(), 1u + 2 * tones_dump(1).size());
}

TEST(ReceiveDump, EndsTwoSecondsAfterTheDumpThoughActiveSensingGoesOn)
{
    VirtualClock clock;
    TimedPort port(clock);
    port.add(1'000'000, join({tones_dump(64), patches_dump()}));
    port.sensing_from_us = 0;
    DumpDecoder dump;
    int shown = 0;
    const DumpReceipt r = receive_dump(port, clock, 10'000'000, dump, [&](const DumpDecoder&) { ++shown; });
    EXPECT_TRUE(r.arrived);
    EXPECT_FALSE(r.device_failed);
    EXPECT_TRUE(dump.missing().empty());
    // The quiet time runs from the last byte of the dump; the sensing bytes that follow every 300
    // ms don't start it again.
    EXPECT_EQ(clock.now_us(), port.end_us() + DUMP_QUIET_US);
    EXPECT_GT(shown, 1);

    // Only active sensing: nothing arrived, at the first deadline.
    VirtualClock idle_clock;
    TimedPort idle(idle_clock);
    idle.sensing_from_us = 0;
    DumpDecoder none;
    EXPECT_FALSE(receive_dump(idle, idle_clock, 5'000'000, none, [](const DumpDecoder&) {}).arrived);
    EXPECT_EQ(idle_clock.now_us(), 5'000'000);
}

TEST(ReceiveDump, AFloodEndsOnceTheCapIsReached)
{
    VirtualClock clock;
    TimedPort port(clock);
    port.add(0, tones_dump(64));
    // The flood starts one byte after the dump, so there is no quiet gap in which the reception
    // could end early.
    port.flood_from_us = port.end_us() + MIDI_BYTE_US;
    DumpDecoder dump;
    const DumpReceipt r = receive_dump(port, clock, 10'000'000, dump, [](const DumpDecoder&) {});
    EXPECT_TRUE(r.arrived);
    EXPECT_EQ(dump.kept_bytes(), DUMP_MAX_BYTES);
    EXPECT_GT(dump.dropped_bytes(), 0u);
    // The tones came in before the flood, so filling up to the cap must not cost any of them.
    EXPECT_EQ(image_entries(dump.image(), TONES).size(), 64u);
    // The bound is the wire time of a full cap, the quiet time after it, and 10,000 bytes of
    // slack.
    EXPECT_LT(clock.now_us(), static_cast<std::int64_t>(DUMP_MAX_BYTES + 10'000) * MIDI_BYTE_US + DUMP_QUIET_US);
}

TEST(ReceiveDump, TheDeviceVanishingMidwaySaysWhatIsMissing)
{
    VirtualClock clock;
    TimedPort port(clock);
    const Bytes all = tones_dump(64);
    port.add(0, all);
    // Gone in the middle of tone 19's message.
    port.fail_at_us = static_cast<std::int64_t>(tones_dump(18).size() + 100) * MIDI_BYTE_US;
    DumpDecoder dump;
    const DumpReceipt r = receive_dump(port, clock, 10'000'000, dump, [](const DumpDecoder&) {});
    EXPECT_TRUE(r.arrived);
    EXPECT_TRUE(r.device_failed);
    // The test doesn't call finish() itself: receive_dump has to leave the decoder with the open
    // message already counted as cut short.
    EXPECT_EQ(dump.missing(), (std::vector<std::string>{"tones: 18 of 64; 46 missing (1 message dropped: cut short)"}));
}

}  // namespace


namespace {

// A holding of tones 1 to 4 (and an edit-area tone) and of patches.
Holding tones_file()
{
    // entries and edit are indexed like MEMORY_AREAS, 0 for tones and 1 for patches. An entry
    // pairs a slot counted from 0 with its block.
    Holding h;
    // The fill is the tone's number from 1, so the first data byte of a message tells which tone
    // it carries.
    for (int k = 0; k < 4; ++k) h.entries[0].push_back({k, std::vector<std::uint8_t>(246, static_cast<std::uint8_t>(k + 1))});
    h.edit[0] = std::vector<std::uint8_t>(246, 9);
    for (int k = 0; k < 128; ++k) h.entries[1].push_back({k, std::vector<std::uint8_t>(38, 5)});
    return h;
}

TEST(RestoreSelection, OnlyToAndTheEditAreaChooseTheMessagesOnTheWire)
{
    const MemoryArea& tones = MEMORY_AREAS[0];
    const MemoryArea& patches = MEMORY_AREAS[1];
    std::string error;
    // The user counts from 1 and the result from 0, sorted, with the repeated 2 merged into the
    // range.
    EXPECT_EQ(parse_entry_list(tones, "1-3,12,2", error), (std::vector<int>{0, 1, 2, 11}));
    // Patch numbers are three digits, the last two from 1 to 8: 011 is index 0, 018 is 7, and a
    // leading 1 adds 64, so 111 is 64.
    EXPECT_EQ(parse_entry_list(patches, "011-018,111", error), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 64}));
    for (const char* bad : {"0", "65", "3-1", "1-", "x", "1,,2", "019"}) {
        // Only 019 starts with 01 and is tried as a patch number, where the last digit 9 is out of
        // range; the others are tried as tones.
        EXPECT_FALSE(parse_entry_list(bad[0] == '0' && bad[1] == '1' ? patches : tones, bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }

    struct Case {
        const char* name;
        // The area's word, the entries wanted and the first slot to store at, both of the latter
        // counted from 0 and optional. That is why --only 3 --to 10 appears as 2 and 9.
        SelectOptions options;
        // Tone slots lie 256 bytes apart, 0x200 in seven-bit address bytes: slot 9 is 0x081200 and
        // slot 62 is 0x087C00.
        std::vector<std::pair<std::uint32_t, int>> wire;  // address and fill of each message
        bool edit_left;
    } cases[] = {
        {"all tones", {"tones", {}, {}}, {{0x080000, 1}, {0x080200, 2}, {0x080400, 3}, {0x080600, 4}}, true},
        {"--only 2,4", {"tones", std::vector<int>{1, 3}, {}}, {{0x080200, 2}, {0x080600, 4}}, true},
        {"--only 3 --to 10", {"tones", std::vector<int>{2}, 9}, {{0x081200, 3}}, true},
        {"--only 1-2 --to 63", {"tones", std::vector<int>{0, 1}, 62}, {{0x087C00, 1}, {0x087E00, 2}}, true},
    };
    for (const auto& c : cases) {
        const auto s = select_entries(tones_file(), c.options, error);
        ASSERT_TRUE(s) << c.name << ": " << error;
        const auto plan = s->plan();
        ASSERT_EQ(plan.size(), c.wire.size()) << c.name;
        for (std::size_t m = 0; m < plan.size(); ++m) {
            EXPECT_EQ(plan[m].address, c.wire[m].first) << c.name << " " << m;
            EXPECT_EQ(plan[m].data.size(), 246u) << c.name;
            EXPECT_EQ(plan[m].data[0], c.wire[m].second) << c.name << " " << m;
        }
        // The edit-area tone stays behind even in the cases with --to, because numbered tones are
        // being stored there.
        EXPECT_EQ(s->edit_left[0], c.edit_left) << c.name;
    }
    EXPECT_EQ(edit_left_lines(*select_entries(tones_file(), {"tones", {}, {}}, error)),
              std::vector<std::string>{"1 tone for the edit area is not sent (use --to N to store it)"});

    // The edit-area tone alone, with --to: stored at that slot.
    Holding edit_only;
    edit_only.edit[0] = std::vector<std::uint8_t>(246, 9);
    // With no numbered tones in the file, --to gives the edit-area tone its slot: index 4 is
    // 0x080800, and nothing is left over.
    const auto e = select_entries(edit_only, {"tones", {}, 4}, error);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->plan().size(), 1u);
    EXPECT_EQ(e->plan()[0].address, 0x080800u);
    EXPECT_FALSE(e->edit_left[0]);

    // Patches 017-022 go out in one message, packed as a restore packs them.
    const auto p = select_entries(tones_file(), {"patches", std::vector<int>{6, 7, 8, 9, 10, 11}, {}}, error);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->plan().size(), 1u);
    EXPECT_EQ(p->plan()[0].address, sysex_entry_address(PATCH_LAYOUT, 6));
    // Six neighbouring patches make 228 bytes, which fit into one message of 256.
    EXPECT_EQ(p->plan()[0].data.size(), 6u * 38);

    EXPECT_FALSE(select_entries(tones_file(), {"tones", std::vector<int>{5}, {}}, error));
    EXPECT_EQ(error, "holds no tone 06");
    // Four tones from index 61 would need slots 61 to 64, but the last is 63. The message gives
    // the same numbers counted from 1.
    EXPECT_FALSE(select_entries(tones_file(), {"tones", {}, 61}, error));
    EXPECT_EQ(error, "4 tones from 62 on go past the last, 64");
}

TEST(RestoreSelection, AStoppedRestoreSaysHowFarItGot)
{
    Holding h;
    for (int k = 0; k < 64; ++k) h.entries[0].push_back({k, std::vector<std::uint8_t>(246, 1)});
    // 588 bytes go out as 256 + 256 + 76, so this single pattern needs three messages.
    h.entries[4].push_back({0, std::vector<std::uint8_t>(588, 1)});
    std::string error;
    const auto s = select_entries(h, {}, error);
    ASSERT_TRUE(s);
    const auto plan = s->plan();
    TransferResult r;
    // done counts messages sent, by area. For tones that equals the number of tones; for patterns
    // it does not.
    r.done[0] = 50;
    EXPECT_EQ(stopped_lines(*s, plan, r),
              (std::vector<std::string>{"stopped after 50 of 64 tones: tones 01 to 50 were sent, 51 to 64 were not",
                                        "patterns were not sent"}));
    // A pattern goes out in three messages: two of them sent is not the pattern.
    r.done[0] = 64;
    r.done[4] = 2;
    // The tones are complete now and get no line; only the area in which the restore stopped is
    // described.
    EXPECT_EQ(stopped_lines(*s, plan, r), std::vector<std::string>{"stopped after 0 of 1 pattern: none was sent"});

    // On the wire: a signal while the restore runs stops it after the message in flight.
    ToolRig rig(true);
    int steps = 0;
    // The callback runs after a message has gone out, so an exception at step 50 leaves 50 sent.
    // restore_image catches it and returns the signal in its result instead of passing it on.
    const TransferResult stopped = restore_image(rig.link, plan, [&](const MemoryArea&, int, int, std::int64_t) {
        if (++steps == 50) throw Terminated(2);
    });
    EXPECT_EQ(stopped.signal, 2);
    EXPECT_EQ(stopped.done[0], 50);  // the 50th had gone out whole
    EXPECT_EQ(rig.d10.data_sets().size(), 50u);
}

// A signal that arrives while no wait is under way (a busy machine, a port
// that never needs one) stops the restore too.  In a child process: the
// signal stays pending for the rest of it.
TEST(Restore, ASignalBetweenWaitsStopsItAfterTheMessageInFlight)
{
    MemoryImage image;
    {
        ToolRig source;
        ASSERT_TRUE(backup_image(source.link, image, source.quiet).ok);
    }
    // Image and plan are made before the fork, so the child has its own copy and does nothing but
    // the restore.
    const auto plan = restore_plan(image, "tones");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it doesn't return into the test runner and report results
    // a second time. Its exit status is the only thing it passes back.
    if (child == 0) {
        // This must come before raise(): by default SIGINT would end the child, and the parent
        // would see a death by signal instead of an exit status.
        install_termination_handlers();
        ToolRig rig(true);  // its clock's waits never see a signal
        int steps = 0;
        const TransferResult stopped = restore_image(rig.link, plan, [&](const MemoryArea&, int, int, std::int64_t) {
            if (++steps == 50) ::raise(SIGINT);
        });
        ::_exit(stopped.signal == SIGINT && stopped.done[0] == 50 && rig.d10.data_sets().size() == 50u ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The instrument's tones after a restore of other tones, and its verification.
struct VerifyCase {
    const char* name;
    bool protect;
    // 0 leaves the link undisturbed. With 10, messages 10, 20 and so on to 60 of the 64 are
    // changed, which gives the 6 differing tones.
    int corrupt_every;
    int differing;
    bool kept_old;
};

TEST(Verify, ARestoreReadBackFindsProtectionAndABadCable)
{
    for (const VerifyCase c : {VerifyCase{"clean link", false, 0, 0, false}, VerifyCase{"memory protection", true, 0, 64, true},
                               VerifyCase{"every 10th message changed", false, 10, 6, false}}) {
        ToolRig rig(true);
        rig.d10.protect = c.protect;
        rig.d10.corrupt_every = c.corrupt_every;
        Holding h;
        for (int k = 0; k < 64; ++k) {
            std::vector<std::uint8_t> block(246, 3);
            // The first ten bytes of a tone are its name, padded with spaces; the padding is gone
            // when the name is quoted in a line.
            std::copy_n("New tone  ", 10, block.begin());
            h.entries[0].push_back({k, block});
        }
        std::string error;
        const auto s = select_entries(h, {"tones", {}, {}}, error);
        const auto slots = expected_entries(*s);
        MemoryImage before, after;
        // The old contents have to be read before the restore: comparing them with the read-back
        // is how verify_entries can tell that the instrument kept what it had.
        ASSERT_TRUE(read_entries(rig.link, slots, before, rig.quiet).ok);
        // Taken after the first read, so the time measured covers just the restore and the
        // read-back.
        const auto start = rig.clock.now_us();
        const auto plan = s->plan();
        ASSERT_TRUE(restore_image(rig.link, plan, rig.quiet).ok);
        ASSERT_TRUE(read_entries(rig.link, slots, after, rig.quiet).ok);
        const Verification v = verify_entries(slots, after, &before);
        EXPECT_EQ(v.differing, c.differing) << c.name;
        EXPECT_EQ(v.kept_old, c.kept_old) << c.name;
        // Differences come first in the lines and the total last, which is why front() and back()
        // are checked separately.
        EXPECT_EQ(v.lines.back(), std::to_string(64 - c.differing) + " of 64 tones match") << c.name;
        if (c.protect) {
            EXPECT_EQ(v.lines.front(), "tones 01 differs: instrument has 'SimTone 01', the file 'New tone'");
        }
        if (c.corrupt_every) {
            EXPECT_EQ(v.lines.front().substr(0, 15), "tones 10 differ") << c.name;
        }
        // The read-back of the tones costs its wire time and little more.
        const double ratio = static_cast<double>(rig.clock.now_us() - start) /
                             static_cast<double>(restore_wire_us(plan) + read_wire_us(slots));
        EXPECT_LT(ratio, 1.03) << c.name;
    }
}

TEST(Verify, EachAreaIsReadWithAsFewRequestsAsABackup)
{
    ToolRig rig;
    Holding h;
    // The gap between 4 and 40 is read along with the rest, since one request for a span of
    // patches costs less than several.
    for (int k : {3, 4, 40}) h.entries[1].push_back({k, std::vector<std::uint8_t>(38, 0)});
    for (int k : {0, 7}) h.entries[0].push_back({k, std::vector<std::uint8_t>(246, 0)});
    std::string error;
    const auto s = select_entries(h, {}, error);
    MemoryImage got;
    ASSERT_TRUE(read_entries(rig.link, expected_entries(*s), got, rig.quiet).ok);
    EXPECT_EQ(rig.d10.requests_seen(), 3);  // two tones, one span of patches
    const auto p = got.complete(sysex_entry_address(PATCH_LAYOUT, 40), 38);
    ASSERT_TRUE(p);
    const auto want = rig.d10.memory(sysex_entry_address(PATCH_LAYOUT, 40), 38);
    EXPECT_TRUE(std::equal(p->begin(), p->end(), want.begin()));
}

}  // namespace

namespace {

TEST(Detect, EveryPortIsAskedForEveryUnitAtOnce)
{
    VirtualClock clock;
    sim::D10 a, b, quiet;
    // The id is set one below the unit number that probe_units reports, so 17 here is found as
    // unit 18.
    a.set_device_id(18 - 1);
    b.set_device_id(20 - 1);
    quiet.faults.silent = true;
    sim::SimPort pa(a, clock, true), pb(b, clock, true), pq(quiet, clock, true);
    // A null port keeps its place and yields an empty list, so the results can be matched to the
    // ports by index.
    std::vector<MidiPort*> ports{&pa, nullptr, &pq, &pb};  // the second could not be opened
    const auto units = probe_units(ports, clock);
    EXPECT_EQ(units, (std::vector<std::vector<int>>{{18}, {}, {}, {20}}));
    // All ports share one clock, so staying within a single wait shows that they were asked
    // together and not one after another.
    EXPECT_LE(clock.now_us(), DETECT_WAIT_US);
    EXPECT_EQ(a.log().size(), 16u);  // one request for each unit number
    EXPECT_EQ(quiet.log().size(), 16u);

    std::vector<PortProbe> probes{{"jack:a", {18}, true, ""},
                                  {"hw:1,0", {}, false, "busy: MIDI device hw:1,0 is in use"},
                                  {"jack:q", {}, true, ""},
                                  {"jack:b", {20}, true, ""}};
    // A port that was opened but stayed silent gets no line, while one that could not be opened
    // shows its reason.
    EXPECT_EQ(probe_lines(probes), (std::vector<std::string>{"jack:a  unit 18", "hw:1,0  busy: MIDI device hw:1,0 is in use",
                                                             "jack:b  unit 20"}));
    // With two instruments the choice is refused rather than made by order, and both are named so
    // that the user can pick.
    EXPECT_EQ(choose_auto(probes).error,
              "--midi auto: 2 instruments answered (jack:a unit 18, jack:b unit 20): choose one with --midi and --device-id");
    probes[3].units.clear();
    const AutoChoice one = choose_auto(probes);
    EXPECT_EQ(one.port, 0);
    EXPECT_EQ(one.unit, 18);
    probes[0].units.clear();
    // Four ports were probed, but the busy one could not be asked and is not counted.
    EXPECT_EQ(none_answered_text(probes), "no instrument answered on 3 ports");
    EXPECT_EQ(choose_auto(probes).error,
              "--midi auto: no instrument answered on 3 ports; hw:1,0 busy: MIDI device hw:1,0 is in use");

    // Two units on one port, and answers from other models are not instruments.
    const std::vector<std::uint8_t> timbre(8, 0);
    std::vector<std::uint8_t> two;
    // The device byte is one below the unit: 16 is unit 17 and 21 is unit 22. Device 16 occurs
    // twice here, yet its unit must be listed once.
    for (const auto& [address, device] : {std::pair{0x050000u, 16}, {0x050000u, 21}, {0x080000u, 16}}) {
        const auto m = sysex_data_message(address, timbre, static_cast<std::uint8_t>(device));
        two.insert(two.end(), m.begin(), m.end());
    }
    EXPECT_EQ(answered_units(two), (std::vector<int>{17, 22}));
}

}  // namespace
