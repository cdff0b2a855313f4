// The device-file MIDI port over a pseudo-terminal: bytes both ways, and a
// device that vanishes mid-run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "port/raw_midi.h"
#include "tests/fixture.h"

namespace {

struct PtyPair {
    PtyPair()
    {
        char name[256];
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~PtyPair()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST(RawMidi, BytesPassUnchangedBothWays)
{
    PtyPair pty;
    SteadyClock clock;
    RawMidiPort port(pty.path, clock);
    // Raw mode: CR, NUL and bytes with bit 7 set are not translated.
    const auto out = bytes_of({0xF0, 0x0D, 0x00, 0x0A, 0xF7});
    ASSERT_TRUE(port.send(out));
    std::vector<std::uint8_t> got(out.size());
    ASSERT_EQ(::read(pty.master, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, out);
    ASSERT_EQ(::write(pty.master, "\xFE\x0D", 2), 2);
    EXPECT_TRUE(port.wait_until_us(clock.now_us() + 1'000'000));
    EXPECT_EQ(port.receive(), 0xFE);
    EXPECT_EQ(port.receive(), 0x0D);
    EXPECT_FALSE(port.ready());
}

TEST(RawMidi, VanishedDeviceFailsAtOnceWithItsReason)
{
    PtyPair pty;
    SteadyClock clock;
    RawMidiPort port(pty.path, clock);
    ::close(pty.master);
    pty.master = -1;
    const auto start = clock.now_us();
    EXPECT_FALSE(port.wait_until_us(start + 3'000'000));
    EXPECT_LT(clock.now_us() - start, 1'000'000);
    ASSERT_TRUE(port.failed());
    EXPECT_NE(port.error().find(pty.path), std::string::npos);
    EXPECT_NE(port.error().find("failed on input"), std::string::npos) << port.error();
}

TEST(RawMidi, OpenErrorsNameTheDeviceAndAHint)
{
    SteadyClock clock;
    try {
        RawMidiPort port("/dev/no-such-midi", clock);
        FAIL() << "opened a missing device";
    } catch (const RawMidiPort::OpenError& e) {
        EXPECT_NE(e.message.find("'/dev/no-such-midi'"), std::string::npos);
        EXPECT_NE(e.message.find("--list-midi"), std::string::npos);
    }
    EXPECT_EQ(resolve_midi_name("hw:1,0"), "/dev/snd/midiC1D0");
    EXPECT_EQ(resolve_midi_name("sim"), "sim");
}

TEST(PortFailure, ShownOnTheMessageAreaAndTheEditScreen)
{
    Rig rig;
    rig.loop(0, "dq");
    rig.port.unplug();
    rig.loop_then(0, "j", [&] {
        EXPECT_EQ(rig.text(1), "MIDI device sim: the simulated interface was unplugged");
    });
    rig.port.unplug(false);
    enter_type(rig.session, 0);
    rig.console.push_keys("e");
    rig.at([&] { rig.port.unplug(); });  // gone while the form is open
    rig.console.push_keys("K ");
    rig.at([&] { EXPECT_EQ(rig.text(22), "MIDI device sim: the simulated interface was unplugged"); });
    rig.console.push_keys("qq");
    command_loop(rig.session);
}

}  // namespace
