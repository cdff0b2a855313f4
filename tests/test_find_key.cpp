// "/" in the librarian: a search of the collection (a real database file)
// fills the current library bank, and the first result is selected.
#include "collection/collection.h"
#include "d10/syx.h"
#include "tests/collection_fixture.h"
#include "tests/fixture.h"

namespace {

namespace ct = collection_test;

// A collection of the files, made in folder.
std::string collection_of(const ct::Folder& folder, const std::vector<std::pair<std::string, ct::Bytes>>& files)
{
    for (const auto& [name, bytes] : files) folder.write(name, bytes);
    // The Collection object ends with this function, so the caller gets just the path of a
    // database already filled, and the session under test opens it by that path.
    Collection c(folder.db(), Collection::Open::create);
    ImportCounts n;
    c.import({folder.path()}, n);
    return folder.db();
}

// Appends b to a copy of a, which puts the messages of two entries into one file while both
// arguments stay as they were.
ct::Bytes join_bytes(const ct::Bytes& a, const ct::Bytes& b)
{
    ct::Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Tone k gets names[k] and the fill value fill + k, so tones in one file differ even under equal
// names. A test that makes a second file passes a higher fill to keep its tones apart from those
// of the first: 10 after 0 to 2, or 64 after 0 to 63.
ct::Bytes tones_file(const std::vector<std::string>& names, int fill = 0)
{
    ct::Bytes out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The entry number wraps at 64, so a 65th name would land on entry 0 again. Callers with
        // more names split them over two files.
        const auto m = entry_messages(ct::TONES, static_cast<int>(k % 64), ct::tone(names[k], fill + static_cast<int>(k)));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

TEST(FindKey, ResultsFillTheBankFromEntryOneAndTheFirstIsSelected)
{
    ct::Folder folder;
    Rig rig;
    // The file has the names out of order on purpose of the check: Brass 1 is its third tone, made
    // with fill 0 + 2 = 2, yet has to come first among the results.
    rig.session.collection = collection_of(folder, {{"a.syx", tones_file({"Strings", "Brass 2", "Brass 1"})},
                                                    {"b.syx", tones_file({"Old Brass"}, 10)}});
    // Something in the bank beyond the results, written to a file.
    rig.loop(0, "ll" "jjjjp" "w" + folder.path() + "/bank.lib\rq");
    // With no unwritten changes left in the bank, the search below runs without the y/n question.
    rig.session.mark_library_saved();
    const auto sent = rig.d10.data_sets().size();
    // A copy, not the span itself, because the search overwrites the bank that the span looks at.
    const ct::Bytes before(rig.session.library_bank_span().begin(), rig.session.library_bank_span().end());

    rig.console.push_keys("/brass\r");
    // These checks stand between the search keys and the final q, so they see the screen while the
    // results are up.
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "3 tones match 'brass'");
        EXPECT_EQ(rig.text(11, 53, 24), "|*01 | Brass 1");
        EXPECT_EQ(rig.text(12, 53, 24), "| 02 | Brass 2");
        EXPECT_EQ(rig.text(13, 53, 24), "| 03 | Old Brass");
        EXPECT_EQ(rig.text(16, 53, 24), "| 06 |");
    });
    rig.loop(0, "q");
    // The record starts with RECORD_PREFIX bytes that are not part of the sound; they are skipped
    // before the comparison with the tone.
    EXPECT_EQ(ct::Bytes(rig.session.library_entry(0).begin() + RECORD_PREFIX, rig.session.library_entry(0).end()),
              ct::tone("Brass 1", 2));
    // Three results fill entries 0 to 2, so from byte 3 * entry_bytes() on the bank must be zero.
    // Anything left from the earlier edits would show that the search wrote over the bank without
    // clearing it.
    EXPECT_TRUE(all_zero(rig.session.library_bank_span().subspan(3 * rig.session.entry_bytes())));
    EXPECT_EQ(rig.session.state().cursor_side, LIBRARY_SIDE);
    EXPECT_GT(rig.d10.data_sets().size(), sent) << "the first result was sent to the edit area";
    EXPECT_TRUE(rig.session.library_changes_unwritten()) << "q asks first";
    // One undo step gives the bank back.
    rig.loop(0, "Uq");
    EXPECT_EQ(ct::Bytes(rig.session.library_bank_span().begin(), rig.session.library_bank_span().end()), before);
}

TEST(FindKey, ManyNoneCancelledAndNoCollection)
{
    ct::Folder folder;
    std::vector<std::string> names;
    // Bell 0 to Bell 69 are 70 names, six more than the 64 entries of a bank.
    for (int k = 0; k < 70; ++k) names.push_back("Bell " + std::to_string(k));
    Rig rig;
    rig.session.collection = collection_of(folder, {{"a.syx", tones_file(std::vector<std::string>(names.begin(), names.begin() + 64))},
                                                    {"b.syx", tones_file(std::vector<std::string>(names.begin() + 64, names.end()), 64)}});
    // The message counts all matches, 70, although the bank takes only the first 64.
    rig.loop_then(0, "/b\r", [&] { EXPECT_EQ(rig.text(1), "64 of 70 tones match 'b' (the first 64 are shown)"); });
    rig.session.mark_library_saved();
    // Compared at the end: a search that finds nothing, one with no words and one without a
    // database must all leave the bank as it is.
    const ct::Bytes before(rig.session.library_bank_span().begin(), rig.session.library_bank_span().end());
    rig.loop_then(0, "/xyz\r", [&] { EXPECT_EQ(rig.text(1), "No tones match 'xyz'"); });
    rig.loop_then(0, "/\r", [&] { EXPECT_EQ(rig.text(1), ""); });
    rig.session.collection = folder.path() + "/none.db";
    // The slash alone brings the message, before a word is typed, and row 2 stays blank because no
    // prompt follows.
    rig.loop_then(0, "/", [&] {
        EXPECT_EQ(rig.text(1), "No collection yet: run 'd10tool import FOLDER' first");
        EXPECT_EQ(rig.text(2), "");
    });
    EXPECT_EQ(ct::Bytes(rig.session.library_bank_span().begin(), rig.session.library_bank_span().end()), before);
    // Looking for a collection must not create the database file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/none.db"));
}

TEST(FindKey, NoPlaceForTheCollectionSaysTheReasonAlone)
{
    Rig rig;
    rig.session.collection = "";
    rig.loop_then(0, "/", [&] { EXPECT_EQ(rig.text(1), "no place for the collection: set HOME, XDG_DATA_HOME or D10_COLLECTION"); });
}

TEST(FindKey, ABankWithUnwrittenChangesIsReplacedOnlyAfterYes)
{
    ct::Folder folder;
    Rig rig;
    rig.session.collection = collection_of(folder, {{"a.syx", tones_file({"Brass", "Strings"})}});
    rig.loop(0, "b/brass\rq");  // bank 2, unwritten now
    // The results of the search for brass are unwritten changes, so this second search has to ask
    // before it replaces them.
    rig.console.push_keys("/strings\r");
    rig.at([&] {
        EXPECT_EQ(rig.text(1), "Find --> strings");
        EXPECT_EQ(rig.text(2), "Library bank 2 has changes not written to a file. Replace it with the results?");
        EXPECT_EQ(rig.text(3), "(y/n)");
    });
    rig.console.push_keys("n");
    rig.at([&] { EXPECT_EQ(rig.text(1), ""); });
    rig.loop(0, "q");
    // Entry 1 still holds Brass after the n. Names fill ten characters, so Brass is followed by
    // five blanks and Strings by three.
    EXPECT_EQ(std::string(TONE_TYPES[0].name_get(rig.session.library_entry(0))), "Brass     ");
    // The y after the return answers the question.
    rig.loop_then(0, "/strings\ry", [&] { EXPECT_EQ(rig.text(1), "1 tone matches 'strings'"); });
    EXPECT_EQ(std::string(TONE_TYPES[0].name_get(rig.session.library_entry(0))), "Strings   ");
}

TEST(FindKey, TypesWithoutNamesAreFoundByTheirFilesPaths)
{
    ct::Folder folder;
    Rig rig(RHYTHM_TYPES, BankSharing::per_type);
    // One block is filled with 5 and the other with 6, so a single byte tells later which file was
    // found. Only the first lies under a path with drums in it.
    rig.session.collection =
        collection_of(folder, {{"drums/rock.syx", entry_messages(MEMORY_AREAS[4], 3, ct::Bytes(588, 5))},
                               {"other.syx", entry_messages(MEMORY_AREAS[4], 4, ct::Bytes(588, 6))}});
    rig.loop_then(1, "/DRUMS\r", [&] { EXPECT_EQ(rig.text(1), "1 pattern matches 'DRUMS'"); });
    EXPECT_EQ(rig.session.library_entry(0)[RECORD_PREFIX], 5);
}

TEST(FindKey, HelpNamesItInTheColumnOfAddedKeysAndKeepsTheTitles)
{
    Rig rig;
    // Declared outside both lambdas because the first stores row 9 before the help is up and the
    // second compares it afterwards.
    std::string titles;
    rig.at([&] { titles = rig.row(9); });
    rig.console.push_keys("?");
    rig.at([&] {
        EXPECT_EQ(rig.text(8), "q - quit                           <space> - play a note");
        EXPECT_EQ(rig.text(1, 72), "U undo");
        EXPECT_EQ(rig.text(2, 72), "^R redo");
        EXPECT_EQ(rig.text(3, 72), "/ find");
        EXPECT_EQ(rig.text(4, 72), "F fav");
        EXPECT_EQ(rig.row(9), titles) << "row 9 keeps the bank titles";
    });
    rig.loop(0, "q");
}

TEST(FindKey, CategoriesAndFavouritesAndTheFKey)
{
    ct::Folder folder;
    folder.write("a.syx", tones_file({"Slap Bass", "Warm Bass", "Brass 1", "Warm Pad"}));
    {
        Collection c(folder.db(), Collection::Open::create);
        CategoryRules rules;
        // By these rules Slap Bass and Warm Bass are in Bass, Warm Pad is in Pad, and Brass 1 is
        // in neither, as its name does not contain bass.
        read_category_rules("Bass: bass\nPad: pad\n", "rules", rules);
        c.set_rules(rules);
        ImportCounts n;
        c.import({folder.path()}, n);
    }
    Rig rig;
    rig.session.collection = folder.db();
    // A word with # in front asks for a category, in any case, so #bass finds the category Bass.
    rig.loop_then(0, "/#bass\r", [&] {
        EXPECT_EQ(rig.text(1), "2 tones match '#bass'");
        EXPECT_EQ(rig.text(11, 53, 24), "|*01 | Slap Bass");
        EXPECT_EQ(rig.text(12, 53, 24), "| 02 | Warm Bass");
    });
    // Category and word must both hold: of the two Bass tones only Warm Bass has warm in its name.
    // The y is needed because the earlier results are unwritten.
    rig.loop_then(0, "/#Bass warm\ry", [&] { EXPECT_EQ(rig.text(1), "1 tone matches '#Bass warm'"); });
    // The star asks for favourites, and none is marked yet. No y follows although the bank has
    // unwritten changes: a search that finds nothing does not ask.
    rig.loop_then(0, "/*\r", [&] { EXPECT_EQ(rig.text(1), "No tones match '*'"); });
    // F on the first result (Warm Bass), then on an empty entry.
    rig.loop_then(0, "/#bass\ryjF", [&] { EXPECT_EQ(rig.text(1), "'Warm Bass' is a favourite in the collection"); });
    // The cursor is still on Warm Bass. F does not toggle, so a second press leaves the mark and
    // says so.
    rig.loop_then(0, "F", [&] { EXPECT_EQ(rig.text(1), "'Warm Bass' was already a favourite in the collection"); });
    // Two results fill entries 1 and 2, so j moves on to an empty entry.
    rig.loop_then(0, "jF", [&] { EXPECT_EQ(rig.text(1), "Not in the collection: run d10tool import first"); });
    rig.loop_then(0, "/*\ry", [&] {
        EXPECT_EQ(rig.text(1), "1 tone matches '*'");
        EXPECT_EQ(rig.text(11, 53, 24), "|*01 | Warm Bass");
    });
    // Hidden ones are left out.
    {
        // A second Collection on the same file marks Slap Bass as hidden, and the session's next
        // search has to take notice.
        Collection c(folder.db(), Collection::Open::existing);
        FindQuery q;
        q.words = {"slap"};
        c.mark(c.find(q).sounds, Collection::Mark::hidden, true);
    }
    rig.loop_then(0, "/#bass\ry", [&] { EXPECT_EQ(rig.text(1), "1 tone matches '#bass'"); });
    rig.session.collection = folder.path() + "/none.db";
    // The cursor is on Warm Bass, a favourite a moment ago, but with the database gone the message
    // is the same as for a sound that was not imported.
    rig.loop_then(0, "F", [&] { EXPECT_EQ(rig.text(1), "Not in the collection: run d10tool import first"); });
    rig.loop(0, "q");
}

}  // namespace

namespace {

TEST(FindKey, AfterBToAnUntouchedBankItDoesNotAsk)
{
    ct::Folder folder;
    Rig rig;
    // 64 names fill bank 1 completely, and just one of them, in entry 2, matches the search.
    std::vector<std::string> names(64, "Full");
    names[1] = "Strings";
    rig.session.collection = collection_of(folder, {{"full.syx", tones_file(names)}});
    // Bank 1 holds the file as read (saved, not empty); bank 2 is untouched.
    rig.loop(0, "r" + folder.path() + "/full.syx\rq");
    // The test depends on this: a bank read from a file counts as written.
    ASSERT_FALSE(rig.session.library_changes_unwritten());
    // b goes to bank 2 before the search, and no y is typed, so a question here would keep the
    // result message off row 1.
    rig.loop_then(0, "b/strings\r", [&] { EXPECT_EQ(rig.text(1), "1 tone matches 'strings'"); });
    // Banks count from 0, so 1 is bank 2.
    EXPECT_EQ(rig.session.bank_number, 1);
    EXPECT_EQ(std::string(TONE_TYPES[0].name_get(rig.session.library_entry(0))), "Strings   ");
}

// The results that play user tones are counted in the message.
TEST(FindKey, ResultsThatPlayUserTonesAreSaid)
{
    ct::Folder folder;
    Rig rig(PATCH_TYPES, BankSharing::per_type);
    ct::Bytes user = ct::patch("Hyper A", 1), preset = ct::patch("Hyper B", 2);
    user[2] = 2;  // lower half: I17
    user[3] = 16;
    preset[2] = preset[4] = 0;  // both halves of group A
    preset[3] = preset[5] = 0;
    rig.session.collection = collection_of(
        folder, {{"p.syx", join_bytes(entry_messages(ct::PATCHES, 0, user), entry_messages(ct::PATCHES, 1, preset))}});
    // Both patches match, but only Hyper A is counted as playing user tones.
    rig.loop_then(0, "/hyper\r", [&] {
        // Wider than the message row: the note on the next.
        EXPECT_EQ(rig.text(1), "2 patches match 'hyper';");
        EXPECT_EQ(rig.text(2), "1 plays user tones (d10tool bank --with-tones keeps their sound)");
    });
}

}  // namespace
