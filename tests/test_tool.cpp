// d10tool's commands in process: what they print, what they write and
// their exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "d10/holding.h"
#include "d10/library_file.h"
#include "programs/tool.h"
#include "tests/fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The exit status of body and everything it printed on standard output and
// standard error.
std::pair<int, std::string> run(const std::function<int()>& body)
{
    // Text still in the stdio buffers would otherwise be written after the switch and end up in
    // the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* tmp = std::tmpfile();
    // Copies of the real descriptors, needed to put them back after the body has run.
    const int out = ::dup(1), err = ::dup(2);
    ::dup2(::fileno(tmp), 1);
    ::dup2(::fileno(tmp), 2);
    const int status = body();
    // The body's last output may still be buffered; it has to reach the temporary file before
    // descriptors 1 and 2 are restored.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
    // The duplicated descriptors share one file offset, so the two streams append to each other's
    // output, and the offset stands at the end until it is set back here.
    std::rewind(tmp);
    std::string text;
    // c is an int so that EOF stays distinct from a byte of 0xFF.
    for (int c; (c = std::fgetc(tmp)) != EOF;) text += static_cast<char>(c);
    std::fclose(tmp);
    return {status, text};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const MemoryArea& TONES = MEMORY_AREAS[0];

Bytes tone(std::uint8_t fill)
{
    // A tone block has 246 bytes, the first ten of them its name. The rest is fill, which tells
    // the tones apart although they share the name "Tone".
    Bytes b(246, fill);
    set_padded_name(std::span(b).first(10), "Tone");
    return b;
}

// A good tone, a tone with a bad checksum, a message cut short, a tone of
// which half was sent, an edit-area sound and a message to an area the D-10 lacks.
Bytes mixed_file()
{
    Bytes bad = entry_messages(TONES, 1, tone(2));
    // The checksum is the byte before the closing F7. Flipping its lowest bit makes it wrong but
    // keeps it a valid seven-bit data byte, so the message is still well formed.
    bad[bad.size() - 2] ^= 1;
    const Bytes cut = entry_messages(TONES, 2, tone(3));
    // The cut message has no F7 and ends where the next F0 starts. The half tone is a good message
    // of 100 bytes out of 246. Four messages are sound in themselves: the good tone, the half
    // tone, the edit sound and the one to 0D 00 00; the bad and the cut one are not counted.
    return join({entry_messages(TONES, 0, tone(1)), bad, Bytes(cut.begin(), cut.begin() + 40),
                 sysex_data_message(sysex_entry_address(TONE_LAYOUT, 3), Bytes(100, 4)),
                 sysex_data_message(TONE_LAYOUT.edit_address, tone(5)), sysex_data_message(0x0D0000, Bytes{1, 2})});
}

TEST(ToolCommands, WhatAFileHeldAndWasLeftOutIsSaid)
{
    // The commands are given bare file names, so they depend on the working directory being this
    // folder.
    TempDir dir;
    write_bytes(dir.file("mixed.syx"), mixed_file());
    // A file whose one message is bad, to try a restore that finds nothing whole.
    Bytes bad = entry_messages(TONES, 1, tone(2));
    bad[bad.size() - 2] ^= 1;
    write_bytes(dir.file("bad.syx"), bad);
    const Bytes whole = library_file_encode(243, Bytes(64 * 266, 0x21));
    // One leading byte, two full records of 266 and 9 bytes of the third: 2 of 64 entries can be
    // read.
    write_bytes(dir.file("cut.lib"), Bytes(whole.begin(), whole.begin() + 1 + 2 * 266 + 9));

    // status and out are reused by the loop below through std::tie.
    auto [status, out] = run([] { return cmd_list({"mixed.syx", "cut.lib"}); });
    EXPECT_EQ(status, 0) << out;
    for (const char* line : {"mixed.syx: SysEx file, 4 data set messages", "tones 01 Tone", "tones edit Tone",
                             "skipped 1: cut short", "skipped 1: bad checksum", "skipped 1: tone not whole",
                             "other addresses: 0D 00 00 to 0D 00 01", "cut.lib: library file of tones\n",
                             "'cut.lib' is cut short: 2 of 64 entries read"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;

    struct Case {
        // restore and convert do what they can and still return 1 when something was left out.
        // With --partial the same messages appear but the status is 0. A file with nothing whole
        // fails on its own account.
        const char* name;
        std::function<int()> command;
        int status;
        std::vector<const char*> says;
    } cases[] = {
        {"restore", [] { return cmd_restore("mixed.syx", "sim", ""); }, 1,
         {"tones: 1 of 1", "d10tool: mixed.syx: skipped 1: bad checksum", "d10tool: mixed.syx: skipped 1: tone not whole",
          "d10tool: mixed.syx: other addresses: 0D 00 00 to 0D 00 01",
          "d10tool: mixed.syx: 1 tone for the edit area is not sent (use --to N to store it)",
          "d10tool: mixed.syx: not everything it holds was sent to the instrument's memory (--partial accepts that)"}},
        {"restore --partial", [] { return cmd_restore("mixed.syx", "sim", "", DEVICE_ID, true); }, 0,
         {"d10tool: mixed.syx: skipped 1: cut short"}},
        {"convert", [] { return cmd_convert("mixed.syx", "out.lib", ""); }, 1,
         {"d10tool: mixed.syx: skipped 1: bad checksum", "d10tool: mixed.syx: 1 tone for the edit area not written",
          "d10tool: mixed.syx: not everything it holds was written to 'out.lib' (--partial accepts that)"}},
        {"convert --partial", [] { return cmd_convert("mixed.syx", "out.syx", "", true); }, 0,
         {"d10tool: mixed.syx: skipped 1: bad checksum"}},
        {"convert of a library file cut short", [] { return cmd_convert("cut.lib", "cut.syx", ""); }, 1,
         {"d10tool: 'cut.lib' is cut short: 2 of 64 entries read"}},
        {"restore of nothing whole", [] { return cmd_restore("bad.syx", "sim", ""); }, 1,
         {"d10tool: bad.syx: skipped 1: bad checksum", "d10tool: bad.syx: no D-10 data"}},
    };
    for (const auto& c : cases) {
        std::tie(status, out) = run(c.command);
        EXPECT_EQ(status, c.status) << c.name << "\n" << out;
        for (const char* line : c.says) EXPECT_TRUE(has(out, line)) << c.name << ": " << line << "\n" << out;
    }
    // What was written holds the file's whole entries.
    const Holding lib = read_holding(read_bytes(dir.file("out.lib")), "out.lib");
    ASSERT_EQ(lib.entries[0].size(), 1u);
    EXPECT_EQ(lib.entries[0][0].block, tone(1));
    const Holding syx = read_holding(read_bytes(dir.file("out.syx")), "out.syx");
    EXPECT_EQ(syx.entries[0].size(), 1u);
    // The edit-area sound survives a conversion to SysEx, while a library file has no place for it
    // and convert reports it as not written.
    EXPECT_TRUE(syx.edit[0]);
}

TEST(ToolCommands, TheOutputNameSaysWhatIsWritten)
{
    TempDir dir;
    Bytes records(64 * 266, 0);
    // A record is 20 bytes of prefix and the 246 of the block. The temporary tone lives until the
    // end of the full expression, so copying from its begin() is valid. Entries 0 and 5 are filled
    // and the other 62 stay zero, which reading takes as empty.
    for (int k : {0, 5}) std::copy_n(tone(static_cast<std::uint8_t>(k + 1)).begin(), 246, records.begin() + k * 266 + 20);
    write_bytes(dir.file("t.lib"), library_file_encode(243, records));
    const Holding lib = read_holding(read_bytes(dir.file("t.lib")), "t.lib");

    // The extension is matched without regard to case, and one that is neither MIDI nor SysEx,
    // such as .bank, gives a library file.
    for (const char* name : {"t.mid", "T.MID", "t.syx", "t.SyX", "t.bank"}) {
        const auto [status, out] = run([&] { return cmd_convert("t.lib", name, ""); });
        ASSERT_EQ(status, 0) << name << "\n" << out;
        const Bytes bytes = read_bytes(dir.file(name));
        const Holding h = read_holding(bytes, name);
        // The names have a one-letter stem, so name[2] is the first letter of the extension. A
        // name with a longer stem would need another test.
        const FileFormat want = name[2] == 'm' || name[2] == 'M' ? FileFormat::smf
                                : name[2] == 's' || name[2] == 'S' ? FileFormat::sysex
                                                                   : FileFormat::library;
        EXPECT_EQ(h.format, want) << name;
        ASSERT_EQ(h.entries[0].size(), 2u) << name;
        for (std::size_t e = 0; e < 2; ++e) {
            // The index is compared as well as the block, so entry 5 must not slide down to 1 when
            // the empty ones are left out.
            EXPECT_EQ(h.entries[0][e].index, lib.entries[0][e].index) << name;
            EXPECT_EQ(h.entries[0][e].block, lib.entries[0][e].block) << name;
        }
    }
    // Format 0, one track, 500 ticks a quarter at 120 beats a minute; the
    // second SysEx event 20 ticks (20 ms) after the first.
    const Bytes mid = read_bytes(dir.file("t.mid"));
    // After the eight bytes of chunk name and length come format 0, one track and the division
    // 0x01F4 = 500.
    EXPECT_EQ(Bytes(mid.begin() + 8, mid.begin() + 14), bytes_of({0, 0, 0, 1, 0x01, 0xF4}));
    // The track's events start at 22, after the 14-byte header and the 8 bytes of the track
    // chunk's name and length. The tempo 0x07A120 is 500,000 microseconds a quarter, so with 500
    // ticks a quarter one tick is a millisecond.
    EXPECT_EQ(Bytes(mid.begin() + 22, mid.begin() + 29), bytes_of({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}));
    // The length is a variable-length quantity with seven bits a byte: 0x81 0x7F is 1 * 128 + 127
    // = 255.
    EXPECT_EQ(Bytes(mid.begin() + 29, mid.begin() + 33), bytes_of({0, 0xF0, 0x81, 0x7F}));  // 255 bytes after F0
    // The data of the first event starts at 33 and runs for 255 bytes; the next byte is the delta
    // time of the second event, followed by its F0.
    EXPECT_EQ(mid[33 + 255], 20);
    EXPECT_EQ(mid[34 + 255], 0xF0);

    // backup and receive write SysEx: another name is refused before any
    // port is opened.
    for (const auto& command : std::vector<std::function<int()>>{[] { return cmd_backup("all.lib", "/no/such/port"); },
                                                                 [] { return cmd_receive("dump.mid", "/no/such/port", 1); }}) {
        const auto [status, out] = run(command);
        EXPECT_EQ(status, 2) << out;
        EXPECT_TRUE(has(out, "this command writes SysEx: give a name ending in .syx")) << out;
        // An attempt to open the port would name it in an error, so its absence shows that the
        // name was refused first.
        EXPECT_FALSE(has(out, "/no/such/port")) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("all.lib")));
}

TEST(ToolCommands, TheInstrumentIsReachedOnlyThroughANamedPort)
{
    TempDir dir;
    ::unsetenv("D10_MIDI");
    // Indexes 11 and 12 are tones 12 and 13 in options and messages, which count from 1.
    write_bytes(dir.file("t.syx"), join({entry_messages(TONES, 11, tone(7)), entry_messages(TONES, 12, tone(8))}));
    // The simulated D-10's timbre 011 with another fine tune.
    write_bytes(dir.file("timbre.syx"), sysex_data_message(TIMBRE_LAYOUT.base, bytes_of({0, 0, 18, 60, 2, 0, 0, 0})));
    write_bytes(dir.file("huge.syx"), entry_messages(TONES, 11, tone(7)));
    // The file still begins with one complete message. A send that streamed it without looking at
    // the size would get that message out before noticing anything wrong.
    std::filesystem::resize_file(dir.file("huge.syx"), MAX_FILE_BYTES + 1);
    // The refusal is a usage error, status 2. It depends on D10_MIDI being unset, since the test
    // must not pick up a port from the environment.
    const std::string no_port =
        "d10tool: no MIDI port given: use --midi PORT, --midi auto, or --midi sim (d10tool --list-midi lists the ports)";
    // says holds fragments that must appear in the output, not the whole of it; an empty list
    // checks the status alone. For diff the status is 0 for no difference, 1 for a difference and
    // 2 for a file that can't be read.
    struct Case {
        const char* name;
        std::function<int()> command;
        int status;
        std::vector<std::string> says;
    } cases[] = {
        {"backup", [] { return cmd_backup("b.syx", ""); }, 2, {no_port}},
        {"restore", [] { return cmd_restore("t.syx", "", ""); }, 2, {no_port}},
        {"receive", [] { return cmd_receive("r.syx", "", 1); }, 2, {no_port}},
        {"verify", [] { return cmd_verify("t.syx", "", ""); }, 2, {no_port}},
        {"send", [] { return cmd_send("t.syx", ""); }, 2, {no_port}},
        // Without a port, a dry run says what the file would send.
        {"restore --dry-run", [] { RestoreOptions o; o.dry_run = true; o.only = "13"; o.to = "40";
                                   return cmd_restore("t.syx", "", o); }, 0, {"tones 40 <- 'Tone'\n"}},
        {"restore --dry-run --midi sim", [] { RestoreOptions o; o.dry_run = true; return cmd_restore("t.syx", "sim", o); },
         0, {"tones 12 'SimTone 12' <- 'Tone'", "tones 13 'SimTone 13' <- 'Tone'"}},
        {"verify --midi sim", [] { return cmd_verify("t.syx", "sim", ""); }, 1,
         {"tones 12 differs: instrument has 'SimTone 12', the file 'Tone'", "0 of 2 tones match"}},
        {"restore --verify --midi sim", [] { RestoreOptions o; o.verify = true; return cmd_restore("t.syx", "sim", o); }, 0,
         {"2 of 2 tones match"}},
        {"restore --only 14", [] { RestoreOptions o; o.only = "14"; return cmd_restore("t.syx", "sim", o); }, 2,
         {"d10tool: t.syx: holds no tone 14"}},
        // An empty list (an unset variable in a script) chooses nothing, not all.
        {"restore --only ''", [] { RestoreOptions o; o.only = ""; return cmd_restore("t.syx", "sim", o); }, 2,
         {"d10tool: --only: '' is not a number of the tones (01 to 64)"}},
        {"send --midi sim", [] { return cmd_send("t.syx", "sim", 5); }, 0, {"d10tool: 2 messages sent"}},
        // A file larger than any of this instrument is not sent in part.
        {"send of a huge file", [] { return cmd_send("huge.syx", "sim", 0); }, 1,
         {"d10tool: huge.syx: is larger than any file of this instrument"}},
        {"diff of a file with itself", [] { return cmd_diff("t.syx", "t.syx", ""); }, 0, {}},
        {"diff against the instrument", [] { return cmd_diff("timbre.syx", "@sim", "timbres"); }, 1,
         {"timbres 011 'A01' -> 'A01'\n  Fine tune: +10 -> 0\ntimbres 012 'B02' only in @sim\n"}},
        {"diff against the instrument of --midi", [] { return cmd_diff("timbre.syx", "@", "timbres", DEVICE_ID, false, "sim"); }, 1,
         {"timbres 011 'A01' -> 'A01'\n  Fine tune: +10 -> 0\ntimbres 012 'B02' only in @\n"}},
        {"diff of a missing file", [] { return cmd_diff("t.syx", "none.syx", ""); }, 2, {"d10tool: none.syx: No such file or directory"}},
    };
    for (const auto& c : cases) {
        const auto [status, out] = run(c.command);
        EXPECT_EQ(status, c.status) << c.name << "\n" << out;
        for (const auto& line : c.says) EXPECT_TRUE(has(out, line)) << c.name << ": " << line << "\n" << out;
    }
    // The refused backup must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.syx")));
}

TEST(ToolCommands, FileErrorsGiveTheSystemsReasonAndNamesCannotSteerTheTerminal)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub.syx"));
    // Opening a FIFO for reading waits for a writer, so the commands have to turn it away by its
    // type; otherwise this test would hang.
    ASSERT_EQ(::mkfifo(dir.file("fifo.syx").c_str(), 0666), 0);
    Bytes odd(246, 0x20);
    const std::string name = "\x1b[2J\a\n\r\b\x7FZ";
    std::copy(name.begin(), name.end(), odd.begin());
    write_bytes(dir.file("a\x1b]0;x\nb.syx"), entry_messages(TONES, 0, odd));

    // The unreadable files come first, so this also checks that list reports them and goes on to
    // the good one, with status 1 at the end.
    auto [status, out] = run([] { return cmd_list({"missing.syx", "sub.syx", "fifo.syx", "a\x1b]0;x\nb.syx"}); });
    EXPECT_EQ(status, 1);
    for (const char* line : {"d10tool: missing.syx: No such file or directory\n", "d10tool: sub.syx: Is a directory\n",
                             "d10tool: fifo.syx: not a regular file\n", "a?]0;x?b.syx: SysEx file, 1 data set message\n",
                             "tones 01 ?[2J?????Z\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    // Matching the expected lines is not enough: an escape byte anywhere else in the output would
    // still reach the terminal.
    EXPECT_FALSE(has(out, "\x1b")) << out;
    // The names that verify, a dry run and diff show, of entries and files.
    write_bytes(dir.file("two.syx"), entry_messages(TONES, 1, odd));
    ::unsetenv("D10_MIDI");
    // The status is not checked here, because it differs between the commands: verify and diff
    // find differences, the dry run doesn't look for them.
    struct Shown {
        std::function<int()> command;
        const char* line;
    } shown[] = {
        {[] { return cmd_verify("a\x1b]0;x\nb.syx", "sim", ""); },
         "tones 01 differs: instrument has 'SimTone 01', the file '?[2J?????Z'\n"},
        {[] { RestoreOptions o; o.dry_run = true; return cmd_restore("a\x1b]0;x\nb.syx", "", o); },
         "tones 01 <- '?[2J?????Z'\n"},
        {[] { return cmd_diff("a\x1b]0;x\nb.syx", "two.syx", ""); }, "tones 01 '?[2J?????Z' only in a?]0;x?b.syx\n"},
        {[] { return cmd_diff("a\x1b]0;x\nb.syx", "@sim", "tones"); }, "tones 01 '?[2J?????Z' -> 'SimTone 01'\n"},
    };
    for (const auto& c : shown) {
        std::tie(status, out) = run(c.command);
        EXPECT_TRUE(has(out, c.line)) << c.line << "\n" << out;
        EXPECT_FALSE(has(out, "\x1b")) << out;
    }
    // A library file cut short names itself in what it says.
    const Bytes whole = library_file_encode(243, Bytes(64 * 266, 0x21));
    // The cut at 600 leaves the leading byte and two records, 533 bytes, and part of a third,
    // which would need 799.
    write_bytes(dir.file("c\x1b[2J.lib"), Bytes(whole.begin(), whole.begin() + 600));
    for (const auto& command : std::vector<std::function<int()>>{[] { return cmd_list({"c\x1b[2J.lib"}); },
                                                                 [] { return cmd_convert("c\x1b[2J.lib", "c.syx", ""); }}) {
        std::tie(status, out) = run(command);
        EXPECT_TRUE(has(out, "'c?[2J.lib' is cut short: 2 of 64 entries read\n")) << out;
        EXPECT_FALSE(has(out, "\x1b")) << out;
    }

    // backup and receive find a target they cannot write before they open
    // a port or take a dump.
    struct Case {
        // The last path is written as two literals because a hex escape takes in all the hex
        // digits that follow, and the c of "c.syx" is one.
        std::string out;
        const char* says;
    } cases[] = {
        {"/no/such/dir/x.syx", "d10tool: /no/such/dir/x.syx: No such file or directory\n"},
        {"sub.syx", "d10tool: sub.syx: Is a directory\n"},
        {"fifo.syx", "d10tool: fifo.syx: not a regular file\n"},
        {"x\x1b" "c.syx/y.syx", "d10tool: x?c.syx/y.syx: No such file or directory\n"},
    };
    for (const auto& c : cases)
        for (const auto& command : std::vector<std::function<int()>>{[&] { return cmd_backup(c.out, "/no/such/port"); },
                                                                     [&] { return cmd_receive(c.out, "/no/such/port", 1); }}) {
            std::tie(status, out) = run(command);
            // A target that can't be written gives 1, unlike the name without .syx below, which is
            // a usage error and gives 2.
            EXPECT_EQ(status, 1) << c.out;
            // The whole output is compared, so a message about the port, which doesn't exist
            // either, would fail the test: the target has to be checked first.
            EXPECT_EQ(out, c.says) << c.out;
        }
    // A name that is not .syx is a usage error.
    std::tie(status, out) = run([] { return cmd_backup("all.lib", "sim"); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "d10tool: all.lib: this command writes SysEx: give a name ending in .syx\n"
                   "Try 'd10tool --help' for more information.\n");
}

TEST(ToolCommands, ASystemAreaWhoseReservesPass32IsNotSent)
{
    TempDir dir;
    // Bytes 4 to 8 are the five partial reserves of 8, together 40 and so above the limit of 32.
    Bytes system{0x40, 0, 0, 0, 8, 8, 8, 8, 8, 0, 0, 0, 0};  // reserves 40 in all
    system.resize(50, 0);
    const MemoryArea& area = MEMORY_AREAS[SYSTEM_AREA_INDEX];
    // The tone in the same file shows that refusing the system area does not hold back the rest.
    write_bytes(dir.file("s.syx"), join({entry_messages(TONES, 0, tone(1)), entry_messages(area, 0, system)}));
    const std::string refusal = "d10tool: s.syx: system area: the partial reserves total 40, the instrument takes at most 32";
    // --partial changes the status and nothing else: the system area stays unsent and the refusal
    // is printed either way.
    for (const bool partial : {false, true}) {
        auto [status, out] = run([partial] { return cmd_restore("s.syx", "sim", "", DEVICE_ID, partial); });
        EXPECT_EQ(status, partial ? 0 : 1) << out;
        EXPECT_TRUE(has(out, refusal)) << out;
        EXPECT_TRUE(has(out, "tones: 1 of 1")) << out;
        EXPECT_FALSE(has(out, "system: 1 of 1")) << out;
    }
    // With the system area as the sole choice nothing is left to send, so the refusal is the
    // entire output.
    auto [status, out] = run([] { return cmd_restore("s.syx", "sim", "system"); });
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, refusal + "\n");
}

}  // namespace
