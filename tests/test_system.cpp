// The system area: its codec, its files, its place in a restore, the
// simulated D-10's answers, and its form in v10azavo.
#include <algorithm>

#include "collection/collection.h"
#include "collection/contents.h"
#include "compare/compare.h"
#include "d10/holding.h"
#include "d10/formatters.h"
#include "d10/system_area.h"
#include "describe/describe.h"
#include "system/system.h"
#include "tests/fixture.h"
#include "transfer/selection.h"
#include "transfer/transfer.h"
#include "transfer/workflows.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// A reference, not a copy: the tests compare area pointers with &SYSTEM, which works only for the
// element in the table itself.
const MemoryArea& SYSTEM = MEMORY_AREAS[SYSTEM_AREA_INDEX];

// The factory set's system area, byte for byte.
Bytes factory()
{
    // Four single bytes come first, then nine partial reserves from offset 4 and nine channels
    // from offset 13. A channel is stored one below its number, so the rhythm part's 0x09 is
    // channel 10.
    Bytes b{0x40, 0x00, 0x00, 0x00, 0x04, 0x06, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x06,
            0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09};
    // These eleven bytes, offsets 22 to 32, hold no parameter. Nine levels of 100 and eight pans
    // follow, which makes 50 bytes; the rhythm part has a level but no pan.
    b.insert(b.end(), 11, 0x00);
    b.insert(b.end(), 9, 0x64);
    for (int v : {0x07, 0x07, 0x06, 0x08, 0x04, 0x0A, 0x00, 0x0E}) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

Bytes with_reserves(Bytes b, std::initializer_list<int> reserves)
{
    // Values go in from part 1 onwards and parts not listed keep theirs. More than nine would run
    // on into the channels.
    int i = system_offset::reserve;
    for (int r : reserves) b[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(r);
    return b;
}

std::string value_of(const std::vector<ParamText>& params, const std::string& label)
{
    // The first matching label wins. The fallback text lets a test assert that a parameter is
    // absent, as is done for the rhythm part's pan.
    for (const auto& p : params)
        if (p.label == label) return p.value;
    return "(no " + label + ")";
}

TEST(SystemArea, FactoryBytesDecodeToTheirValuesAndEncodeBackByteForByte)
{
    Bytes bytes = factory();
    ASSERT_EQ(bytes.size(), 50u);
    const SystemArea s = system_area_decode(std::span<const std::uint8_t, SYSTEM_SIZE>(bytes.data(), SYSTEM_SIZE));
    EXPECT_EQ(s.master_tune, 64);
    EXPECT_EQ(s.reverb_mode, 0);
    EXPECT_EQ(s.reserve, (std::array<std::uint8_t, 9>{4, 6, 4, 4, 4, 4, 0, 0, 6}));
    EXPECT_EQ(s.channel, (std::array<std::uint8_t, 9>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_EQ(s.level, (std::array<std::uint8_t, 9>{100, 100, 100, 100, 100, 100, 100, 100, 100}));
    EXPECT_EQ(s.pan, (std::array<std::uint8_t, 8>{7, 7, 6, 8, 4, 10, 0, 14}));
    // 4 + 6 + 4 + 4 + 4 + 4 + 0 + 0 + 6 is 32, exactly the limit, so raising any one reserve of
    // the factory set by itself goes past it.
    EXPECT_EQ(system_reserve_total(bytes), 32);
    const auto back = system_area_encode(s);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
    // Bytes 16 to 20 hold no parameter and come back as they went.
    for (int i = 0; i < 11; ++i) bytes[static_cast<std::size_t>(system_offset::unused + i)] = static_cast<std::uint8_t>(0x11 + i);
    const auto again = system_area_encode(system_area_decode(std::span<const std::uint8_t, SYSTEM_SIZE>(bytes.data(), SYSTEM_SIZE)));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin()));
}

TEST(SystemArea, ShownAsTheFormShowsIt)
{
    // Each value goes through both formatters. A channel shows one above its stored value up to
    // 15, 16 is OFF, and anything else shows as a star; a tune is a star when negative.
    struct Case {
        int v;
        const char* tune;
        const char* channel;
    } cases[] = {{0, "427.4 Hz", "1"}, {64, "440.1 Hz", "*"}, {70, "441.3 Hz", "*"}, {127, "452.6 Hz", "*"},
                 {15, "430.4 Hz", "16"}, {16, "430.6 Hz", "OFF"}, {-1, "*", "*"}};
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(disp_master_tune(static_cast<std::int16_t>(c.v))), c.tune) << c.v;
        EXPECT_EQ(std::string(disp_part_channel(static_cast<std::int16_t>(c.v))), c.channel) << c.v;
    }
    const auto params = entry_parameters(SYSTEM, factory());
    // 50 bytes less the 11 that hold no parameter leave 39.
    EXPECT_EQ(params.size(), 39u) << "bytes 16 to 20 are no parameter";
    EXPECT_EQ(value_of(params, "Master tune"), "440.1 Hz");
    EXPECT_EQ(value_of(params, "Reverb mode"), "ROOM 1");
    EXPECT_EQ(value_of(params, "Part 2 partial reserve"), "6");
    EXPECT_EQ(value_of(params, "Rhythm part MIDI channel"), "10");
    EXPECT_EQ(value_of(params, "Part 8 output level"), "100");
    EXPECT_EQ(value_of(params, "Part 8 pan"), "<7");
    EXPECT_EQ(value_of(params, "Rhythm part pan"), "(no Rhythm part pan)");
    // system_name_get expects a record, not a bare block: RECORD_PREFIX bytes first, then the 50
    // of the area.
    Bytes record(RECORD_PREFIX, 0);
    const Bytes f = factory();
    record.insert(record.end(), f.begin(), f.end());
    EXPECT_EQ(std::string(system_name_get(record)), "ROOM 1 440.1 Hz");
}

TEST(SystemArea, InEveryFileFormatAndAStrayEndByteIsNoLibraryFile)
{
    const Bytes syx = entry_messages(SYSTEM, 0, factory());
    const Holding h = read_holding(syx, "s.syx");
    ASSERT_EQ(h.entries[SYSTEM_AREA_INDEX].size(), 1u);
    EXPECT_EQ(h.entries[SYSTEM_AREA_INDEX][0].block, factory());
    EXPECT_TRUE(h.other_ranges.empty());
    // Its library file starts with F7 and reads back whole.
    const Bytes lib = holding_library_file(h, SYSTEM);
    ASSERT_EQ(lib.size(), 1u + 70u);
    EXPECT_EQ(lib[0], 0xF7);
    const Holding l = read_holding(lib, "s.lib");
    EXPECT_EQ(l.format, FileFormat::library);
    ASSERT_EQ(l.entries[SYSTEM_AREA_INDEX].size(), 1u);
    EXPECT_EQ(l.entries[SYSTEM_AREA_INDEX][0].block, factory());
    // A .syx that begins with the end of a message cut off before it is
    // SysEx, not a system library file.
    for (const Bytes& stray : {Bytes{0xF7}, Bytes{0xF7, 0xF7, '\r', '\n'}}) {
        // The real messages follow the stray bytes, so the format cannot be settled by a leading
        // F7 alone. The second case also puts a line end between the two.
        Bytes file = stray;
        file.insert(file.end(), syx.begin(), syx.end());
        const Holding s = read_holding(file, "stray.syx");
        EXPECT_EQ(s.format, FileFormat::sysex);
        EXPECT_TRUE(s.error.empty()) << s.error;
        ASSERT_EQ(s.entries[SYSTEM_AREA_INDEX].size(), 1u);
    }
}

TEST(SystemArea, RestoreSendsItLastAndRefusesReservesPast32)
{
    Holding h;
    // Entry 3 of the first area, a tone of 246 bytes, gives the plan something that must come
    // before the system area.
    h.entries[0].push_back({3, Bytes(246, 1)});
    h.entries[SYSTEM_AREA_INDEX].push_back({0, factory()});
    std::string error;
    auto s = select_entries(h, {}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->refused.empty());
    const auto plan = s->plan();
    // Checked with ASSERT because back() on an empty plan would be undefined.
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.back().area, &SYSTEM);
    EXPECT_EQ(plan.back().address, 0x100000u);
    EXPECT_EQ(plan.back().data.size(), 50u);

    // Five reserves of 8 total 40. The selection still succeeds: the area is left out with its
    // reason in refused, and the rest of the file can be restored.
    h.entries[SYSTEM_AREA_INDEX][0].block = with_reserves(factory(), {8, 8, 8, 8, 8, 0, 0, 0, 0});
    s = select_entries(h, {}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->refused, std::vector<std::string>{"system area: the partial reserves total 40, the instrument takes at most 32"});
    EXPECT_TRUE(std::none_of(s->entries.begin(), s->entries.end(), [](const ChosenEntry& e) { return e.area == &SYSTEM; }));
    EXPECT_EQ(s->plan().size(), 1u) << "the tone alone";
}

TEST(SystemArea, TheD5AreaStaysOtherAddresses)
{
    // The D-5's factory set: the system area, then 768 bytes at 0D 00 00.
    Bytes file = entry_messages(SYSTEM, 0, factory());
    // Each message carries 256 bytes, which is 0x0200 in 7-bit address steps, so the three adjoin
    // and are reported as one range. The last starts at 0D 04 00 and ends 255 bytes on, at 0D 05
    // 7F.
    for (std::uint32_t a : {0x0D0000u, 0x0D0200u, 0x0D0400u}) {
        const auto m = sysex_data_message(a, Bytes(256, 5));
        file.insert(file.end(), m.begin(), m.end());
    }
    const Holding h = read_holding(file, "d5.syx");
    EXPECT_EQ(h.areas_held(), "system");
    EXPECT_EQ(h.left_out_lines(), (std::vector<std::string>{"other addresses: 0D 00 00 to 0D 05 7F"}));
    std::string error;
    const auto s = select_entries(h, {}, error);
    ASSERT_TRUE(s);
    // The bytes at 0D 00 00 have no area of their own, so no step of the plan may carry them.
    for (const auto& step : s->plan()) EXPECT_EQ(step.area, &SYSTEM);
}

TEST(SystemArea, DiffNamesThePartAndTheValue)
{
    Holding a, b;
    a.entries[SYSTEM_AREA_INDEX].push_back({0, factory()});
    Bytes changed = factory();
    changed[system_offset::master_tune] = 70;
    // Offset 2 within the channels is part 3, and 16 is the stored value for OFF.
    changed[system_offset::channel + 2] = 16;
    b.entries[SYSTEM_AREA_INDEX].push_back({0, changed});
    const Comparison c = compare_holdings(a, b, "system", "a.syx", "b.syx");
    EXPECT_EQ(c.lines, (std::vector<std::string>{"system 01 'ROOM 1 440.1 Hz' -> 'ROOM 1 441.3 Hz'",
                                                 "  Master tune: 440.1 Hz -> 441.3 Hz",
                                                 "  Part 3 MIDI channel: 3 -> OFF"}));
    // Bytes 16 to 20 only: said as bytes, as no parameter shows them.
    Bytes unused = factory();
    // Both names would read the same for this change, so the byte count is what tells the owner
    // that the areas differ.
    unused[system_offset::unused] = 1;
    b.entries[SYSTEM_AREA_INDEX][0].block = unused;
    EXPECT_EQ(compare_holdings(a, b, "", "a", "b").lines.back(), "  1 byte differs (none of them a parameter)");
}

TEST(SystemArea, ImportSkipsItAndSaysSo)
{
    Bytes file = entry_messages(SYSTEM, 0, factory());
    const Bytes tone = entry_messages(MEMORY_AREAS[0], 0, Bytes(246, 0x41));
    file.insert(file.end(), tone.begin(), tone.end());
    // The system message comes first in the file; the tone after it must still be found, and found
    // holds sounds alone.
    const Contents c = file_contents(file);
    EXPECT_EQ(c.system_areas, 1);
    ASSERT_EQ(c.found.size(), 1u);
    EXPECT_EQ(c.found[0].area, 0u);
    // The summary is tested with counts filled in by hand, apart from the scan above.
    ImportCounts n;
    n.files_read = 1;
    n.sounds = 1;
    n.system_areas = 1;
    const auto lines = import_summary(n);
    EXPECT_EQ(lines.back(), "1 system area skipped (no sound)");
}

TEST(SystemArea, TheSimulatedD10HoldsAnswersStoresAndRefusesReservesPast32)
{
    sim::D10 d10;
    // Reads the memory afresh at each call, so it can be compared before and after a message.
    const auto mem = [&] {
        const auto m = d10.memory(0x100000, 50);
        return Bytes(m.begin(), m.end());
    };
    EXPECT_EQ(mem(), factory());
    auto feed = [&](const Bytes& m) {
        for (std::uint8_t b : m) d10.feed(b, 0);
    };
    // 50 is below 128, so the size code is the plain number and one data set answers the request.
    const auto request = sysex_request_message(0x100000, sysex_size_code(50));
    feed(Bytes(request.begin(), request.end()));
    const auto replies = d10.take_replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, sysex_data_message(0x100000, factory()));

    // The cases share one simulator and build on each other. After the second case the reserves
    // are 8, 8, 8, 8 and zeros, total 32, and the third changes one zero to 1 and is refused. A
    // lone reserve is refused whatever the total: part 2 going from 8 to 1 would make 25. Nine
    // reserves of 2 make 18.
    struct Case {
        const char* name;
        std::uint32_t address;
        Bytes data;
        bool stored;
    } cases[] = {
        {"a tune byte", 0x100000, {70}, true},
        {"the reserve block at 32", 0x100004, {8, 8, 8, 8, 0, 0, 0, 0, 0}, true},
        {"the reserve block at 33", 0x100004, {8, 8, 8, 8, 1, 0, 0, 0, 0}, false},
        {"one reserve alone", 0x100005, {1}, false},
        {"the whole area past 32", 0x100000, with_reserves(factory(), {8, 8, 8, 8, 8, 0, 0, 0, 0}), false},
        {"the whole area", 0x100000, with_reserves(factory(), {2, 2, 2, 2, 2, 2, 2, 2, 2}), true},
    };
    for (const auto& c : cases) {
        const Bytes before = mem();
        feed(sysex_data_message(c.address, c.data));
        Bytes expected = before;
        // The difference of the addresses serves as an offset into the block, which holds as long
        // as no case goes past the first 128 bytes.
        if (c.stored) std::copy(c.data.begin(), c.data.end(), expected.begin() + (c.address - 0x100000));
        // The whole area is compared, so a refused message that stored some of its bytes would
        // also fail.
        EXPECT_EQ(mem(), expected) << c.name;
    }
}

TEST(SystemArea, ARestoreReadsBackTheLastMemoryEntryNotTheSystemArea)
{
    // Memory protection keeps the tone; the system area, which it does not
    // guard, is taken: the restore still says the instrument kept its data.
    Holding h;
    h.entries[0].push_back({0, Bytes(246, 3)});
    // These reserves differ from the factory's and total 18, so the simulator accepts them and the
    // change can be seen.
    h.entries[SYSTEM_AREA_INDEX].push_back({0, with_reserves(factory(), {2, 2, 2, 2, 2, 2, 2, 2, 2})});
    std::string error;
    const auto s = select_entries(h, {}, error);
    ASSERT_TRUE(s) << error;
    // The system area goes out last, but its read-back would match even with protection on and
    // hide that the tone was not stored. A memory entry is therefore preferred.
    const auto back = read_back_entry(*s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->area, &MEMORY_AREAS[0]);
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port(d10, clock, false);
    Link link(port, clock);
    // Set before the restore, so the tone is refused while the system area gets through.
    d10.protect = true;
    const RestoreOutcome r = restore_selection(link, *s, false);
    EXPECT_EQ(r.verdict, RestoreVerdict::kept_old);
    // Offset 4 is part 1's reserve: the factory value is 4, the restored one 2.
    EXPECT_EQ(d10.memory(0x100004, 1)[0], 2) << "the system area was taken";
    // A file of the system area alone reads it back.
    Holding only;
    only.entries[SYSTEM_AREA_INDEX].push_back({0, factory()});
    const auto t = select_entries(only, {}, error);
    ASSERT_TRUE(t);
    EXPECT_EQ(read_back_entry(*t)->area, &SYSTEM);
}

// v10azavo's three types, on the system area (type 3).
const std::array<DataType, 3> V10_TYPES{PATCH_TYPE, TIMBRE_TYPE, SYSTEM_TYPE};
// Position in V10_TYPES, counted from 0.
constexpr int SYSTEM_TYPE_INDEX = 2;

struct SystemRig : Rig {
    // Nothing runs here but enter_type: keys and actions are queued and played in order by go().
    // The d comes first because the tests expect the session to hold the instrument's area. The
    // log is cleared after it, so sends() counts just what a test's own keys cause.
    SystemRig() : Rig(V10_TYPES, BankSharing::per_type)
    {
        enter_type(session, SYSTEM_TYPE_INDEX);
        console.push_keys("d");
        console.push_action([this] { d10.clear_log(); });
    }
    // Runs what was pushed; the keys must leave the librarian.
    void go()
    {
        // Returns when the queued keys quit, so each script ends with a q outside the form. Keys
        // left over mean it quit too early, and the later actions may not have run.
        command_loop(session);
        leave_type(session, SYSTEM_TYPE_INDEX);
        EXPECT_EQ(console.keys_left(), 0u);
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> sends() const { return data_set_addresses(d10); }
    Bytes area()
    {
        const auto m = d10.memory(0x100000, 50);
        return Bytes(m.begin(), m.end());
    }
    bool on_screen(std::string_view text) const
    {
        // Rows are searched one at a time, so a text that runs over two rows is not found; search
        // for a piece that fits in one.
        for (int r = 0; r < 25; ++r)
            if (row(r).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST(SystemScreen, SelectingSendsNothing)
{
    SystemRig rig;
    // The keys move about and play a note but change no value, so any data set in the log would be
    // an error.
    rig.console.push_keys("jkllhh q");  // moves, sides, a note
    rig.go();
    EXPECT_TRUE(rig.sends().empty());
    EXPECT_EQ(std::string(system_name_get(rig.session.synth_entry(0))), "ROOM 1 440.1 Hz");
}

TEST(SystemScreen, EachChangeIsSentAtOnceTheReserveAsItsBlockAndQSendsTheAreaAsItOpened)
{
    SystemRig rig;
    using Sends = std::vector<std::pair<std::uint32_t, std::size_t>>;
    auto& c = rig.console;
    // The cursor starts on the master tune.
    c.push_keys("eK");
    c.push_action([&] {
        EXPECT_EQ(rig.sends(), (Sends{{0x100000, 1}}));
        EXPECT_EQ(rig.area()[0], 65);
        EXPECT_EQ(rig.text(2, 41, 10), "440.3 Hz");
    });
    // Four rows down is part 4's reserve, h three times part 1's (4 -> 3).
    c.push_keys("jjjjhhhJ");
    c.push_action([&] {
        EXPECT_EQ(rig.sends().back(), std::make_pair(0x100004u, std::size_t{9}));
        EXPECT_EQ(rig.area()[4], 3);
    });
    // Part 7's reserve: 0 -> 1 makes 32 in all; one more is refused.
    c.push_keys("llllllKK");
    c.push_action([&] {
        EXPECT_EQ(rig.sends().size(), 3u);
        EXPECT_EQ(rig.area()[10], 1);
        EXPECT_EQ(rig.text(10, 60, 2), "1");
        EXPECT_TRUE(rig.on_screen("Partial reserve: at most 32 in all (now 32)"));
    });
    // Undo and redo send too.
    c.push_keys("U");
    // The undo puts part 7 back to 0 and goes out as the fourth send; the redo is the fifth.
    c.push_action([&] {
        EXPECT_EQ(rig.sends().size(), 4u);
        EXPECT_EQ(rig.area()[10], 0);
        EXPECT_FALSE(rig.on_screen("Partial reserve: at most")) << "the next key clears the refusal";
    });
    c.push_keys(std::string(1, static_cast<char>(key::ctrl_r)));
    c.push_action([&] {
        EXPECT_EQ(rig.sends().size(), 5u);
        EXPECT_EQ(rig.area()[10], 1);
    });
    // Q: the area as the screen opened, as one data set.
    c.push_keys("Q");
    c.push_action([&] {
        EXPECT_EQ(rig.sends().size(), 6u);
        EXPECT_EQ(rig.sends().back(), std::make_pair(0x100000u, std::size_t{50}));
        EXPECT_EQ(rig.area(), factory());
    });
    c.push_keys("q");
    rig.go();
    // The session's copy must agree with the instrument after Q, not just the instrument's memory.
    const auto e = rig.session.synth_entry(0);
    EXPECT_TRUE(std::equal(e.begin() + RECORD_PREFIX, e.end(), factory().begin()));
}

TEST(SystemScreen, TheLibrariansUndoOfASentEditSaysTheInstrumentKeepsIt)
{
    SystemRig rig;
    // The K sends a tune of 65 and q leaves the form with the edit kept, so the U is the
    // librarian's undo and not the form's.
    rig.console.push_keys("eKqU");
    rig.console.push_action([&] {
        EXPECT_TRUE(rig.on_screen("Undone on this screen only: the instrument keeps the edit"));
        // The two now differ: 64 in the session and 65 in the instrument, which is why the message
        // is needed.
        EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX], 64);
        EXPECT_EQ(rig.area()[0], 65);
        EXPECT_EQ(rig.sends().size(), 1u) << "the undo sends nothing";
    });
    rig.console.push_keys("q");
    rig.go();
}

TEST(SystemScreen, QOnAnAreaWhoseReservesPass32SendsValueByValue)
{
    SystemRig rig;
    rig.console.push_action([&] {
        // As a file may hold it: 40 partials in all.
        const auto e = rig.session.synth_entry(0);
        // This changes the session's record directly; the instrument still holds its factory
        // reserves and nothing is sent.
        for (int i = 0; i < 5; ++i) e[RECORD_PREFIX + system_offset::reserve + i] = 8;
    });
    rig.console.push_keys("eKQ");
    rig.console.push_action([&] {
        const auto sends = rig.sends();
        // One send for the K, then 39 parameters less the 9 reserves. Sending the whole area would
        // be refused because of its reserves, and the tune would then stay at 65.
        ASSERT_EQ(sends.size(), 1u + 30u) << "the tune, then every value but the reserves";
        for (std::size_t i = 1; i < sends.size(); ++i) {
            EXPECT_EQ(sends[i].second, 1u);
            // The nine reserves lie at 0x100004 to 0x10000C, so the upper bound is exclusive.
            EXPECT_FALSE(sends[i].first >= 0x100004 && sends[i].first < 0x10000D) << std::hex << sends[i].first;
        }
        EXPECT_EQ(rig.area()[0], 64);
    });
    rig.console.push_keys("q");
    rig.go();
}

TEST(SystemScreen, HelpSaysWhatSpaceAndQDoOnThisForm)
{
    SystemRig rig;
    rig.console.push_keys("e?");
    rig.console.push_action([&] {
        EXPECT_TRUE(rig.on_screen("space Enter play the note (each change was sent when made)"));
        EXPECT_TRUE(rig.on_screen("Q           leave, sending back the entry as the form opened"));
        EXPECT_FALSE(rig.on_screen("write the entry back, send it"));
    });
    // One q leaves the form and the next leaves the librarian.
    rig.console.push_keys(" qq");
    rig.go();
}

// "/" and "F" say the collection holds no system area (F does not send the
// owner to an import that would leave it out), and the help lists neither.
TEST(SystemScreen, FindSaysTheCollectionHoldsNoSystemArea)
{
    SystemRig rig;
    // The path leads to no file on purpose: the answer about the system area has to come before
    // any attempt to open the collection, or the hint to run an import would appear instead.
    rig.session.collection = "/nonexistent/collection.db";
    for (const char* key : {"/", "lF"}) {
        rig.console.push_keys(key);
        rig.console.push_action([&] {
            EXPECT_TRUE(rig.on_screen("The collection holds sounds, not the system area")) << key;
            EXPECT_FALSE(rig.on_screen("run d10tool import first")) << key;
        });
    }
    rig.console.push_keys("?");
    rig.console.push_action([&] {
        EXPECT_TRUE(rig.on_screen("^R redo"));
        // The keys are left out of the help because they can do nothing for this type, while redo,
        // which works here, stays listed.
        EXPECT_FALSE(rig.on_screen("/ find"));
        EXPECT_FALSE(rig.on_screen("F fav"));
    });
    rig.console.push_keys("q");
    rig.go();
}

TEST(SystemScreen, AnUploadPast32IsRefused)
{
    SystemRig rig;
    rig.console.push_action([&] {
        const auto e = rig.session.synth_entry(0);
        // Five reserves of 8 and four of 0 total 40, the number the refusal has to name. The
        // record is changed in the session, as a loaded file might do.
        const Bytes r = with_reserves(factory(), {8, 8, 8, 8, 8, 0, 0, 0, 0});
        std::copy(r.begin(), r.end(), e.begin() + RECORD_PREFIX);
    });
    rig.console.push_keys("uc1\n");
    rig.console.push_action([&] {
        EXPECT_TRUE(rig.on_screen("Reason: system area: the partial reserves total 40, the instrument takes"));
        // The refusal must come before the first data set, so that the instrument is left
        // untouched.
        EXPECT_TRUE(rig.sends().empty());
    });
    rig.console.push_keys("q");
    rig.go();
}

TEST(EditScreen, LessAndGreaterGoToTheRangesEndsFromAValueOutsideIt)
{
    // A fresh rig for each key, so the second does not start from the value the first one set.
    for (const auto& [key, want] : {std::pair{'<', 0}, std::pair{'>', 8}}) {
        Rig rig(PATCH_TYPES, BankSharing::per_type);
        enter_type(rig.session, 0);
        rig.console.push_keys("d");
        // 9 is one above the range. Stepping or clamping from there could miss the asked-for end,
        // so both keys are tried from outside: < must give 0 and > must give 8.
        rig.console.push_action([&] { rig.session.synth_entry(0)[RECORD_PREFIX + 16] = 9; });  // reverb type, 0 to 8
        // No key moves the cursor, so the form has to open on this field for the test to reach it.
        rig.console.push_keys(std::string("e") + key + "qq");
        command_loop(rig.session);
        EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX + 16], want) << key;
    }
}

}  // namespace
