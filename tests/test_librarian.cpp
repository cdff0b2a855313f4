// The whole librarian in process: menu, screen, command keys and transfers.
#include "d10/memory_map.h"
#include <filesystem>

#include "d10/sysex.h"
#include "tests/fixture.h"

namespace {

// Ctrl plus a letter arrives as that letter's place in the alphabet (D 4, L 12, U 21), and 27 is
// Esc. They are char, not int, so that they can be joined into the key strings below.
constexpr char CTRL_D = 4, CTRL_U = 21, CTRL_L = 12, ESC = 27;

TEST(Menu, DrawsTypesAndIgnoresOtherKeys)
{
    Rig rig;
    // Checks given to at() are queued among the keys and run while run() works through them.
    // Counting the calls proves that none was skipped: five in the loop plus one after it makes 6.
    int draws = 0;
    auto check_menu = [&] {
        ++draws;
        EXPECT_EQ(rig.text(2), std::string(23, ' ') + "Roland D-10 Librarian/Editor");
        EXPECT_EQ(rig.text(7, 27), "1  -  Tone WFG's");
        EXPECT_EQ(rig.text(9, 27), "3  -  Tone TVA's");
        EXPECT_EQ(rig.text(11, 27), "q  -  Quit");
        EXPECT_EQ(rig.text(14, 27), "Make selection -->");
        EXPECT_EQ(rig.text(22), "MIDI port: sim (simulated D-10)");
        EXPECT_EQ(rig.console.row(), 14);
        EXPECT_EQ(rig.console.col(), 46);
    };
    // The list type is spelled out because it mixes char literals with int key codes, from which
    // the compiler could not deduce one element type.
    for (int k : std::initializer_list<int>{'0', '4', 'x', key::enter, key::none}) {
        rig.at(check_menu);
        rig.console.push_key(k);
    }
    rig.at(check_menu);
    rig.console.push_keys("2");
    rig.at([&] { EXPECT_EQ(rig.text(9, 0, 25), "        Tone TVF's"); });
    // The first q leaves the TVF screen for the menu, and the second one quits.
    rig.run("qq");
    EXPECT_EQ(draws, 6);
    EXPECT_EQ(rig.console.row(), 23);  // shut down with the cursor on row 23
}

TEST(Menu, EmptyAndSingleRowTables)
{
    // With no types there is nothing to choose, so run() must return without reading a key. The
    // message stays on row 0.
    Rig empty(std::span<const DataType>{});
    empty.run("");
    EXPECT_EQ(empty.text(0), "Hey, the E array is empty?");

    // With a single type the menu is skipped. The command prompt comes up at once, and one q ends
    // the program instead of two.
    Rig one(std::span<const DataType>(TONE_TYPES).first(1));
    one.at([&] { EXPECT_EQ(one.text(0), "Command -->"); });
    one.run("q");
}

TEST(Menu, TypeTablesTheLibrarianCannotWorkWithAreRefused)
{
    VirtualClock clock;
    VirtualConsole console;
    sim::D10 d10;
    sim::SimPort port(d10, clock, false);
    // Shared banks must have one size; a named type needs its name functions.
    const std::array<DataType, 2> unequal{TONE_TYPES[0], PATCH_TYPE};
    EXPECT_THROW(Session(console, port, clock, unequal, BankSharing::shared), std::invalid_argument);
    // The same table passes with per_type, which shows that the refusal above comes from sharing
    // banks between unequal sizes and not from either type itself.
    EXPECT_NO_THROW(Session(console, port, clock, unequal, BankSharing::per_type));
    DataType nameless = PATCH_TYPE;
    // One function is removed from a fresh copy at a time, so each refusal has a single cause.
    nameless.name_get = nullptr;
    EXPECT_THROW(Session(console, port, clock, std::span(&nameless, 1), BankSharing::per_type), std::invalid_argument);
    DataType no_conversion = PATCH_TYPE;
    no_conversion.params_to_record = nullptr;
    EXPECT_THROW(Session(console, port, clock, std::span(&no_conversion, 1), BankSharing::per_type),
                 std::invalid_argument);
}

TEST(Screen, LayoutAfterDownload)
{
    Rig rig;
    // The check runs right after the download, while its progress text is still in the message
    // rows.
    rig.loop_then(0, "d", [&] {
        EXPECT_EQ(rig.text(1), "Downloading from synth");
        // One mark for each of the 64 requests: the tens digit at every tenth, a dot for the
        // others. So 6 stands at position 60 and three dots follow it.
        EXPECT_EQ(rig.text(2), "0.........1.........2.........3.........4.........5.........6...");
    });
    // row() keeps the blanks at the end of the line, so this also checks the padding to 25
    // columns; text() drops them.
    EXPECT_EQ(rig.row(9).substr(0, 25), "        Tone WFG's       ");
    EXPECT_EQ(rig.text(9, 57), "Library (Bank 1)");
    // The screen is two panes of 25 columns with 28 columns between them, so the library pane
    // starts at column 53. Entries fill the 12 rows from 11 to 22.
    EXPECT_EQ(rig.text(10), "=========================        Yank Buffer         =========================");
    EXPECT_EQ(rig.text(11), "|*01 | SimTone 01       |       -------------        | 01 |                  |");
    EXPECT_EQ(rig.text(22), "| 12 | SimTone 12       |                            | 12 |                  |");
    EXPECT_EQ(rig.text(20, 31, 20), "MIDI Channel: 1");
    EXPECT_EQ(rig.text(23), "=========================                            =========================");
    // The tone under the cursor was sent to the tone edit area.
    ASSERT_FALSE(data_set_addresses(rig.d10).empty());
    EXPECT_EQ(data_set_addresses(rig.d10).back(), std::make_pair(0x040000u, std::size_t{246}));
}

TEST(Screen, LongTitleStartsAtColumnZeroAndUnnamedTypesShowNumbersOnly)
{
    // The type is a copy, so the shared table stays as it is for the other tests. The span passed
    // to Rig does not own it, so it has to live at least as long as the rig.
    static DataType t = TONE_TYPES[0];
    // The title is wider than the 25-column pane, so centring it would give a start left of the
    // screen. It has to begin at column 0 instead.
    t.title = "A title of twenty-six chars";
    t.name_length = 0;
    // Without this function the number is shown plainly, as " 1" and not "01".
    t.number_text = nullptr;
    Rig rig(std::span(&t, 1));
    rig.at([&] {
        EXPECT_EQ(rig.text(9, 0, 30), "A title of twenty-six chars");
        EXPECT_EQ(rig.text(11, 0, 24), "|* 1 |");
    });
    rig.run("q");
}

TEST(Commands, ScrollingWithSixtyFourEntries)
{
    Rig rig;
    // Eleven j reach the last of the 12 rows. The twelfth cannot move the cursor further, so the
    // list scrolls by one.
    rig.loop(0, "d" + std::string(11, 'j') + "jq");
    EXPECT_EQ(rig.session.state().synth_offset, 1);
    EXPECT_EQ(rig.session.state().cursor_row, 11);
    rig.loop(0, std::string(20, CTRL_D) + "q");
    // The offset stops at 64 - 12 = 52, where the last entry stands on the last row, however many
    // more Ctrl+D follow.
    EXPECT_EQ(rig.session.state().synth_offset, 52);
    EXPECT_EQ(rig.text(22, 0, 24), "|*64 | SimTone 64");
    rig.loop(0, "jq");  // at the end: only redraws and selects the same entry
    EXPECT_EQ(rig.session.state().synth_offset, 52);
    rig.loop(0, std::string(1, CTRL_U) + "q");
    // Ctrl+U goes back half a screen, 6 rows: 52 - 6 = 46.
    EXPECT_EQ(rig.session.state().synth_offset, 46);
    // Ten half screens would go to 46 - 60, so the offset stops at 0. Eleven k then take the
    // cursor from row 11 to row 0, and the last k has nowhere left to go.
    rig.loop(0, std::string(10, CTRL_U) + std::string(11, 'k') + "kq");
    EXPECT_EQ(rig.session.state().synth_offset, 0);
    EXPECT_EQ(rig.session.state().cursor_row, 0);
    // h and l keep the row.
    rig.loop(0, "jjjlq");
    EXPECT_EQ(rig.session.state().cursor_side, LIBRARY_SIDE);
    EXPECT_EQ(rig.session.state().cursor_row, 3);
    // Screen row 14 is entry row 11 plus cursor row 3, and column 53 is the left edge of the
    // library pane. The star has moved there with the cursor.
    EXPECT_EQ(rig.text(14, 53, 3), "|*0");
}

TEST(Commands, OneEntryBankNeverScrolls)
{
    // Type 2 of this table has one entry. The greatest offset, reckoned as entries minus rows,
    // would be 1 - 12, so it must be held at 0.
    Rig rig(RHYTHM_TYPES, BankSharing::per_type);
    rig.loop(2, std::string("djjkk") + CTRL_D + CTRL_U + "q");
    EXPECT_EQ(rig.session.state().synth_offset, 0);
    EXPECT_EQ(rig.session.state().cursor_row, 0);
    EXPECT_EQ(rig.text(11, 0, 24), "|*01 | 40 patterns");
    EXPECT_EQ(rig.row(12).substr(0, 25), "|    |                  |");  // the frame keeps 12 rows of bars
}

TEST(Commands, GotoPlacesTheEntryInTheMiddle)
{
    // The wanted entry goes to row 6 unless an end of the list is in the way. l40 is index 39, so
    // the offset is 39 - 6 = 33. s64 would need 57 but stops at 52, which puts it on row 11, and "
    // +7" is index 6 with offset 0. A bare number stays on the current side, and a leading blank
    // and plus sign are accepted.
    struct Case {
        const char* input;
        int side, offset, row;
    } cases[] = {{"s1", SYNTH_SIDE, 0, 0}, {"l40", LIBRARY_SIDE, 33, 6}, {"s64", SYNTH_SIDE, 52, 11},
                 {"30", SYNTH_SIDE, 23, 6}, {" +7", SYNTH_SIDE, 0, 6}};
    for (const auto& c : cases) {
        Rig rig;
        rig.loop(0, std::string("g") + c.input + "\rq");
        EXPECT_EQ(rig.session.state().cursor_side, c.side) << c.input;
        EXPECT_EQ(c.side == SYNTH_SIDE ? rig.session.state().synth_offset : rig.session.state().library_offset, c.offset) << c.input;
        EXPECT_EQ(rig.session.state().cursor_row, c.row) << c.input;
    }
}

TEST(Commands, GotoRefusals)
{
    Rig rig;
    int checks = 0;
    rig.console.push_keys("gx5\r");  // x is neither a side letter nor part of a number
    rig.at([&] {
        ++checks;
        EXPECT_EQ(rig.text(1), "type one of: sn, ln, or n");
        EXPECT_EQ(rig.text(2), "  s = synth side (literal character 's')");
        EXPECT_EQ(rig.text(4), "  n = number to select (an integer)");
    });
    for (const char* input : {"gs65\r", "gl0\r", "g-3\r"}) {
        rig.console.push_keys(input);
        // input is captured by value because the check runs in the later loop(), when the loop
        // variable is gone. rig and checks outlive it and can stay references.
        rig.at([&, input] {
            ++checks;
            EXPECT_EQ(rig.text(1), "Bad number!") << input;
        });
    }
    rig.loop(0, "q");
    // One check for the hint and three for bad numbers. The count fails if a key string was read
    // differently and a check never ran.
    EXPECT_EQ(checks, 4);
    EXPECT_EQ(rig.session.state().cursor_row, 0);
    EXPECT_EQ(rig.session.state().cursor_side, SYNTH_SIDE);

    // On the patch screen the number is the one shown: l11 is library entry 1.
    Rig patches(PATCH_TYPES, BankSharing::per_type);
    // Patch numbers are a group digit 0 or 1 followed by two digits from 1 to 8, which makes 2 * 8
    // * 8 = 128 entries. 11 is read as 011, index 0.
    patches.loop(0, "gl11\rq");
    EXPECT_EQ(patches.session.state().library_offset + patches.session.state().cursor_row, 0);
    patches.loop(0, "gl188\rq");
    // 188 is index (1 * 8 + 7) * 8 + 7 = 127. The offset stops at 128 - 12 = 116, which leaves the
    // entry on row 11.
    EXPECT_EQ(patches.session.state().library_offset, 116);
    EXPECT_EQ(patches.session.state().cursor_row, 11);
}

TEST(Commands, MidiChannel)
{
    // A refused channel leaves the starting value 1 in place. Reading stops at the first character
    // that is not part of the number, so " 5x" gives 5, while "ab" holds no number at all.
    struct Case {
        const char* input;
        int channel;
        const char* message;
    } cases[] = {{"16", 16, ""}, {"0", 1, "Invalid channel!"}, {"17", 1, "Invalid channel!"},
                 {"ab", 1, "Invalid channel!"}, {" 5x", 5, ""}};
    for (const auto& c : cases) {
        Rig rig;
        rig.console.push_keys(std::string("c") + c.input + "\r");
        rig.at([&] { EXPECT_EQ(rig.text(1), c.message) << c.input; });
        rig.loop(0, "q");
        EXPECT_EQ(rig.session.state().channel, c.channel) << c.input;
    }
    Rig rig;
    // A two-digit channel is followed by a one-digit one, so a digit left over from the first
    // would show up as 36.
    rig.loop(0, "c16\rc3\rq");
    EXPECT_EQ(rig.text(20, 31, 20), "MIDI Channel: 3");
}

TEST(Commands, AllNotesOffAndTheLibrarianNote)
{
    Rig rig;
    rig.loop(0, std::string(1, ESC) + "c9\r q");
    const auto msgs = rig.d10.channel_messages();
    // Sixteen messages from Esc, then the note on and the note off. This has to be an ASSERT,
    // since the indexes up to 17 below depend on it.
    ASSERT_EQ(msgs.size(), 18u);
    std::vector<std::uint8_t> sent;
    for (int i = 0; i < 16; ++i) sent.insert(sent.end(), msgs[i].bytes.begin(), msgs[i].bytes.end());
    ASSERT_EQ(sent.size(), 48u);  // every channel, 16 included
    // Each channel gets a control change (B0 plus the channel counted from 0) with controller 7B,
    // all notes off, and value 0.
    for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(std::vector(sent.begin() + 3 * ch, sent.begin() + 3 * ch + 3), bytes_of({0xB0 + ch, 0x7B, 0}));
    // The space key plays note 60 at velocity 63 for 500 ms, on the librarian's channel 9.
    EXPECT_EQ(msgs[16].bytes, bytes_of({0x98, 60, 63}));
    EXPECT_EQ(msgs[17].bytes, bytes_of({0x88, 60, 63}));
    EXPECT_EQ(msgs[17].time_us - msgs[16].time_us, 500'000);
}

TEST(Commands, YankPutSwapAndBanks)
{
    Rig rig;
    rig.loop(0, "dyjlpq");  // yank tone 1, put it into library entry 2
    EXPECT_EQ(rig.text(12, 53, 24), "|*02 | SimTone 01");
    EXPECT_EQ(rig.text(12, 31, 15), "  SimTone 01");
    // s exchanges both ways: entry 2 takes the yanked tone 1, and the buffer takes the tone 2 that
    // was there.
    rig.loop(0, "hsq");  // swap synth entry 2 with the yank buffer
    EXPECT_EQ(rig.text(12, 0, 24), "|*02 | SimTone 01");
    EXPECT_EQ(rig.text(12, 31, 15), "  SimTone 02");
    rig.loop(0, "bq");
    EXPECT_EQ(rig.text(9, 57), "Library (Bank 2)");
    EXPECT_EQ(rig.text(12, 53, 24), "| 02 |");
    // Two more b go from bank 2 through bank 3 and round to bank 1, where the entry put earlier
    // must still be.
    rig.loop(0, "bbq");
    EXPECT_EQ(rig.text(9, 57), "Library (Bank 1)");
    EXPECT_EQ(rig.text(12, 53, 24), "| 02 | SimTone 01");
}

TEST(Commands, EmptyEntriesSendNothingAndNonEmptyOnesAreSentAgain)
{
    Rig rig;
    // Nothing has been downloaded, so the entries the cursor passes are empty and there is no tone
    // to send to the edit area.
    rig.loop(0, "ljjq");
    EXPECT_TRUE(rig.d10.data_sets().empty());
    rig.loop(0, std::string("hd") + CTRL_L + CTRL_L + "q");
    // Download selects tone 3 once, then each Ctrl+L and the loop's start send it again.
    EXPECT_EQ(rig.d10.data_sets().size(), 3u);
    // A never-filled yank buffer empties the entry it is put on.
    rig.loop(0, "pq");
    // The cursor is still on the row that the two j above reached: screen row 11 + 2 = 13, entry
    // 3.
    EXPECT_EQ(rig.text(13, 0, 24), "|*03 |");
}

TEST(Commands, HelpAndUnknownKeys)
{
    Rig rig;
    rig.console.push_keys("?");
    rig.at([&] {
        EXPECT_EQ(rig.text(1, 0, 72), "h,j,k,l - move around              e - edit current selection");
        EXPECT_EQ(rig.text(5), "t - transfer selections            f - list files in current directory");
        EXPECT_EQ(rig.text(8), "q - quit                           <space> - play a note");
        EXPECT_EQ(rig.text(4, 72), "F fav");
        for (int r = 5; r <= 8; ++r) EXPECT_EQ(rig.text(r, 71), "") << "the added keys end at row 4";
    });
    for (int k : std::initializer_list<int>{key::none, 'Z', 9}) {
        rig.console.push_key(k);
        rig.at([&] { EXPECT_EQ(rig.text(1), "Unrecognized command!  Press '?' for help."); });
    }
    // Enter clears the message area and is not reported as an unknown command.
    rig.console.push_key(key::enter);
    rig.at([&] { EXPECT_EQ(rig.text(1), ""); });
    rig.loop(0, "q");
}

TEST(Commands, EscAndCtrlCLeaveEveryLinePrompt)
{
    // Each string opens a prompt and types an answer but stops before Enter. If leaving counted as
    // confirming, the cursor would move, the channel change, a slot be stored, a file be read or
    // written, or a tone be renamed; the checks at the end look for these traces.
    const char* prompts[] = {"gs12", "c5", "uc12", "rx", "wout.lib", "eNBrass"};
    for (const char* prompt : prompts) {
        // int{ESC} turns the char into an int, so both values in the list have the same type.
        for (int leave : {int{ESC}, key::ctrl_c}) {
            SCOPED_TRACE(std::string(prompt) + " " + std::to_string(leave));
            TempDir dir;
            Rig rig;
            rig.console.push_keys("d");
            // at() is used here to act, not to check. The download has not run yet when this line
            // is reached, so the log has to be cleared from within the key stream, once d is done.
            rig.at([&] { rig.d10.clear_log(); });
            rig.console.push_keys(prompt);
            rig.console.push_key(leave);
            // The name prompt belongs to the edit form, so leaving it leads back to the form with
            // the old name. Another q is needed to reach the command screen.
            if (prompt[0] == 'e') {
                rig.at([&] { EXPECT_EQ(rig.text(0), "Name: SimTone 01"); });
                rig.console.push_keys("q");
            }
            rig.at([&] {
                for (int r = 1; r <= 8; ++r) EXPECT_EQ(rig.text(r), "") << r;
            });
            rig.loop(0, "q");
            EXPECT_EQ(rig.session.state().cursor_row, 0);
            EXPECT_EQ(rig.session.state().channel, 1);
            EXPECT_EQ(std::string(rig.session.type().name_get(rig.session.synth_entry(0))), "SimTone 01");
            EXPECT_EQ(rig.session.state().history.undo_count(), 1u) << "only the download";
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.lib")));
            // Byte 5 is the highest address byte, after F0, maker, device, model and command.
            // Selecting a tone writes to 04 00 00, which is allowed; memory banks begin at 05.
            for (const auto& m : rig.d10.data_sets()) EXPECT_LT(m.bytes[5], 0x05) << "a store into memory";
        }
    }
}

TEST(Menu, QuestionMarkShowsTheKeysOfTheMenu)
{
    Rig rig;
    rig.console.push_keys("?");
    rig.at([&] {
        EXPECT_EQ(rig.text(16, 6), "Keys of this menu:");
        EXPECT_EQ(rig.text(17, 6), "1 to 3  work on that data type (? there shows its keys)");
        // The help is drawn below the prompt, and the cursor must return to the prompt's place.
        EXPECT_EQ(rig.console.row(), 14);
        EXPECT_EQ(rig.console.col(), 46);
    });
    // The next key takes the help away, even one that the menu otherwise ignores.
    rig.console.push_keys("x");
    rig.at([&] { EXPECT_EQ(rig.text(16), ""); });
    rig.run("q");
}

TEST(Transfers, DownloadFailureRows)
{
    Rig rig;
    rig.d10.faults.silent = true;
    // Requests are counted from 0: numbers 0, 1 and 2 are answered and number 3 is not. That gives
    // four marks but three tones.
    rig.d10.faults.from_request = 3;
    // The cursor goes to the library side first, so the synth rows checked below carry no star.
    rig.loop(0, "lq");
    rig.loop_then(0, "d", [&] {
        EXPECT_EQ(rig.text(1), "Downloading from synth");
        EXPECT_EQ(rig.text(2), "0...") << "the marks of the requests sent stay";
        EXPECT_EQ(rig.text(3), "Download failure!");
        EXPECT_EQ(rig.text(4), "Reason: Timeout waiting for header");
    });
    // The bank holds the three tones received, and the screen shows just
    // those; nothing was selected or sent after the failure.
    EXPECT_EQ(rig.session.type().name_get(rig.session.synth_entry(2)), std::string("SimTone 03"));
    EXPECT_TRUE(all_zero(rig.session.synth_entry(3)));
    EXPECT_EQ(rig.text(13, 0, 24), "| 03 | SimTone 03");
    EXPECT_EQ(rig.text(14, 0, 24), "| 04 |");
    // The virtual clock shows one wait of about five seconds. A second try would have doubled it.
    EXPECT_EQ(rig.clock.clock_ms(), 5001);
    EXPECT_TRUE(data_set_addresses(rig.d10).empty());
}

TEST(Transfers, ALateReplyWaitingInTheInputIsNotTakenForTheNextRequest)
{
    Rig rig;
    // The reply comes just after the wait of about 5000 ms has ended, so it lands in the input
    // with no request open.
    rig.d10.faults.late_ms = 5100;  // the first download times out; its reply comes later
    rig.console.push_keys("d");
    rig.at([&] {
        EXPECT_EQ(rig.text(4), "Reason: Timeout waiting for header");
        rig.clock.advance_us(1'000'000);  // the late reply has arrived and waits
        rig.d10.faults = {};
        // The name in the instrument changes before the second download. The stale reply still
        // says SimTone 01, so the screen tells which of the two was taken.
        auto name = rig.d10.memory(0x080000, 10);
        std::copy_n("Changed   ", 10, name.begin());
    });
    rig.console.push_keys("d");
    rig.at([&] { EXPECT_EQ(rig.text(11, 0, 24), "|*01 | Changed"); });
    rig.loop(0, "q");
}

// Data sets into instrument memory (not the edit areas).
std::vector<std::pair<std::uint32_t, std::size_t>> stores(const Rig& rig)
{
    auto all = data_set_addresses(rig.d10);
    // Moving the cursor sends the selected tone to the edit area at 04 00 00, which would
    // otherwise be counted as an upload.
    std::erase_if(all, [](const auto& d) { return d.first < 0x050000; });
    return all;
}

TEST(Transfers, UploadSingleAndAll)
{
    Rig rig;
    rig.loop(0, "dt2q");  // the library gets the tones too
    // The instrument now differs from the downloaded bank. The upload of the whole bank at the end
    // must put the S of SimTone back.
    rig.d10.memory(0x080000, 64 * 256)[0] = 'X';
    rig.loop(0, "ljjjjuc12\rq");  // library entry 5 into slot 12
    ASSERT_EQ(stores(rig).size(), 1u);
    // Entries lie 02 00 apart in 7-bit address bytes. Slot 12 is 11 steps on, and 11 * 2 = 22 =
    // 0x16 in the middle byte.
    EXPECT_EQ(stores(rig)[0], std::make_pair(0x081600u, std::size_t{246}));
    const auto slot12 = rig.d10.memory(0x081600, 10);
    EXPECT_EQ(std::string(slot12.begin(), slot12.end()), "SimTone 05");

    rig.d10.clear_log();
    rig.console.push_keys("uc0\r");
    rig.at([&] { EXPECT_EQ(rig.text(1), "Bad number!"); });
    rig.console.push_keys("ux");
    rig.at([&] { EXPECT_EQ(rig.text(1), "Bad choice!"); });
    rig.loop(0, "q");
    EXPECT_TRUE(stores(rig).empty());

    rig.console.push_keys("ua");  // from the library side, the synth bank goes
    rig.at([&] { EXPECT_EQ(rig.text(1), "Uploaded 64 tones"); });  // success says what it did
    rig.loop(0, "q");
    const auto sets = stores(rig);
    ASSERT_EQ(sets.size(), 64u);
    EXPECT_EQ(sets[0].first, 0x080000u);
    // The last entry is 63 steps on: 63 * 2 = 126 = 0x7E, still within one 7-bit byte.
    EXPECT_EQ(sets[63].first, 0x087E00u);
    EXPECT_EQ(rig.d10.memory(0x080000, 1)[0], 'S');
}

TEST(Transfers, AnUploadIsReadBackAndADifferenceIsAFailure)
{
    const std::string kept = "Reason: the instrument kept its old data (memory protection on?)";
    const std::string other = "Reason: the instrument holds other data than was sent";
    // readback_requests counts the reads an upload makes. A single entry is read once afterwards,
    // and once more beforehand if the synth bank is empty. A whole bank takes 64 reads with
    // verification, and 2 without it.
    struct Case {
        const char* name;
        bool protect;
        int corrupt_every;
        bool verify;
        const char* keys;
        std::string row1, row2;
        int readback_requests;
        bool downloaded = true;
    } cases[] = {
        {"one entry, clean", false, 0, false, "uc12\r", "Uploaded tone 12", "", 1},
        {"one entry, protected", true, 0, false, "uc12\r", "Upload failure!", kept, 1},
        // The synth bank does not say what the slot holds: it is read first.
        {"one entry, protected, nothing downloaded", true, 0, false, "uc12\r", "Upload failure!", kept, 2, false},
        {"one entry, bad cable, nothing downloaded", false, 1, false, "uc12\r", "Upload failure!", other, 2, false},
        {"one entry, bad cable", false, 1, false, "uc12\r", "Upload failure!", other, 1},
        {"the bank, clean, --verify", false, 0, true, "ua", "Uploaded 64 tones", "", 64},
        {"the bank, protected, --verify", true, 0, true, "ua", "Upload failure!", kept, 64},
        // Without --verify the last entry is read before and after the bank.
        {"the bank, protected, no --verify", true, 0, false, "ua", "Upload failure!", kept, 2},
        {"the bank, clean, no --verify", false, 0, false, "ua", "Uploaded 64 tones", "", 2},
        {"the bank, bad cable, --verify", false, 10, true, "ua", "Upload failure!", other + ": ", 64},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.session.verify_bank_uploads = c.verify;
        if (c.downloaded) rig.loop(0, "dq");
        // For the bank: the instrument now holds other names than the synth
        // bank shows.
        for (int k = 0; k < 64 && c.keys[1] == 'a'; ++k) rig.d10.memory(0x080000 + (static_cast<std::uint32_t>(2 * k) << 8), 1)[0] = 'Q';
        // Protection and corruption are switched on after the download and the changes to memory,
        // so they affect nothing but the upload under test.
        rig.d10.protect = c.protect;
        rig.d10.corrupt_every = c.corrupt_every;
        // The download has already made requests, so the reads of the upload are counted from
        // here.
        const int requests = rig.d10.requests_seen();
        rig.console.push_keys(c.keys);
        rig.at([&] {
            EXPECT_EQ(rig.text(1), c.row1) << c.name;
            // row2 is compared as a beginning, because the verified bank upload over a bad cable
            // adds details after the colon.
            EXPECT_EQ(rig.text(2).substr(0, c.row2.size()), c.row2) << c.name;
        });
        rig.loop(0, "q");
        EXPECT_EQ(rig.d10.requests_seen() - requests, c.readback_requests) << c.name;
    }
}

// An instrument that does not answer still gets a single upload into a slot
// the synth bank does not know, and the upload fails once, after one wait.
TEST(Transfers, ASingleUploadToASilentInstrumentIsSentAndFailsOnce)
{
    Rig rig;
    rig.d10.faults.silent = true;
    rig.loop_then(0, "uc12\r", [&] {
        EXPECT_EQ(rig.text(1), "Upload failure!");
        EXPECT_EQ(rig.text(2), "Reason: Timeout waiting for header");
    });
    ASSERT_EQ(stores(rig).size(), 1u);
    EXPECT_EQ(stores(rig)[0].first, 0x081600u);
    // Two waits in a row, one for reading the slot first and one for reading it back, would take
    // about 10 seconds.
    EXPECT_LT(rig.clock.clock_ms(), 6000);
}

// The first and last numbers each type shows, and one past each, as the
// target of "u c" and of "g".
TEST(Transfers, UploadTargetAndGotoAtTheEndsOfEveryType)
{
    // first and last are the numbers as shown for a type's end entries, while below and above must
    // be refused. Numbering differs by type: 01 to 64, 011 to 188, or a second rhythm type that
    // starts at 51.
    struct Case {
        std::span<const DataType> types;
        int type;
        const char *first, *last, *below, *above;
    } cases[] = {
        {TONE_TYPES, 0, "01", "64", "0", "65"},
        {PATCH_TYPES, 0, "011", "188", "010", "189"},
        {PATCH_TYPES, 1, "011", "188", "010", "189"},
        {RHYTHM_TYPES, 0, "01", "85", "0", "86"},
        {RHYTHM_TYPES, 1, "51", "88", "50", "89"},
        {RHYTHM_TYPES, 2, "01", "01", "0", "2"},
    };
    for (const auto& c : cases) {
        const DataType& t = c.types[static_cast<std::size_t>(c.type)];
        const MemoryArea& area = *memory_area_of(*t.layout);
        // Address bytes carry 7 bits each, so a length cannot simply be added to an address. Both
        // are made linear before the range is compared.
        const std::uint32_t base = sysex_linear(area.layout.base);
        // The data sets sent into the area's memory since the log was cleared.
        auto stores = [&](Rig& rig) {
            auto all = data_set_addresses(rig.d10);
            std::erase_if(all, [&](const auto& d) {
                const auto lin = sysex_linear(d.first);
                return lin < base || lin >= base + area.span_bytes();
            });
            return all;
        };
        const std::string name = std::string(t.title) + " ";
        Rig rig(c.types, BankSharing::per_type);
        rig.loop(c.type, "dq");
        for (const auto& [number, index] : {std::pair{c.first, 0}, std::pair{c.last, t.entry_count - 1}}) {
            rig.d10.clear_log();
            rig.loop(c.type, std::string("uc") + number + "\rq");
            const auto sent = stores(rig);
            // front() below needs at least one element. It is the first message that matters,
            // since an entry may go out in several parts and the first one carries the entry's own
            // address.
            ASSERT_FALSE(sent.empty()) << name << number;
            EXPECT_EQ(sent.front().first, sysex_entry_address(area.layout, index)) << name << number;
            rig.loop(c.type, std::string("gs") + number + "\rq");
            EXPECT_EQ(rig.session.state().synth_offset + rig.session.state().cursor_row, index) << name << number;
        }
        // The cursor returns to the first entry, so that a refused g can be seen to have left it
        // at index 0.
        rig.loop(c.type, "gs" + std::string(c.first) + "\rq");
        for (const char* number : {c.below, c.above}) {
            rig.d10.clear_log();
            rig.loop_then(c.type, std::string("uc") + number + "\r", [&] { EXPECT_EQ(rig.text(1), "Bad number!") << name << number; });
            EXPECT_TRUE(stores(rig).empty()) << name << number;
            rig.loop_then(c.type, std::string("gs") + number + "\r", [&] { EXPECT_EQ(rig.text(1), "Bad number!") << name << number; });
            EXPECT_EQ(rig.session.state().synth_offset + rig.session.state().cursor_row, 0) << name << number;
        }
    }
}

TEST(Transfers, TransferBetweenBanks)
{
    Rig rig;
    rig.loop(0, "dt2q");
    EXPECT_EQ(rig.text(11, 53, 24), "| 01 | SimTone 01");
    // b changes to library bank 2, which was never filled, and t1 copies it over the synth bank.
    // This changes the librarian's copy; the instrument gets it through u.
    rig.console.push_keys("bt1");  // an empty library bank empties the synth bank
    rig.at([&] { EXPECT_EQ(rig.text(1), "Use the 'u'pload command to actually send the selections to the synth."); });
    rig.loop(0, "q");
    EXPECT_EQ(rig.text(11, 0, 24), "|*01 |");
    // The instrument's data starts after RECORD_PREFIX bytes of the record, so this is the first
    // character of the name.
    EXPECT_EQ(rig.session.synth_entry(0)[RECORD_PREFIX], 0);
    // Enter in place of a direction leaves the prompt with no transfer and no message.
    rig.console.push_keys("t\r");
    rig.at([&] { EXPECT_EQ(rig.text(1), ""); });
    rig.loop(0, "q");
}

TEST(State, SharedTonesKeepOneCursorAndChannel)
{
    Rig rig;
    // Three j lead to tone 4, which is yanked before l changes sides and the channel becomes 7.
    // Then q returns to the menu and 3 opens another type on the same banks.
    rig.console.push_keys("1djjjylc7\rq3");
    // Entering the TVA screen shows the same cursor, channel and yank buffer.
    rig.at([&] {
        EXPECT_EQ(rig.session.state().cursor_row, 3);
        EXPECT_EQ(rig.session.state().cursor_side, LIBRARY_SIDE);
        EXPECT_EQ(rig.text(20, 31, 20), "MIDI Channel: 7");
        EXPECT_EQ(rig.text(9, 0, 25), "        Tone TVA's");
        EXPECT_EQ(rig.text(12, 31, 15), "  SimTone 04");
    });
    rig.run("qq");
}

TEST(State, PerTypeStateSurvivesSwitches)
{
    Rig rig(PATCH_TYPES, BankSharing::per_type);
    rig.console.push_keys("1gl188\rgl155\rc5\rbbq2c9\rjjq1");
    rig.at([&] {
        // 188 and then 155 are chosen: (1 * 8 + 4) * 8 + 4 = 100.
        EXPECT_EQ(rig.session.state().library_offset + rig.session.state().cursor_row, 100);
        EXPECT_EQ(rig.session.state().channel, 5);
        EXPECT_EQ(rig.text(9, 57), "Library (Bank 3)");
    });
    rig.console.push_keys("q2");
    rig.at([&] {
        EXPECT_EQ(rig.session.state().cursor_row, 2);
        EXPECT_EQ(rig.session.state().channel, 9);
        // The second type has its own cursor and channel, but the library bank number is common to
        // all types: bb was typed in the first type, and bank 3 shows here as well.
        EXPECT_EQ(rig.text(9, 57), "Library (Bank 3)");
    });
    rig.run("qq");
}

}  // namespace

namespace {

// "?" on the type menu shows its keys, and the next key acts as it would
// have without them: a number opens its type, "q" quits at once.
TEST(TypeMenu, HelpThenTheNextKeyActs)
{
    Rig rig;
    rig.console.push_keys("?");
    rig.at([&] { EXPECT_EQ(rig.text(16, 6), "Keys of this menu:"); });
    rig.console.push_keys("2");
    rig.at([&] { EXPECT_EQ(rig.text(1), "") << "type 2's screen, its message area empty"; });
    rig.console.push_keys("q?q");
    EXPECT_NO_THROW(run_librarian(rig.session));
    // If the help had swallowed the key after it, the last q would not have quit and the loop
    // would have asked for more keys.
    EXPECT_EQ(rig.console.keys_left(), 0u);
}

}  // namespace

namespace {

// A download stopped by Ctrl+C or a timeout: the failure under the marks,
// for one row of marks and for two (patches: groups A and B).
TEST(Transfers, ADownloadStoppedByCtrlCSaysSoUnderItsMarks)
{
    Rig tones;
    tones.console.push_keys("d");
    tones.console.push_key(key::ctrl_c);
    tones.at([&] {
        EXPECT_EQ(tones.text(1), "Downloading from synth");
        EXPECT_EQ(tones.text(2).substr(0, 1), "0");
        EXPECT_EQ(tones.text(3), "Download failure!");
        EXPECT_EQ(tones.text(4).substr(0, 8), "Reason: ");
    });
    tones.loop(0, "q");

    // A failure after group A's marks and some of B's.
    Rig patches(PATCH_TYPES, BankSharing::per_type);
    patches.d10.faults.silent = true;
    // Requests count from 0, so the 64 of group A and six of group B are answered before the
    // silence begins.
    patches.d10.faults.from_request = 70;
    patches.console.push_keys("d");
    patches.at([&] {
        EXPECT_EQ(patches.text(3).substr(0, 3), "B: ") << patches.console.screen();
        // Patches need two rows of marks, so the failure text stands one row lower than for tones.
        EXPECT_EQ(patches.text(4), "Download failure!");
    });
    patches.loop(0, "q");
}

}  // namespace
