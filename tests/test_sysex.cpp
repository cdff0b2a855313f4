// Messages, checksums, 7-bit addresses and the receive with one deadline.
#include "d10/reply.h"
#include "d10/sysex.h"
#include "tests/fixture.h"

namespace {

// The exchange on its own: the simulated D-10 behind an unpaced (or paced)
// port, a virtual clock, and the link over them.
struct LinkRig {
    // The members build in the order they are declared, so clock and d10 must stay above port, and
    // port above link: port takes references to the first two here, and link takes port. An
    // unpaced port costs no virtual time per byte, which lets the tests expect exact clock
    // readings.
    explicit LinkRig(bool paced = false) : port(d10, clock, paced), link(port, clock) {}
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port;
    Link link;
};

TEST(Address, AdvanceCarriesSevenBitBytes)
{
    // Each byte of an address holds 0 to 127, so a carry happens at 0x80. In the second case 0x7C
    // + 0x26 is 0xA2, which leaves 0x22 and carries 1 into the middle byte: 0x070122. In the third
    // 0x7E + 0x04 is 0x82, which leaves 0x02 and turns 0x0A into 0x0B.
    struct Case {
        std::uint32_t address, stride, expected;
    } cases[] = {
        {0x080000, 0x0200, 0x080200},
        {0x07007C, 0x0026, 0x070122},  // low byte carries into the middle byte
        {0x0A7E00, 0x044C, 0x0B024C},  // middle byte carries into the high byte
        {0x090000 + 0x7C, 0x0004, 0x090100},
        {0x050078, 0x0008, 0x050100},
    };
    for (const auto& c : cases) EXPECT_EQ(sysex_address_advance(c.address, c.stride), c.expected) << std::hex << c.address;

    // Sixty-three steps of two in the middle byte make 126, or 0x7E, the last value reached before
    // a carry into the high byte.
    std::uint32_t a = 0x080000;
    for (int i = 0; i < 63; ++i) a = sysex_address_advance(a, 0x0200);
    EXPECT_EQ(a, 0x087E00u);
    // Pattern 27's third part and pattern 31, with both carries.
    const BankLayout patterns{0x0A0000, 0x044C, 588, false};
    // Entry 27 starts 27 * 588 = 15876 bytes in, which is 124 * 128 + 4, so 0x0A7C04. Two parts of
    // 0x200 later the middle byte passes 0x7F and the high byte becomes 0x0B.
    EXPECT_EQ(sysex_address_advance(sysex_address_advance(sysex_entry_address(patterns, 27), 0x200), 0x200), 0x0B0004u);
    // 31 * 588 = 18228 is 142 * 128 + 52; 142 is 128 + 14, which gives one carry, 0x0E and 0x34.
    EXPECT_EQ(sysex_entry_address(patterns, 31), 0x0B0E34u);
}

TEST(Messages, RequestsAndChecksums)
{
    // The checksum brings the sum of address, size and checksum to a multiple of 128. Here 0x08 +
    // 0x01 + 0x76 is 127, so it is 1.
    EXPECT_EQ(sysex_request_message(0x080000, 0x0176),
              (std::array<std::uint8_t, 13>{0xF0, 0x41, 0x10, 0x16, 0x11, 0x08, 0x00, 0x00, 0x00, 0x01, 0x76, 0x01, 0xF7}));
    // The sum is now 129, which is 1 past a multiple of 128, so the checksum wraps round to 127.
    // Index 11 is the checksum, just before the F7.
    EXPECT_EQ(sysex_request_message(0x080200, 0x0176)[11], 0x7F);
    EXPECT_EQ(sysex_request_message(0x087E00, 0x0176)[11], 0x03);
    EXPECT_EQ(sysex_request_message(0x090000, 0x0004)[11], 0x73);
    EXPECT_EQ(sysex_request_message(0x0A0000, 0x044C)[11], 0x26);
    EXPECT_EQ(sysex_request_message(0x0C0000, 0x0376)[11], 0x7B);
    EXPECT_EQ(sysex_request_message(0x070000, 0x0026)[11], 0x53);
    EXPECT_EQ(sysex_request_message(0x050000, 0x0008)[11], 0x73);
    // A size travels in 7-bit bytes like an address: 246 is 1 * 128 + 118, hence 0x01 and 0x76.
    EXPECT_EQ(sysex_size_code(246), 0x0176u);
    EXPECT_EQ(sysex_size_code(256), 0x0200u);

    // Data bytes go out masked to 7 bits, and the checksum is over the masked bytes.
    const auto m = sysex_data_message(0x030400, bytes_of({0x85, 0x01}));
    // 0x85 goes out as 0x05. The sum 0x03 + 0x04 + 0x05 + 0x01 is 13, and 128 - 13 is 0x73; the
    // unmasked byte must not reach the wire, where a set top bit marks a status byte.
    EXPECT_EQ(m, bytes_of({0xF0, 0x41, 0x10, 0x16, 0x12, 0x03, 0x04, 0x00, 0x05, 0x01, 0x73, 0xF7}));
}

// One receive of a 246-byte block against the simulated D-10's faults.
struct ReceiveCase {
    const char* name;
    sim::Faults faults;
    // 0 stands for a result that is ok and 1 for a failure.
    int status;
    const char* reason;
    std::int64_t ends_at_ms;  // virtual time when the receive returned
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ReceiveCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class Receive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(Receive, FailsWithItsReasonUnderOneDeadline)
{
    const auto& c = GetParam();
    LinkRig rig;
    // The faults must be in place before the fetch, since the request is answered during that
    // call.
    rig.d10.faults = c.faults;
    std::vector<std::uint8_t> dest(246, 0);
    const Result r = sysex_fetch_block(rig.link, 0x080000, dest);
    EXPECT_EQ(r.ok ? 0 : 1, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(rig.clock.clock_ms(), c.ends_at_ms);
    // dest is compared with the simulator's memory on success alone; what a failed receive leaves
    // in it is not tested.
    if (c.status == 0) {
        const auto tone = rig.d10.memory(0x080000, 246);
        EXPECT_TRUE(std::equal(tone.begin(), tone.end(), dest.begin()));
    }
}

// cut_after counts data bytes, so 100 stops inside the block and 246 stops just before the
// checksum. A reply 4999 ms late still counts, while silence ends at 5001, the first millisecond
// past the 5000 ms limit. Faults found in bytes that did arrive end at 0, with no wait. The names
// become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, Receive,
    ::testing::Values(
        ReceiveCase{"clean", {}, 0, "", 0},
        ReceiveCase{"noise", {.realtime_noise = true}, 0, "", 0},
        ReceiveCase{"silent", {.silent = true}, 1, "Timeout waiting for header", 5001},
        ReceiveCase{"cut_in_data", {.cut_after = 100}, 1, "Timeout reading data!", 5001},
        ReceiveCase{"cut_before_checksum", {.cut_after = 246}, 1, "Timeout reading checksum", 5001},
        ReceiveCase{"wrong_end", {.end_byte = 0xF0}, 1, "EOX not received (F0)\n", 0},
        ReceiveCase{"bad_checksum", {.bad_checksum = true}, 1, "Checksum error", 0},
        ReceiveCase{"late_but_in_time", {.late_ms = 4999}, 0, "", 4999},
        ReceiveCase{"too_late", {.late_ms = 5002}, 1, "Timeout waiting for header", 5001},
        ReceiveCase{"unasked_message_first", {.unasked = true}, 0, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A DT1 message at address with data and a correct checksum.
std::vector<std::uint8_t> dt1(std::uint32_t address, std::vector<std::uint8_t> data, std::uint8_t device = 0x10)
{
    auto m = sysex_data_message(address, data);
    // The checksum covers the address and the data but not the device byte, so changing it
    // afterwards leaves the message valid.
    m[2] = device;
    return m;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The reply reader on its own: bytes in, a result out.
TEST(ReplyReader, TakesOnlyTheMessageAskedFor)
{
    const auto good = dt1(0x040000, {1, 2});
    auto bad_sum = good;
    // With two data bytes the checksum sits at index 10: five header bytes, three of address, two
    // of data.
    bad_sum[10] ^= 1;
    auto noisy_end = good;
    // The FE replaces the F7 and nothing follows it, yet the case below expects the message to
    // count as complete.
    noisy_end.back() = 0xFE;
    auto wrong_end = good;
    wrong_end.back() = 0xF0;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        ReadStatus status;
        std::string reason;  // failure reason, or what a time-out now reports
    } cases[] = {
        {"plain", good, ReadStatus::done, ""},
        {"any device ID", dt1(0x040000, {1, 2}, 0x1F), ReadStatus::done, ""},
        {"stray bytes first", join({bytes_of({0x00, 0x12, 0xF7, 0x41}), good}), ReadStatus::done, ""},
        {"another address first", join({dt1(0x030110, {9, 9}), good}), ReadStatus::done, ""},
        {"another model first", join({bytes_of({0xF0, 0x41, 0x10, 0x17, 0x12, 0x04, 0x00, 0x00, 9, 9, 0x73, 0xF7}), good}),
         ReadStatus::done, ""},
        {"a request first", join({bytes_of({0xF0, 0x41, 0x10, 0x16, 0x11, 0x04, 0x00, 0x00, 0, 0, 2, 0x7A, 0xF7}), good}),
         ReadStatus::done, ""},
        {"a message cut by the reply's F0", join({bytes_of({0xF0, 0x41, 0x10}), good}), ReadStatus::done, ""},
        {"only other messages", dt1(0x030110, {9, 9}), ReadStatus::more, "Timeout waiting for header"},
        {"cut in the data", {good.begin(), good.begin() + 9}, ReadStatus::more, "Timeout reading data!"},
        {"cut before the checksum", {good.begin(), good.begin() + 10}, ReadStatus::more, "Timeout reading checksum"},
        {"no end byte", {good.begin(), good.end() - 1}, ReadStatus::more, "Timeout reading EOX"},
        {"active sensing for the end byte", noisy_end, ReadStatus::done, ""},
        {"wrong end byte", wrong_end, ReadStatus::failed, "EOX not received (F0)\n"},
        {"bad checksum", bad_sum, ReadStatus::failed, "Checksum error"},
    };
    // The cuts follow the same layout: 9 bytes end after the first data byte, 10 end before the
    // checksum, and all but the last end before the F7.
    for (const auto& c : cases) {
        std::vector<std::uint8_t> dest(2, 0);
        ReplyReader reader(0x040000, dest);
        ReadStatus status = ReadStatus::more;
        // Feeding stops at the first status other than more, so a case must end with the byte that
        // decides it.
        for (std::size_t i = 0; i < c.bytes.size() && status == ReadStatus::more; ++i) status = reader.feed(c.bytes[i]);
        EXPECT_EQ(status, c.status) << c.name;
        // A reader that still wants bytes is asked what a time-out would report; a finished one
        // gives its own reason, which is empty on success.
        EXPECT_EQ(status == ReadStatus::more ? std::string(reader.timeout_reason()) : reader.reason(), c.reason) << c.name;
        if (status == ReadStatus::done) {
            EXPECT_EQ(dest, bytes_of({1, 2})) << c.name;
        }
    }
}

// A port that never stops sending active sensing, one byte every 320 us.
struct FloodPort final : MidiPort {
    explicit FloodPort(VirtualClock& c) : MidiPort(c), vclock(c) {}
    // The limit lets a receive that ignores its deadline still end, so the test would fail instead
    // of hanging.
    bool ready() override { return vclock.now_us() < 60'000'000; }  // gives up after a minute
    int receive() override
    {
        // Receiving must move the clock, or the deadline would never come while bytes keep
        // arriving.
        vclock.advance_us(MIDI_BYTE_US);
        return 0xFE;
    }
    bool wait_until_us(std::int64_t t) override
    {
        // While the flood lasts this returns at once without sleeping, so the caller never sees an
        // idle moment in which to notice the deadline.
        if (!ready()) vclock.sleep_until_us(t);
        return ready();
    }
    std::string name() const override { return "flood"; }
    bool write_bytes(std::span<const std::uint8_t>) override { return true; }
    VirtualClock& vclock;
};

// The deadline has to be checked between bytes as well as while waiting. No FE starts a message,
// so the reader is still looking for a header at the end.
TEST(Receive, DeadlineHoldsUnderAFloodOfBytes)
{
    VirtualClock clock;
    FloodPort flood(clock);
    Link link(flood, clock);
    std::vector<std::uint8_t> dest(246, 0);
    EXPECT_EQ(sysex_fetch_block(link, 0x080000, dest).reason, "Timeout waiting for header");
    EXPECT_EQ(clock.clock_ms(), 5001);
}

TEST(Receive, ReplyCompleteExactlyAtTheDeadlineIsInTime)
{
    LinkRig rig;
    rig.d10.faults.late_ms = 5000;
    std::vector<std::uint8_t> dest(246, 0);
    const Result r = sysex_fetch_block(rig.link, 0x080000, dest);
    EXPECT_TRUE(r.ok) << r.reason;
}

TEST(Receive, MultiPartReplyWithActiveSensingBeforeEachEnd)
{
    // Without skipping the F7 that follows an FE, the second part would
    // shift by one byte.
    LinkRig rig;
    rig.d10.faults.realtime_noise = true;
    // 588 bytes come as parts of 256, 256 and 76, so a byte lost or added at one end would spoil
    // the parts after it.
    std::vector<std::uint8_t> dest(588, 0);
    const Result r = sysex_fetch_block(rig.link, 0x0A0000, dest);
    ASSERT_TRUE(r.ok) << r.reason;
    const auto pattern = rig.d10.memory(0x0A0000, 588);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), dest.begin()));
}

TEST(Receive, ThirdPartMissingTimesOutOnceTheOneDeadlinePasses)
{
    LinkRig rig;
    // Two whole parts arrive, so the reader is back at waiting for a header when time runs out.
    rig.d10.faults.max_parts = 2;
    std::vector<std::uint8_t> dest(588, 0);
    EXPECT_EQ(sysex_fetch_block(rig.link, 0x0A0000, dest).reason, "Timeout waiting for header");
    EXPECT_EQ(rig.clock.clock_ms(), 5001);
}

TEST(Send, DataSetsKeepTheGapAndAnOldOneDoesNotDelay)
{
    LinkRig rig;
    const std::vector<std::uint8_t> data(4, 1);
    ASSERT_TRUE(sysex_send_data(rig.link, 0x030110, data));
    ASSERT_TRUE(sysex_send_data(rig.link, 0x030110, data));
    auto sets = rig.d10.data_sets();
    ASSERT_EQ(sets.size(), 2u);
    // The gap runs from the end of the first message's 14 bytes on the wire.
    EXPECT_EQ(sets[1].time_us - sets[0].time_us, SYSEX_SEND_GAP_MS * 1000 + 14 * MIDI_BYTE_US);
    // A second is longer than the gap, so the third message must leave at once.
    rig.clock.advance_us(1'000'000);
    const auto before = rig.clock.now_us();
    ASSERT_TRUE(sysex_send_data(rig.link, 0x030110, data));
    EXPECT_EQ(rig.d10.data_sets().back().time_us, before);
}

TEST(Send, PacedGapCountsFromTheEndOfTheWire)
{
    // Here bytes take time on the wire, and time_us is when a message's last byte arrived.
    LinkRig rig(true);
    const std::vector<std::uint8_t> data(246, 1);
    ASSERT_TRUE(sysex_send_data(rig.link, 0x040000, data));
    ASSERT_TRUE(sysex_send_data(rig.link, 0x040000, data));
    auto sets = rig.d10.data_sets();
    ASSERT_EQ(sets.size(), 2u);
    // The second message's last byte arrives one gap plus its own 256 bytes later.
    EXPECT_EQ(sets[1].time_us - sets[0].time_us, SYSEX_SEND_GAP_MS * 1000 + 256 * MIDI_BYTE_US);
}

TEST(Simulator, AnswersOnlyItsOwnDeviceId)
{
    LinkRig rig;
    // The link still asks for its default device, so the simulator stays silent until link.device
    // is changed below. Unit 18 is ID 0x11, one less than the unit number; 16 and 33 lie just
    // outside the accepted units and give -1.
    rig.d10.set_device_id(0x11);  // unit 18
    std::vector<std::uint8_t> dest(246, 0);
    EXPECT_EQ(sysex_fetch_block(rig.link, 0x080000, dest).reason, "Timeout waiting for header");
    rig.link.device = static_cast<std::uint8_t>(device_id_of_unit(18));
    EXPECT_TRUE(sysex_fetch_block(rig.link, 0x080000, dest).ok);
    EXPECT_TRUE(sysex_send_data(rig.link, 0x030110, bytes_of({1, 2, 3, 4})).ok);
    EXPECT_EQ(rig.d10.data_sets().back().bytes[2], 0x11);
    EXPECT_EQ(device_id_of_unit(16), -1);
    EXPECT_EQ(device_id_of_unit(33), -1);
}

TEST(Simulator, AMessageWithoutAnEndIsCappedAndDropped)
{
    sim::D10 d10;
    d10.feed(0xF0, 0);
    for (int i = 0; i < 100'000; ++i) d10.feed(0x01, 0);
    d10.feed(0xF7, 0);
    EXPECT_EQ(d10.oversized_messages(), 1);
    // The F0 and the 100,000 bytes count against the cap and the excess is tallied; the closing F7
    // is not part of it.
    EXPECT_EQ(d10.oversized_bytes(), 100'000 + 1 - static_cast<std::int64_t>(sim::D10::MAX_MESSAGE_BYTES));
    EXPECT_TRUE(d10.log().empty());
    // The next message is heard as usual.
    for (auto b : sysex_request_message(0x080000, 0x0176)) d10.feed(b, 0);
    EXPECT_EQ(d10.requests_seen(), 1);
}

TEST(Port, UnpluggedDeviceFailsTheOperationWithItsReason)
{
    LinkRig rig;
    rig.port.unplug();
    std::vector<std::uint8_t> dest(246, 0);
    const Result r = sysex_fetch_block(rig.link, 0x080000, dest);
    // from_port tells a failure of the port itself from a fault in the reply.
    EXPECT_TRUE(r.from_port);
    EXPECT_NE(r.reason.find("unplugged"), std::string::npos);
    EXPECT_EQ(rig.clock.clock_ms(), 0) << "a vanished device must not cost the time-out";
}

}  // namespace
