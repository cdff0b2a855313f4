// Keys from outside: every byte has a meaning, high bytes and Ctrl+C run no
// command, Ctrl+C stops a transfer, and quitting never silently throws away
// library banks.
#include "d10/sysex.h"
#include "port/keys.h"
#include "tests/fixture.h"

namespace {

TEST(Keys, DecodeEveryKindOfValue)
{
    struct Case {
        int code, key;
    } cases[] = {
        {'d', 'd'},
        {0, 0},
        {key::ctrl_c, key::ctrl_c},
        {0x7F, 0x7F},
        {0x80, 0x80},  // a byte from 128 up stays itself, never a 7-bit command
        {0xE4, 0xE4},
        {0xF0, 0xF0},
        {0xF1, 0xF1},
        {0xFF, 0xFF},
        {term_code::backspace, key::backspace},
        {term_code::enter, key::enter},
        {term_code::first_key, key::none},
        {0x0402, key::none},  // an arrow key
        {0x0600, key::none},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_key(c.code), c.key) << c.code;
}

TEST(Keys, WrapWordsToTheWidth)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(wrap_words("This screen needs at least 80 columns", 12), (Lines{"This screen", "needs at", "least 80", "columns"}));
    EXPECT_EQ(wrap_words("a  b", 80), (Lines{"a b"}));
    EXPECT_EQ(wrap_words("abcdefgh ij", 3), (Lines{"abc", "def", "gh", "ij"}));
    EXPECT_TRUE(wrap_words("text", 0).empty());
}

TEST(Keys, HighBytesAndInterruptsRunNoCommand)
{
    // UTF-8 "一", an emoji's first byte, and the bytes that once became d, p, q and s.
    Rig rig;
    rig.loop(0, "dt2q");
    const std::vector<std::uint8_t> synth(rig.session.synth_bank_span().begin(), rig.session.synth_bank_span().end());
    rig.d10.clear_log();
    const int requests = rig.d10.requests_seen();
    enter_type(rig.session, 0);
    for (int k : {0xE4, 0xB8, 0x80, 0xF0, 0xF1, 0xF3, 0xE4 | 0x80, key::ctrl_c, key::ctrl_backslash}) {
        rig.console.push_key(k);
        rig.at([&] { EXPECT_EQ(rig.text(1), "Unrecognized command!  Press '?' for help.") << k; });
    }
    rig.console.push_keys("q");
    command_loop(rig.session);
    EXPECT_EQ(rig.d10.requests_seen(), requests);
    EXPECT_TRUE(std::equal(synth.begin(), synth.end(), rig.session.synth_bank_span().begin()));

    // The menu ignores them too (0xF1 once quit), and so does the edit screen.
    Rig menu;
    menu.console.push_key(0xF1);
    menu.console.push_key(key::ctrl_c);
    menu.at([&] { EXPECT_EQ(menu.text(14, 27), "Make selection -->"); });
    menu.run("1qq");
}

TEST(Keys, EditScreenIgnoresHighBytes)
{
    Rig rig;
    rig.loop(0, "dq");
    const std::vector<std::uint8_t> tone(rig.session.synth_entry(0).begin(), rig.session.synth_entry(0).end());
    rig.d10.clear_log();
    enter_type(rig.session, 0);
    rig.console.push_keys("e");
    for (int k : {0xCB, 0xC9, 0xBE, 0xF1, key::ctrl_c}) rig.console.push_key(k);  // K, I, > and q with bit 7
    rig.at([&] { EXPECT_NE(rig.text(0).find("Name: SimTone 01"), std::string::npos); });
    rig.console.push_keys("qq");
    command_loop(rig.session);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), rig.session.synth_entry(0).begin()));
    EXPECT_EQ(data_set_addresses(rig.d10).size(), 2u) << "only the selections before and after the form";
}

// Ctrl+C (or Ctrl+\) typed during a transfer, taken after the message in flight.
TEST(Cancel, DownloadStopsAfterTheEntryInFlight)
{
    for (int interrupt : {key::ctrl_c, key::ctrl_backslash}) {
        Rig rig;
        rig.console.push_keys("d");
        rig.console.push_key(interrupt);
        rig.at([&] {
            EXPECT_EQ(rig.text(1), "Downloading from synth");
            EXPECT_EQ(rig.text(2), "0") << "the mark of the request sent stays";
            EXPECT_EQ(rig.text(3), "Download failure!");
            EXPECT_EQ(rig.text(4), "Reason: Cancelled");
            // The synth side shows what the bank holds: the one tone received.
            EXPECT_EQ(rig.text(11, 0, 24), "|*01 | SimTone 01");
            EXPECT_EQ(rig.text(12, 0, 24), "| 02 |");
        });
        rig.loop(0, "q");
        EXPECT_EQ(rig.d10.requests_seen(), 1);
        EXPECT_TRUE(all_zero(rig.session.synth_bank_span().subspan(rig.session.entry_bytes())));
        EXPECT_EQ(rig.console.keys_left(), 0u);
    }
}

TEST(Cancel, UploadsStopAfterTheMessageInFlight)
{
    // A whole bank: one entry goes out.
    Rig rig;
    rig.loop(0, "dq");
    rig.d10.clear_log();
    rig.console.push_keys("ua");
    rig.console.push_key(key::ctrl_c);
    rig.at([&] {
        EXPECT_EQ(rig.text(2), "Upload failure!");
        EXPECT_EQ(rig.text(3), "Reason: Cancelled");
    });
    rig.loop(0, "q");
    auto stores = data_set_addresses(rig.d10);
    std::erase_if(stores, [](const auto& d) { return d.first < 0x050000; });  // the selections
    EXPECT_EQ(stores.size(), 1u);

    // One pattern of three parts: the first part goes out.
    Rig patterns(RHYTHM_TYPES, BankSharing::per_type);
    patterns.loop(1, "dq");
    patterns.d10.clear_log();
    patterns.console.push_keys("uc54\r");  // pattern 54
    patterns.console.push_key(key::ctrl_c);
    patterns.at([&] { EXPECT_EQ(patterns.text(2), "Reason: Cancelled"); });
    patterns.loop(1, "q");
    EXPECT_EQ(data_set_addresses(patterns.d10),
              (std::vector<std::pair<std::uint32_t, std::size_t>>{{sysex_entry_address({0x0A0000, 0x044C, 588, false}, 3), 256}}));
}

TEST(Quit, AsksWhileLibraryBanksHoldUnwrittenChanges)
{
    TempDir dir;
    Rig rig;
    constexpr const char* QUESTION = "Library banks have changes not written to a file. Quit anyway? (y/n)";
    // Nothing unwritten: q quits at once.
    rig.run("q");

    // A bank copied into library bank 1: q asks, n goes back to the menu.
    rig.console.push_keys("1dt2qq");
    rig.at([&] {
        EXPECT_EQ(rig.text(15), QUESTION);
        EXPECT_EQ(rig.console.row(), 15);
    });
    rig.console.push_keys("n");
    rig.at([&] {
        EXPECT_EQ(rig.text(14, 27), "Make selection -->");
        EXPECT_EQ(rig.text(15), "");
    });
    // Written to a file: q quits at once.
    rig.run("2wtones.lib\rqq");

    // A put into another type's bank counts too (patches and timbres have
    // their own banks), and y quits.
    Rig patches(PATCH_TYPES, BankSharing::per_type);
    patches.console.push_keys("2dylpqq");
    patches.at([&] { EXPECT_EQ(patches.text(14), QUESTION); });
    patches.run("y");

    // Read from a file and changed back by hand: nothing unwritten.
    Rig again;
    again.run("1brtones.lib\rqq");
    EXPECT_EQ(again.session.bank_number, 1);
}

TEST(Exchange, UnaskedMessagesBeforeEveryReplyAreSkipped)
{
    // Stray bytes and a message nobody asked for before every reply: the
    // bank still comes out entry for entry.
    Rig rig;
    rig.d10.faults.unasked = true;
    rig.loop(0, "dq");
    for (int k = 0; k < 64; ++k) {
        const auto tone = rig.d10.memory(sysex_entry_address({0x080000, 0x0200, 246, false}, k), 246);
        ASSERT_TRUE(std::equal(tone.begin(), tone.end(), rig.session.synth_entry(k).begin() + RECORD_PREFIX)) << k;
    }
}

}  // namespace
