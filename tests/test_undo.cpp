// Undo and redo of the librarian's commands: the banks and the screen after
// each, the length of the history, and what it sends.
#include "tests/fixture.h"

namespace {

constexpr char CTRL_R = 18;

struct Banks {
    std::vector<std::uint8_t> library, synth, yank;
    bool operator==(const Banks&) const = default;
};
Banks banks_of(Rig& rig)
{
    const TypeState& st = rig.session.state();
    return {st.library_banks, st.synth_bank, st.yank_buffer};
}
// The banks' part of the screen: headings, both sides and the yank box.
std::string bank_rows(const Rig& rig)
{
    std::string out;
    for (int r = 9; r <= 23; ++r) out += rig.row(r) + "\n";
    return out;
}

TEST(Undo, EveryCommandThatChangesBanksUndoneAndRedone)
{
    struct Case {
        const char* setup;    // after a download, cursor on synth entry 01
        std::string command;  // the command undone and redone
        const char* what;
        std::span<const DataType> types = TONE_TYPES;
        BankSharing sharing = BankSharing::shared;
        std::function<void(Rig&)> before = {};  // runs before the command
    } cases[] = {
        {"j", "y", "yank of synth entry 02"},
        {"yl", "p", "put into library entry 01"},
        {"t2yj", "s", "swap with synth entry 02"},
        {"b", "t1", "transfer from library bank 2 to the synth bank"},
        {"", "t2", "transfer from the synth bank to library bank 1"},
        {"l", "rother.lib\r", "read 'other.lib' into library bank 1"},
        {"l", "ra\t\r", "read 'a?b.lib' into library bank 1"},  // a name's control bytes shown as '?'
        {"", "d", "download into the synth bank",
         TONE_TYPES, BankSharing::shared, [](Rig& rig) { rig.d10.memory(0x080000, 1)[0] = 'X'; }},
        {"", "eKlKq", "edit of synth entry 01"},
        {"", "eNBrass\rq", "rename of synth entry 01"},
        {"yl", "p", "put into library entry 011", PATCH_TYPES, BankSharing::per_type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::uint8_t> other(1 + 64 * 266, 0x41);
        other[0] = 243;
        write_bytes(dir.file("other.lib"), other);
        write_bytes(dir.file("a\nb.lib"), other);
        Rig rig(c.types, c.sharing);
        Banks before, after;
        std::string rows_before, rows_after;
        rig.console.push_keys(std::string("d") + c.setup);
        rig.at([&] {
            if (c.before) c.before(rig);
            before = banks_of(rig);
            rows_before = bank_rows(rig);
        });
        rig.console.push_keys(c.command);
        rig.at([&] {
            after = banks_of(rig);
            rows_after = bank_rows(rig);
            EXPECT_NE(after, before);
            rig.d10.clear_log();
        });
        rig.console.push_keys("U");
        rig.at([&] {
            EXPECT_EQ(rig.text(1), std::string("Undone: ") + c.what);
            EXPECT_TRUE(banks_of(rig) == before);
            EXPECT_EQ(bank_rows(rig), rows_before);
        });
        rig.console.push_key(CTRL_R);
        rig.at([&] {
            EXPECT_EQ(rig.text(1), std::string("Redone: ") + c.what);
            EXPECT_TRUE(banks_of(rig) == after);
            EXPECT_EQ(bank_rows(rig), rows_after);
            // Only the entry under the cursor went out, as each redraw sends it.
            for (const auto& m : rig.d10.data_sets()) EXPECT_LT(m.bytes[5], 0x05) << "a store into memory";
        });
        rig.loop(0, "q");
    }
}

TEST(Undo, AThousandPutsUndoneToTheStart)
{
    Rig rig;
    std::string keys = "d";
    // Each pass yanks synth entry 01 and puts it into library entry 01, then
    // the same with synth entry 02: four steps.
    for (int i = 0; i < 500; ++i) keys += "ylphjylkph";
    rig.console.push_keys(keys);
    rig.at([&] {
        EXPECT_EQ(rig.session.state().history.undo_count(), 2001u);
        // A put keeps one entry's bytes or less, not the banks.
        EXPECT_LT(rig.session.state().history.bytes(), 2001u * (266 + 200));
    });
    rig.console.push_keys(std::string(2000, 'U'));
    rig.at([&] {
        EXPECT_TRUE(all_zero(rig.session.library_bank_span()));
        EXPECT_TRUE(all_zero(rig.session.yank()));
        EXPECT_EQ(rig.text(11, 53, 24), "| 01 |");
    });
    rig.console.push_keys("UU");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Nothing to undo");
        EXPECT_TRUE(all_zero(rig.session.synth_bank_span()));
    });
    rig.loop(0, "q");
}

TEST(Undo, ANewChangeDropsTheRedoSteps)
{
    Rig rig;
    rig.console.push_keys("dylpU");
    rig.at([&] { EXPECT_EQ(rig.session.state().history.redo_count(), 1u); });
    rig.console.push_keys("jp");
    rig.console.push_key(CTRL_R);
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Nothing to redo");
        EXPECT_TRUE(all_zero(rig.session.library_entry(0)));
        EXPECT_EQ(rig.text(12, 53, 24), "|*02 | SimTone 01");
    });
    rig.loop(0, "q");
}

TEST(Undo, AnUploadUndoneSendsNothing)
{
    Rig rig;
    rig.console.push_keys("duc12\r");
    rig.at([&] { rig.d10.clear_log(); });
    rig.console.push_keys("U");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Undone: upload of synth entry 01 to the instrument's entry 12");
        EXPECT_EQ(rig.text(2), "Undone on this screen only: the instrument keeps what was uploaded");
        EXPECT_TRUE(rig.d10.data_sets().empty());
        EXPECT_TRUE(rig.d10.channel_messages().empty());
    });
    rig.console.push_key(CTRL_R);
    rig.at([&] { EXPECT_TRUE(rig.d10.data_sets().empty()); });
    rig.console.push_keys("UU");  // then the download before it
    rig.at([&] { EXPECT_EQ(rig.text(1), "Undone: download into the synth bank"); });
    rig.loop(0, "q");
}

TEST(Undo, UndoingBackToTheFileCountsAsWritten)
{
    TempDir dir;
    Rig rig;
    rig.console.push_keys("dt2wbank.lib\rlp");
    rig.at([&] { EXPECT_TRUE(rig.session.library_changes_unwritten()); });
    rig.console.push_keys("U");
    rig.at([&] { EXPECT_FALSE(rig.session.library_changes_unwritten()); });
    // Undoing a read brings back bytes that the file read last does not
    // hold: they count as not written.  The undo shows the bank it changed.
    rig.console.push_keys("bbrbank.lib\rb");
    rig.at([&] { EXPECT_FALSE(rig.session.library_changes_unwritten()); });
    rig.console.push_keys("U");
    rig.at([&] {
        EXPECT_EQ(rig.text(9, 57), "Library (Bank 3)");
        EXPECT_EQ(rig.text(1), "Undone: read 'bank.lib' into library bank 3");
        EXPECT_EQ(rig.text(11, 53, 24), "|*01 |");
    });
    rig.loop(0, "q");
    EXPECT_TRUE(rig.session.library_changes_unwritten());
}

TEST(Undo, HistoryIsPerTypeExceptWhereTypesShareBanks)
{
    // Tone screens share one bank and so one history.
    Rig tones;
    tones.console.push_keys("1dylpq3U");
    tones.at([&] { EXPECT_EQ(tones.text(1), "Undone: put into library entry 01"); });
    tones.run("qq");

    Rig patches(PATCH_TYPES, BankSharing::per_type);
    patches.console.push_keys("1dylpq2U");
    patches.at([&] { EXPECT_EQ(patches.text(1), "Nothing to undo"); });
    patches.console.push_keys("q1U");
    patches.at([&] { EXPECT_EQ(patches.text(1), "Undone: put into library entry 011"); });
    patches.run("qq");
}

// The step kept for a change: only the bytes that differ, near runs joined.
TEST(Undo, StepsKeepOnlyTheChangedRuns)
{
    struct Case {
        std::vector<int> changed;  // offsets changed in a 100-byte buffer
        std::vector<std::pair<std::size_t, std::size_t>> runs;  // offset, size
    } cases[] = {
        {{}, {}},
        {{5}, {{5, 1}}},
        {{5, 6, 7}, {{5, 3}}},
        {{5, 20}, {{5, 16}}},  // a gap of 14 bytes stays inside the run
        {{5, 40}, {{5, 1}, {40, 1}}},
        {{0, 99}, {{0, 1}, {99, 1}}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> before(100, 1), after(100, 1);
        for (int k : c.changed) after[static_cast<std::size_t>(k)] = 2;
        UndoStep step;
        step.add_changes(UndoBuffer::synth, before, after);
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (const auto& r : step.runs) {
            runs.emplace_back(r.offset, r.bytes.size());
            EXPECT_EQ(r.bytes.front(), 1);  // the bytes before the change
        }
        EXPECT_EQ(runs, c.runs) << c.changed.size();
    }
}

}  // namespace

namespace {

TEST(Undo, ANewStepAfterTwoOfThreeUndoneLeavesTwoToUndo)
{
    UndoHistory h;
    for (const char* what : {"one", "two", "three"}) h.add({what, false, {}});
    ASSERT_NE(h.take_undo(), nullptr);
    ASSERT_NE(h.take_undo(), nullptr);
    EXPECT_EQ(h.undo_count(), 1u);
    EXPECT_EQ(h.redo_count(), 2u);
    h.add({"four", false, {}});
    EXPECT_EQ(h.redo_count(), 0u) << "nothing to redo";
    EXPECT_EQ(h.take_redo(), nullptr);
    EXPECT_EQ(h.undo_count(), 2u);
    const UndoStep* s = h.take_undo();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->what, "four");
    s = h.take_undo();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->what, "one");
    EXPECT_EQ(h.take_undo(), nullptr);
}

}  // namespace
