// Library files: the format to the byte, odd files, and a write that can
// never destroy the previous file.
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "d10/holding.h"
#include "d10/library_file.h"
#include "port/files.h"
#include "port/signals.h"
#include "tests/fixture.h"

namespace {

// Checks how library files are encoded, read and written by driving a session through a Rig: keys
// go in as a user would type them, then screen rows, bank bytes and the files on disk are compared
// with what is expected. Tests that touch the disk use a TempDir, against which the relative names
// in the keys resolve. Checks given to rig.at are queued along with the pushed keys and run while
// a later rig.loop works through them. Cases that need a resource limit or fewer privileges run in
// a forked child, which passes its message back through a pipe.
constexpr std::size_t TONE_FILE_SIZE = 1 + 64 * 266;

// The codec on its own: a bank of three 4-byte entries, type byte 7.
TEST(LibraryFileCodec, DecodeEveryShapeOfFile)
{
    using Bytes = std::vector<std::uint8_t>;
    // The last byte has its top bit set and is expected back as 3: decoding keeps only the low
    // seven bits (0x83 & 0x7F = 0x03).
    const Bytes full{7, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 0x83};
    struct Case {
        const char* name;
        Bytes file;
        LibraryFileRead::Status status;
        int entries;
        Bytes bank;  // after the read; the bank starts as all 9
    } cases[] = {
        {"whole", full, LibraryFileRead::ok, 3, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
        {"longer", [&] { Bytes b = full; b.push_back(5); return b; }(), LibraryFileRead::ok, 3,
         {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}},
        {"cut in entry 2", Bytes(full.begin(), full.begin() + 7), LibraryFileRead::cut_short, 1,
         {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cut at an entry's end", Bytes(full.begin(), full.begin() + 9), LibraryFileRead::cut_short, 2,
         {1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}},
        {"type byte alone", {7}, LibraryFileRead::cut_short, 0, Bytes(12, 0)},
        {"empty", {}, LibraryFileRead::wrong_type, 0, Bytes(12, 9)},
        {"another type", {8, 1, 1}, LibraryFileRead::wrong_type, 0, Bytes(12, 9)},
    };
    // The bank starts as 9s, so the result tells "not touched" from "cleared": a wrong type leaves
    // the 9s, while a cut file zeroes whatever it did not fill. Cut after 7 bytes, the file has 6
    // data bytes: one whole entry, and two bytes of the next that are dropped.
    for (const auto& c : cases) {
        Bytes bank(12, 9);
        const auto r = library_file_decode(c.file, 7, 4, bank);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.entries_read, c.entries) << c.name;
        EXPECT_EQ(bank, c.bank) << c.name;
    }
    EXPECT_EQ(library_file_encode(7, Bytes{1, 2}), (Bytes{7, 1, 2}));
}

TEST(Files, NeverFilledToneBankFile)
{
    TempDir dir;
    Rig rig;
    rig.loop(0, "wempty.lib\rq");
    const auto bytes = read_bytes(dir.file("empty.lib"));
    // The length is 1 type byte plus 64 entries of 266 bytes, 17025 in all. ASSERT stops the test
    // here if it differs, since the next lines index into the bytes.
    ASSERT_EQ(bytes.size(), TONE_FILE_SIZE);
    EXPECT_EQ(bytes[0], 243);
    EXPECT_TRUE(std::all_of(bytes.begin() + 1, bytes.end(), [](auto b) { return b == 0; }));

    // It reads into another tone screen; the patch program refuses it.
    rig.loop_then(1, "rempty.lib\r", [&] { EXPECT_EQ(rig.text(1), ""); });
    // A separate Rig set up for patches, so that a valid file is refused for its type byte alone.
    Rig patches(PATCH_TYPES, BankSharing::per_type);
    patches.loop_then(0, "rempty.lib\r",
                      [&] { EXPECT_EQ(patches.text(2), "'empty.lib' is invalid for this function!"); });
}

TEST(Files, RoundTripIntoAnotherBankKeepsEveryByte)
{
    TempDir dir;
    Rig rig;
    rig.loop(0, "dt2q");
    // The change is made after the download, which would otherwise overwrite it, and before the
    // write that has to carry it.
    rig.session.library_entry(5)[3] = 0x11;  // the librarian's prefix travels too
    // Writes bank 0, steps to the next bank with "b" and reads the file there, so the bytes
    // compared below can only have come through the file.
    rig.loop(0, "wtones\rbrtones\rq");
    EXPECT_EQ(rig.session.bank_number, 1);
    // library_bank_span follows bank_number, so bank 1 is copied out before the number goes back
    // to 0; otherwise the comparison would set bank 0 against itself.
    std::vector<std::uint8_t> bank1(rig.session.library_bank_span().begin(), rig.session.library_bank_span().end());
    rig.session.bank_number = 0;
    EXPECT_TRUE(std::equal(bank1.begin(), bank1.end(), rig.session.library_bank_span().begin()));
    // The arguments are row, column and width. Tone 01 is on row 11, so tone n of this column is
    // on row 10 + n.
    EXPECT_EQ(rig.text(11, 53, 24), "| 01 | SimTone 01");
}

TEST(Files, ShortLongEmptyAndForeignFiles)
{
    TempDir dir;
    // A tone file cut after 1,000 bytes: 999 record bytes, three whole
    // entries and a part of the fourth.
    std::vector<std::uint8_t> file(TONE_FILE_SIZE, 0x41);
    file[0] = 243;
    // Skips the type byte and the whole first entry, then goes 20 bytes into the second, where its
    // name starts. In the bank, which has no type byte, the same place is 266 + 20.
    file[1 + 266 + 20] = 0x85;  // comes back as 0x05
    auto cut = file;
    cut.resize(1000);
    write_bytes(dir.file("short"), cut);
    auto longer = file;
    longer.resize(TONE_FILE_SIZE + 500, 0x42);
    write_bytes(dir.file("long"), longer);
    write_bytes(dir.file("empty"), {});
    write_bytes(dir.file("patches"), bytes_of({241, 1, 2, 3}));
    write_bytes(dir.file("type-only"), bytes_of({243}));

    Rig rig;
    // 999 record bytes divided by 266 give 3 whole entries and 201 bytes left over; those 201 are
    // not kept.
    rig.loop_then(0, "rshort\r", [&] { EXPECT_EQ(rig.text(1), "'short' is cut short: 3 of 64 entries read"); });
    // This is a view and not a copy: the later checks through it see what each following read
    // leaves in the same bank.
    const auto bank = rig.session.library_bank_span();
    EXPECT_EQ(bank[266 + 20], 0x05);
    // The last byte of the third entry, just before the cut entry begins, so an entry count that
    // is off by one shows up here or in the next check.
    EXPECT_EQ(bank[3 * 266 - 1], 0x41);
    EXPECT_TRUE(all_zero(bank.subspan(3 * 266))) << "the entry cut short and all later ones are empty";
    // 0x41 is 'A', and the ten name bytes of the third entry are shown as they are. The fourth
    // entry was cleared, so its row has no name.
    EXPECT_EQ(rig.text(13, 53, 24), "| 03 | AAAAAAAAAA");
    EXPECT_EQ(rig.text(14, 53, 24), "| 04 |");
    rig.loop_then(0, "rtype-only\r", [&] { EXPECT_EQ(rig.text(1), "'type-only' is cut short: 0 of 64 entries read"); });

    rig.loop_then(0, "rlong\r", [&] { EXPECT_EQ(rig.text(1), ""); });
    // The file's 500 surplus bytes are 0x42, so a last byte of 0x41 shows that reading stopped at
    // the bank's own length.
    EXPECT_EQ(bank.back(), 0x41);

    // A copy of the filled bank, compared after the four refused reads below: a read that fails
    // must not clear or change what was there.
    const std::vector<std::uint8_t> before(bank.begin(), bank.end());
    // An empty file has no type byte to match, so it gets the same message as one whose type byte
    // is wrong.
    for (const char* name : {"empty", "patches"}) {
        rig.console.push_keys(std::string("r") + name + "\r");
        // The name is captured by value because the check runs later, in rig.loop below, when the
        // loop variable is gone.
        rig.at([&rig, name] { EXPECT_EQ(rig.text(2), "'" + std::string(name) + "' is invalid for this function!"); });
    }
    for (const char* name : {"", "missing"}) {
        rig.console.push_keys(std::string("r") + name + "\r");
        rig.at([&rig, name] { EXPECT_EQ(rig.text(2), "Can't open '" + std::string(name) + "'!"); });
    }
    rig.loop(0, "q");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), bank.begin()));
}

// Names from a file or a directory show their control bytes as '?': they
// neither move the drawing nor break the frame.  The bytes stay as they are.
TEST(Files, NamesFromOutsideCannotSteerTheScreen)
{
    TempDir dir;
    std::vector<std::uint8_t> file(TONE_FILE_SIZE, 0);
    file[0] = 243;
    const std::string forged = "A\x1b[2J\x07\n\r\bZ";
    std::copy(forged.begin(), forged.end(), file.begin() + 1 + 20);
    write_bytes(dir.file("zz\n\n\n\nfake line"), file);
    write_bytes(dir.file("forged.lib"), file);
    Rig rig;
    rig.loop_then(0, "f", [&] {
        // The second name is 15 characters, one more than a cell shows, so after each line feed
        // became '?' it is cut to 13 characters and a '~'.
        EXPECT_EQ(rig.text(1), "  forged.lib     zz????fake li~");
        EXPECT_EQ(rig.text(2), "");
    });
    rig.loop_then(0, "rforged.lib\r", [&] {
        EXPECT_EQ(rig.text(11, 53, 24), "| 01 | A?[2J????Z");
        EXPECT_EQ(rig.text(12, 53, 24), "| 02 |");
    });
    // The yank buffer's name, and the edit screen's.
    rig.loop_then(0, "ly", [&] { EXPECT_EQ(rig.text(12, 27, 22), "      A?[2J????Z"); });
    // Opens the edit screen on the same tone; leaving it takes one more "q", hence the two in the
    // next loop call.
    rig.console.push_keys("le");
    rig.at([&] { EXPECT_EQ(rig.text(0, 0, 20), "Name: A?[2J????Z"); });
    rig.loop(0, "qq");
    // Compares the raw bytes in the bank: the replacement by '?' belongs to the display and must
    // not reach the data, or writing the bank would change the name.
    EXPECT_EQ(std::string(rig.session.library_entry(0).begin() + 20, rig.session.library_entry(0).begin() + 30), forged);
}

TEST(Files, FileListPagesBySixLines)
{
    TempDir dir;
    // Six rows of five names make 30 to a page, so the 31st file is the smallest number that
    // forces a second page. Counting from 100 keeps the names equally long, so that sorted order
    // is also numeric order.
    for (int i = 0; i < 31; ++i) write_bytes(dir.file("f" + std::to_string(100 + i)), {});
    // The first page starts at f100, which holds only if this name is left out of the list.
    write_bytes(dir.file(".hidden"), {});
    Rig rig;
    rig.console.push_keys("f");
    rig.at([&] {
        EXPECT_EQ(rig.text(0), "Files in current directory:");
        EXPECT_EQ(rig.text(1), "  f100           f101           f102           f103           f104");
        EXPECT_EQ(rig.text(6), "  f125           f126           f127           f128           f129");
        EXPECT_EQ(rig.text(7), "Press any key to continue ...");
    });
    rig.console.push_keys("x");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "  f130");
        EXPECT_EQ(rig.text(2), "");
    });
    rig.loop(0, "q");
}

// Runs body in a child process, as the unprivileged user nobody when this
// process is root (so that permissions bind there too, as under CI), and
// returns what the child wrote to its pipe.
std::string in_child(const std::function<std::string()>& body, bool unprivileged)
{
    // fds[0] is the reading end, kept by the parent, and fds[1] the writing end, kept by the
    // child.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (unprivileged && ::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // 65534 stands in when the system has no user called nobody.
            const uid_t uid = nobody ? nobody->pw_uid : 65534;
            const gid_t gid = nobody ? nobody->pw_gid : 65534;
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. If a step fails, the child leaves with status 3 rather than run the body
            // with too many rights, and the parent's status check reports it.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        }
        // The outcome travels as text because an expectation that fails inside the child would not
        // count in the parent's test run. The caller therefore compares the returned string.
        const std::string msg = body();
        // _exit follows at once so that the child does not run exit handlers or flush output
        // buffers it inherited from the test program.
        [[maybe_unused]] auto n = ::write(fds[1], msg.data(), msg.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own copy of the writing end by now; with that still open, the read
    // loop would never see the end of the data.
    std::string msg;
    char buf[256];
    // Reads to the end before waiting for the child. The other way round, a message larger than
    // the pipe's buffer would leave both processes waiting for each other.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fails for a child killed by a signal as well as for one that exits with another status, so a
    // write that kills the process is noticed even if it sent nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return msg;
}

// "w" of a downloaded bank to name (answer: to the question before a file
// is replaced); the message row it leaves.
std::string write_message(const std::string& name, const std::string& answer = "")
{
    Rig rig;
    rig.loop(0, "dt2q");
    std::string msg;
    // Row 2 carries questions and errors, while success is reported on row 1; an empty string from
    // here therefore means the write went through.
    rig.loop_then(0, "w" + name + "\r" + answer, [&] { msg = rig.text(2); });
    return msg;
}

// Write failures must leave the previous file byte for byte as it was and
// leave no stray file behind.
class WriteFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As long as a real tone file and of the right type, but filled with 0x33, so its bytes
        // differ from the downloaded bank and "w" has to ask before replacing it.
        old = std::vector<std::uint8_t>(TONE_FILE_SIZE, 0x33);
        old[0] = 243;
        write_bytes(dir.file("keep.lib"), old);
        // Open to the unprivileged user the permission cases run as.
        std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    }
    void expect_untouched()
    {
        // The content is compared first, then the directory entries are counted. The iterator also
        // lists names that begin with a dot, so a forgotten temporary file would make the count 2.
        EXPECT_EQ(read_bytes(dir.file("keep.lib")), old);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
        EXPECT_EQ(files, 1u);
    }
    // Runs "w" in a child process with a resource limit.
    std::string write_in_child(int resource, rlim_t limit)
    {
        return in_child(
            [&] {
                // By default this signal ends the process when a write passes the file size limit.
                // Ignored, it lets the write call return an error that the program can report.
                std::signal(SIGXFSZ, SIG_IGN);
                Rig rig;
                // The bank is filled before the limit is set, so only the write under test meets
                // it.
                rig.loop(0, "dt2q");
                rlimit rl{limit, limit};
                // The limit argument is not used for this resource. dup returns the lowest free
                // descriptor, and RLIMIT_NOFILE is one above the highest number allowed: if 0 to 4
                // are open, dup gives 5, and a limit of 5 leaves no number for another file.
                if (resource == RLIMIT_NOFILE) {
                    // No descriptor can be made beyond the ones open now.
                    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(::dup(0));
                    ::close(static_cast<int>(rl.rlim_cur));
                }
                ::setrlimit(resource, &rl);
                std::string msg;
                rig.loop_then(0, "wkeep.lib\ry", [&] { msg = rig.text(2); });
                return msg;
            },
            false);
    }
    TempDir dir;
    std::vector<std::uint8_t> old;
};

TEST_F(WriteFailure, FullDeviceMidWay)
{
    // 4096 is below the 17025 bytes of the file, so the failure comes once writing has begun, not
    // when the file is opened.
    EXPECT_EQ(write_in_child(RLIMIT_FSIZE, 4096), "Can't write 'keep.lib'!");
    expect_untouched();
}

TEST_F(WriteFailure, NewFileCannotBeCreated)
{
    EXPECT_EQ(write_in_child(RLIMIT_NOFILE, 0), "Can't open 'keep.lib'!");
    expect_untouched();
}

TEST_F(WriteFailure, FileTheUserMayNotWriteIsLeftAlone)
{
    // Read-only, or another user's (root's, seen by nobody).
    std::filesystem::permissions(dir.file("keep.lib"), std::filesystem::perms(0444));
    // The directory is open to everyone, so a rename over the read-only file would succeed. The
    // refusal shows that the file's own permissions are respected too.
    EXPECT_EQ(in_child([] { return write_message("keep.lib", "y"); }, true), "Can't open 'keep.lib'!");
    expect_untouched();
    // Only as root do the file's owner and the child's user differ. For any other user, mode 0644
    // would make the file writable and the case would prove nothing.
    if (::geteuid() == 0) {
        std::filesystem::permissions(dir.file("keep.lib"), std::filesystem::perms(0644));
        EXPECT_EQ(in_child([] { return write_message("keep.lib", "y"); }, true), "Can't open 'keep.lib'!");
        expect_untouched();
    }
}

TEST_F(WriteFailure, WritableFileInADirectoryTheUserCannotWriteIsWrittenInPlace)
{
    std::filesystem::permissions(dir.file("keep.lib"), std::filesystem::perms(0666));
    // Without write permission on the directory no temporary file can be made beside the old one,
    // so the only way left is to overwrite the file itself. This also rules out new names, as
    // new.lib shows.
    std::filesystem::permissions(dir.path, std::filesystem::perms(0555));
    EXPECT_EQ(in_child([] { return write_message("keep.lib", "y"); }, true), "");
    EXPECT_EQ(in_child([] { return write_message("new.lib"); }, true), "Can't open 'new.lib'!");
    // Gives the directory its permissions back, without which an ordinary user could not remove
    // the files in it afterwards.
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    const auto bytes = read_bytes(dir.file("keep.lib"));
    ASSERT_EQ(bytes.size(), TONE_FILE_SIZE);
    // Past the type byte and 20 bytes into the first entry lies the ten-byte name, which proves
    // that the downloaded bank replaced the 0x33 filling.
    EXPECT_EQ(std::string(bytes.begin() + 1 + 20, bytes.begin() + 1 + 30), "SimTone 01");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.lib")));
}

// A write under a file size limit, in a child process with the programs'
// signal set-up: what it said, as "result kept written/total".
std::string limited_write(const std::string& path, std::size_t size, rlim_t limit)
{
    return in_child(
        [&] {
            // Must come before the limit: the child has to outlive the oversized write through
            // this set-up alone, as nothing here ignores SIGXFSZ separately.
            install_termination_handlers();
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            const auto o = write_file_outcome(path, std::vector<std::uint8_t>(size, 0x44));
            // The result is printed as its enum number, so reordering FileResult changes the digit
            // in the expected strings.
            return std::to_string(static_cast<int>(o.result)) + (o.kept ? " kept " : " changed ") +
                   std::to_string(o.written) + "/" + std::to_string(o.total) + " " + write_failure_reason(o);
        },
        false);
}

TEST_F(WriteFailure, SizeLimitFailsLikeAFullDiskAndLeavesNothingBehind)
{
    // Atomic: the temporary file goes, the process lives on (no SIGXFSZ).
    EXPECT_EQ(limited_write("keep.lib", 3 * TONE_FILE_SIZE, 4096), "3 kept 0/51075 cannot be written (the previous file is kept)");
    expect_untouched();
    // There was no new.lib before, so the reason does not mention a previous file; the total is
    // the 8192 bytes asked for.
    EXPECT_EQ(limited_write("new.lib", 8192, 4096), "3 kept 0/8192 cannot be written");
    expect_untouched();
    // In place (a hard-linked file): the new length is reserved before
    // anything is written, so the file is not cut and half rewritten.
    std::filesystem::create_hard_link(dir.file("keep.lib"), dir.file("link.lib"));
    // The limit of 20480 lies between the old length, 17025, and the new one, 51075. Writing from
    // the start would thus overwrite all old bytes before failing; only reserving first keeps
    // them.
    EXPECT_EQ(limited_write("keep.lib", 3 * TONE_FILE_SIZE, 4096 * 5), "3 kept 0/51075 cannot be written (the previous file is kept)");
    EXPECT_EQ(read_bytes(dir.file("link.lib")), old);
    // The extra name has to go before expect_untouched, which allows a single entry in the
    // directory.
    std::filesystem::remove(dir.file("link.lib"));
    expect_untouched();
}

TEST(Files, WriteFailureReasons)
{
    // The outcomes are filled in by position. With the third value false, the reason says nothing
    // of a previous file. In the last case all 100 bytes were written, so the wording turns on the
    // error that came after them.
    const struct {
        WriteOutcome outcome;
        const char* reason;
    } cases[] = {
        {{FileResult::cannot_write, true, true, 0, 100, ENOSPC}, "cannot be written (the previous file is kept)"},
        {{FileResult::cannot_write, true, false, 0, 100, ENOSPC}, "cannot be written"},
        {{FileResult::cannot_write, false, true, 16384, 20000, ENOSPC}, "is damaged: only 16384 of 20000 bytes were written"},
        {{FileResult::cannot_write, false, true, 100, 100, EIO}, "is damaged: its 100 new bytes were written but not stored safely"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_failure_reason(c.outcome), c.reason);
}

// Names of 248 to 255 bytes leave too little room for ".NAME.XXXXXX": the
// temporary name is cut to fit, so they are written atomically like others.
TEST(Files, LongestNamesAreWrittenAtomically)
{
    TempDir dir;
    EXPECT_EQ(temporary_name_for("abc"), ".abc.XXXXXX");
    // A dot, 247 characters and the seven of ".XXXXXX" make 255, the usual limit for one file
    // name.
    EXPECT_EQ(temporary_name_for(std::string(255, 'n')), "." + std::string(247, 'n') + ".XXXXXX");
    // 247 is the longest name that fits uncut, 248 the first that must be shortened, and 255 the
    // longest a file can have.
    for (const std::size_t length : {247u, 248u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".syx";
        ASSERT_EQ(write_whole_file(name, std::vector<std::uint8_t>{1, 2}), FileResult::ok) << length;
        // Inode numbers tell the two ways of writing apart: overwriting in place keeps the number.
        // A renamed temporary file has another, since both files exist until the rename and cannot
        // share one.
        struct stat before{}, after{};
        ASSERT_EQ(::stat(name.c_str(), &before), 0);
        ASSERT_EQ(write_whole_file(name, std::vector<std::uint8_t>{3, 4, 5}), FileResult::ok) << length;
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_NE(before.st_ino, after.st_ino) << length << ": a new file renamed over the old one";
        EXPECT_EQ(read_bytes(name), (std::vector<std::uint8_t>{3, 4, 5}));
        std::filesystem::remove(name);
    }
    EXPECT_EQ(write_whole_file(std::string(256, 'n'), std::vector<std::uint8_t>{1}), FileResult::cannot_open);
    // Each target was removed in the loop, so anything found here would be a leftover temporary
    // file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(Files, OnlyRegularFilesAreReadOrReplaced)
{
    TempDir dir;
    // Opening a FIFO normally waits for the other end, so a program that opened it without looking
    // at its type would hang this test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    std::filesystem::create_directory(dir.file("folder"));
    Rig rig;
    for (const char* name : {"fifo", "folder", "/dev/null"}) {
        for (const char* cmd : {"r", "w"}) {
            rig.console.push_keys(std::string(cmd) + name + "\r");
            rig.at([&rig, name, cmd] { EXPECT_EQ(rig.text(2), "Can't open '" + std::string(name) + "'!") << cmd; });
        }
    }
    rig.loop(0, "q");  // returns at once: nothing waits for a writer
    // And what d10tool says of them.
    for (const auto& [name, says] : std::vector<std::pair<std::string, std::string>>{
             {dir.file("fifo"), "not a regular file"}, {dir.file("folder"), "Is a directory"}, {"/dev/null", "not a regular file"}}) {
        // Calls the writer directly, without the screen, to check the error it hands to callers
        // that print the reason themselves.
        const WriteOutcome o = write_file_outcome(name, std::vector<std::uint8_t>{1});
        EXPECT_EQ(o.result, FileResult::cannot_open) << name;
        EXPECT_EQ(file_error_text(o.error), says) << name;
    }
    // A write by rename would have put a regular file in place of these, and as root even
    // /dev/null could be lost that way.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("fifo")));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}

TEST(Files, LinksKeepWhatTheyLinkTo)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    // A dangling symbolic link makes its target.
    std::filesystem::create_symlink("real/new.lib", dir.file("dangling.lib"));
    // Every name of a hard-linked file sees the new contents.
    write_bytes(dir.file("real/shared.lib"), {1, 2, 3});
    std::filesystem::create_hard_link(dir.file("real/shared.lib"), dir.file("other-name.lib"));
    Rig rig;
    // The first name needs no answer because the link's target does not exist yet. The second
    // leads to three old bytes that differ from the bank, so "y" follows it.
    rig.loop(0, "wdangling.lib\rwother-name.lib\ryq");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.lib")));
    EXPECT_EQ(read_bytes(dir.file("real/new.lib")).size(), TONE_FILE_SIZE);
    // Renaming a new file over one name would leave the other with the old bytes and the count at
    // 1. A count of 2 shows the shared file itself was rewritten.
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("real/shared.lib")), 2u);
    EXPECT_EQ(read_bytes(dir.file("real/shared.lib")).size(), TONE_FILE_SIZE);
}

TEST(Files, RootWritingAnotherUsersFileKeepsItsOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can write another user's file";
    TempDir dir;
    write_bytes(dir.file("theirs.lib"), {1});
    // Hands the file to another user before mode 0600 is set, leaving it closed to everyone but
    // that user and root.
    ASSERT_EQ(::chown(dir.file("theirs.lib").c_str(), 65534, 65534), 0);
    std::filesystem::permissions(dir.file("theirs.lib"), std::filesystem::perms(0600));
    Rig rig;
    rig.loop(0, "wtheirs.lib\ryq");
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("theirs.lib").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask drops the file type bits, leaving the permissions with the set-id and sticky bits.
    // A file newly made by root would show up in the owner, the group or this mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(TONE_FILE_SIZE));
}

TEST(Files, WriteThroughSymbolicLinkAndKeepMode)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    write_bytes(dir.file("real/tones.lib"), {1, 2, 3});
    std::filesystem::permissions(dir.file("real/tones.lib"), std::filesystem::perms(0640));
    std::filesystem::create_symlink("real/tones.lib", dir.file("link.lib"));
    // A relative link in a subfolder points from that folder.
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink("x.lib", dir.file("sub/link.lib"));
    Rig rig;
    // link.lib leads to three differing bytes and needs the "y"; sub/link.lib leads to nothing
    // yet, so its write goes straight on to "q".
    rig.loop(0, "wlink.lib\rywsub/link.lib\rq");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.lib")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("sub/link.lib")));
    EXPECT_EQ(read_bytes(dir.file("sub/x.lib")).size(), TONE_FILE_SIZE);
    // The link's text is "x.lib". Resolved from the current directory instead of from sub, it
    // would have made this file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.lib")));
    EXPECT_EQ(read_bytes(dir.file("real/tones.lib")).size(), TONE_FILE_SIZE);
    // The mode belongs to the file the link points at and must survive the replacement, whatever
    // mode a newly made file would get.
    EXPECT_EQ(std::filesystem::status(dir.file("real/tones.lib")).permissions(), std::filesystem::perms(0640));
}

TEST(Files, WhetherAnOutputCanBeWrittenIsKnownBeforeAndWithTheSystemsReason)
{
    TempDir dir;
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    write_bytes(dir.file("old.syx"), {1, 2, 3});
    std::filesystem::create_directory(dir.file("sub.syx"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.syx").c_str(), 0666), 0);
    std::filesystem::create_symlink("nowhere.syx", dir.file("dangling.syx"));
    std::filesystem::create_directory(dir.file("ro"));
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms(0555));
    // The two long names mark the limit: 251 + 4 = 255 bytes are accepted, 252 + 5 = 257 are too
    // many. An empty problem text means the output can be written.
    const struct {
        std::string name;
        std::string problem;
    } cases[] = {
        {"new.syx", ""},
        {"old.syx", ""},
        {"dangling.syx", ""},
        {"/no/such/dir/x.syx", "No such file or directory"},
        {"old.syx/x.syx", "Not a directory"},
        {"sub.syx", "Is a directory"},
        {"fifo.syx", "not a regular file"},
        {std::string(251, 'n') + ".syx", ""},
        {std::string(252, 'n') + "x.syx", "File name too long"},
        {"", "No such file or directory"},
    };
    // Asking must have no side effects, as the checks at the end confirm: a probe that opened the
    // file for writing could cut old.syx or create new.syx.
    for (const auto& c : cases) EXPECT_EQ(output_file_problem(c.name), c.problem) << c.name;
    // As a user who may not add files to ro/.
    EXPECT_EQ(in_child([] { return output_file_problem("ro/x.syx"); }, true), "Permission denied");
    EXPECT_EQ(in_child([] { return output_file_problem("new.syx"); }, true), "");
    // Nothing was made or changed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
    // The five are old.syx, sub.syx, fifo.syx, the dangling link and ro; the question about
    // new.syx has added nothing.
    EXPECT_EQ(files, 5u);
    EXPECT_EQ(read_bytes(dir.file("old.syx")), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere.syx")));
}

}  // namespace

namespace {

TEST(Files, WriteAsksBeforeReplacingOtherBytes)
{
    TempDir dir;
    Rig rig;
    rig.loop(0, "dt2wsame.lib\rq");
    // These bytes are the reference for what the same bank must give under the other names.
    const auto same = read_bytes(dir.file("same.lib"));
    write_bytes(dir.file("old.lib"), bytes_of({243, 1, 2}));
    rig.console.push_keys("wold.lib\r");
    rig.at([&] { EXPECT_EQ(rig.text(2), "'old.lib' exists. Replace it? (y/n)"); });
    rig.console.push_keys("n");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Not written");
        // Read inside the check, between the "n" and the next command, because the following "y"
        // does replace the file.
        EXPECT_EQ(read_bytes(dir.file("old.lib")), bytes_of({243, 1, 2}));
    });
    rig.console.push_keys("wold.lib\ry");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Wrote 64 tones to 'old.lib'");
        EXPECT_EQ(read_bytes(dir.file("old.lib")), same);
    });
    // The same bytes again, and a new name: no question; the next key is a command.
    rig.console.push_keys("wold.lib\rwnew.lib\r");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Wrote 64 tones to 'new.lib'");
        EXPECT_EQ(read_bytes(dir.file("new.lib")), same);
    });
    rig.loop(0, "q");
}

TEST(Files, TabCompletesFileNames)
{
    TempDir dir;
    for (const char* name : {"bank one.lib", "bank two.lib", "solo.syx", "sub/inner.lib", ".hidden.lib", "sub/zz\n\x1b[2Jfake",
                             "sub/zz\nb"}) {
        // Makes sub for the names that lie in it; for the others the parent is the temporary
        // directory, which already exists.
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        write_bytes(dir.file(name), {});
    }
    struct Case {
        std::string typed;  // Tab is \t
        const char* echo;   // the prompt row then
        const char* listed;  // row 2, when the candidates are listed
    } cases[] = {
        {"so\t", "File name --> solo.syx", ""},
        {"b\t", "File name --> bank ", ""},  // the common part, blank included
        {"b\t\t", "File name --> bank ", "  bank one.lib   bank two.lib"},
        {"bank t\t", "File name --> bank two.lib", ""},
        {"x\t\t", "File name --> x", ""},
        {"su\tin\t", "File name --> sub/inner.lib", ""},
        {".\t", "File name --> .hidden.lib", ""},  // hidden names only after a "."
        {"\t\t", "File name --> ", "  bank one.lib   bank two.lib   solo.syx       sub/"},
        // Names with control bytes, echoed and listed with '?' for them.
        {"sub/zz\t\t", "File name --> sub/zz?", "  zz??[2Jfake    zz?b"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.console.push_keys("r" + c.typed);
        rig.at([&] {
            // Compares the raw row, because some prompts end in a blank that belongs to the
            // completed name. The next check makes sure that nothing else stands to the right of
            // it.
            EXPECT_EQ(rig.row(1).substr(0, std::strlen(c.echo)), c.echo) << c.typed;
            EXPECT_EQ(rig.text(1), rig.text(1, 0, static_cast<int>(std::strlen(c.echo)))) << c.typed;
            EXPECT_EQ(rig.text(2), c.listed) << c.typed;
            // The expected echoes are plain ASCII, one column to a byte, so their length is also
            // the cursor's column.
            EXPECT_EQ(rig.console.col(), static_cast<int>(std::strlen(c.echo))) << "the cursor is back on the line";
        });
        // Leaves the file name prompt first; there, "q" would be taken as one more letter of the
        // name.
        rig.console.push_key(key::escape);
        rig.loop(0, "q");
    }
    // The listed names go once the name is given: what the command says
    // next stands alone on its rows.
    const struct {
        const char* keys;
        const char* says;
        const char* then;
    } given[] = {
        {"rb\t\tx\r", "Can't open 'bank x'!", "Reason: No such file or directory"},
        {"wb\t\tone.lib\r", "'bank one.lib' exists. Replace it? (y/n)", ""},
    };
    for (const auto& g : given) {
        Rig rig;
        rig.console.push_keys(g.keys);
        rig.at([&] {
            EXPECT_EQ(rig.text(2), g.says);
            EXPECT_EQ(rig.text(3), g.then);
            for (int r = 4; r <= 8; ++r) EXPECT_EQ(rig.text(r), "") << g.keys << " row " << r;
        });
        // The "n" declines the replacement that the write case is still asking about.
        rig.loop(0, "nq");
    }
}

}  // namespace

namespace {

TEST(Files, AOneToneSyxLeavesTheBankUnwritten)
{
    TempDir dir;
    Holding one;
    // An entry pairs a slot number with its data block. Slot 5 is the fifth counting from 0, and
    // the same index is looked up after the read.
    one.entries[0] = {{5, std::vector<std::uint8_t>(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0x21)}};
    write_bytes(dir.file("one.syx"), holding_sysex(one));
    Holding all;
    // A different filling from the single tone's, so a 0x21 found in slot 5 can only have come
    // from the second file.
    for (int k = 0; k < 64; ++k) all.entries[0].push_back({k, std::vector<std::uint8_t>(static_cast<std::size_t>(TONE_LAYOUT.block_size), 0x22)});
    write_bytes(dir.file("all.syx"), holding_sysex(all));

    Rig rig;
    rig.loop(0, "rall.syx\rq");
    EXPECT_FALSE(rig.session.library_changes_unwritten()) << "a whole bank is the file's";
    rig.loop(0, "rone.syx\rq");
    // The file holds only the block, which lands behind the librarian's own prefix, so its first
    // byte is at RECORD_PREFIX and not at 0.
    EXPECT_EQ(rig.session.library_entry(5)[RECORD_PREFIX], 0x21);
    EXPECT_TRUE(rig.session.library_changes_unwritten()) << "one tone into a bank is a change no file holds";
}

TEST(Files, WriteAsksWhenTheOldFileIsTheNewBytesAndOneMore)
{
    TempDir dir;
    Rig rig;
    rig.loop(0, "dt2wsame.lib\rq");
    auto longer = read_bytes(dir.file("same.lib"));
    // Comparing only as many bytes as are to be written would call the two files equal and skip
    // the question, so the length must count as well.
    longer.push_back(0);
    write_bytes(dir.file("longer.lib"), longer);
    rig.console.push_keys("wlonger.lib\r");
    rig.at([&] { EXPECT_EQ(rig.text(2), "'longer.lib' exists. Replace it? (y/n)"); });
    rig.loop(0, "nq");
    EXPECT_EQ(read_bytes(dir.file("longer.lib")), longer);
}

// An in-place write (the file has a second link) where the file system
// cannot reserve, and one whose write fails after the reservation
// succeeded; the size limit of a child process makes the write fail.
int reserve_not_supported(int, off_t, off_t)
{
    errno = EOPNOTSUPP;
    return -1;
}
// Reports success without reserving anything, so the size limit is met only when the old bytes are
// already being overwritten.
int reserve_pretends(int, off_t, off_t) { return 0; }

TEST(Files, InPlaceWriteThroughTheReservation)
{
    TempDir dir;
    // The new contents are longer than the old, so the write needs 19900 bytes beyond the old end,
    // and these must come from somewhere.
    const std::vector<std::uint8_t> old(100, 0x11), bigger(20000, 0x22);
    auto write_linked = [&](ReserveCall call, rlim_t limit) {
        // Each call starts from the 100 old bytes under both names. The link is removed before it
        // is made again, since create_hard_link fails on an existing name; on the first call there
        // is nothing to remove, which is not an error.
        write_bytes(dir.file("f.lib"), old);
        std::filesystem::remove(dir.file("link.lib"));
        std::filesystem::create_hard_link(dir.file("f.lib"), dir.file("link.lib"));
        return in_child(
            [&] {
                std::signal(SIGXFSZ, SIG_IGN);
                // Set inside the child, so the parent and the calls after it keep the reservation
                // they had.
                set_reserve_call(call);
                rlimit rl{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &rl);
                const WriteOutcome o = write_file_outcome(dir.file("f.lib"), bigger);
                return o.result == FileResult::ok ? std::string("ok") : write_failure_reason(o);
            },
            false);
    };
    // Not supported: the bytes beyond the old end reserve it, written first.
    EXPECT_EQ(write_linked(reserve_not_supported, RLIM_INFINITY), "ok");
    EXPECT_EQ(read_bytes(dir.file("link.lib")), bigger);
    // The extension from 100 towards 20000 bytes stops at 16384. None of the first 100 bytes has
    // been overwritten by then, so shortening the file again restores it.
    EXPECT_EQ(write_linked(reserve_not_supported, 16384), "cannot be written (the previous file is kept)");
    EXPECT_EQ(read_bytes(dir.file("link.lib")), old) << "the bytes beyond the old end are taken away again";
    // Reserved, then the write is cut short.
    EXPECT_EQ(write_linked(reserve_pretends, 16384), "is damaged: only 16384 of 20000 bytes were written");
    const auto damaged = read_bytes(dir.file("link.lib"));
    ASSERT_EQ(damaged.size(), 16384u);
    // The part that was written is the start of the new contents, which is what the reported count
    // of 16384 promises.
    EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), bigger.begin()));
}

}  // namespace

namespace {

TEST(Files, FailuresSayWhyAndAFileOfAnotherTypeSaysWhereItGoes)
{
    TempDir dir;
    std::vector<std::uint8_t> records(static_cast<std::size_t>(128 * PATCH_TYPE.entry_size), 0);
    write_bytes(dir.file("patches.lib"), bank_library_file(MEMORY_AREAS[1], records));
    Rig rig;
    const struct {
        std::string keys;
        const char* row2;
        const char* row3;
    } cases[] = {
        {"rmissing.syx\r", "Can't open 'missing.syx'!", "Reason: No such file or directory"},
        {"rpatches.lib\r", "'patches.lib' is invalid for this function!", "It holds patches: read it in v10azavo"},
        {"w/no/such/dir/x.lib\r", "Can't open '/no/such/dir/x.lib'!", "Reason: No such file or directory"},
    };
    // All cases share one Rig, so each message also has to replace the rows left by the one
    // before.
    for (const auto& c : cases) {
        rig.console.push_keys(c.keys);
        rig.at([&] {
            EXPECT_EQ(rig.text(2), c.row2) << c.keys;
            EXPECT_EQ(rig.text(3), c.row3) << c.keys;
        });
    }
    rig.loop(0, "q");
}

}  // namespace

namespace {

TEST(Files, FileListCutsLongNamesWithATildeAndFoldersKeepTheirSlash)
{
    // A cell is 15 columns, the last one blank. A file name may fill 14, or is cut to 13 and '~';
    // a folder loses one more to its slash, so 13 characters fit and a longer name becomes 12, '~'
    // and '/'.
    const struct {
        std::string name;
        bool folder;
        std::string cell;
    } cases[] = {
        {"f100", false, "f100           "},
        {"abcdefghijklmn", false, "abcdefghijklmn "},
        {"abcdefghijklmno", false, "abcdefghijklm~ "},
        {"sub", true, "sub/           "},
        {"abcdefghijklm", true, "abcdefghijklm/ "},
        {"abcdefghijklmn", true, "abcdefghijkl~/ "},
        {"caf\xc3\xa9-tr\xc3\xa8s-longer.syx", false, "caf\xc3\xa9-tr\xc3\xa8s-lon~ "},  // cut by cells, not bytes
        {"a\nb", false, "a?b            "},
    };
    for (const auto& c : cases) EXPECT_EQ(file_list_cell(c.name, c.folder), c.cell) << c.name;

    TempDir dir;
    write_bytes(dir.file("a-very-long-file-name.syx"), {});
    write_bytes(dir.file("b.lib"), {});
    std::filesystem::create_directory(dir.file("c-folder-with-a-long-name"));
    Rig rig;
    rig.console.push_keys("f");
    // After a two-column indent the cells follow each other directly, so the second name starts at
    // column 2 + 15 = 17.
    rig.at([&] { EXPECT_EQ(rig.text(1), "  a-very-long-f~ b.lib          c-folder-wit~/"); });
    rig.loop(0, "q");
}

}  // namespace
