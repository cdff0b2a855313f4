// d10tool's workflows as library calls (restore, dry run, verify, the
// memory as a file), against the simulated D-10 on a virtual clock.
#include "transfer/workflows.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "compare/compare.h"
#include "port/clock.h"
#include "port/raw_midi.h"
#include "port/signals.h"
#include "tests/fixture.h"

namespace {

// Members are built in declaration order, so `clock` and `d10` have to stay ahead of `port` and
// `link`, which are constructed from them.
struct WorkflowRig {
    WorkflowRig() : port(d10, clock, false), link(port, clock) {}
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port;
    Link link;
};

// Three tones named "New tone" with bytes 3, as a selection of slots 1
// to 3.
Selection three_tones()
{
    Holding h;
    for (int k = 0; k < 3; ++k) {
        // The name takes the first ten bytes of the block; the 236 after it keep the value 3,
        // which the parameter test below relies on.
        std::vector<std::uint8_t> block(246, 3);
        std::copy_n("New tone  ", 10, block.begin());
        h.entries[0].push_back({k, block});
    }
    std::string error;
    return *select_entries(h, {"tones", {}, {}}, error);
}

}  // namespace

TEST(Workflows, ARestoreWithoutVerifyReadsTheLastEntryBackAndTellsProtection)
{
    // Without verify just the last entry is read, once before and once after sending: 2 requests.
    // With it all three are: 6. When the first read gets no answer the restore stops, hence 1
    // request and no data sets. Protection does not lower the number of data sets; it only shows
    // in what is read back.
    struct Case {
        const char* name;
        bool protect, silent, verify;
        RestoreVerdict verdict;
        int requests;  // read before and after
        int data_sets;
    } cases[] = {
        {"clean", false, false, false, RestoreVerdict::matches, 2, 3},
        {"protected", true, false, false, RestoreVerdict::kept_old, 2, 3},
        {"silent: nothing is sent", false, true, false, RestoreVerdict::reading_failed, 1, 0},
        {"clean, --verify", false, false, true, RestoreVerdict::matches, 6, 3},
        {"protected, --verify", true, false, true, RestoreVerdict::kept_old, 6, 3},
    };
    for (const auto& c : cases) {
        WorkflowRig rig;
        rig.d10.protect = c.protect;
        rig.d10.faults.silent = c.silent;
        const Selection s = three_tones();
        int shown = 0;
        const RestoreOutcome r = restore_selection(rig.link, s, c.verify, [&](Phase, std::int64_t) {
            return [&](const MemoryArea&, int, int, std::int64_t) { ++shown; };
        });
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        EXPECT_EQ(rig.d10.requests_seen(), c.requests) << c.name;
        EXPECT_EQ(static_cast<int>(rig.d10.data_sets().size()), c.data_sets) << c.name;
        if (c.verdict == RestoreVerdict::matches) {
            // Progress counts entries; the one entry's reads are not shown.
            EXPECT_EQ(shown, c.verify ? 9 : 3) << c.name;
        }
    }
}

TEST(Workflows, ARestoreCountsEntriesNotMessages)
{
    WorkflowRig rig;
    // The patches come from a backup of the same simulator, so the restore writes what is already
    // there and has to match.
    Holding h = read_holding(image_sysex([&] {
        MemoryImage image;
        EXPECT_TRUE(backup_image(rig.link, image, [](const MemoryArea&, int, int, std::int64_t) {}).ok);
        return image;
    }()), "all");
    std::string error;
    const auto s = select_entries(h, {"patches", {}, {}}, error);
    ASSERT_TRUE(s);
    int last_done = 0, last_total = 0;
    const RestoreOutcome r = restore_selection(rig.link, *s, false, [&](Phase p, std::int64_t) -> StepFn {
        // An empty function means no progress for that phase, so the counters below see the
        // sending alone.
        if (p != Phase::sending) return {};
        return [&](const MemoryArea&, int done, int total, std::int64_t) {
            // The count may repeat but not go back, as one entry need not correspond to one
            // message.
            EXPECT_GE(done, last_done);
            last_done = done;
            last_total = total;
        };
    });
    EXPECT_EQ(r.verdict, RestoreVerdict::matches);
    EXPECT_EQ(last_done, 128);
    EXPECT_EQ(last_total, 128);
}

TEST(Workflows, VerifyListsTheParametersOfAnEntryThatDiffers)
{
    WorkflowRig rig;
    Selection s = three_tones();
    // Puts the unchanged tones into the instrument first, so that the byte altered below is the
    // only difference.
    ASSERT_EQ(restore_selection(rig.link, s, false).verdict, RestoreVerdict::matches);
    // The file's third tone: one parameter changed (a TVA bias level of
    // partial 4), shown with the instrument's value first.
    Selection changed = s;
    // A tone is 14 common bytes and four partials of 58, so this is byte 44 of the fourth partial,
    // offset 232. The stored value is shown less 12: 3 reads as -9 and 4 as -8.
    changed.entries[2].block[14 + 58 * 3 + 44] = 4;
    const VerifyOutcome v = verify_selection(rig.link, changed);
    ASSERT_TRUE(v.read.ok);
    const auto lines = verification_lines(v.verification);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "tones 03 differs: instrument has 'New tone', the file 'New tone'");
    EXPECT_EQ(lines[1], "  TVA bias lev 1 4: -9 -> -8");
    EXPECT_EQ(lines.back(), "2 of 3 tones match");
}

TEST(Workflows, TheMemoryAsAFileAndADryRun)
{
    WorkflowRig rig;
    // Asking for "tones" fills the first kind, `entries[0]`, and leaves the next one empty.
    const MemoryRead m = read_memory(rig.link, "tones", "@sim");
    ASSERT_TRUE(m.result.ok);
    EXPECT_EQ(m.holding.entries[0].size(), 64u);
    EXPECT_TRUE(m.holding.entries[1].empty());
    const Selection s = three_tones();
    // With a link, the names now in the instrument are read for comparison, but nothing is written
    // to it.
    const DryRun with = dry_run(&rig.link, s);
    ASSERT_EQ(with.lines.size(), 3u);
    EXPECT_EQ(*with.lines[0].old_name, "SimTone 01");
    EXPECT_EQ(with.lines[0].new_name, "New tone");
    EXPECT_TRUE(rig.d10.data_sets().empty());
    const int requests = rig.d10.requests_seen();
    // Without a link there is no old name to show, and the request count must stay where it was.
    const DryRun without = dry_run(nullptr, s);
    EXPECT_FALSE(without.lines[0].old_name);
    EXPECT_EQ(rig.d10.requests_seen(), requests);
}

// A reply with a bad checksum is asked for again, twice at most, and the
// result says how many were.
TEST(Workflows, ABadChecksumIsAskedAgainTwiceAtMost)
{
    {
        WorkflowRig rig;
        rig.d10.bad_checksum_every = 3;  // the 3rd, 6th, ... replies
        const Selection s = three_tones();
        const VerifyOutcome v = verify_selection(rig.link, s);
        EXPECT_TRUE(v.read.ok) << v.read.reason;
        EXPECT_EQ(v.read.asked_again, 1);
        // Replies 1 and 2 are good, the 3rd is bad and the 4th answers the repeat: three entries,
        // four requests.
        EXPECT_EQ(rig.d10.requests_seen(), 4);
        // Reads every kind, enough replies for more bad ones. Two bad replies never come in a row
        // here, so a single repeat always succeeds.
        const MemoryRead m = read_memory(rig.link, "", "@sim");
        EXPECT_TRUE(m.result.ok) << m.result.reason;
        EXPECT_GT(m.result.asked_again, 0);
        EXPECT_EQ(asked_again_text(1), "1 reply asked again");
        EXPECT_EQ(asked_again_text(m.result.asked_again), std::to_string(m.result.asked_again) + " replies asked again");
    }
    WorkflowRig rig;
    rig.d10.faults.bad_checksum = true;  // every reply
    const VerifyOutcome v = verify_selection(rig.link, three_tones());
    EXPECT_FALSE(v.read.ok);
    EXPECT_EQ(v.read.reason, "tones entry 01: Checksum error");
    EXPECT_EQ(v.read.asked_again, SYSEX_ASK_AGAIN);
    // The first entry uses up all its repeats and ends the read; entries 2 and 3 are not
    // requested.
    EXPECT_EQ(rig.d10.requests_seen(), 1 + SYSEX_ASK_AGAIN);
}

// A termination signal that came while no wait was under way (between two
// waits) ends the next sleep or wait at once instead of being lost.
TEST(Signals, ASignalBeforeASleepOrAWaitEndsIt)
{
    // The handlers and signals stay in a child process, so the test runner is not touched. The
    // child leaves by `_exit`, which skips the exit handlers and buffers inherited from the
    // parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_termination_handlers();
        SteadyClock clock;
        int ended = 0;
        ::raise(SIGINT);
        try {
            clock.sleep_until_us(clock.now_us() + 5'000'000);
        } catch (const Terminated& t) {
            ended += t.signal == SIGINT;
        }
        // A pseudo-terminal takes the place of the MIDI device, so the port has something real to
        // open and wait on.
        int master = -1, slave = -1;
        // Status 2 tells a failed setup from a failed check, which is 1.
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ::_exit(2);
        RawMidiPort port(::ptsname(master), clock);
        ::raise(SIGTERM);
        try {
            port.wait_until_us(clock.now_us() + 5'000'000);
        } catch (const Terminated& t) {
            ended += t.signal == SIGTERM;
        }
        ::_exit(ended == 2 && clock.now_us() < 2'000'000 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 needs both signals caught and under 2 seconds on the clock; either wait running to
    // its deadline would take 5.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
