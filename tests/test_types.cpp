// The data types' numbering, names, addresses and whole-bank exchanges.
#include "d10/d10.h"
#include "tests/fixture.h"

namespace {

// Text and index are checked from separate lists because they are not mirror images: `text` takes
// a zero-based index and `index` a number as typed, and each has out-of-range inputs of its own.
struct NumberCase {
    const char* (*text)(std::int16_t);
    std::int16_t (*index)(int);
    std::vector<std::pair<int, std::string>> texts;  // index -> text
    std::vector<std::pair<int, int>> indexes;        // typed -> index
};

TEST(Numbering, BothWays)
{
    // Patterns and patches are numbered in digits 1 to 8, so 59 or 19 names nothing. Pattern 68 is
    // (6 - 5) * 8 + (8 - 1) = 15; patch 155 is 64 + (5 - 1) * 8 + (5 - 1) = 100. The rhythm setup
    // row expects number - 1 even outside the bank (86 gives 85, -3 gives -4), so its result alone
    // does not prove a number valid. 65537 must give -1, not the 0 left by cutting 65536 to 16
    // bits.
    const NumberCase cases[] = {
        {tone_number_text, tone_number_index,
         {{0, "01"}, {9, "10"}, {63, "64"}, {64, "??"}, {-1, "??"}},
         {{1, 0}, {64, 63}, {0, -1}, {65, -1}, {70, -1}, {-5, -1}}},
        {rhythm_setup_number_text, rhythm_setup_number_index,
         {{0, "01"}, {9, "10"}, {84, "85"}},
         {{1, 0}, {85, 84}, {0, -1}, {86, 85}, {-3, -4}, {65537, -1}}},
        {pattern_number_text, pattern_number_index,
         {{0, "51"}, {7, "58"}, {8, "61"}, {31, "88"}, {32, "??"}, {-1, "??"}},
         {{51, 0}, {68, 15}, {88, 31}, {50, -1}, {59, -1}, {49, -1}, {89, -1}, {90, -1}, {11, -1}, {-51, -1}}},
        {track_number_text, track_number_index, {{0, "01"}, {1, "??"}}, {{1, 0}, {2, -1}, {0, -1}}},
        {patch_number_text, patch_number_index,
         {{0, "011"}, {7, "018"}, {8, "021"}, {9, "022"}, {63, "088"}, {64, "111"}, {100, "155"}, {127, "188"},
          {-1, "???"}, {128, "???"}},
         {{11, 0}, {18, 7}, {21, 8}, {88, 63}, {111, 64}, {155, 100}, {188, 127}, {10, -1}, {19, -1}, {90, -1},
          {89, -1}, {0, -1}, {1, -1}, {200, -1}, {189, -1}, {109, -1}, {-11, -1}}},
    };
    for (const auto& c : cases) {
        // The expected side is a std::string, so contents are compared and not pointers. Each text
        // is checked before the next call, which may reuse the same static buffer.
        for (const auto& [i, t] : c.texts) EXPECT_EQ(c.text(static_cast<std::int16_t>(i)), t) << i;
        for (const auto& [n, i] : c.indexes) EXPECT_EQ(c.index(n), i) << n;
    }
}

// Builds a zeroed record with just the listed bytes set, so a case shows which bytes its name
// depends on. Offsets count from the start of the record, with the data beginning at 20, and must
// be below `size`.
std::vector<std::uint8_t> record(std::size_t size, std::initializer_list<std::pair<int, int>> bytes)
{
    std::vector<std::uint8_t> r(size, 0);
    for (auto [at, v] : bytes) r[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
    return r;
}

TEST(Names, OfEmptyAndNonEmptyRecords)
{
    struct Case {
        const char* (*name)(ConstRecord);
        std::vector<std::uint8_t> rec;
        std::string text;
    };
    // All-zero records count as empty and show blanks; one nonzero byte, even far from the fields
    // shown, makes an entry used. Pattern event counts are two nibbles, low one first: 4 + 1 * 16
    // = 20 and 15 + 7 * 16 = 127. Track pattern counts are two 7-bit bytes, low one first: 3 + 1 *
    // 128 = 131.
    const Case cases[] = {
        {rhythm_setup_name_get, record(24, {}), "   "},
        {rhythm_setup_name_get, record(24, {{21, 1}}), "I01"},
        {rhythm_setup_name_get, record(24, {{20, 64}}), "R01"},
        {rhythm_setup_name_get, record(24, {{20, 126}}), "R63"},
        {rhythm_setup_name_get, record(24, {{20, 127}}), "OFF"},
        {pattern_name_get, record(608, {}), "         "},
        {pattern_name_get, record(608, {{22, 4}, {23, 1}}), "20 events"},
        {pattern_name_get, record(608, {{22, 5}}), " 5 events"},
        {pattern_name_get, record(608, {{20, 9}}), " 0 events"},
        {pattern_name_get, record(608, {{22, 15}, {23, 7}}), "127 events"},
        {track_name_get, record(522, {}), "           "},
        {track_name_get, record(522, {{20, 3}, {21, 1}}), "131 patterns"},
        {track_name_get, record(522, {{500, 1}}), "0 patterns"},
        {timbre_name_get, record(28, {}), "   "},
        {timbre_name_get, record(28, {{27, 1}}), "A01"},  // only the last byte set
        {timbre_name_get, record(28, {{20, 2}, {21, 63}}), "I64"},
        {timbre_name_get, record(28, {{20, 5}, {21, 3}}), "*04"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name(c.rec), c.text);
    // Names that are set: cut, padded, and nothing else touched.
    auto tone = record(266, {{30, 9}});
    // The ten name characters fill offsets 20 to 29, so byte 30 is the first that an overlong name
    // would spill into.
    tone_name_set(tone, "Bells");
    EXPECT_EQ(std::string(tone_name_get(tone)), "Bells     ");
    tone_name_set(tone, "Twelve chars");
    EXPECT_EQ(std::string(tone_name_get(tone)), "Twelve cha");
    EXPECT_EQ(tone[30], 9);
    auto patch = record(58, {{57, 0x33}});
    // Byte 57 is the record's last and lies outside the sixteen-character name, so it has to
    // survive all three sets.
    patch_name_set(patch, "Strings");
    EXPECT_EQ(std::string(patch_name_get(patch)), "Strings         ");
    patch_name_set(patch, "A name of twenty chr");
    EXPECT_EQ(std::string(patch_name_get(patch)), "A name of twenty");
    // An empty text is a name too: it overwrites the old one with sixteen spaces.
    patch_name_set(patch, "");
    EXPECT_EQ(std::string(patch_name_get(patch)), std::string(16, ' '));
    EXPECT_EQ(patch[57], 0x33);
}

TEST(Stores, SingleEntriesGoToTheirAddresses)
{
    using Sets = std::vector<std::pair<std::uint32_t, std::size_t>>;
    // Addresses have 7 bits per byte, so offsets carry at 0x80. Patch 63 starts 63 * 38 = 2394 =
    // 18 * 128 + 90 bytes on, which is 0x125A; the next one is at 19 * 128 exactly, 0x1300.
    struct Case {
        std::span<const DataType> types;
        int type;
        int index;
        // Address and data size of each message, in sending order. Entries above 256 bytes go out
        // in parts: a 588-byte pattern as 256, 256 and 76, the 502-byte track as 256 and 246.
        // Pattern index 27 is chosen because its third part carries from 0x0A into 0x0B.
        Sets expected;
    } cases[] = {
        {TONE_TYPES, 0, 0, {{0x080000, 246}}},
        {TONE_TYPES, 0, 1, {{0x080200, 246}}},
        {TONE_TYPES, 0, 63, {{0x087E00, 246}}},
        {RHYTHM_TYPES, 0, 32, {{0x090100, 4}}},
        {RHYTHM_TYPES, 0, 84, {{0x090250, 4}}},
        {RHYTHM_TYPES, 1, 27, {{0x0A7C04, 256}, {0x0A7E04, 256}, {0x0B0004, 76}}},
        {RHYTHM_TYPES, 1, 31, {{0x0B0E34, 256}, {0x0B1034, 256}, {0x0B1234, 76}}},
        {RHYTHM_TYPES, 2, 5, {{0x0C0000, 256}, {0x0C0200, 246}}},
        {PATCH_TYPES, 0, 63, {{0x07125A, 38}}},
        {PATCH_TYPES, 0, 64, {{0x071300, 38}}},
        {PATCH_TYPES, 0, 127, {{0x07255A, 38}}},
        {PATCH_TYPES, 1, 15, {{0x050078, 8}}},
        {PATCH_TYPES, 1, 127, {{0x050778, 8}}},
    };
    for (const auto& c : cases) {
        // Spans have no equality operator, so the tone types are recognised by their first title;
        // they are the ones that share a bank.
        Rig rig(c.types, c.types.size() == 3 && c.types[0].title == TONE_TYPES[0].title ? BankSharing::shared
                                                                                          : BankSharing::per_type);
        enter_type(rig.session, c.type);
        // 0x7F is the largest value a SysEx data byte can hold.
        std::vector<std::uint8_t> rec(rig.session.entry_bytes(), 0x7F);
        EXPECT_TRUE(rig.session.type().store_single(rig.session, static_cast<std::int16_t>(c.index), rec).ok);
        // The whole list is compared, so a message sent by entering the type, or an extra one from
        // the store, fails the case as well.
        EXPECT_EQ(data_set_addresses(rig.d10), c.expected) << rig.session.type().title << " " << c.index;
    }
}

TEST(Stores, EditSendTargetsTheEditAreas)
{
    struct Case {
        std::span<const DataType> types;
        int type;
        std::uint32_t address;
        std::size_t bytes;
    } cases[] = {{TONE_TYPES, 2, 0x040000, 246}, {RHYTHM_TYPES, 0, 0x030110, 4},
                 {PATCH_TYPES, 0, 0x030400, 38}, {PATCH_TYPES, 1, 0x030000, 8}};
    for (const auto& c : cases) {
        Rig rig(c.types, BankSharing::per_type);
        enter_type(rig.session, c.type);
        // Bit 7 is set on purpose, as it may not appear in SysEx data: 0x85 has to arrive as 0x05.
        std::vector<std::uint8_t> rec(rig.session.entry_bytes(), 0x85);
        rig.session.type().edit_send(rig.session, rec);
        ASSERT_EQ(data_set_addresses(rig.d10), (std::vector<std::pair<std::uint32_t, std::size_t>>{{c.address, c.bytes}}));
        const auto sets = rig.d10.data_sets();
        // Eight bytes precede the data, the last three of them the address, so `m[8]` is the first
        // data byte.
        const auto& m = sets[0].bytes;
        EXPECT_EQ(m[8], 0x05);  // bit 7 cleared
        EXPECT_EQ(rig.d10.dropped_data_sets(), 0);  // the checksum is over the masked bytes
    }
    // Patterns and the track are not sent to an edit area.
    Rig rig(RHYTHM_TYPES, BankSharing::per_type);
    // Both types run on one rig, whose log keeps growing, so the single check after the loop
    // covers them both.
    for (int t : {1, 2}) {
        enter_type(rig.session, t);
        std::vector<std::uint8_t> rec(rig.session.entry_bytes(), 1);
        rig.session.type().edit_send(rig.session, rec);
    }
    EXPECT_TRUE(data_set_addresses(rig.d10).empty());
}

TEST(Stores, RhythmSetupEntry85IsEditedAtTheSameAddressAsEntry1)
{
    Rig rig(RHYTHM_TYPES, BankSharing::per_type);
    rig.loop(0, "dgs85\reKqq");
    // Entry 1 selected after the download, entry 85 by the goto, written
    // back on leaving the form and selected again.
    const auto sets = data_set_addresses(rig.d10);
    // Fatal on a mismatch, because the second message is indexed below.
    ASSERT_EQ(sets.size(), 4u);
    for (const auto& [address, n] : sets) EXPECT_EQ(address, 0x030110u);
    const auto entry85 = rig.d10.memory(0x090000 + 0x0250, 4);  // 84 x 4 bytes on
    const auto goto_send = rig.d10.data_sets()[1].bytes;
    // The address cannot tell the entries apart, so the payload is compared: the goto must have
    // sent entry 85's four bytes. That message went out before the edit, and the edit does not
    // reach the instrument's memory.
    EXPECT_TRUE(std::equal(entry85.begin(), entry85.end(), goto_send.begin() + 8));
}

TEST(Fetch, PatternWhoseThirdPartNeverComesStopsTheDownloadThere)
{
    Rig rig(RHYTHM_TYPES, BankSharing::per_type);
    // A pattern needs three parts, so a limit of two withholds its last 76 bytes. `from_request`
    // counts from 0: patterns 1 to 3 arrive whole and the fourth is cut short.
    rig.d10.faults.max_parts = 2;
    rig.d10.faults.from_request = 3;
    rig.loop_then(1, "d", [&] {
        EXPECT_EQ(rig.text(2), "0...");
        EXPECT_EQ(rig.text(3), "Download failure!");
        EXPECT_EQ(rig.text(4), "Reason: Timeout waiting for header");
    });
    EXPECT_EQ(rig.clock.clock_ms(), 5001);  // one deadline for the three parts of pattern 4
    const auto p3 = rig.session.synth_entry(2);
    const auto p4 = rig.session.synth_entry(3);
    // The stride 0x044C is 4 * 128 + 76 = 588, so patterns lie back to back. Index 2 is 1176 = 9 *
    // 128 + 24 bytes on, at 0x0A0918.
    const auto sim3 = rig.d10.memory(sysex_entry_address({0x0A0000, 0x044C, 588, false}, 2), 588);
    EXPECT_TRUE(std::equal(sim3.begin(), sim3.end(), p3.begin() + RECORD_PREFIX));
    EXPECT_TRUE(all_zero(p4)) << "the parts that came are not an entry";
    EXPECT_TRUE(all_zero(rig.session.synth_entry(4)));
}

// Download, bulk upload and file round trip of every data type.
struct BankCase {
    std::span<const DataType> types;
    BankSharing sharing;
    int type;
    std::string progress_row2, progress_row3;
    // Data sets that a bulk upload sends into memory, not counting those for the edit areas.
    std::size_t messages;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `BankCase`; failures then show the type's title instead of raw bytes.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.types[static_cast<std::size_t>(c.type)].title; }

class WholeBank : public ::testing::TestWithParam<BankCase> {};

TEST_P(WholeBank, DownloadUploadAndFileRoundTrip)
{
    const auto& c = GetParam();
    TempDir dir;
    Rig rig(c.types, c.sharing);
    rig.loop_then(c.type, "d", [&] {
        EXPECT_EQ(rig.text(1), "Downloading from synth");
        EXPECT_EQ(rig.text(2), c.progress_row2);
        EXPECT_EQ(rig.text(3), c.progress_row3);
    });
    // A copy, because the later download overwrites the synth bank that the span refers to.
    const std::vector<std::uint8_t> downloaded(rig.session.synth_bank_span().begin(), rig.session.synth_bank_span().end());
    // Each entry must have a visible name; otherwise the comparisons below could pass on empty
    // entries without anything having been transferred.
    for (int i = 0; i < rig.session.type().entry_count; ++i)
        EXPECT_NE(std::string(rig.session.type().name_get(rig.session.synth_entry(i))).find_first_not_of(' '),
                  std::string::npos);

    // Upload to a fresh D-10 whose memory is cleared: it ends up holding the bank.
    rig.d10 = sim::D10();
    // A new simulator starts with contents of its own, so without clearing it the second download
    // would match even if the upload had sent nothing.
    for (const auto& a : sim::areas()) {
        auto m = rig.d10.memory(a.address, a.size);
        std::fill(m.begin(), m.end(), std::uint8_t{0});
    }
    rig.loop(c.type, "uaq");
    std::size_t stores = 0;
    // `bytes[5]` is the top address byte. The edit areas lie at 0x03 and 0x04 and the memories
    // from 0x05 up, so this leaves out the sends that only follow the cursor.
    for (const auto& m : rig.d10.data_sets()) stores += m.bytes[5] >= 0x05;
    EXPECT_EQ(stores, c.messages);
    rig.loop(c.type, "dq");
    EXPECT_TRUE(std::equal(downloaded.begin(), downloaded.end(), rig.session.synth_bank_span().begin()));

    // Transfers the synth bank to a library bank, writes it, moves to the next library bank and
    // reads the file there, so the comparison sees bytes from the file and not the transferred
    // ones.
    rig.loop(c.type, "t2wbank\rbrbank\rq");
    EXPECT_TRUE(std::equal(downloaded.begin(), downloaded.end(), rig.session.library_bank_span().begin()));
    // The file is one id byte followed by the bank as it is in memory, record prefixes included.
    EXPECT_EQ(read_bytes(dir.file("bank")).size(), 1 + downloaded.size());
    EXPECT_EQ(read_bytes(dir.file("bank"))[0], rig.session.type().file_id);
}

// One mark per entry: the tens digit at every tenth, a dot for the others.
const std::string MARKS64 = "0.........1.........2.........3.........4.........5.........6...";

// Message counts follow from the entry sizes: one each for tones, setups, patches and timbres, 32
// * 3 = 96 for patterns and 2 for the track. Titles go through `test_name` because GoogleTest does
// not accept spaces in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Types, WholeBank,
    ::testing::Values(
        BankCase{TONE_TYPES, BankSharing::shared, 1, MARKS64, "", 64},
        // 85 marks wrap at the right edge of the screen.
        BankCase{RHYTHM_TYPES, BankSharing::per_type, 0, MARKS64 + "......7.........", "8....", 85},
        BankCase{RHYTHM_TYPES, BankSharing::per_type, 1, "0.........1.........2.........3.", "", 96},
        BankCase{RHYTHM_TYPES, BankSharing::per_type, 2, "0", "", 2},
        BankCase{PATCH_TYPES, BankSharing::per_type, 0, "A: " + MARKS64, "B: " + MARKS64, 128},
        BankCase{PATCH_TYPES, BankSharing::per_type, 1, "A: " + MARKS64, "B: " + MARKS64, 128}),
    [](const auto& info) { return test_name(info.param.types[static_cast<std::size_t>(info.param.type)].title); });

TEST(Peers, ToneFromAnotherEditorLoadsAndShowsItsName)
{
    READ_FIXTURE(syx, "peer-tone-init.syx");
    // A whole message, not a record, though TONE_ENTRY_SIZE is 266 too: 8 bytes of header, 256 of
    // data, the checksum and the end byte.
    ASSERT_EQ(syx.size(), 266u);
    // The checksum covers the 3 address bytes and 256 data bytes from offset 5, which puts it at
    // 264.
    ASSERT_EQ(sysex_checksum(std::span(syx).subspan(5, 259)), syx[264]);
    // The D-10 takes the message into tone memory 1; a download brings it back.
    Rig rig;
    rig.port.send(syx);
    rig.loop(0, "dq");
    EXPECT_EQ(rig.text(11, 0, 24), "|*01 | D110 Init");
    const auto rec = rig.session.synth_entry(0);
    // A tone has 246 bytes, so the last ten data bytes of the message are not part of it and are
    // not compared.
    EXPECT_TRUE(std::equal(syx.begin() + 8, syx.begin() + 8 + 246, rec.begin() + RECORD_PREFIX));
    // A patch of another instrument lands nowhere the D-10 has.
    READ_FIXTURE(other, "peer-d110-patch-init.syx");
    Rig patches(PATCH_TYPES, BankSharing::per_type);
    patches.port.send(other);
    // Shows that the message arrived, so the unchanged memory below is not due to a lost send.
    EXPECT_EQ(patches.d10.data_sets().size(), 1u);
    sim::D10 fresh;
    // 4864 is 128 * 38, the whole patch memory.
    const auto before = fresh.memory(0x070000, 4864);
    const auto after = patches.d10.memory(0x070000, 4864);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
}

}  // namespace
