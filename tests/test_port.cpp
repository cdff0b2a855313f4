// The device-file MIDI port over a pseudo-terminal: bytes both ways, and a
// device that vanishes mid-run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "port/port_names.h"
#include "port/raw_midi.h"
#include "port/signals.h"
#include "port/shown_name.h"
#include "tests/fixture.h"

namespace {

// Owns both ends of a pseudo-terminal. The port under test opens the slave by `path`, while the
// test reads and writes at the master as the device would. Each descriptor needs exactly one
// owner, since the destructor closes it.
struct PtyPair {
    PtyPair()
    {
        char name[256];
        // openpty writes the slave's path into `name`. The two null arguments leave the terminal's
        // settings and window size at the system's defaults, so it starts as an ordinary echoing
        // terminal and not a raw one.
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~PtyPair()
    {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // -1 means not open: the destructor skips it, and a test that closes an end itself must set it
    // back to -1.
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
    // The 0Ah is a probe as well: a terminal that still processed output would turn it into 0Dh
    // 0Ah, and the five bytes read at the master would no longer equal those sent.
    ASSERT_TRUE(port.send(out));
    std::vector<std::uint8_t> got(out.size());
    ASSERT_EQ(::read(pty.master, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, out);
    // The count of 2 leaves out the literal's closing NUL. With input translation on, the 0Dh
    // would arrive as 0Ah.
    ASSERT_EQ(::write(pty.master, "\xFE\x0D", 2), 2);
    // The argument is a point in time on the port's clock and not a duration, hence now plus 1 s
    // in microseconds. True means that input came before it.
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
    // Keeps the destructor from closing the same number twice; by then it could belong to another
    // open file.
    pty.master = -1;
    const auto start = clock.now_us();
    // False is also what a plain timeout gives. The 3 s deadline together with the bound of 1 s
    // below shows that the wait ended because of the failure.
    EXPECT_FALSE(port.wait_until_us(start + 3'000'000));
    EXPECT_LT(clock.now_us() - start, 1'000'000);
    ASSERT_TRUE(port.failed());
    EXPECT_NE(port.error().text.find(pty.path), std::string::npos);
    EXPECT_NE(port.error().text.find("failed on input"), std::string::npos) << port.error().text;
}

TEST(RawMidi, EndOfFileFailsTheOperationAndTheSameDeviceIsTakenAgain)
{
    // /dev/null reads as end of file at once.
    SteadyClock clock;
    RawMidiPort port("/dev/null", clock);
    const auto start = clock.now_us();
    EXPECT_FALSE(port.wait_until_us(start + 3'000'000));
    EXPECT_LT(clock.now_us() - start, 1'000'000);
    ASSERT_TRUE(port.failed());
    EXPECT_NE(port.error().text.find("end of file"), std::string::npos) << port.error().text;
    // The kind tells a device that went away from one replaced by another, which the reused
    // terminal test expects as `different_device`.
    EXPECT_EQ(port.error().kind, PortError::Kind::gone);
    // With the error cleared, the next operation may open the path again. The send below depends
    // on this.
    port.clear_error();
    EXPECT_TRUE(port.send(bytes_of({0xF8}))) << port.error().text;  // reopened: still the same device
}

// Frees a terminal's number, gets a new terminal under the same path, and checks that the port
// neither writes to it nor changes its settings.
TEST(RawMidi, AReusedPseudoTerminalIsNotTakenOver)
{
    SteadyClock clock;
    // On the heap, so that the pair can be closed in the middle of the test while the port lives
    // on.
    auto first = std::make_unique<PtyPair>();
    const std::string path = first->path;
    RawMidiPort port(path, clock);
    first.reset();  // the interface goes away
    EXPECT_FALSE(port.wait_until_us(clock.now_us() + 1'000'000));
    ASSERT_TRUE(port.failed());
    port.clear_error();
    ::usleep(50'000);  // a later terminal, as a new shell's would be
    // Other tests make terminals too.  New ones get the lowest free number:
    // hold those below ours (so that ours is next once it is free), let the
    // others go, for at most 5 s.
    auto number = [](const std::string& p) { return std::stoi(p.substr(p.rfind('/') + 1)); };
    // Keeps the terminals with lower numbers open, and the one with our path as its last element
    // once it is found.
    std::vector<std::unique_ptr<PtyPair>> others;
    const auto give_up = clock.now_us() + 5'000'000;
    while (clock.now_us() < give_up) {
        auto next = std::make_unique<PtyPair>();
        const bool found = next->path == path;
        // If ours was 5, new terminals 3 and 4 are kept, so the next free number can be 5. A
        // terminal 7 is not kept and closes at the end of the pass. `found` is worked out before
        // the move, because `next` is empty after it.
        if (found || number(next->path) < number(path)) others.push_back(std::move(next));
        if (found) break;
        ::usleep(10'000);
    }
    // The empty check must come first, as back() needs an element. Not getting the number says
    // nothing about the port, so the test is skipped and not failed.
    if (others.empty() || others.back()->path != path) GTEST_SKIP() << "the terminal number was not reused";
    const PtyPair& stranger = *others.back();
    EXPECT_FALSE(port.send(bytes_of({0xF0, 0x41})));
    EXPECT_NE(port.error().text.find("different device"), std::string::npos) << port.error().text;
    EXPECT_EQ(port.error().kind, PortError::Kind::different_device);
    // Switching a terminal to raw mode clears ECHO, so a set flag shows that the port did not
    // apply its settings to this one.
    termios t{};
    ASSERT_EQ(::tcgetattr(stranger.slave, &t), 0);
    EXPECT_TRUE(t.c_lflag & ECHO) << "the stranger's terminal keeps its echo";
    // Bytes written to the slave become readable at the master. poll returns 0 when 50 ms pass
    // without any.
    pollfd p{stranger.master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "no byte reached the stranger";
}

// A terminal's settings as a comparable value.
std::vector<std::uint8_t> settings_of(int fd)
{
    // Starts zeroed, so a member that tcgetattr leaves alone cannot differ between two snapshots.
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    // Viewing the structure as bytes lets one == compare the flags, control characters and speeds
    // together.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&t);
    return std::vector<std::uint8_t>(p, p + sizeof t);
}

TEST(RawMidi, ATerminalGetsEverySettingBackWhenThePortLetsItGo)
{
    PtyPair pty;
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    // Switches on what raw mode switches off, so that giving the settings back is a visible
    // change.
    t.c_lflag |= ECHO | ICANON;
    t.c_iflag |= IXON | ICRNL;
    // Not the usual 1: a port that restored common defaults instead of the saved values would fail
    // the comparison.
    t.c_cc[VMIN] = 3;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &t), 0);
    const auto before = settings_of(pty.slave);
    SteadyClock clock;
    {
        RawMidiPort port(pty.path, clock);
        EXPECT_NE(settings_of(pty.slave), before) << "raw while the port holds it";
    }
    EXPECT_EQ(settings_of(pty.slave), before) << "closed";

    // A termination signal during a wait: the way out restores it too.
    const pid_t child = ::fork();
    // The handlers are installed in the child only, so the test process keeps its own. Terminated
    // must unwind out of the try block, which destroys the port and so restores the terminal,
    // before _exit(0) ends the child without running the test program's own cleanup.
    if (child == 0) {
        install_termination_handlers();
        try {
            RawMidiPort port(pty.path, clock);
            port.wait_until_us(clock.now_us() + 10'000'000);
        } catch (const Terminated&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    // Waits until the child's port has changed the settings, at most 500 times 2 ms, about 1 s. A
    // signal sent earlier could arrive before there is anything to restore.
    for (int i = 0; i < 500 && settings_of(pty.slave) == before; ++i) ::usleep(2'000);
    EXPECT_NE(settings_of(pty.slave), before) << "the child's port holds it";
    ::usleep(50'000);  // into its wait
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 0 is reached only through the catch block. A wait that simply ran out gives 1, and a
    // child killed by the signal has not exited at all.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(settings_of(pty.slave), before) << "after the signal";
}

TEST(RawMidi, AControllingTerminalIsRefused)
{
    PtyPair pty;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // A process that has it as its controlling terminal, as a shell has.
    const pid_t child = ::fork();
    // setsid comes first because only a session leader can take a controlling terminal. The byte
    // goes into the pipe after the claim, and the child then stays alive so that the terminal
    // remains in use.
    if (child == 0) {
        ::setsid();
        const int fd = ::open(pty.path.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    // Blocks until the child has made its claim; opening the port sooner could find a terminal
    // that nobody uses yet.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto before = settings_of(pty.slave);
    SteadyClock clock;
    try {
        RawMidiPort port(pty.path, clock);
        ADD_FAILURE() << "took a terminal in use";
    } catch (const RawMidiPort::OpenError& e) {
        EXPECT_EQ(e.message, "'" + pty.path + "' is a terminal in use, not a MIDI device");
    }
    // Equal settings show that the refusal comes without leaving the terminal in raw mode.
    EXPECT_EQ(settings_of(pty.slave), before);
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "no byte reached it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(RawMidi, ControllingTerminalFieldOfProcStat)
{
    // The terminal is the fifth value after the name's closing parenthesis: in "S 1000 1234 1234
    // 34816" it is 34816. The name may hold blanks and parentheses itself, so the last ')' ends
    // it. A 0 is a valid answer, no terminal, while a short or malformed line gives no value.
    const struct {
        std::string stat;
        std::optional<std::uint32_t> tty;
    } cases[] = {
        {"1234 (bash) S 1000 1234 1234 34816 1234 4194560 100", 34816},
        {"77 (a (b) c) R 1 77 77 0 -1 4194560", 0},  // a name with blanks and parentheses
        {"5 (kworker/0:1) I 2 0 0 0 -1", 0},
        {"1234 (bash) S 1000 1234", std::nullopt},
        {"1234 bash S 1 2 3 4", std::nullopt},
        {"1234 (bash) S 1 2 3 x4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stat_tty_nr(c.stat), c.tty) << c.stat;
    EXPECT_EQ(tty_nr_of(makedev(136, 0)), 34816u);
    // Minor 300 is 12Ch: its low byte 2Ch stays at the bottom, major 136 is shifted up by 8 bits
    // and the remaining 100h by 12, giving 44 + 34816 + 1048576 = 1083436.
    EXPECT_EQ(tty_nr_of(makedev(136, 300)), (300u & 0xFF) | (136u << 8) | ((300u & ~0xFFu) << 12));
    EXPECT_EQ(tty_nr_of(makedev(4, 1)), 1025u);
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
    // Card 1, device 0 becomes the device file's path; a name of another form comes back
    // unchanged.
    EXPECT_EQ(resolve_midi_name("hw:1,0"), "/dev/snd/midiC1D0");
    EXPECT_EQ(resolve_midi_name("sim"), "sim");
}

TEST(PortNames, ExactNameUniquePartNumbersAndTheErrors)
{
    const std::vector<std::string> alsa{"Midi Through:Midi Through Port-0 14:0", "UM-ONE:UM-ONE MIDI 1 24:0",
                                        "UM-ONE:UM-ONE MIDI 2 24:1"};
    const std::vector<std::string> jack{"d10sim-out:out", "d10sim:in", "d10sim"};
    const std::vector<std::string> forged{"a\x1b[2Jb:in", "a\nb:out"};
    // An index of -1 goes with an error text, and a match with an empty one. A part must fit
    // exactly one name, however often it occurs inside it: "Through" stands twice in the first
    // name and still matches.
    struct Case {
        const std::vector<std::string>& names;
        std::string wanted;
        int index;
        std::string error;
    } cases[] = {
        {alsa, "UM-ONE MIDI 1", 1, ""},
        {alsa, "24:1", 2, ""},  // by client and port number
        {alsa, "Through", 0, ""},
        {jack, "d10sim", 2, ""},  // the exact name wins over the parts
        {jack, "out", 0, ""},
        {alsa, "UM-ONE", -1, "'UM-ONE' matches 'UM-ONE:UM-ONE MIDI 1 24:0' and 'UM-ONE:UM-ONE MIDI 2 24:1'; give more of the name"},
        {alsa, "FastLane", -1, "no port matches 'FastLane' (there are 'Midi Through:Midi Through Port-0 14:0', "
                               "'UM-ONE:UM-ONE MIDI 1 24:0', 'UM-ONE:UM-ONE MIDI 2 24:1')"},
        {{}, "x", -1, "no port matches 'x' (there is none)"},
        {alsa, "", -1, "no port name given"},
        {forged, "a", -1, "'a' matches 'a?[2Jb:in' and 'a?b:out'; give more of the name"},
        {forged, "\x07", -1, "no port matches '?' (there are 'a?[2Jb:in', 'a?b:out')"},
    };
    for (const auto& c : cases) {
        const PortMatch m = match_port_name(c.names, c.wanted);
        EXPECT_EQ(m.index, c.index) << c.wanted;
        EXPECT_EQ(m.error, c.error) << c.wanted;
    }
}

TEST(ShownName, ControlBytesAndDeleteShowAsQuestionMarks)
{
    // "\x1b[2J" loses only its escape byte, so the rest shows as plain text. The NUL case passes
    // its length, because a bare literal would end at the NUL. Some literals are split since a hex
    // escape would otherwise take the following '2' as one more digit.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"SimTone 01", "SimTone 01"},
        {"", ""},
        {"\x1b[2J\x07\n\r\b", "?[2J????"},
        {std::string("a\0b", 3), "a?b"},
        {"\x1f \x7f~", "? ?~"},
        {"caf\xc3\xa9 \xa0\xff", "caf\xc3\xa9 \xa0\xff"},  // UTF-8, and A0h to FFh outside it, stay
        // C1 controls: single bytes outside UTF-8, and encoded (one '?' each).
        {"a\x9b" "2Jb\x80\x9f", "a?2Jb??"},
        {"\xc2\x9b" "2J\xc2\x85!", "?2J?!"},
        {"\xe6\x97\xa5\xc3", "\xe6\x97\xa5\xc3"},  // a sequence cut short: its lead byte as it is
        {"\xe6\x97", "\xe6?"},  // cut short: the 97h alone is a C1 control
    };
    for (const auto& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.shown;
}

TEST(ShownName, Utf8DecodedOrRefused)
{
    // Length 0 means no multi-byte character starts here, so plain "A" gives it too. E2 A0 80
    // decodes as 2000h + 800h + 0 = 2800h.
    const struct {
        std::string text;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", 0, 0},
        {"\xc3\xa9", 0xE9, 2},
        {"\xc2\x80", 0x80, 2},
        {"\xe2\xa0\x80", 0x2800, 3},
        {"\xf0\x9f\x8e\xb9", 0x1F3B9, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\xc0\xaf", 0, 0},          // overlong
        {"\xe0\x80\xaf", 0, 0},      // overlong
        {"\xed\xa0\x80", 0, 0},      // a surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\x80", 0, 0},              // a continuation byte alone
        {"\xe2\xa0", 0, 0},          // cut short
        {"\xe2\x41\x80", 0, 0},      // not a continuation
    };
    for (const auto& c : cases) {
        const Utf8Char u = utf8_at(c.text, 0);
        EXPECT_EQ(u.length, c.length) << c.text;
        EXPECT_EQ(u.code, c.code) << c.text;
    }
    EXPECT_TRUE(wide_character(0x65E5));
    EXPECT_TRUE(wide_character(0x1F3B9));
    EXPECT_FALSE(wide_character(0xE9));
    EXPECT_FALSE(wide_character(0x2800));
}

TEST(PortFailure, UploadFailureShownOnceAndKeptInTheMessageArea)
{
    Rig rig;
    rig.loop(0, "dq");
    rig.port.unplug();
    for (const char* keys : {"uc5\r", "ua"}) {
        rig.console.push_keys(keys);
        // `keys` is captured by value because the loop's variable ends with each pass, while the
        // check may run later, in the loop started below.
        rig.at([&rig, keys] {
            const int first = std::string(keys) == "ua" ? 2 : 1;  // after "Uploading to synth using bulk routine."
            EXPECT_EQ(rig.text(first), "Upload failure!") << keys;
            EXPECT_EQ(rig.text(first + 1), "Reason: MIDI device sim: the simulated interface was unplugged") << keys;
            EXPECT_EQ(rig.text(first + 2), "") << keys << ": the failure is shown once";
        });
    }
    rig.loop(0, "q");

    // A failure after a full message area goes on its last row, not on the
    // bank title under it.
    enter_type(rig.session, 0);
    // Puts the next message past the area's end, so that the report has to fall back to row 8.
    rig.session.message_row = 8;
    rig.session.midi.send_byte(0xF8);
    report_port_failure(rig.session);
    EXPECT_EQ(rig.text(8), "MIDI device sim: the simulated interface was unplugged");
    EXPECT_EQ(rig.text(9, 0, 25), "        Tone WFG's");
}

TEST(PortFailure, ShownOnTheMessageAreaAndTheEditScreen)
{
    Rig rig;
    rig.loop(0, "dq");
    rig.port.unplug();
    rig.loop_then(0, "j", [&] {
        EXPECT_EQ(rig.text(1), "MIDI device sim: the simulated interface was unplugged");
    });
    // Plugs the interface in again, so the edit screen opens on a working port and meets the
    // failure only afterwards.
    rig.port.unplug(false);
    enter_type(rig.session, 0);
    rig.console.push_keys("e");
    rig.at([&] { rig.port.unplug(); });  // gone while the form is open
    rig.console.push_keys("K ");
    rig.at([&] { EXPECT_EQ(rig.text(22), "MIDI device sim: the simulated interface was unplugged"); });
    rig.console.push_keys("qq");
    // Works through what was queued above in order: open the form, unplug, press keys that use the
    // port, check row 22, then leave.
    command_loop(rig.session);
}

}  // namespace
