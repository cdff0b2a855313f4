// The real programs in a pseudo-terminal, with the simulated D-10 served by
// d10sim on a second pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>

#include <sqlite3.h>

#include "d10/holding.h"
#include "d10/message.h"
#include "port/seq_midi.h"
#include "d10/syx.h"
#include "sim/sim.h"
#include "tests/pty_screen.h"

namespace {

const std::string BIN = BIN_DIR;

// d10sim in the background; its first line of output is the device path.
class SimServer {
public:
    explicit SimServer(std::vector<std::string> options = {})
    {
        int out[2], err[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            std::vector<std::string> argv{BIN + "/d10sim", "--verbose"};
            argv.insert(argv.end(), options.begin(), options.end());
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        err_ = err[0];
        std::FILE* f = ::fdopen(out[0], "r");
        char line[256] = {};
        if (std::fgets(line, sizeof line, f)) path_ = line;
        std::fclose(f);
        while (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
    ~SimServer()
    {
        if (pid_ <= 0) {
            ::close(err_);
            return;
        }
        ::kill(pid_, SIGTERM);
        // One whose JACK server has gone may hang on its way out.
        for (int i = 0; i < 40 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50'000);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(err_);
    }
    const std::string& path() const { return path_; }
    // Sends SIGTERM; true when d10sim then ends with status 0 within wait_ms.
    bool ends_on_sigterm(int wait_ms)
    {
        ::kill(pid_, SIGTERM);
        int status = -1;
        for (int i = 0; i < wait_ms / 10 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
        if (status == -1) return false;  // the destructor ends it
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // What d10sim has logged so far (one line per message received).
    std::string log(int wait_ms = 200)
    {
        pollfd p{err_, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) > 0) {
            char buf[4096];
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0) break;
            log_.append(buf, static_cast<std::size_t>(n));
            wait_ms = 50;
        }
        return log_;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string path_;
    std::string log_;
};

struct WorkDir {
    WorkDir()
    {
        char tmpl[] = "/tmp/d10e2e.XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~WorkDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::vector<std::string> in_dir(const std::string& dir, const std::vector<std::string>& argv)
{
    // Runs the program from dir, so that its library files land there.
    std::string cmd = "cd '" + dir + "' && exec";
    for (const auto& a : argv) cmd += " '" + a + "'";
    return {"/bin/sh", "-c", cmd};
}

TEST(EndToEnd, MenuQuitRestoresTheTerminal)
{
    for (const auto& [program, item] : {std::pair{"d10orev", "3  -  Tone TVA's"},
                                        std::pair{"d10rhythm", "3  -  Rhythm Track"},
                                        std::pair{"v10azavo", "2  -  Timbres"}}) {
        PtyScreen pty({BIN + "/" + program, "--midi", "sim"});
        ASSERT_TRUE(pty.wait_for("Make selection -->")) << pty.screen();
        EXPECT_EQ(pty.row(2), std::string(23, ' ') + "Roland D-10 Librarian/Editor");
        EXPECT_NE(pty.screen().find(item), std::string::npos) << pty.screen();
        EXPECT_TRUE(pty.wait_for_row(22, "MIDI port: sim (simulated D-10, 31250 baud)")) << pty.screen();
        pty.send("1");
        ASSERT_TRUE(pty.wait_for("Command -->")) << pty.screen();
        pty.send("q");
        ASSERT_TRUE(pty.wait_for("Make selection -->"));
        pty.send("q");
        EXPECT_EQ(pty.wait_exit(), 0);
        EXPECT_TRUE(pty.canonical_and_echo()) << program;
        EXPECT_TRUE(pty.signal_keys_restored()) << program;
        EXPECT_FALSE(pty.alternate_screen()) << program;
        EXPECT_TRUE(pty.cursor_visible()) << program;
    }
}

TEST(EndToEnd, TerminationSignalRestoresTheTerminal)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        PtyScreen pty({BIN + "/d10orev"});
        ASSERT_TRUE(pty.wait_for("Make selection -->"));
        pty.send("1");
        ASSERT_TRUE(pty.wait_for("Command -->"));
        pty.signal(sig);
        EXPECT_EQ(pty.wait_exit(), 128 + sig);
        EXPECT_TRUE(pty.canonical_and_echo()) << sig;
        EXPECT_FALSE(pty.alternate_screen()) << sig;
    }
}

TEST(EndToEnd, CtrlCAndCtrlBackslashAreKeysThatStopOnlyATransfer)
{
    SimServer sim;  // paced: the download takes seconds
    PtyScreen pty({BIN + "/d10orev", "--midi", sim.path()});
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    pty.send("\x03\x1c" "1");
    ASSERT_TRUE(pty.wait_for("Command -->")) << pty.screen();
    for (const char* k : {"\x03", "\x1c"}) {
        pty.send(k);
        ASSERT_TRUE(pty.wait_for_row(1, "Unrecognized command!  Press '?' for help.")) << pty.screen();
        pty.send("\r");
        ASSERT_TRUE(pty.wait_for_row(1, "")) << pty.screen();
    }
    pty.send("d");
    ASSERT_TRUE(pty.wait_for_row(2, "0..")) << pty.screen();
    pty.send("\x03");
    ASSERT_TRUE(pty.wait_for_row(4, "Reason: Cancelled")) << pty.screen();
    EXPECT_EQ(pty.row(3), "Download failure!");  // under the marks
    EXPECT_EQ(pty.row(2).substr(0, 3), "0..");
    pty.send("qq");
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(pty.signal_keys_restored());
}

TEST(EndToEnd, InputThatEndsOrABadTerminalTypeEndsWithAMessage)
{
    // Standard input at its end: no spinning, one line, status 1.
    {
        PtyScreen pty({"/bin/sh", "-c", "exec '" + BIN + "/d10orev' </dev/null"});
        EXPECT_EQ(pty.wait_exit(std::chrono::seconds(10)), 1);
        EXPECT_NE(pty.raw_output().find("d10orev: terminal input ended"), std::string::npos) << pty.raw_output();
    }
    {
        PtyScreen pty({BIN + "/d10orev"}, {"TERM=no-such-terminal"});
        EXPECT_EQ(pty.wait_exit(), 1);
        EXPECT_NE(pty.raw_output().find("'no-such-terminal'"), std::string::npos) << pty.raw_output();
        EXPECT_TRUE(pty.canonical_and_echo());
    }
}

TEST(EndToEnd, SmallTerminalGetsAMessageUntilLargeEnough)
{
    {
        PtyScreen narrow({BIN + "/d10orev"}, {}, 20, 40);
        ASSERT_TRUE(narrow.wait_for("larger.")) << narrow.screen();
        EXPECT_NE(narrow.screen().find("Keys are ignored"), std::string::npos) << narrow.screen();
        for (int r = 0; r < 20; ++r) EXPECT_LE(narrow.row(r).size(), 40u);
        narrow.send("q");  // ignored while too small
        narrow.resize(25, 80);
        ASSERT_TRUE(narrow.wait_for("Make selection -->")) << narrow.screen();
        narrow.send("q");
        EXPECT_EQ(narrow.wait_exit(), 0);
    }
    PtyScreen pty({BIN + "/d10orev"}, {}, 20, 60);
    ASSERT_TRUE(pty.wait_for("Please make it larger")) << pty.screen();
    pty.resize(25, 80);
    ASSERT_TRUE(pty.wait_for("Make selection -->")) << pty.screen();
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(EndToEnd, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"--bogus"}, 2, "unknown argument '--bogus'"},
        {{"--\x1b[2J"}, 2, "unknown argument '--?[2J'"},
        {{"--midi", "/nonexistent/midi9"}, 1, "cannot open MIDI device '/nonexistent/midi9'"},
        {{"--midi", "hw:9,9"}, 1, "/dev/snd/midiC9D9"},
        {{"--midi", "/dev/\x1b[2Jx"}, 1, "cannot open MIDI device '/dev/?[2Jx'"},
        {{"--midi", "/etc/hostname"}, 1, "not a character device"},
        {{"--list-midi"}, 0, "sim"},
        {{"--version"}, 0, "d10orev 1.0.0"},
        {{"--help"}, 0, "--midi DEVICE"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{BIN + "/d10orev"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PtyScreen pty(argv);
        EXPECT_EQ(pty.wait_exit(), c.status) << c.args[0];
        EXPECT_NE(pty.raw_output().find(c.output), std::string::npos) << pty.raw_output();
    }
}

TEST(EndToEnd, SimulatorAnswersARequestOverItsPseudoTerminal)
{
    SimServer sim;
    ASSERT_FALSE(sim.path().empty());
    const int fd = ::open(sim.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const unsigned char request[] = {0xF0, 0x41, 0x10, 0x16, 0x11, 0x08, 0x00, 0x00, 0x00, 0x01, 0x76, 0x01, 0xF7};
    ASSERT_EQ(::write(fd, request, sizeof request), static_cast<ssize_t>(sizeof request));
    std::string reply;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reply.size() < 256 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    ASSERT_EQ(reply.size(), 256u);
    EXPECT_EQ(reply.substr(0, 8), std::string("\xF0\x41\x10\x16\x12\x08\x00\x00", 8));
    EXPECT_EQ(reply.substr(8, 10), "SimTone 01");
    EXPECT_EQ(static_cast<unsigned char>(reply.back()), 0xF7);
    unsigned sum = 0;
    for (std::size_t i = 5; i < 255; ++i) sum += static_cast<unsigned char>(reply[i]);
    EXPECT_EQ(sum % 128, 0u);
    EXPECT_NE(sim.log().find("F0 41 10 16 11 08 00 00 00 01 76 01 F7"), std::string::npos);
}

TEST(EndToEnd, SimulatorEndsOnASignalWhileItsDumpWaitsForAReader)
{
    SimServer sim({"--unpaced", "--dump-after", "0"});
    ASSERT_FALSE(sim.path().empty());
    ::usleep(300'000);  // the dump fills the terminal that no one reads
    EXPECT_TRUE(sim.ends_on_sigterm(1000)) << "d10sim did not end within 1 s of SIGTERM";
}

TEST(EndToEnd, DownloadWriteAndReadBackOverTheWire)
{
    SimServer sim({"--unpaced"});
    WorkDir dir;
    PtyScreen pty(in_dir(dir.path, {BIN + "/d10orev", "--midi", sim.path()}));
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    EXPECT_TRUE(pty.wait_for("MIDI port: " + sim.path()));
    pty.send("2d");
    ASSERT_TRUE(pty.wait_for_row(11, "|*01 | SimTone 01")) << pty.screen();
    EXPECT_EQ(pty.row(2), "0.........1.........2.........3.........4.........5.........6...");
    pty.send("t2wtones.lib\r");
    ASSERT_TRUE(pty.wait_for_row(0, "Command -->"));
    pty.send("b");
    ASSERT_TRUE(pty.wait_for("Library (Bank 2)"));
    pty.send("rtones.lib\r");
    ASSERT_TRUE(pty.wait_for_row(11, "| 01 | SimTone 01       |")) << pty.screen();  // the library side
    EXPECT_TRUE(pty.wait_for_row(22, "|" + std::string(28, ' ') + "| 12 | SimTone 12       |")) << pty.screen();
    pty.send("gl64\r");
    ASSERT_TRUE(pty.wait_for_row(22, "|*64 | SimTone 64")) << pty.screen();
    pty.send("qq");
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.path + "/tones.lib"), 1u + 64 * 266);
}

TEST(EndToEnd, UndoKeysTabAndEscReachTheProgramThroughTheTerminal)
{
    SimServer sim({"--unpaced"});
    WorkDir dir;
    std::ofstream(dir.path + "/tones one.lib") << "x";
    PtyScreen pty(in_dir(dir.path, {BIN + "/d10orev", "--midi", sim.path()}));
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    pty.send("1dylp");
    ASSERT_TRUE(pty.wait_for_row(11, "| 01 | SimTone 01       |       -------------        |*01 | SimTone 01"))
        << pty.screen();
    pty.send("U");
    ASSERT_TRUE(pty.wait_for_row(1, "Undone: put into library entry 01")) << pty.screen();
    pty.send("\x12");  // Ctrl+R
    ASSERT_TRUE(pty.wait_for_row(1, "Redone: put into library entry 01")) << pty.screen();
    // A lone Esc leaves the prompt at once; Tab completes the name.
    pty.send("rto\t");
    ASSERT_TRUE(pty.wait_for_row(1, "File name --> tones one.lib")) << pty.screen();
    pty.send("\x1b");
    pty.send("?");  // a command again, not a letter of the name
    ASSERT_TRUE(pty.wait_for_row(1, "h,j,k,l - move around")) << pty.screen();
    pty.send("qqy");
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(EndToEnd, EditAToneAndHearIt)
{
    SimServer sim({"--unpaced"});
    PtyScreen pty({BIN + "/d10orev", "--midi", sim.path()});
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    pty.send("1de");
    ASSERT_TRUE(pty.wait_for("PITCH ENV         1    2    3    4")) << pty.screen();
    EXPECT_EQ(pty.row(0), "Name: SimTone 01");
    EXPECT_EQ(pty.row(1), "================");
    pty.send(">");  // penv_depth1 to its maximum
    ASSERT_TRUE(pty.wait_for_row(5, "Depth         10   ")) << pty.screen();
    pty.send(" ");
    pty.send("q");
    ASSERT_TRUE(pty.wait_for_row(0, "Command -->"));
    const std::string log = sim.log();
    EXPECT_NE(log.find("90 3C 3F"), std::string::npos) << log;
    EXPECT_NE(log.find("80 3C 3F"), std::string::npos) << log;
    EXPECT_NE(log.find("F0 41 10 16 12 04 00 00 53 69 6D 54"), std::string::npos) << log;  // "SimT..."
    pty.send("q");
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), 0);
}

TEST(EndToEnd, SimulatorFaultShowsTheFailureRows)
{
    SimServer sim({"--unpaced", "--bad-checksum"});
    PtyScreen pty({BIN + "/v10azavo", "--midi", sim.path()});
    ASSERT_TRUE(pty.wait_for("Make selection -->"));
    pty.send("1d");
    ASSERT_TRUE(pty.wait_for_row(4, "Reason: Checksum error")) << pty.screen();
    EXPECT_EQ(pty.row(1), "Downloading from synth");
    EXPECT_EQ(pty.row(3), "Download failure!");
    pty.send("qq");
    EXPECT_EQ(pty.wait_exit(), 0);
}

// d10tool in a pseudo-terminal: its output (standard output and error)
// and its exit status.
std::pair<int, std::string> tool(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{BIN + "/d10tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    PtyScreen pty(in_dir(dir, argv), {}, 25, 200);
    const int status = pty.wait_exit(std::chrono::seconds(60));
    return {status, pty.raw_output()};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Tool, BackupListConvertAndRestoreThroughTheSimulator)
{
    SimServer sim({"--unpaced"});
    WorkDir dir;
    auto [status, out] = tool(dir.path, {"backup", "all.syx", "--midi", sim.path()});
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "track")) << out;  // the progress reached the last area

    std::tie(status, out) = tool(dir.path, {"list", "all.syx"});
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"all.syx: SysEx file", "tones 01 SimTone 01", "patches 188 Sim Patch B88",
                             "timbres 011 ", "rhythm-setup 85 ", "patterns 88 ", "track 01 "})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;

    // A library file holds one type: --type chooses.
    std::tie(status, out) = tool(dir.path, {"convert", "all.syx", "tones.lib"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "holds tones, patches, timbres, rhythm-setup, patterns, track")) << out;
    std::tie(status, out) = tool(dir.path, {"convert", "all.syx", "tones.lib", "--type", "tones"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(std::filesystem::file_size(dir.path + "/tones.lib"), 1u + 64 * 266);
    std::tie(status, out) = tool(dir.path, {"convert", "tones.lib", "tones.syx"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(std::filesystem::file_size(dir.path + "/tones.syx"), 64u * 256);

    const std::string before = sim.log();
    std::tie(status, out) = tool(dir.path, {"restore", "tones.syx", "--midi", sim.path()});
    EXPECT_EQ(status, 0) << out;
    const std::string log = sim.log().substr(before.size());
    // One data set a tone, and the last tone's request before and after.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 64 + 2) << log;
}

TEST(Tool, FailuresSayWhatAndWhere)
{
    WorkDir dir;
    {
        std::ofstream(dir.path + "/notes.mid", std::ios::binary)
            << std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0", 26);
        std::ofstream(dir.path + "/keep.syx") << "old";
    }
    auto [status, out] = tool(dir.path, {"list", "notes.mid", "missing.syx"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "notes.mid: no D-10 data")) << out;
    EXPECT_TRUE(has(out, "d10tool: missing.syx: No such file or directory")) << out;

    SimServer silent({"--unpaced", "--silent"});
    std::tie(status, out) = tool(dir.path, {"backup", "keep.syx", "--midi", silent.path()});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "backup failed at tones entry 01: Timeout waiting for header")) << out;
    EXPECT_TRUE(has(out, "d10tool: no answer from the instrument on " + silent.path() +
                         ": check both MIDI cables, that it is on, and its unit number (--device-id, 17 unless changed)"))
        << out;
    std::ifstream kept(dir.path + "/keep.syx");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");

    // The program's own terminal under its other name is in use as well.
    std::tie(status, out) = tool(dir.path, {"backup", "tty.syx", "--midi", "/dev/tty"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "d10tool: '/dev/tty' is a terminal in use, not a MIDI device")) << out;

    std::tie(status, out) = tool(dir.path, {"convert", "keep.syx"});
    EXPECT_EQ(status, 2) << out;
    std::tie(status, out) = tool(dir.path, {"--version"});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(has(out, "d10tool 1.0.0")) << out;
}

// The exit status of a shell command line.
int shell(const std::string& line)
{
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Tool, UsageErrorsHelpAndAFullStandardOutput)
{
    WorkDir dir;
    const std::string err = dir.path + "/err";
    const std::string try_help = "Try 'd10tool --help' for more information.\n";
    // Usage errors: the program's name first, how to get help last, exit 2.
    for (const auto& [args, says] : std::vector<std::pair<std::string, std::string>>{
             {"list", "d10tool: FILE is required\n"},
             {"list --bogus x", "d10tool: The following argument was not expected: --bogus\n"},
             {"restore x.syx --type drums", "d10tool: --type: drums not in {tones,patches,timbres,rhythm-setup,patterns,track,system}\n"},
             {"", "d10tool: a command is required\n"},
             {"help nosuch", "d10tool: no command 'nosuch'\n"},
             {"list x.syx \"$(printf -- '--\\033[2J')\"", "d10tool: The following argument was not expected: --?[2J\n"}}) {
        EXPECT_EQ(shell(BIN + "/d10tool " + args + " >/dev/null 2>" + err), 2) << args;
        EXPECT_EQ(file_text(err), says + try_help) << args;
    }
    // help [COMMAND] is --help.
    for (const auto& [args, same_as] : std::vector<std::pair<std::string, std::string>>{{"help", "--help"},
                                                                                         {"help receive", "receive --help"}}) {
        EXPECT_EQ(shell(BIN + "/d10tool " + args + " >" + dir.path + "/a 2>" + err), 0) << args;
        EXPECT_EQ(shell(BIN + "/d10tool " + same_as + " >" + dir.path + "/b"), 0) << same_as;
        EXPECT_EQ(file_text(dir.path + "/a"), file_text(dir.path + "/b")) << args;
        EXPECT_TRUE(has(file_text(dir.path + "/a"), "--keep-partial") || args == "help") << args;
        EXPECT_EQ(file_text(err), "") << args;
    }
    // Standard output that cannot be written fails, for every command that
    // writes to it.
    {
        const auto tone = entry_messages(MEMORY_AREAS[0], 0, std::vector<std::uint8_t>(246, 0x41));
        std::ofstream(dir.path + "/t.syx", std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                                                   static_cast<std::streamsize>(tone.size()));
    }
    for (const std::string& args : {"list " + dir.path + "/t.syx", "show " + dir.path + "/t.syx", std::string("--list-midi"),
                                   std::string("help"), std::string("--help"), std::string("--version")}) {
        EXPECT_EQ(shell(BIN + "/d10tool " + args + " >/dev/full 2>" + err), 1) << args;
        EXPECT_EQ(file_text(err), "d10tool: write error: No space left on device\n") << args;
    }
}

// The programs' options that print fail as d10tool does when standard
// output cannot take it.
TEST(EndToEnd, AFullStandardOutputFailsTheOptionsThatPrint)
{
    WorkDir dir;
    const std::string err = dir.path + "/err";
    for (const std::string args : {"--list-midi", "--list-midi --names", "--help", "--version"}) {
        EXPECT_EQ(shell(BIN + "/d10orev " + args + " >/dev/full 2>" + err), 1) << args;
        EXPECT_EQ(file_text(err), "d10orev: write error: No space left on device\n") << args;
    }
    for (const std::string args : {"--help", "--version"}) {
        EXPECT_EQ(shell(BIN + "/d10sim " + args + " >/dev/full 2>" + err), 1) << args;
        EXPECT_EQ(file_text(err), "d10sim: write error: No space left on device\n") << args;
    }
    // Its bad argument, shown as every name from outside is.
    EXPECT_EQ(shell(BIN + "/d10sim \"$(printf -- '--\\033[2J')\" 2>" + err), 2);
    EXPECT_EQ(file_text(err), "d10sim: bad argument '--?[2J' (try 'd10sim --help')\n");
}

TEST(Tool, ShowPrintsThePlotsOnATerminalOrWhenAsked)
{
    WorkDir dir;
    Holding h;
    std::vector<std::uint8_t> tone(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0);
    const std::string name = "Brass 1   ";
    std::copy(name.begin(), name.end(), tone.begin());
    tone[14 + 23] = 64;   // partial 1's cutoff
    tone[14 + 54] = 100;  // and its amplifier's attack level, reached at once
    h.entries[0].push_back({0, tone});
    {
        const auto bytes = holding_sysex(h);
        std::ofstream(dir.path + "/tone.syx", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto [status, out] = tool(dir.path, {"show", "tone.syx"});
    EXPECT_EQ(status, 0) << out;
    for (const char* part : {"tones 01 Brass 1", "TVF cutoff freq 1: 64", "TVA attack 2: 0", "TVA envelope", "Partial 2 mute"})
        EXPECT_TRUE(has(out, part)) << part << "\n" << out;

    // Into a file: no plots unless --plot; their glyphs follow the locale.
    auto to_file = [&](const std::string& args, const std::string& locale) {
        PtyScreen pty({"/bin/sh", "-c", "cd '" + dir.path + "' && '" + BIN + "/d10tool' show tone.syx " + args + " > out.txt"},
                      {"LC_ALL=" + locale});
        EXPECT_EQ(pty.wait_exit(std::chrono::seconds(60)), 0) << pty.raw_output();
        std::ifstream in(dir.path + "/out.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string text = to_file("", "C.UTF-8");
    EXPECT_TRUE(has(text, "TVF cutoff freq 1: 64")) << text;
    EXPECT_FALSE(has(text, "envelope")) << text;
    text = to_file("--plot", "C");
    EXPECT_TRUE(has(text, "TVA envelope")) << text;
    EXPECT_TRUE(has(text, "*-")) << text;
    text = to_file("--plot", "C.UTF-8");
    EXPECT_TRUE(has(text, "\u2847")) << text;  // braille: the attack rising at the start
    std::tie(status, out) = tool(dir.path, {"show", "tone.syx", "--no-plot"});
    EXPECT_FALSE(has(out, "envelope")) << out;
    std::tie(status, out) = tool(dir.path, {"show", "tone.syx", "12"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "tone.syx: holds no entry 12")) << out;
    // The file's name in a failure cannot steer the terminal either.
    std::tie(status, out) = tool(dir.path, {"show", "a\x1b[2Jb.syx"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "d10tool: a?[2Jb.syx: No such file or directory")) << out;
    EXPECT_FALSE(has(out, "\x1b")) << out;

    // The system's reason for a file it cannot read, and names from outside
    // (the file's, an entry's) with their control bytes shown as '?'.
    std::filesystem::create_directory(dir.path + "/sub.syx");
    std::tie(status, out) = tool(dir.path, {"show", "missing.syx"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "d10tool: missing.syx: No such file or directory")) << out;
    std::tie(status, out) = tool(dir.path, {"show", "sub.syx"});
    EXPECT_TRUE(has(out, "d10tool: sub.syx: Is a directory")) << out;
    const std::string steering = "\x1b[2J\a\n\r\b";
    std::copy(steering.begin(), steering.end(), h.entries[0][0].block.begin());
    {
        const auto bytes = holding_sysex(h);
        std::ofstream(dir.path + "/a\x1b]0;x\nb.syx", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    for (const std::string number : {"01", "02"}) {
        std::tie(status, out) = tool(dir.path, {"show", "a\x1b]0;x\nb.syx", number});
        EXPECT_FALSE(has(out, "\x1b")) << out;
        EXPECT_TRUE(has(out, number == "01" ? "tones 01 ?[2J????" : "d10tool: a?]0;x?b.syx: holds no entry 02")) << out;
    }
}

// A file size limit (ulimit -f) fails a write as a full disk does: the tool
// is not killed by SIGXFSZ, leaves no temporary file and says what is true of
// the previous file.
TEST(Tool, AFileSizeLimitFailsTheWriteCleanly)
{
    WorkDir dir;
    {
        sim::D10 d10;
        const auto dump = d10.bulk_dump();
        std::ofstream(dir.path + "/all.syx", std::ios::binary).write(reinterpret_cast<const char*>(dump.data()),
                                                                     static_cast<std::streamsize>(dump.size()));
        std::ofstream(dir.path + "/prev.syx") << "old";
    }
    std::filesystem::create_hard_link(dir.path + "/prev.syx", dir.path + "/p2.syx");
    for (const char* target : {"new.syx", "prev.syx"}) {
        PtyScreen pty({"/bin/sh", "-c", "cd '" + dir.path + "' && ulimit -f 16 && exec '" + BIN + "/d10tool' convert all.syx " + target},
                      {}, 25, 200);
        EXPECT_EQ(pty.wait_exit(), 1) << target << "\n" << pty.raw_output();
        EXPECT_TRUE(has(pty.raw_output(), std::string("d10tool: ") + target + ": cannot be written")) << pty.raw_output();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/new.syx"));
    std::ifstream kept(dir.path + "/p2.syx");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old") << "the in-place write changed nothing";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 3u) << "no temporary file is left";
}

// A JACK server of its own (dummy backend, no sound card), for the clients
// started while it lives: JACK_DEFAULT_SERVER names it.  JACK keeps a few
// servers in a shared registry and reclaims a dead server's entry only when a
// server of the same name starts, so the names come from a small fixed set
// per test (d10test-<test>-<slot>): a server left by a killed run is replaced
// by the next run, and a slot another live run uses is passed over.
class JackServer {
public:
    JackServer()
    {
        if (::access("/usr/bin/jackd", X_OK) != 0) return;
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (int slot = 0; slot < 3 && !running_; ++slot) {
            name_ = "d10test-" + test + "-" + std::to_string(slot);
            const std::string check = "jack_wait -s " + name_ + " -c 2>/dev/null | grep -qx running";
            if (std::system(check.c_str()) == 0) continue;  // a live server of another run
            start();
        }
    }
    ~JackServer()
    {
        stop();
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    void stop()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return running_; }

private:
    void start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl("/usr/bin/jackd", "jackd", "-n", name_.c_str(), "-r", "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "64",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const std::string wait = "jack_wait -s " + name_ + " -w -t 10 >/dev/null 2>&1";
        running_ = std::system(wait.c_str()) == 0;
        if (!running_) stop();
    }

    std::string name_;
    pid_t pid_ = -1;
    bool running_ = false;
};

TEST(Jack, ListMidiSaysWhichBackendsAreThere)
{
    {
        PtyScreen pty({BIN + "/d10orev", "--list-midi"}, {"JACK_DEFAULT_SERVER=no-such-server"});
        EXPECT_EQ(pty.wait_exit(), 0);
        EXPECT_TRUE(has(pty.raw_output(), "JACK MIDI ports:\r\n  not available: no JACK server is running")) << pty.raw_output();
        if (::access("/dev/snd/seq", F_OK) != 0) {
            EXPECT_TRUE(has(pty.raw_output(), "ALSA sequencer ports:\r\n  not available: no ALSA sequencer")) << pty.raw_output();
        }
    }
    JackServer jack;
    if (!jack.running()) {
        if (std::getenv("CI")) FAIL() << "no JACK server could be started";
        GTEST_SKIP() << "no JACK server could be started";
    }
    SimServer sim({"--jack", "d10list"});
    PtyScreen pty({BIN + "/d10tool", "--list-midi"});
    EXPECT_EQ(pty.wait_exit(), 0);
    EXPECT_TRUE(has(pty.raw_output(), "jack:d10list-out:out")) << pty.raw_output();
    EXPECT_TRUE(has(pty.raw_output(), "jack:d10list:in")) << pty.raw_output();

    // A port's name from the server, with its control bytes shown as '?',
    // in the --midi values too.
    SimServer odd({"--jack", "d10\x1b[2Jodd"});
    EXPECT_EQ(odd.path(), "JACK ports d10?[2Jodd:in and d10?[2Jodd-out:out (--midi jack:d10?[2Jodd)");
    PtyScreen names({BIN + "/d10tool", "--list-midi", "--names"});
    EXPECT_EQ(names.wait_exit(), 0);
    EXPECT_TRUE(has(names.raw_output(), "jack:d10?[2Jodd:in\r\n")) << names.raw_output();
    EXPECT_FALSE(has(names.raw_output(), "\x1b")) << names.raw_output();
    // And as detect finds it.
    PtyScreen detect({BIN + "/d10tool", "detect"});
    EXPECT_EQ(detect.wait_exit(), 0);
    EXPECT_TRUE(has(detect.raw_output(), "jack:d10?[2Jodd  unit 17\r\n")) << detect.raw_output();
    EXPECT_FALSE(has(detect.raw_output(), "\x1b")) << detect.raw_output();
}

TEST(Tool, VerifyFindsMemoryProtectionAndABadCable)
{
    WorkDir dir;
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < 4; ++k) {
        const auto m = entry_messages(MEMORY_AREAS[0], k, std::vector<std::uint8_t>(246, 0x20));
        bytes.insert(bytes.end(), m.begin(), m.end());
    }
    std::FILE* f = std::fopen((dir.path + "/four.syx").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto data_sets = [](const std::string& log) {
        std::size_t n = 0;
        for (auto at = log.find("F0 41 10 16 12"); at != std::string::npos; at = log.find("F0 41 10 16 12", at + 1)) ++n;
        return n;
    };
    {
        SimServer sim({"--unpaced", "--protect"});
        auto [status, out] = tool(dir.path, {"restore", "four.syx", "--dry-run", "--midi", sim.path()});
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(has(out, "tones 04 'SimTone 04' <- '")) << out;
        EXPECT_EQ(data_sets(sim.log()), 0u);  // a dry run sends no data set
        std::tie(status, out) = tool(dir.path, {"restore", "four.syx", "--verify", "--midi", sim.path()});
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "the instrument kept its old data: is memory protection on? (switch it off on the instrument)"))
            << out;
        EXPECT_EQ(data_sets(sim.log()), 4u);
    }
    SimServer sim({"--unpaced", "--corrupt-every", "3"});
    auto [status, out] = tool(dir.path, {"restore", "four.syx", "--verify", "--midi", sim.path()});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "tones 03 differs: instrument has '")) << out;
    EXPECT_TRUE(has(out, "3 of 4 tones match")) << out;
    std::tie(status, out) = tool(dir.path, {"verify", "four.syx", "--midi", sim.path()});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "3 of 4 tones match")) << out;
}

TEST(Tool, ARestoreStoppedByCtrlCSaysHowFarItGot)
{
    WorkDir dir;
    std::vector<std::uint8_t> tones;
    for (int k = 0; k < 64; ++k) {
        const auto m = entry_messages(MEMORY_AREAS[0], k, std::vector<std::uint8_t>(246, 0x20));
        tones.insert(tones.end(), m.begin(), m.end());
    }
    std::FILE* f = std::fopen((dir.path + "/tones.syx").c_str(), "wb");
    std::fwrite(tones.data(), 1, tones.size(), f);
    std::fclose(f);
    PtyScreen pty(in_dir(dir.path, {BIN + "/d10tool", "restore", "tones.syx", "--midi", "sim"}), {}, 25, 200);
    ASSERT_TRUE(pty.wait_for("10/64")) << pty.raw_output();  // under way
    pty.send("\x03");
    EXPECT_EQ(pty.wait_exit(), 128 + SIGINT);
    const std::string out = pty.raw_output();
    EXPECT_TRUE(has(out, "d10tool: stopped after ")) << out;
    EXPECT_TRUE(has(out, " of 64 tones: tones 01 to ")) << out;
    EXPECT_TRUE(has(out, " were not")) << out;
    EXPECT_FALSE(has(out, "nothing was written")) << out;

    // So does a send.
    PtyScreen send(in_dir(dir.path, {BIN + "/d10tool", "send", "tones.syx", "--midi", "sim", "--gap", "50"}), {}, 25, 200);
    ASSERT_TRUE(send.wait_for("10/64")) << send.raw_output();
    send.send("\x03");
    EXPECT_EQ(send.wait_exit(), 128 + SIGINT);
    const std::string sent = send.raw_output();
    EXPECT_TRUE(has(sent, "d10tool: send stopped by signal 2")) << sent;
    EXPECT_TRUE(has(sent, " of 64 messages sent")) << sent;
    EXPECT_FALSE(has(sent, "nothing was written")) << sent;

    // A read-back stopped after the restore: the restore is whole.
    PtyScreen verified(in_dir(dir.path, {BIN + "/d10tool", "restore", "tones.syx", "--midi", "sim", "--verify"}), {}, 25, 200);
    ASSERT_TRUE(verified.wait_for_row(2, "10/64")) << verified.raw_output();  // the third bar: the read-back
    verified.send("\x03");
    EXPECT_EQ(verified.wait_exit(), 128 + SIGINT);
    const std::string read = verified.raw_output();
    EXPECT_TRUE(has(read, "d10tool: the restore is complete; reading it back stopped by signal 2")) << read;
    EXPECT_FALSE(has(read, "nothing was written")) << read;
}

TEST(Jack, DownloadEditUploadAndAServerThatStops)
{
    JackServer jack;
    if (!jack.running()) {
        if (std::getenv("CI")) FAIL() << "no JACK server could be started";
        GTEST_SKIP() << "no JACK server could be started";
    }
    SimServer sim({"--jack", "d10e2e"});
    ASSERT_TRUE(has(sim.path(), "d10e2e:in")) << sim.path();
    PtyScreen pty({BIN + "/d10orev", "--midi", "jack:d10e2e"});
    ASSERT_TRUE(pty.wait_for("Make selection -->")) << pty.screen();
    EXPECT_TRUE(pty.wait_for_row(22, "MIDI port: jack:d10e2e (d10e2e-out:out / d10e2e:in)")) << pty.screen();
    pty.send("1d");
    ASSERT_TRUE(pty.wait_for_row(11, "|*01 | SimTone 01")) << pty.screen();
    // A new name for tone 01, stored into slot 01 and read back from the instrument.
    pty.send("eN");
    ASSERT_TRUE(pty.wait_for("PITCH ENV")) << pty.screen();
    pty.send("Over JACK\rq");
    ASSERT_TRUE(pty.wait_for_row(0, "Command -->")) << pty.screen();
    pty.send("uc01\r");
    ASSERT_TRUE(pty.wait_for_row(0, "Command -->")) << pty.screen();
    pty.send("d");
    ASSERT_TRUE(pty.wait_for_row(11, "|*01 | Over JACK")) << pty.screen();

    // The server stops while a download is under way (the help lines first,
    // so that the progress row cannot be the last download's).
    pty.send("?");
    ASSERT_TRUE(pty.wait_for_row(8, "q - quit")) << pty.screen();
    pty.send("d");
    ASSERT_TRUE(pty.wait_for_row(2, "0.")) << pty.screen();
    jack.stop();
    ASSERT_TRUE(pty.wait_for_row(4, "Reason: MIDI port jack:d10e2e went away: the JACK server stopped")) << pty.screen();
    EXPECT_EQ(pty.row(3), "Download failure!");  // under the marks
    pty.send(" ");  // still answers keys; the next note tries the port again
    ASSERT_TRUE(pty.wait_for_row(1, "cannot open MIDI port 'jack:d10e2e': no JACK server is running")) << pty.screen();
    pty.send("qq");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
}

TEST(Jack, DetectFindsEveryInstrumentAndAutoTakesTheOnlyOne)
{
    JackServer jack;
    if (!jack.running()) {
        if (std::getenv("CI")) FAIL() << "no JACK server could be started";
        GTEST_SKIP() << "no JACK server could be started";
    }
    SimServer quiet({"--jack", "d10quiet", "--silent"});
    {
        PtyScreen none({BIN + "/d10tool", "detect"});
        EXPECT_EQ(none.wait_exit(), 1);
        EXPECT_TRUE(has(none.raw_output(), "no instrument answered on 1 port")) << none.raw_output();
    }
    SimServer a({"--jack", "d10alpha", "--device-id", "18"});
    {
        // The one instrument: d10tool says which it took, the programs show it.
        const std::string file = "/tmp/d10e2e-auto-" + std::to_string(::getpid()) + ".syx";
        const auto m = sysex_data_message(0x030000, std::vector<std::uint8_t>(8, 1), 17);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(m.data(), 1, m.size(), f);
        std::fclose(f);
        PtyScreen tool({BIN + "/d10tool", "send", file, "--midi", "auto"});
        EXPECT_EQ(tool.wait_exit(), 0) << tool.raw_output();
        EXPECT_TRUE(has(tool.raw_output(), "--midi auto: jack:d10alpha")) << tool.raw_output();
        EXPECT_TRUE(has(tool.raw_output(), "unit 18")) << tool.raw_output();
        std::remove(file.c_str());
        PtyScreen prog({BIN + "/d10orev", "--midi", "auto"});
        ASSERT_TRUE(prog.wait_for("Make selection -->")) << prog.screen();
        EXPECT_TRUE(prog.wait_for_row(22, "MIDI port: jack:d10alpha")) << prog.screen();
        prog.send("1d");
        EXPECT_TRUE(prog.wait_for_row(11, "|*01 | SimTone 01")) << prog.screen();
        prog.send("qq");
        EXPECT_EQ(prog.wait_exit(), 0);
    }
    SimServer b({"--jack", "d10beta", "--device-id", "20"});
    PtyScreen detect({BIN + "/d10tool", "detect"});
    EXPECT_EQ(detect.wait_exit(), 0);
    EXPECT_TRUE(has(detect.raw_output(), "jack:d10alpha  unit 18\r\n")) << detect.raw_output();
    EXPECT_TRUE(has(detect.raw_output(), "jack:d10beta  unit 20\r\n")) << detect.raw_output();
    EXPECT_FALSE(has(detect.raw_output(), "d10quiet")) << detect.raw_output();
    WorkDir dir;  // where a backup that should not be made would go
    PtyScreen two(in_dir(dir.path, {BIN + "/d10tool", "backup", "x.syx", "--midi", "auto"}));
    EXPECT_EQ(two.wait_exit(), 2);
    EXPECT_TRUE(has(two.raw_output(), "2 instruments answered (jack:d10alpha unit 18, jack:d10beta unit 20)"))
        << two.raw_output();
}

TEST(DeviceId, OnlyTheUnitAskedForAnswers)
{
    SimServer sim({"--unpaced", "--device-id", "18"});
    for (const auto& [unit, shows] : {std::pair{"18", "|*01 | SimTone 01"}, std::pair{"17", "Reason: Timeout waiting for header"}}) {
        PtyScreen pty({BIN + "/d10orev", "--midi", sim.path(), "--device-id", unit});
        ASSERT_TRUE(pty.wait_for("Make selection -->")) << pty.screen();
        pty.send("1d");
        EXPECT_TRUE(pty.wait_for(shows, std::chrono::seconds(10))) << unit << "\n" << pty.screen();
        pty.send("qq");
        EXPECT_EQ(pty.wait_exit(), 0);
    }
    PtyScreen bad({BIN + "/d10orev", "--device-id", "33"});
    EXPECT_EQ(bad.wait_exit(), 2);
    EXPECT_TRUE(has(bad.raw_output(), "17 to 32")) << bad.raw_output();
}

TEST(Receive, ADumpStartedOnTheInstrumentsPanel)
{
    WorkDir dir;
    {
        SimServer sim({"--unpaced", "--dump-after", "1"});
        auto [status, out] = tool(dir.path, {"receive", "dump.syx", "--midi", sim.path(), "--wait", "10"});
        ASSERT_EQ(status, 0) << out;
        EXPECT_TRUE(has(out, "tones 64/64, patches 128/128, timbres 128/128, rhythm-setup 85/85, patterns 32/32, track 1/1"))
            << out;
        // The file holds the simulator's memory, entry for entry.
        std::ifstream f(dir.path + "/dump.syx", std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
        const auto file = read_sysex_file(bytes);
        sim::D10 d10;
        for (const auto& area : MEMORY_AREAS) {
            const auto entries = image_entries(file.image, area);
            ASSERT_EQ(entries.size(), static_cast<std::size_t>(area.entry_count)) << area.word;
            for (const auto& [k, block] : entries) {
                const auto mem = d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(block.size()));
                ASSERT_TRUE(std::equal(block.begin(), block.end(), mem.begin())) << area.word << " " << k;
            }
        }
    }
    {
        // A dropped message: what is missing, no file unless asked, exit 1 either way.
        SimServer sim({"--unpaced", "--dump-after", "1", "--dump-corrupt", "0"});
        auto [status, out] = tool(dir.path, {"receive", "damaged.syx", "--midi", sim.path(), "--wait", "10"});
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "d10tool: timbres: 96 of 128; 32 missing (1 message dropped: bad checksum)")) << out;
        EXPECT_TRUE(has(out, "d10tool: damaged.syx: not written: the dump is incomplete (--keep-partial writes what arrived whole)"))
            << out;
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/damaged.syx"));
    }
    {
        SimServer sim({"--unpaced", "--dump-after", "1", "--dump-corrupt", "0"});
        auto [status, out] = tool(dir.path, {"receive", "damaged.syx", "--midi", sim.path(), "--wait", "10", "--keep-partial"});
        EXPECT_EQ(status, 1) << out;
        EXPECT_TRUE(has(out, "1 message skipped (bad checksum)")) << out;
        EXPECT_TRUE(has(out, "timbres: 96 of 128; 32 missing (1 message dropped: bad checksum)")) << out;
        std::ifstream f(dir.path + "/damaged.syx", std::ios::binary);
        const auto file = read_sysex_file(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {}));
        EXPECT_EQ(file.scan.total_skipped(), 0) << "the bad message is not written";
        EXPECT_EQ(image_entries(file.image, MEMORY_AREAS[2]).size(), 128u - 32u) << "the timbres its 256 bytes held";
    }
    {
        SimServer sim({"--unpaced"});
        auto [status, out] = tool(dir.path, {"receive", "none.syx", "--midi", sim.path(), "--wait", "1"});
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(has(out, "nothing arrived in 1 s; no file written")) << out;
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/none.syx"));
    }
}

// A tone block with the name in its first 10 bytes.
std::vector<std::uint8_t> named_tone(const std::string& name, int fill)
{
    std::vector<std::uint8_t> b(246);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((fill * 7 + static_cast<int>(i)) % 128);
    for (std::size_t i = 0; i < 10; ++i) b[i] = static_cast<std::uint8_t>(i < name.size() ? name[i] : ' ');
    return b;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

TEST(Tool, CollectionImportFindBankAndForget)
{
    WorkDir dir;
    std::filesystem::create_directory(dir.path + "/sounds");
    std::vector<std::uint8_t> bank;
    for (int k = 0; k < 3; ++k) {
        const auto m = entry_messages(MEMORY_AREAS[0], k, named_tone(k == 2 ? "Strings" : "Brass " + std::to_string(k + 1), k));
        bank.insert(bank.end(), m.begin(), m.end());
    }
    write_bytes(dir.path + "/sounds/bank.syx", bank);
    write_bytes(dir.path + "/sounds/other.syx", entry_messages(MEMORY_AREAS[0], 9, named_tone("Horns", 0)));
    const std::string db = "--collection=" + dir.path + "/c.db";

    auto [status, out] = tool(dir.path, {"find", db, "brass"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, "No collection yet: run 'd10tool import FOLDER' first")) << out;

    // The rest is imported; the path that could not be read fails it.
    std::tie(status, out) = tool(dir.path, {"import", db, "sounds", "missing"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "2 files read, 4 sounds (3 new), 1 files skipped\r\n1 cannot be read")) << out;
    std::tie(status, out) = tool(dir.path, {"import", "missing", db});
    EXPECT_EQ(status, 1) << out;

    std::tie(status, out) = tool(dir.path, {db, "find", "brass"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "tones a8f6bf99fbfe  Brass 1      2 places  " + dir.path + "/sounds/bank.syx 01")) << out;
    EXPECT_TRUE(has(out, "Brass 2      1 place   " + dir.path + "/sounds/bank.syx 02")) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "--json", "horns"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "\"name\":\"Brass 1\",\"names\":[\"Brass 1\",\"Horns\"],\"places\":[{\"name\":\"Brass 1\",\"number\":\"01\"")) << out;
    std::tie(status, out) = tool(dir.path, {"dupes", db});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "    " + dir.path + "/sounds/bank.syx 01  Brass 1")) << out;

    std::tie(status, out) = tool(dir.path, {"show", db, "a8f6bf"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "tones a8f6bf99fbfe Brass 1\r\n  name: Brass 1\r\n  name: Horns\r\n  place: " + dir.path +
                             "/sounds/bank.syx 01  Brass 1\r\n  place: " + dir.path + "/sounds/other.syx 10  Horns\r\n  Structures 1-2: "))
        << out;
    std::tie(status, out) = tool(dir.path, {"show", db, "--json", "a8f6bf99fbfe"});
    EXPECT_TRUE(has(out, "\"parameters\":[{\"label\":\"Structures 1-2\",\"value\":")) << out;
    std::tie(status, out) = tool(dir.path, {"show", db, "abcdef"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "d10tool: abcdef: no sound has the id abcdef")) << out;

    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "tones", "-o", "out.syx"});
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = tool(dir.path, {"list", "out.syx"});
    EXPECT_TRUE(has(out, "tones 01 Brass 1\r\ntones 02 Brass 2\r\ntones 03 Strings")) << out;
    // A bank into a folder that is not there: the system's reason, as every writer gives it.
    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "tones", "-o", "no/such/dir/out.syx"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "d10tool: no/such/dir/out.syx: No such file or directory")) << out;

    std::tie(status, out) = tool(dir.path, {"forget", db, "sounds"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "4 places forgotten")) << out;
    std::tie(status, out) = tool(dir.path, {"find", db});
    EXPECT_EQ(status, 1) << out;

    // The database's own bytes from outside: a clear message and 1.
    write_bytes(dir.path + "/bad.db", std::vector<std::uint8_t>(4096, 'x'));
    std::tie(status, out) = tool(dir.path, {"find", "--collection", dir.path + "/bad.db"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "bad.db: is not a collection (file is not a database)")) << out;
}

// A name padded with zero bytes (as other editors write them) is shown by
// the collection's commands as list shows it.
TEST(Tool, CollectionNamesPaddedWithZeroBytesShowAsListShows)
{
    WorkDir dir;
    auto tone = named_tone("Init", 3);
    std::fill(tone.begin() + 4, tone.begin() + 10, 0);
    write_bytes(dir.path + "/init.syx", entry_messages(MEMORY_AREAS[0], 0, tone));
    const std::string db = "--collection=" + dir.path + "/c.db";
    auto [status, out] = tool(dir.path, {"list", "init.syx"});
    EXPECT_TRUE(has(out, "tones 01 Init\r\n")) << out;
    std::tie(status, out) = tool(dir.path, {"import", db, "init.syx"});
    ASSERT_EQ(status, 0) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "init"});
    EXPECT_TRUE(has(out, " Init         1 place   " + dir.path + "/init.syx 01")) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "--json", "init"});
    EXPECT_TRUE(has(out, "\"name\":\"Init\",\"names\":[\"Init\"],\"places\":[{\"name\":\"Init\",")) << out;
}

// A collection's own bytes are outside input too: an id or a number that a
// crafted database holds cannot steer the terminal.
TEST(Tool, CollectionIdsAndNumbersFromTheDatabaseAreShownSafely)
{
    WorkDir dir;
    const auto tone = named_tone("Pad", 4);
    write_bytes(dir.path + "/a.syx", entry_messages(MEMORY_AREAS[0], 0, tone));
    write_bytes(dir.path + "/b.syx", entry_messages(MEMORY_AREAS[0], 1, tone));
    const std::string file = dir.path + "/c.db";
    const std::string db = "--collection=" + file;
    auto [status, out] = tool(dir.path, {"import", db, "a.syx", "b.syx"});
    ASSERT_EQ(status, 0) << out;
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, "UPDATE sounds SET sid = substr(sid, 1, 4) || char(27) || '[2J';"
                              "UPDATE places SET number = char(27) || ']0;x' || char(7);"
                              "UPDATE summary SET sid = substr(sid, 1, 4) || char(27) || '[2J',"
                              " first_number = char(27) || ']0;x' || char(7)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"find", db}, {"dupes", db}, {"show", db, "--no-plot", ""}}) {
        auto a = args;
        if (a.back().empty()) {
            std::tie(status, out) = tool(dir.path, {"find", db});
            a.back() = out.substr(out.find("tones ") + 6, 4);
        }
        std::tie(status, out) = tool(dir.path, a);
        EXPECT_EQ(status, 0) << a[0] << ": " << out;
        EXPECT_FALSE(has(out, "\033[2J") || has(out, "\033]0;x")) << a[0] << ": " << out;
        EXPECT_TRUE(has(out, "?[2J")) << a[0] << ": " << out;
    }
}

// With no HOME and no collection named, the reason alone is said.
TEST(Tool, CollectionWithNoPlaceForItSaysSo)
{
    WorkDir dir;
    PtyScreen pty(in_dir(dir.path, {BIN + "/d10tool", "find"}), {"HOME", "XDG_DATA_HOME", "D10_COLLECTION"}, 25, 200);
    EXPECT_EQ(pty.wait_exit(std::chrono::seconds(60)), 1);
    EXPECT_TRUE(has(pty.raw_output(), "d10tool: no place for the collection: set HOME, XDG_DATA_HOME or D10_COLLECTION\r\n"))
        << pty.raw_output();
}

// Categories from the default rules and the owner's own, the owner's tags
// through categorise, favourites and hidden sounds through find, dupes and bank.
TEST(Tool, CategoriesTagsFavouritesAndHiddenSounds)
{
    WorkDir dir;
    std::filesystem::create_directories(dir.path + "/config/d10");
    std::ofstream(dir.path + "/config/d10/categories") << "Texture: grain\nbroken rule\n";
    std::vector<std::uint8_t> bank;
    int k = 0;
    for (const char* name : {"Slap Bass", "Grain Pad", "Brass 1", "Nothing"}) {
        const auto m = entry_messages(MEMORY_AREAS[0], k, named_tone(name, k));
        bank.insert(bank.end(), m.begin(), m.end());
        ++k;
    }
    write_bytes(dir.path + "/a.syx", bank);
    write_bytes(dir.path + "/b.syx", entry_messages(MEMORY_AREAS[0], 0, named_tone("Old Slap", 0)));
    const std::string db = "--collection=" + dir.path + "/c.db";
    const auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/env", "XDG_CONFIG_HOME=" + dir.path + "/config", BIN + "/d10tool"};
        argv.insert(argv.end(), args.begin(), args.end());
        PtyScreen pty(in_dir(dir.path, argv), {}, 25, 200);
        const int status = pty.wait_exit(std::chrono::seconds(60));
        return std::pair<int, std::string>{status, pty.raw_output()};
    };
    auto [status, out] = run({"import", db, "a.syx", "b.syx"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "d10tool: " + dir.path + "/config/d10/categories:2: no ':' between the category's name and its rule"))
        << out;
    std::tie(status, out) = run({"find", db, "--category", "bass"});
    EXPECT_TRUE(has(out, " Slap Bass    2 places  " + dir.path + "/a.syx 01  [Bass]")) << out;
    std::tie(status, out) = run({"find", db, "--category", "Texture", "--category", "Pad"});
    EXPECT_TRUE(has(out, " Grain Pad ")) << out;
    EXPECT_TRUE(has(out, "[Pad, Texture]")) << out;
    // A sound's id, from its find line.
    const auto id_of = [&](const std::string& word) {
        const auto [st, text] = run({"find", db, "--hidden", word});
        const auto at = text.find("tones ");
        return at == std::string::npos ? std::string("none") : text.substr(at + 6, 12);
    };
    const std::string brass = id_of("brass");
    std::tie(status, out) = run({"tag", db, brass, "+Lead", "-Brass"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, brass + " Brass 1  [Lead]")) << out;
    std::tie(status, out) = run({"categorise", db});
    EXPECT_EQ(status, 1) << out;  // the own file has a line that cannot be used
    EXPECT_TRUE(has(out, "not categorised")) << out;
    std::ofstream(dir.path + "/config/d10/categories") << "Texture: grain\n";
    std::tie(status, out) = run({"categorise", db});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "0 sounds changed category")) << out;
    std::tie(status, out) = run({"find", db, "--json", "brass"});
    EXPECT_TRUE(has(out, "\"categories\":[\"Lead\"]")) << out;

    std::tie(status, out) = run({"fav", db, brass});
    EXPECT_TRUE(has(out, "1 sound marked as favourite")) << out;
    std::tie(status, out) = run({"find", db, "--fav"});
    EXPECT_TRUE(has(out, brass + " *Brass 1")) << out;
    EXPECT_FALSE(has(out, "Slap")) << out;
    const std::string slap = id_of("old slap");
    std::tie(status, out) = run({"hide", db, slap});
    EXPECT_TRUE(has(out, "1 sound hidden")) << out;
    std::tie(status, out) = run({"dupes", db});
    EXPECT_EQ(status, 1) << out;  // the one sound in two places is hidden
    std::tie(status, out) = run({"dupes", db, "--hidden"});
    EXPECT_TRUE(has(out, "Slap")) << out;
    std::tie(status, out) = run({"bank", db, "--type", "tones", "--category", "bass", "-o", "b.syx"});
    EXPECT_EQ(status, 1) << out;
    std::tie(status, out) = run({"bank", db, "--type", "tones", "--category", "bass", "--hidden", "-o", "bass.syx"});
    EXPECT_TRUE(has(out, "bass.syx: 1 tone")) << out;
    std::tie(status, out) = run({"categories", db});
    EXPECT_TRUE(has(out, "Bass                  0")) << out;  // hidden
    EXPECT_TRUE(has(out, "Lead                  1")) << out;
    EXPECT_TRUE(has(out, "Texture               1")) << out;
    std::tie(status, out) = run({"fav", db, "ffffffff"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "no sound has the id ffffffff")) << out;
}

TEST(EndToEnd, V10azavoEditsTheSystemArea)
{
    PtyScreen pty({BIN + "/v10azavo", "--midi", "sim"});
    ASSERT_TRUE(pty.wait_for("3  -  System")) << pty.screen();
    pty.send("3d");
    ASSERT_TRUE(pty.wait_for("ROOM 1 440.1 Hz")) << pty.screen();
    pty.send("e");
    ASSERT_TRUE(pty.wait_for("Master Tune     440.1 Hz")) << pty.screen();
    EXPECT_TRUE(pty.wait_for("Partial Reserve  4     6     4     4     4     4     0     0     6")) << pty.screen();
    EXPECT_TRUE(pty.wait_for("MIDI Channel     1     2     3     4     5     6     7     8     10")) << pty.screen();
    pty.send("K");
    EXPECT_TRUE(pty.wait_for("Master Tune     440.3 Hz")) << pty.screen();
    pty.send("qq");
    ASSERT_TRUE(pty.wait_for("Make selection -->")) << pty.screen();
    pty.send("q");
    EXPECT_EQ(pty.wait_exit(), 0);
}

}  // namespace

// The collection's messages: each says what happened and what was kept.
TEST(Tool, CollectionMessagesSayWhatHappened)
{
    WorkDir dir;
    const std::string db_path = dir.path + "/c.db";
    const std::string db = "--collection=" + db_path;
    write_bytes(dir.path + "/a.syx", entry_messages(MEMORY_AREAS[0], 0, named_tone("Brass", 1)));
    write_bytes(dir.path + "/none.txt", {'h', 'i'});
    write_bytes(dir.path + "/empty.db", {});

    // A reading command neither makes nor changes the file given.
    auto [status, out] = tool(dir.path, {"find", "--collection=" + dir.path + "/empty.db", "brass"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "No collection yet")) << out;
    EXPECT_EQ(std::filesystem::file_size(dir.path + "/empty.db"), 0u);

    std::tie(status, out) = tool(dir.path, {"import", db, "--verbose", dir.path});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, dir.path + "/none.txt: skipped (holds no D-10 data)")) << out;
    std::tie(status, out) = tool(dir.path, {"import", db, "--verbose", "a.syx"});
    EXPECT_TRUE(has(out, "a.syx: skipped (unchanged since its last import)")) << out;

    std::vector<std::string> words{"find", db};
    for (int k = 0; k < 65; ++k) words.push_back("a");
    std::tie(status, out) = tool(dir.path, words);
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(has(out, "a search takes at most 64 words (TEXT), not 65")) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "--limit", "-1"});
    EXPECT_EQ(status, 2) << out;
    EXPECT_TRUE(has(out, "--limit takes a whole number from 0 up (0 for all)")) << out;
    EXPECT_FALSE(has(out, "000000000000")) << out;
    // A blank word is no condition, and padding matches nothing.
    std::tie(status, out) = tool(dir.path, {"find", db, " ", "brass"});
    EXPECT_EQ(status, 0) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "s "});
    EXPECT_EQ(status, 1) << out;

    std::tie(status, out) = tool(dir.path, {"bank", db, "--ids", "2", "-o", "x.syx"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "is not an id (4 to 12 hex digits)")) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.syx"));

    write_bytes(dir.path + "/b.syx", entry_messages(MEMORY_AREAS[0], 4, named_tone("Horn Sect", 1)));
    tool(dir.path, {"import", db, "b.syx"});
    std::tie(status, out) = tool(dir.path, {"find", db, "horn", "--in", "b.syx"});
    EXPECT_TRUE(has(out, "Brass (also 'Horn Sect')   2 places  " + dir.path + "/b.syx 05")) << out;

    std::tie(status, out) = tool(dir.path, {"forget", db, "nowhere"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "nowhere: the collection holds nothing from there")) << out;

    // Another program holds the whole file: said at once.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    std::tie(status, out) = tool(dir.path, {"find", db, "brass"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "d10tool: the collection is busy: another program holds it (database is locked)")) << out;
    sqlite3_close(holder);

    // A file larger than any of the instrument's.
    {
        std::ofstream(dir.path + "/huge.syx").close();
        std::filesystem::resize_file(dir.path + "/huge.syx", 40u << 20);
    }
    std::tie(status, out) = tool(dir.path, {"import", db, "huge.syx"});
    EXPECT_TRUE(has(out, "huge.syx: is larger than any file of this instrument")) << out;
}

// Out of memory in an import: a message, what was kept, exit 1.
TEST(Tool, AnImportOutOfMemorySaysSoAndExits1)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#endif
    WorkDir dir;
    {
        std::ofstream(dir.path + "/big.syx").close();
        std::filesystem::resize_file(dir.path + "/big.syx", 60u << 20);
    }
    PtyScreen pty(in_dir(dir.path, {"/bin/sh", "-c", "ulimit -v 100000; exec " + BIN + "/d10tool --collection=c.db import big.syx"}),
                  {}, 25, 200);
    const int status = pty.wait_exit(std::chrono::seconds(60));
    const std::string out = pty.raw_output();
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "out of memory")) << out;
    EXPECT_TRUE(has(out, "files read before it are kept")) << out;
}

// A patch playing I17 in its lower half and A33 in its upper, named at its name bytes.
std::vector<std::uint8_t> patch_playing_i17(const std::string& name, int fill)
{
    std::vector<std::uint8_t> b(38);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((fill * 5 + static_cast<int>(i)) % 100);
    b[2] = 2;
    b[3] = 16;
    b[4] = 0;
    b[5] = 32;
    for (std::size_t i = 0; i < 16; ++i) b[21 + i] = static_cast<std::uint8_t>(i < name.size() ? name[i] : ' ');
    return b;
}

TEST(Tool, ThePatchesPlayTheTonesOfTheirOwnFilesAndABankCarriesThem)
{
    WorkDir dir;
    std::filesystem::create_directory(dir.path + "/sounds");
    auto with = entry_messages(MEMORY_AREAS[0], 16, named_tone("Brass Pad", 4));
    const auto p = entry_messages(MEMORY_AREAS[1], 10, patch_playing_i17("Hyper", 1));
    with.insert(with.end(), p.begin(), p.end());
    write_bytes(dir.path + "/sounds/with.syx", with);
    write_bytes(dir.path + "/sounds/alone.syx", entry_messages(MEMORY_AREAS[1], 0, patch_playing_i17("Lonely", 2)));
    const std::string db = "--collection=" + dir.path + "/c.db";

    auto [status, out] = tool(dir.path, {"show", "sounds/with.syx", "--no-plot"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "\r\n  plays I17 'Brass Pad' (tones 17 of the same file)\r\n  plays A33 preset\r\n")) << out;
    std::tie(status, out) = tool(dir.path, {"show", "sounds/alone.syx", "--no-plot"});
    EXPECT_TRUE(has(out, "\r\n  plays I17: the file holds no tones\r\n  plays A33 preset\r\n")) << out;
    std::tie(status, out) = tool(dir.path, {"restore", "sounds/alone.syx", "--dry-run"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "1 patch plays user tones the file does not hold: the instrument's own tone 17 will play")) << out;

    std::tie(status, out) = tool(dir.path, {"import", db, "sounds"});
    ASSERT_EQ(status, 0) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "--json", "hyper"});
    EXPECT_TRUE(has(out, "\"plays\":[{\"id\":\"")) << out;
    EXPECT_TRUE(has(out, "\",\"name\":\"Brass Pad\",\"tone\":\"I17\"}]")) << out;

    // show ID: under each place, the tone its own file holds for it.
    std::tie(status, out) = tool(dir.path, {"find", db, "--type", "patches", "--json", "lonely"});
    const auto at = out.find("\"id\":\"");
    ASSERT_NE(at, std::string::npos) << out;
    std::tie(status, out) = tool(dir.path, {"show", db, out.substr(at + 6, 12), "--no-plot"});
    EXPECT_TRUE(has(out, "/sounds/alone.syx 011  Lonely\r\n    plays I17: its file holds no tones\r\n")) << out;
    std::tie(status, out) = tool(dir.path, {"find", db, "--type", "patches", "--json", "hyper"});
    std::tie(status, out) = tool(dir.path, {"show", db, out.substr(out.find("\"id\":\"") + 6, 12), "--no-plot"});
    EXPECT_TRUE(has(out, "/sounds/with.syx 023  Hyper\r\n    plays I17 'Brass Pad' (tone ")) << out;

    // A sound whose tone is not known: nothing written, and why.
    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "patches", "-o", "all.syx", "--with-tones"});
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(has(out, "all.syx: not written: patch 'Lonely' plays I17, but its file holds no tones "
                         "(--keep-tone-numbers writes it as it is)")) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/all.syx"));
    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "patches", "-o", "all.syx", "--with-tones", "--keep-tone-numbers"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "all.syx: 2 patches and 1 tone")) << out;
    std::tie(status, out) = tool(dir.path, {"list", "all.syx"});
    // Slot 17 stays for the patch kept as it is: the tone moves to slot 1.
    EXPECT_TRUE(has(out, "tones 01 Brass Pad\r\npatches 011 Hyper\r\npatches 012 Lonely")) << out;
    std::tie(status, out) = tool(dir.path, {"show", "all.syx", "011", "--no-plot"});
    EXPECT_TRUE(has(out, "\r\n  plays I01 'Brass Pad' (tones 1 of the same file)\r\n")) << out;

    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "patches", "-o", "plain.syx"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "2 of 2 patches play user tones; the file holds none of them (--with-tones adds them)")) << out;

    // A bad list of slots, or a library file, is refused whatever the type.
    for (const char* type : {"tones", "patches", "timbres"}) {
        std::tie(status, out) = tool(dir.path, {"bank", db, "--type", type, "-o", "x.syx", "--with-tones", "--tone-slots", "0"});
        EXPECT_EQ(status, 2) << type << out;
        EXPECT_TRUE(has(out, "--tone-slots: '0' is not a tone slot or range of slots (1 to 64, as 1-32)")) << out;
    }
    std::tie(status, out) = tool(dir.path, {"bank", db, "--type", "patches", "-o", "x.lib", "--with-tones"});
    EXPECT_EQ(status, 2) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.syx"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/x.lib"));
}

// A program with one JACK client per direction: the output and the input of
// different clients, paired by where the answers arrive; eight outputs asked
// within a second.
TEST(Jack, DetectPairsAnInputAndAnOutputOfDifferentClients)
{
    JackServer jack;
    if (!jack.running()) {
        if (std::getenv("CI")) FAIL() << "no JACK server could be started";
        GTEST_SKIP() << "no JACK server could be started";
    }
    auto sim = std::make_unique<SimServer>(std::vector<std::string>{"--jack", "d10in", "--jack-out", "d10out"});
    EXPECT_EQ(sim->path(), "JACK ports d10in:in and d10out:out (--midi 'jack:d10out:out / d10in:in')");
    {
        PtyScreen detect({BIN + "/d10tool", "detect"});
        EXPECT_EQ(detect.wait_exit(), 0);
        EXPECT_TRUE(has(detect.raw_output(), "jack:d10out:out / d10in:in  unit 17\r\n")) << detect.raw_output();
    }
    {
        PtyScreen prog({BIN + "/d10orev", "--midi", "auto"});
        ASSERT_TRUE(prog.wait_for("Make selection -->")) << prog.screen();
        EXPECT_TRUE(prog.wait_for_row(22, "MIDI port: jack:d10out:out / d10in:in")) << prog.screen();
        prog.send("1d");
        EXPECT_TRUE(prog.wait_for_row(11, "|*01 | SimTone 01")) << prog.screen();
        prog.send("qq");
        EXPECT_EQ(prog.wait_exit(), 0) << prog.screen();
    }
    {
        // Named each way; then the instrument's ports go away while the
        // server runs on.
        PtyScreen prog({BIN + "/d10orev", "--midi", "jack:d10out:out / d10in:in"});
        ASSERT_TRUE(prog.wait_for("Make selection -->")) << prog.screen();
        EXPECT_TRUE(prog.wait_for_row(22, "MIDI port: jack:d10out:out / d10in:in")) << prog.screen();
        sim.reset();
        prog.send("1d");
        EXPECT_TRUE(prog.wait_for("Reason: MIDI port jack:d10out:out / d10in:in went away: d10in:in is gone")) << prog.screen();
        prog.send(" qq");
        EXPECT_EQ(prog.wait_exit(), 0) << prog.screen();
    }
    sim = std::make_unique<SimServer>(std::vector<std::string>{"--jack", "d10in", "--jack-out", "d10out"});
    // Seven more instruments, each its own unit: eight outputs and eight
    // inputs, every one found.
    std::vector<std::unique_ptr<SimServer>> more;
    for (int i = 0; i < 7; ++i)
        more.push_back(std::make_unique<SimServer>(
            std::vector<std::string>{"--jack", "d10more" + std::to_string(i), "--device-id", std::to_string(18 + i)}));
    const auto start = std::chrono::steady_clock::now();
    PtyScreen detect({BIN + "/d10tool", "detect"});
    EXPECT_EQ(detect.wait_exit(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(has(detect.raw_output(), "jack:d10out:out / d10in:in  unit 17\r\n")) << detect.raw_output();
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(has(detect.raw_output(), "jack:d10more" + std::to_string(i) + "  unit " + std::to_string(18 + i) + "\r\n"))
            << detect.raw_output();
    EXPECT_LT(took.count(), 1000) << "detect of 8 outputs took " << took.count() << " ms";
    std::printf("detect of 8 JACK outputs and 8 inputs: %lld ms\n", static_cast<long long>(took.count()));
}

// A JACK port opened and closed again and again while messages flow both
// ways: its close stops JACK's thread for it before what that thread uses
// goes, and the program's exit is clean.
TEST(Jack, APortClosedWhileMessagesFlow)
{
    JackServer jack;
    if (!jack.running()) {
        if (std::getenv("CI")) FAIL() << "no JACK server could be started";
        GTEST_SKIP() << "no JACK server could be started";
    }
    SimServer sim({"--jack", "d10close", "--unpaced"});
    SteadyClock clock;
    const auto request = sysex_request_message(0x050000, sysex_size_code(8), 16);
    for (int i = 0; i < 40; ++i) {
        SeqMidiPort port(SeqMidiPort::Backend::jack, "d10close", "d10close-test", clock);
        port.send(request);
        // Some closed with the request still to go, some with the reply coming.
        if (i % 2) port.wait_until_us(clock.now_us() + 5'000 * (i % 5));
    }
    SeqMidiPort port(SeqMidiPort::Backend::jack, "d10close", "d10close-test", clock);
    port.send(request);
    std::vector<std::uint8_t> reply;
    const std::int64_t deadline = clock.now_us() + 2'000'000;
    while (reply.size() < 18 && port.wait_until_us(deadline))
        while (port.ready()) reply.push_back(static_cast<std::uint8_t>(port.receive()));
    EXPECT_EQ(reply.size(), 18u) << "the instrument answers the port opened last";
    EXPECT_FALSE(port.failed()) << port.error().text;
}
