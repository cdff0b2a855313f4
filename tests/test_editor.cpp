// The edit screen on the real tables: cursor search, value keys, what is
// written back and sent, and the audition note.
#include <cstring>

#include "d10/sysex.h"
#include "editor/editor.h"
#include "tests/fixture.h"

namespace {

// Opens the edit screen of type `type` on synth entry 1 after a download.
struct EditRig : Rig {
    EditRig(std::span<const DataType> types = TONE_TYPES, BankSharing sharing = BankSharing::shared)
        : Rig(types, sharing)
    {
    }
    void edit(int type, std::string_view keys)
    {
        enter_type(session, type);
        console.push_keys("d");
        console.push_action([this] { d10.clear_log(); });
        console.push_keys("e");
        console.push_keys(keys);
        console.push_keys("qq");  // leave the form, then the librarian
        command_loop(session);
        leave_type(session, type);
    }
    std::vector<sim::Message> sends() const { return d10.data_sets(); }
    std::pair<int, int> cursor_in_form;
    void note_cursor() { console.push_action([this] { cursor_in_form = {console.row(), console.col()}; }); }
};

TEST(EditScreen, CursorSearchOnTheToneScreen)
{
    struct Case {
        const char* keys;
        int row, col;
    } cases[] = {
        {"", 5, 58},      // penv_depth1, not the structure at row 6
        {"l", 5, 63},     {"lll", 5, 73},
        {"llll", 23, 76},  // nothing further right on row 5: the nearest row with a stop right of 73
        {"j", 6, 58},     {"h", 6, 30},      // nearest to the left, on the row below
        {"hh", 6, 20},    {"hhh", 7, 18},
        {"hhhh", 12, 17},  // rows 8, 6, 9, 5, ... have nothing left of 18
        {"k", 5, 58},     {"kk", 5, 58},     // nothing above the first row
        {"jjjjjjjjjjjjj", 18, 58}, {"jjjjjjjjjjjjjj", 19, 32},  // closest on the next row that has one
        {"jjjjjjjjjjjjjjj", 23, 31},
        {"jjjjjjjjjjjjjjjj", 23, 31},  // j on the bottom row does nothing
        {"jjjjjjjjjjjjjjjh", 19, 27},
        {"hhhhh", 12, 17},  // h at the leftmost stop, with none to its left on any row, does nothing
    };
    for (const auto& c : cases) {
        EditRig rig;
        enter_type(rig.session, 0);
        rig.console.push_keys("de");
        rig.console.push_keys(c.keys);
        rig.note_cursor();
        rig.console.push_keys("qq");
        command_loop(rig.session);
        EXPECT_EQ(rig.cursor_in_form, std::make_pair(c.row, c.col)) << c.keys;
    }
}

TEST(EditScreen, PatchFormStopsOnGroupThenNumberThenUpperGroup)
{
    EditRig rig(PATCH_TYPES, BankSharing::per_type);
    enter_type(rig.session, 0);
    rig.console.push_keys("de");
    std::vector<std::pair<int, int>> seen;
    auto note = [&] { seen.emplace_back(rig.console.row(), rig.console.col()); };
    rig.console.push_keys("jjjjjjh");  // six rows down lands on the lower tone number; h to its group
    rig.console.push_action(note);
    rig.console.push_keys("l");
    rig.console.push_action(note);
    rig.console.push_keys("l");
    rig.console.push_action(note);
    rig.console.push_keys("qq");
    command_loop(rig.session);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{14, 36}, {14, 37}, {14, 52}}));
}

TEST(EditScreen, ValueKeysStayInRangeAndMarkModified)
{
    EditRig rig;
    // autodur (1 to 20): "<" then ">" shows 1, then 20.
    enter_type(rig.session, 0);
    rig.console.push_keys("d");
    rig.console.push_action([&] { rig.d10.clear_log(); });
    rig.console.push_keys("e" + std::string(15, 'j') + "ll<");
    rig.console.push_action([&] { EXPECT_EQ(rig.text(23, 62, 3), "1"); });
    rig.console.push_keys(">");
    rig.console.push_action([&] { EXPECT_EQ(rig.text(23, 62, 3), "20"); });
    rig.console.push_keys("KIq");  // at max: unchanged but modified
    // q after a value key writes back and sends once, though no byte changed;
    // then the librarian selects the entry again.
    rig.console.push_action([&] { EXPECT_EQ(rig.d10.data_sets().size(), 2u); });
    rig.console.push_keys("q");
    command_loop(rig.session);
    EXPECT_EQ(param_get(rig.params(), "autodur"), 20);
}

TEST(EditScreen, OutOfRangeValueShowsStarAndFirstKeyBringsItIn)
{
    EditRig rig;
    enter_type(rig.session, 2);
    rig.console.push_keys("d");
    rig.console.push_action([&] {
        rig.session.synth_entry(0)[RECORD_PREFIX + 14 + 42] = 120;  // tva_vel_sens1, 0 to 100, shown +-50
        rig.session.synth_entry(0)[RECORD_PREFIX + 10] = 13;        // struct12 beyond 12
    });
    rig.console.push_keys("ej");
    rig.console.push_action([&] {
        EXPECT_EQ(rig.text(6, 58, 4), "*");
        EXPECT_EQ(rig.text(6, 18, 6), "  *");  // a lone "*" at the value, nothing above it
        EXPECT_EQ(rig.text(5, 18, 6), "");
    });
    rig.console.push_keys("J");
    rig.console.push_action([&] { EXPECT_EQ(rig.text(6, 58, 4), "+50"); });
    rig.console.push_keys("qq");
    command_loop(rig.session);
    EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX + 14 + 42], 100);
}

TEST(EditScreen, StructureDiagramIsWipedAndRedrawn)
{
    EditRig rig;
    enter_type(rig.session, 0);
    rig.console.push_keys("d");
    rig.console.push_action([&] { rig.session.synth_entry(0)[RECORD_PREFIX + 10] = 7; });  // S 8 S
    rig.console.push_keys("ejhh");  // to struct12 at (6, 20)
    rig.console.push_action([&] {
        EXPECT_EQ(rig.text(3, 18, 6), "|    |");
        EXPECT_EQ(rig.text(6, 18, 6), "S 8  S");
    });
    rig.console.push_keys("K");  // 8: P 9 P
    rig.console.push_keys("K");  // 9: S 10 S, with blanks where bars stood
    rig.console.push_action([&] {
        EXPECT_EQ(rig.row(3).substr(18, 6), "   |  ");
        EXPECT_EQ(rig.row(4).substr(18, 6), "  RM  ");
        EXPECT_EQ(rig.row(5).substr(18, 6), " /  \\ ");
        EXPECT_EQ(rig.row(6).substr(18, 6), "S 10 S");
    });
    rig.console.push_keys("qq");
    command_loop(rig.session);
}

TEST(EditScreen, LeavingWithoutChangeSendsNothing)
{
    EditRig rig;
    rig.edit(0, "");
    // The only data set is the librarian selecting the entry again afterwards.
    ASSERT_EQ(rig.sends().size(), 1u);
}

TEST(EditScreen, RenameAndItsSend)
{
    EditRig rig;
    rig.edit(0, "NBrass\r ");
    EXPECT_EQ(std::string(rig.session.type().name_get(rig.session.synth_entry(0))), "Brass     ");
    const auto sets = rig.sends();
    ASSERT_GE(sets.size(), 1u);
    EXPECT_EQ(sets[0].bytes.size(), 256u);
    EXPECT_EQ(std::string(sets[0].bytes.begin() + 8, sets[0].bytes.begin() + 18), "Brass     ");
    // The note follows the send: note 60, velocity 63, channel 1.
    const auto notes = rig.d10.channel_messages();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].bytes, bytes_of({0x90, 0x3C, 0x3F}));
    EXPECT_EQ(notes[1].bytes, bytes_of({0x80, 0x3C, 0x3F}));
    EXPECT_EQ(notes[1].time_us - notes[0].time_us, 500'000);
    EXPECT_LE(sets[0].time_us, notes[0].time_us);

    // Enter alone keeps the name but marks the entry modified.
    EditRig again;
    again.edit(0, "N\r");
    EXPECT_EQ(again.sends().size(), 2u);
    EXPECT_EQ(std::string(again.session.type().name_get(again.session.synth_entry(0))), "SimTone 01");
}

TEST(EditScreen, AuditionSettingsAndEsc)
{
    EditRig rig;
    // autochan to 16 and autodur to 20; the note lasts 2 s on channel 16.
    rig.edit(0, std::string(15, 'j') + "ll>l>" + " \x1b");
    const auto msgs = rig.d10.channel_messages();
    ASSERT_EQ(msgs.size(), 2u + 16u);
    EXPECT_EQ(msgs[0].bytes, bytes_of({0x9F, 60, 63}));
    EXPECT_EQ(msgs[1].bytes, bytes_of({0x8F, 60, 63}));
    EXPECT_EQ(msgs[1].time_us - msgs[0].time_us, 2'000'000);
    EXPECT_EQ(msgs[17].bytes, bytes_of({0xBF, 0x7B, 0x00}));
    // The other tone screens keep their own settings.
    enter_type(rig.session, 1);
    EXPECT_EQ(param_get(rig.params(), "autochan"), 1);
    enter_type(rig.session, 0);
    EXPECT_EQ(param_get(rig.params(), "autochan"), 16);
}

TEST(Params, LookupByNameFirstRowCaseSensitive)
{
    Rig rig;
    enter_type(rig.session, 0);
    rig.console.cursor_to(3, 4);
    EXPECT_EQ(param_get(rig.params(), "AUTOPITCH"), 0);
    EXPECT_EQ(rig.text(3, 4), "HEY, PARMINDEX(AUTOPITCH) NOT FOUND!");
    param_set(rig.params(), "nothing", 5);
    EXPECT_EQ(parmindex(rig.params(), "autopitch"), 96);
    EXPECT_EQ(parmindex(rig.params(), "wg_coarse_pitch1"), 4);
}

// For every record row of every tone screen: a loaded tone goes back
// unchanged, and a changed value touches exactly its own byte.
TEST(Conversions, EveryRowTouchesExactlyItsByte)
{
    Rig rig;
    enter_type(rig.session, 0);
    rig.loop(0, "dq");
    const std::vector<std::uint8_t> tone(rig.session.synth_entry(7).begin(), rig.session.synth_entry(7).end());
    std::size_t checked = 0;
    for (int t = 0; t < 3; ++t) {
        enter_type(rig.session, t);
        std::vector<std::uint8_t> rec = tone;
        rig.session.type().params_from_record(rig.params(), rec);
        rig.session.type().params_to_record(rig.params(), rec);
        EXPECT_EQ(rec, tone) << "screen " << t;
        for (auto& p : rig.session.params()) {
            if (!p.name || std::strncmp(p.name, "auto", 4) == 0) continue;
            rig.session.type().params_from_record(rig.params(), rec);
            const std::int16_t old = p.value;
            p.value = static_cast<std::int16_t>(old == p.max ? p.min : old + 1);
            rig.session.type().params_to_record(rig.params(), rec);
            int changed = 0;
            for (std::size_t i = 0; i < rec.size(); ++i) changed += rec[i] != tone[i];
            EXPECT_EQ(changed, 1) << p.name;
            rec = tone;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 96u + 76u + 72u);
    // Every byte of the tone is some screen's, also 18, 35, 39, 52, 56 of
    // every partial, which the forms leave to the instrument but the
    // envelopes play.
    std::vector<bool> owned(246, false);
    for (int i = 0; i < 10; ++i) owned[i] = true;  // the name
    for (int t = 0; t < 3; ++t) {
        enter_type(rig.session, t);
        for (int b = 0; b < 246; ++b) {
            std::vector<std::uint8_t> rec = tone;
            rig.session.type().params_from_record(rig.params(), rec);
            rec[RECORD_PREFIX + b] ^= 0x01;
            rig.session.type().params_to_record(rig.params(), rec);
            if (rec[RECORD_PREFIX + b] == tone[RECORD_PREFIX + b]) owned[b] = true;
        }
    }
    std::vector<int> free;
    for (int b = 0; b < 246; ++b)
        if (!owned[b]) free.push_back(b);
    EXPECT_EQ(free, std::vector<int>{});
}

TEST(EditScreen, ChangedValueIsSentWithItsByte)
{
    EditRig rig;
    rig.edit(0, "K ");  // penv_depth1 + 1
    const auto sets = rig.sends();
    ASSERT_GE(sets.size(), 1u);
    const auto& m = sets[0].bytes;
    EXPECT_EQ(std::vector(m.begin(), m.begin() + 8), bytes_of({0xF0, 0x41, 0x10, 0x16, 0x12, 0x04, 0x00, 0x00}));
    sim::D10 fresh;
    const auto sim_tone = fresh.memory(0x080000, 246);
    EXPECT_EQ(m[8 + 14 + 8], (sim_tone[14 + 8] + 1) % 11);
    EXPECT_EQ(m[8 + 14 + 9], sim_tone[14 + 9]);
    EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX + 14 + 8], m[8 + 14 + 8]);
}

TEST(EditScreen, PatchAndTimbreEdits)
{
    EditRig rig(PATCH_TYPES, BankSharing::per_type);
    // Key shift +12 on the first timbre: value 36, sent as 24 hex.
    rig.edit(1, "j<" + std::string(9, 'I') + "q");
    auto sets = rig.sends();
    ASSERT_GE(sets.size(), 1u);
    EXPECT_EQ(std::vector(sets[0].bytes.begin(), sets[0].bytes.begin() + 8),
              bytes_of({0xF0, 0x41, 0x10, 0x16, 0x12, 0x03, 0x00, 0x00}));
    EXPECT_EQ(sets[0].bytes[8 + 2], 0x24);
    EXPECT_EQ(sets[0].bytes.size(), 18u);
    // Renaming a timbre changes nothing but still sends it.
    EditRig timbre(PATCH_TYPES, BankSharing::per_type);
    timbre.edit(1, "Nxyz\r");
    EXPECT_EQ(timbre.sends().size(), 2u);

    // A patch edit keeps its name and its last block byte.
    EditRig patch(PATCH_TYPES, BankSharing::per_type);
    enter_type(patch.session, 0);
    patch.console.push_keys("d");
    patch.console.push_action([&] { patch.session.synth_entry(0)[57] = 0x55; });
    patch.console.push_keys("e>" + std::string(6, 'j') + "KlKlK" + "NNew name\rq");
    patch.console.push_keys("q");
    command_loop(patch.session);
    const auto rec = patch.session.synth_entry(0);
    EXPECT_EQ(rec[57], 0x55);
    EXPECT_EQ(std::string(patch.session.type().name_get(rec)), "New name        ");
    EXPECT_EQ(rec[36], 8);  // reverb type to its max
}

TEST(EditScreen, UneditableTypesLeaveTheirRecordsAlone)
{
    for (int type : {1, 2}) {
        EditRig rig(RHYTHM_TYPES, BankSharing::per_type);
        enter_type(rig.session, type);
        rig.console.push_keys("d");
        std::vector<std::uint8_t> before;
        rig.console.push_action([&] {
            before.assign(rig.session.synth_entry(0).begin(), rig.session.synth_entry(0).end());
            rig.d10.clear_log();
        });
        rig.console.push_keys("e");
        rig.console.push_action([&] {
            EXPECT_EQ(rig.text(12, 15), type == 1 ? "No User Rhythm Pattern editing is supported."
                                                  : "No Rhythm Track editing is supported.");
            EXPECT_EQ(rig.text(23, 1), "Press SPACE BAR to sound note 60  at volume 63  for duration 5  on channel 1 .");
        });
        rig.console.push_keys("KNx\r qq");
        command_loop(rig.session);
        EXPECT_EQ(before, std::vector<std::uint8_t>(rig.session.synth_entry(0).begin(), rig.session.synth_entry(0).end()));
        EXPECT_TRUE(rig.d10.data_sets().empty());
        EXPECT_EQ(rig.d10.channel_messages().size(), 2u);
        EXPECT_EQ(param_get(rig.params(), "autopitch"), 61);
    }
}

}  // namespace

namespace {

// The other editable types: each parameter owns one record byte, and the
// bytes no parameter owns (the patch name, the last block byte) survive.
TEST(Conversions, PatchTimbreAndRhythmSetupRowsTouchOnlyTheirBytes)
{
    struct Case {
        std::span<const DataType> types;
        int type;
        std::size_t params;
        std::vector<int> unowned;  // record offsets from 20 on that no parameter writes
    };
    std::vector<int> patch_unowned;
    for (int b = 41; b <= 57; ++b) patch_unowned.push_back(b);
    const Case cases[] = {{PATCH_TYPES, 0, 21, patch_unowned}, {PATCH_TYPES, 1, 7, {27}}, {RHYTHM_TYPES, 0, 4, {}}};
    for (const auto& c : cases) {
        Rig rig(c.types, BankSharing::per_type);
        rig.loop(c.type, "dq");
        const std::vector<std::uint8_t> entry(rig.session.synth_entry(9).begin(), rig.session.synth_entry(9).end());
        std::size_t checked = 0;
        std::vector<bool> owned(entry.size(), false);
        for (auto& p : rig.session.params()) {
            if (!p.name || std::strncmp(p.name, "auto", 4) == 0) continue;
            std::vector<std::uint8_t> rec = entry;
            rig.session.type().params_from_record(rig.params(), rec);
            p.value = static_cast<std::int16_t>(p.value == p.max ? p.min : p.value + 1);
            rig.session.type().params_to_record(rig.params(), rec);
            int changed = 0;
            for (std::size_t i = 0; i < rec.size(); ++i)
                if (rec[i] != entry[i]) {
                    ++changed;
                    owned[i] = true;
                }
            EXPECT_EQ(changed, 1) << p.name;
            ++checked;
        }
        EXPECT_EQ(checked, c.params) << rig.session.type().title;
        std::vector<int> unowned;
        for (std::size_t i = RECORD_PREFIX; i < entry.size(); ++i)
            if (!owned[i]) unowned.push_back(static_cast<int>(i));
        EXPECT_EQ(unowned, c.unowned) << rig.session.type().title;
    }
}

}  // namespace

namespace {

std::vector<std::uint8_t> copy_of(ConstRecord r) { return {r.begin(), r.end()}; }
int bytes_differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

TEST(EditScreen, ValueChangesAndARenameUndoneOneByOne)
{
    EditRig rig;
    std::vector<std::uint8_t> original;
    std::vector<std::vector<std::uint8_t>> seen;  // the entry after each space
    enter_type(rig.session, 0);
    rig.console.push_keys("d");
    rig.at([&] { original = copy_of(rig.session.synth_entry(0)); });
    auto note = [&] { rig.at([&] { seen.push_back(copy_of(rig.session.synth_entry(0))); }); };
    rig.console.push_keys("eKlKlKNBrass\r ");
    note();
    for (int i = 0; i < 4; ++i) {
        rig.console.push_keys("U ");
        note();
    }
    rig.console.push_keys("U");  // nothing left to undo
    rig.console.push_keys(std::string(4, '\x12') + " ");
    note();
    rig.console.push_keys("qq");
    command_loop(rig.session);
    ASSERT_EQ(seen.size(), 6u);
    auto name = [&](const std::vector<std::uint8_t>& r) { return std::string(rig.session.type().name_get(r)); };
    EXPECT_EQ(name(seen[0]), "Brass     ");
    EXPECT_EQ(bytes_differing(seen[0], original), 3 + 9);  // three values and nine letters of the name
    EXPECT_EQ(name(seen[1]), "SimTone 01");
    EXPECT_EQ(bytes_differing(seen[1], original), 3);
    EXPECT_EQ(bytes_differing(seen[2], original), 2);
    EXPECT_EQ(bytes_differing(seen[3], original), 1);
    EXPECT_EQ(seen[4], original);
    EXPECT_EQ(seen[5], seen[0]);  // all redone
    EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX + 14 + 8], seen[0][RECORD_PREFIX + 14 + 8]);
}

TEST(EditScreen, ShiftQLeavesWithoutTheChanges)
{
    struct Case {
        const char* keys;
        std::size_t sends;  // data sets, the librarian's selection afterwards included
    } cases[] = {
        {"Q", 1},
        {"KQ", 1},  // changed but never sent: nothing to take back on the instrument
        {"K Q", 3},  // the change, then the original from the form and from the librarian
        {"NBrass\r KQ", 3},
    };
    for (const auto& c : cases) {
        EditRig rig;
        std::vector<std::uint8_t> original;
        enter_type(rig.session, 0);
        rig.console.push_keys("d");
        rig.at([&] {
            original = copy_of(rig.session.synth_entry(0));
            rig.d10.clear_log();
        });
        // autodur is changed too; it comes back as well.
        rig.console.push_keys("e" + std::string(15, 'j') + "llKkkkkkkkkkkkkkkk" + c.keys + "q");
        command_loop(rig.session);
        EXPECT_EQ(copy_of(rig.session.synth_entry(0)), original) << c.keys;
        EXPECT_EQ(param_get(rig.params(), "autodur"), 5) << c.keys;
        const auto sets = rig.sends();
        ASSERT_EQ(sets.size(), c.sends) << c.keys;
        if (c.sends == 3) {
            EXPECT_NE(sets[0].bytes, sets[1].bytes) << c.keys;
            EXPECT_EQ(sets[1].bytes, sets[2].bytes) << c.keys;
        }
    }
}

TEST(EditScreen, HelpOverlayGoesWithTheNextKey)
{
    EditRig rig;
    enter_type(rig.session, 0);
    rig.console.push_keys("de?");
    rig.at([&] {
        EXPECT_NE(rig.console.screen().find("Keys of the edit screen"), std::string::npos);
        EXPECT_NE(rig.console.screen().find("K J         value up, down by 1"), std::string::npos);
    });
    rig.console.push_keys("K");  // only takes the help away
    rig.at([&] {
        EXPECT_EQ(rig.console.screen().find("Keys of the edit screen"), std::string::npos);
        EXPECT_EQ(rig.text(23, 1), "Press SPACE BAR to sound note 60  at volume 63  for duration 5  on channel 1 .");
    });
    rig.console.push_keys("qq");
    command_loop(rig.session);
    EXPECT_EQ(rig.d10.data_sets().size(), 2u) << "the form sent nothing; the download and the return selected";

    // "v" is a key of the tone screens only, and their help names it.
    for (const bool tones : {true, false}) {
        EditRig other(tones ? std::span<const DataType>(TONE_TYPES) : std::span<const DataType>(PATCH_TYPES),
                      tones ? BankSharing::shared : BankSharing::per_type);
        enter_type(other.session, 0);
        other.console.push_keys("de?");
        other.at([&] {
            EXPECT_EQ(other.console.screen().find("| v           show or hide the envelope") != std::string::npos, tones);
            EXPECT_NE(other.console.screen().find("| Q           leave, dropping"), std::string::npos);
        });
        other.console.push_keys("xqq");
        command_loop(other.session);
    }
}

}  // namespace
