// The collection: identity of sounds, import of files, folders and
// archives into a real SQLite database, search, forget, and the database's
// own bytes from outside.
#include <archive.h>
#include <archive_entry.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "collection/collection.h"
#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/library_file.h"
#include "d10/syx.h"
#include "port/signals.h"
#include "tests/collection_fixture.h"

namespace fs = std::filesystem;
using namespace collection_test;

namespace {

TEST(Identity, IdFollowsTheRuleAndLeavesTheNameOut)
{
    // Known values of sha256("tones\0" + bytes 10..245) and the others.
    EXPECT_EQ(sound_id(TONES, counting(TONES)), "a8f6bf99fbfe");
    EXPECT_EQ(sound_id(PATCHES, counting(PATCHES)), "d2caa76d6a1b");
    EXPECT_EQ(sound_id(TIMBRES, counting(TIMBRES)), "7a327d505b0b");

    // The first two tones differ only in their name and the third only in its fill value, so the
    // two comparisons separate the bytes the id ignores from those it covers. Renaming a must give
    // exactly b, which also shows that block_with_name touches nothing but the name bytes.
    const Bytes a = tone("Brass 1", 5), b = tone("Horns", 5), c = tone("Brass 1", 6);
    EXPECT_EQ(sound_id(TONES, a), sound_id(TONES, b));
    EXPECT_NE(sound_id(TONES, a), sound_id(TONES, c));
    EXPECT_EQ(block_name(TONES, a), "Brass 1   ");
    EXPECT_EQ(block_with_name(TONES, a, "Horns"), b);

    // Patches: bytes 21 to 36 are the name; 20 and 37 are not.
    Bytes p = counting(PATCHES), q = p;
    // The 16 name bytes are overwritten together and the id must stay the same. The loop after it
    // then changes the byte just before the name and the byte just after it, which pins both ends
    // of the ignored range.
    for (int i = 21; i <= 36; ++i) q[static_cast<std::size_t>(i)] = 'x';
    EXPECT_EQ(sound_id(PATCHES, p), sound_id(PATCHES, q));
    for (int i : {20, 37}) {
        // Each pass starts from a fresh copy of p, so a difference in the id comes from that one
        // flipped bit and not from the change made in the pass before.
        Bytes r = p;
        r[static_cast<std::size_t>(i)] ^= 1;
        EXPECT_NE(sound_id(PATCHES, p), sound_id(PATCHES, r)) << i;
    }
    // The same bytes as two types are two sounds (the type word is hashed).
    const Bytes eight = counting(TIMBRES);
    EXPECT_NE(sound_id(TIMBRES, eight), sound_id(MEMORY_AREAS[3], Bytes(eight.begin(), eight.begin() + 4)));
}

TEST(Identity, NumbersAsTheLibrarianShowsThem)
{
    // The area is an index into MEMORY_AREAS and the index counts entries from 0, while the
    // expected text is the number a user sees.
    struct Case {
        std::size_t area;
        int index;
        const char* text;
    };
    // Areas 0, 3 and 5 simply count from 1, so 84 gives 85. Area 1 shows a group and two digits
    // from 1 to 8: 127 is 1 * 64 + 7 * 8 + 7, hence 188, and 0 is 011. Area 4 starts its first
    // digit at 5, so 31, which is 3 * 8 + 7, becomes 88. EDIT_INDEX stands outside the numbering
    // and gives a word.
    for (const Case& c : std::initializer_list<Case>{{0, 0, "01"}, {0, 63, "64"}, {1, 0, "011"}, {1, 127, "188"},
                                                     {2, 64, "111"}, {3, 84, "85"}, {4, 0, "51"}, {4, 31, "88"},
                                                     {5, 0, "01"}, {0, EDIT_INDEX, "edit"}})
        EXPECT_EQ(place_number_text(MEMORY_AREAS[c.area], c.index), c.text);
}

TEST(Collection, OneSoundUnderTwoNamesInTwoFilesHasBothAndBothPlaces)
{
    // The three tones share the fill value 5 and so one id, whatever they are called. The patch
    // has the same name and fill value but another type, which makes it a second sound.
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Brass 1", 5)));
    dir.write("b.syx", join({entry_messages(TONES, 11, tone("Horns", 5)), entry_messages(TONES, 12, tone("Brass 1", 5))}));
    dir.write("c.lib", library_file(PATCHES, {{0, patch("Brass 1", 5)}}));  // the same name, another type
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    ASSERT_TRUE(c.import({dir.path()}, n));
    // Four entries are read but only two are new: the tone counts as new the first time, its other
    // two entries add places, and the patch is the second new sound.
    EXPECT_EQ(import_summary(n), (std::vector<std::string>{"3 files read, 4 sounds (2 new), 0 files skipped"}));
    EXPECT_EQ(c.sound_count(), 2);

    FindQuery q;
    q.words = {"brass"};
    q.with_places = true;
    const FindResult r = c.find(q);
    ASSERT_EQ(r.total, 2);
    const Sound& t = r.sounds[0];
    EXPECT_EQ(t.area, &TONES);
    // The expected id is built from a tone with yet another name, which works because the name is
    // not part of the id.
    EXPECT_EQ(t.id, sound_id(TONES, tone("x", 5)));
    // Names come back with their padding to ten characters, so the expected strings need the
    // trailing spaces.
    EXPECT_EQ(t.name, "Brass 1   ");  // twice, against Horns once
    EXPECT_EQ(t.names, (std::vector<std::string>{"Brass 1   ", "Horns     "}));
    EXPECT_EQ(t.place_count, 3);
    ASSERT_EQ(t.places.size(), 3u);
    EXPECT_EQ(t.places[0].path, dir.path() + "/a.syx");
    EXPECT_EQ(t.places[0].number, "01");
    // Index 11 of b.syx is shown as 12, since tone numbers count from 1. That entry is the one
    // named Horns, as the next check confirms.
    EXPECT_EQ(t.places[1].number, "12");
    EXPECT_EQ(t.places[1].name, "Horns     ");
    EXPECT_EQ(r.sounds[1].area, &PATCHES);
    EXPECT_EQ(r.sounds[1].first.number, "011");
}

TEST(Collection, ImportsEveryFormatAndArchiveAndSkipsWhatHoldsNothing)
{
    Folder dir;
    // The tones inside archives each have an index of their own, so the number in an expected
    // place also tells which member it came from.
    const Bytes t1 = entry_messages(TONES, 0, tone("Zip Tone", 1));
    dir.write("single.syx", entry_messages(TONES, 3, tone("Single", 2)));
    dir.write("song.mid", smf_with(entry_messages(PATCHES, 5, patch("Midi Patch", 3))));
    dir.write("patches.lib", library_file(PATCHES, {{1, patch("Lib Patch", 4)}}));
    // This dump holds two entries of different types, a tone at index 9 and an entry of area 4.
    // One file therefore adds two to the count of sounds.
    MemoryImage image;
    image.write(sysex_entry_address(TONES.layout, 9), tone("Dump Tone", 6));
    image.write(sysex_entry_address(MEMORY_AREAS[4].layout, 0), Bytes(588, 7));
    dir.write("all.syx", image_sysex(image));
    dir.write("bank.zip", make_archive(archive_write_set_format_zip, false, {{"dir/t.syx", t1}, {"readme.txt", text("hi")}}));
    dir.write("b.tar", make_archive(archive_write_set_format_pax_restricted, false, {{"t.syx", entry_messages(TONES, 1, tone("Tar Tone", 8))}}));
    dir.write("b.tar.gz", make_archive(archive_write_set_format_pax_restricted, true, {{"t.syx", entry_messages(TONES, 2, tone("Tgz Tone", 9))}}));
    dir.write("b.7z", make_archive(archive_write_set_format_7zip, false, {{"t.syx", entry_messages(TONES, 4, tone("7z Tone", 10))}}));
    // libarchive can read LHA but has no writer for it, so this archive is put together by the
    // fixture instead of make_archive.
    dir.write("old.lzh", lha_stored("T.SYX", entry_messages(TONES, 5, tone("Lzh Tone", 11))));
    // An archive inside an archive: the tar.gz becomes a member of the zip, and the place of its
    // tone carries one "!/" for each level.
    const Bytes inner = make_archive(archive_write_set_format_pax_restricted, true, {{"in.syx", entry_messages(TONES, 6, tone("Inner", 12))}});
    dir.write("outer.zip", make_archive(archive_write_set_format_zip, false, {{"inner.tar.gz", inner}}));
    dir.write("garbage.bin", text("not a D-10 file at all"));
    dir.write("empty.syx", {});
    // Opening a named pipe for reading blocks until something opens it for writing, and nothing
    // here does. The import has to report it as unreadable without waiting on it.
    ASSERT_EQ(::mkfifo((dir.path() + "/pipe.syx").c_str(), 0644), 0);
    fs::create_directory(dir.path() + "/sub");
    dir.write("sub/deep.syx", entry_messages(TONES, 7, tone("Deep", 13)));
    fs::create_directory_symlink(dir.path(), dir.path() + "/sub/loop");

    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    std::vector<std::string> unreadable;
    ImportOptions o;
    o.cannot_read = [&](const std::string& p, const std::string&) { unreadable.push_back(p); };
    ASSERT_TRUE(c.import({dir.path()}, n, o));  // ends, though sub/loop leads back
    // Members count as files and their archives do not: 5 plain files and 6 members give 11 read.
    // The dump gives two sounds and the other ten give one, so 12. The three without data are
    // garbage.bin, empty.syx and readme.txt in bank.zip, and the pipe is the fourth skipped.
    EXPECT_EQ(import_summary(n), (std::vector<std::string>{"11 files read, 12 sounds (12 new), 4 files skipped",
                                                           "3 hold no D-10 data", "1 cannot be read"}));
    EXPECT_EQ(unreadable, (std::vector<std::string>{dir.path() + "/pipe.syx"}));

    // Gives the place of the one sound that matches the word. With no match or several it gives a
    // text that equals no expected place, so an ambiguous search fails the check instead of
    // passing on its first hit.
    const auto where = [&](const char* word) {
        FindQuery q;
        q.words = {word};
        const auto r = c.find(q);
        return r.total == 1 ? r.sounds[0].first.path + " " + r.sounds[0].first.number : "not found once";
    };
    EXPECT_EQ(where("zip tone"), dir.path() + "/bank.zip!/dir/t.syx 01");
    EXPECT_EQ(where("tar tone"), dir.path() + "/b.tar!/t.syx 02");
    EXPECT_EQ(where("tgz"), dir.path() + "/b.tar.gz!/t.syx 03");
    EXPECT_EQ(where("7z"), dir.path() + "/b.7z!/t.syx 05");
    EXPECT_EQ(where("lzh"), dir.path() + "/old.lzh!/T.SYX 06");
    EXPECT_EQ(where("inner"), dir.path() + "/outer.zip!/inner.tar.gz!/in.syx 07");
    EXPECT_EQ(where("midi"), dir.path() + "/song.mid 016");
    EXPECT_EQ(where("lib patch"), dir.path() + "/patches.lib 012");
    EXPECT_EQ(where("dump"), dir.path() + "/all.syx 10");
    EXPECT_EQ(where("deep"), dir.path() + "/sub/deep.syx 08");
    FindQuery patterns;
    // The entry of area 4 is looked up by type alone, with no words. One result shows that the
    // dump's second entry was stored under its own type.
    patterns.area = &MEMORY_AREAS[4];
    EXPECT_EQ(c.find(patterns).total, 1);
}

TEST(Collection, UnreadableFileIsCountedAndTheRestImported)
{
    // Root can read a file whatever its mode bits say, so taking the permissions away would have
    // no effect there.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: every file can be read";
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Readable", 1)));
    dir.write("b.syx", entry_messages(TONES, 1, tone("Locked", 2)));
    ::chmod((dir.path() + "/b.syx").c_str(), 0);
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    // A file that cannot be read is no failure of the import as a whole: it still returns true,
    // and the loss shows in the counts.
    EXPECT_TRUE(c.import({dir.path()}, n));
    EXPECT_EQ(import_summary(n), (std::vector<std::string>{"1 files read, 1 sounds (1 new), 1 files skipped", "1 cannot be read"}));
}

TEST(Collection, ChangedFilesReplaceTheirPlacesUnchangedAreSkippedRemovedStayUntilForgotten)
{
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Old", 1)));
    dir.write("b.syx", entry_messages(TONES, 0, tone("Kept", 2)));
    // Both members sit at index 0 of their own file, so their places differ only by the member's
    // part of the path.
    dir.write("z.zip", make_archive(archive_write_set_format_zip, false,
                                    {{"x.syx", entry_messages(TONES, 0, tone("Member X", 3))},
                                     {"y.syx", entry_messages(TONES, 0, tone("Member Y", 4))}}));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts first;
    // A file given again in the same import is read once.
    c.import({dir.path(), dir.path() + "/a.syx"}, first);
    // The four files are a.syx, b.syx and the two members of z.zip. The second mention of a.syx
    // finds it already read and is counted as unchanged.
    EXPECT_EQ(import_summary(first),
              (std::vector<std::string>{"4 files read, 4 sounds (4 new), 1 files skipped", "1 unchanged"}));
    EXPECT_EQ(c.sound_count(), 4);

    ImportCounts again;
    c.import({dir.path()}, again);
    // An unchanged archive counts once and not by its members, so the three skipped are a.syx,
    // b.syx and z.zip.
    EXPECT_EQ(import_summary(again), (std::vector<std::string>{"0 files read, 0 sounds (0 new), 3 files skipped", "3 unchanged"}));

    dir.write("a.syx", join({entry_messages(TONES, 0, tone("New", 9)), entry_messages(TONES, 1, tone("New 2", 10))}));
    dir.touch_later("a.syx");
    // The file goes from the disk, but its sound must still be found after the next import: a
    // missing file does not by itself remove what was stored from it.
    fs::remove(dir.path() + "/b.syx");
    ImportCounts changed;
    c.import({dir.path()}, changed);
    EXPECT_EQ(import_summary(changed), (std::vector<std::string>{"1 files read, 2 sounds (2 new), 1 files skipped", "1 unchanged"}));
    // Old is gone because the places of a.syx were replaced as a whole, while Kept remains
    // although b.syx no longer exists.
    EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"Kept", "Member X", "Member Y", "New", "New 2"}));

    EXPECT_EQ(c.forget({dir.path() + "/b.syx"}), 1);
    // A path with "!/" forgets one member and leaves the rest of the archive, here Member Y.
    EXPECT_EQ(c.forget({dir.path() + "/z.zip!/x.syx"}), 1);
    EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"Member Y", "New", "New 2"}));
    // Five sounds less the two forgotten: a sound whose last place is gone is no longer counted.
    EXPECT_EQ(c.sound_count(), 3);
    // What was forgotten of an archive comes back on its next import.
    ImportCounts back;
    // The zip has not changed on disk, yet it must not be skipped as unchanged here, because one
    // of its members was forgotten.
    c.import({dir.path() + "/z.zip"}, back);
    EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"Member X", "Member Y", "New", "New 2"}));
    // A folder's path covers everything below it, members of archives included: two places from
    // a.syx and two from z.zip.
    EXPECT_EQ(c.forget({dir.path()}), 4);
    EXPECT_EQ(c.sound_count(), 0);
}

TEST(Collection, FindByWordsPartsOfWordsPathsIdsAndLimit)
{
    Folder dir;
    dir.write("brass/a.syx", join({entry_messages(TONES, 0, tone("Brass 1", 1)), entry_messages(TONES, 1, tone("BRASSY", 2)),
                                   entry_messages(TONES, 2, tone("Strings", 3)), entry_messages(TONES, 3, tone("Ab", 4))}));
    dir.write("other/p.syx", entry_messages(MEMORY_AREAS[4], 0, Bytes(588, 1)));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);

    struct Case {
        std::vector<std::string> words, in;
        std::vector<std::string> names;
    };
    // Words match any part of a name in any case, and all of them must match: brass with 1 leaves
    // out BRASSY. The word of quotes and wildcards must be taken literally, since a working %
    // would match everything. Parts given in the second list match the path, and the entry found
    // under other/ has an empty name.
    for (const Case& k : std::initializer_list<Case>{
             {{"brass"}, {}, {"Brass 1", "BRASSY"}},
             {{"RAS"}, {}, {"Brass 1", "BRASSY"}},
             {{"brass", "1"}, {}, {"Brass 1"}},
             {{"b"}, {}, {"Ab", "Brass 1", "BRASSY"}},
             {{"ring"}, {}, {"Strings"}},
             {{"xyz"}, {}, {}},
             {{"\"'%_*"}, {}, {}},
             {{}, {"OTHER"}, {""}},
             {{"str"}, {"brass/"}, {"Strings"}},
         }) {
        FindQuery q;
        q.words = k.words;
        q.in = k.in;
        EXPECT_EQ(names_of(c, q), k.names) << (k.words.empty() ? "" : k.words[0]);
    }
    FindQuery limited;
    limited.area = &TONES;
    // The limit cuts the list of sounds but not the total, so a caller can tell that 2 of 4 are
    // shown.
    limited.limit = 2;
    const FindResult r = c.find(limited);
    EXPECT_EQ(r.total, 4);
    ASSERT_EQ(r.sounds.size(), 2u);

    std::string error;
    // Six digits of an id are enough when one sound has them. The error text is for the case where
    // nothing is returned.
    const auto s = c.sound(r.sounds[1].id.substr(0, 6), error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->id, r.sounds[1].id);
    // This id has the full length of 12 but ends in two characters that are no hex digits, so it
    // is refused for its form and not reported as missing.
    EXPECT_FALSE(c.sound("0000000000zz", error));
    EXPECT_EQ(error, "'0000000000zz' is not an id (4 to 12 hex digits)");
}

TEST(Collection, ABankFromASearchHoldsTheSoundsBytesUnderTheirNames)
{
    Folder dir;
    const Bytes a = tone("Brass A", 1), b = tone("Brass B", 2);
    dir.write("x.syx", join({entry_messages(TONES, 5, a), entry_messages(TONES, 6, b)}));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    FindQuery q;
    q.words = {"brass"};
    // Whole blocks are compared, names included. Since ids leave the name out, this also shows
    // that the blocks come back with the names they were found under.
    EXPECT_EQ(bank_blocks(c, c.find(q)), (std::vector<Bytes>{a, b}));
}

// A second program on the same database never sees half a file, and waits
// for the writer instead of failing.
TEST(Collection, AReaderBesideAnImportSeesWholeFilesOnly)
{
    Folder dir;
    dir.write("a.syx", join({entry_messages(TONES, 0, tone("A1", 1)), entry_messages(TONES, 1, tone("A2", 2))}));
    dir.write("b.syx", join({entry_messages(TONES, 0, tone("B1", 3)), entry_messages(TONES, 1, tone("B2", 4))}));
    Collection writer(dir.db(), Collection::Open::create);
    // The reader has a connection of its own and opens with existing, so it has to come after the
    // writer, which creates the database.
    Collection reader(dir.db(), Collection::Open::existing);
    std::vector<int> seen;
    ImportOptions o;
    o.commit_every_ms = 0;  // each file visible once it is whole
    o.before_entry = [&] { seen.push_back(reader.sound_count()); };
    ImportCounts n;
    writer.import({dir.path()}, n, o);
    // The hook runs before each of the four entries. Both calls inside a.syx see nothing, and both
    // calls inside b.syx see the two sounds of a.syx. A value of 1 or 3 would mean that half a
    // file was visible.
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 2, 2}));
    EXPECT_EQ(reader.sound_count(), 4);
}

// Several imports of the same files started at once, on a database none of
// them has made yet: each waits for the others and succeeds, and the files
// are in it once.
TEST(Collection, ImportsStartedAtOnceAllSucceed)
{
    // How the processes interleave differs from run to run, so the race is tried five times, each
    // time in a new folder where the database has to be made again.
    for (int round = 0; round < 5; ++round) {
        Folder dir;
        for (int f = 0; f < 4; ++f)
            dir.write(std::to_string(f) + ".syx", entry_messages(TONES, f, tone("T" + std::to_string(f), f + 1)));
        std::vector<pid_t> children;
        for (int k = 0; k < 4; ++k) {
            // No collection is open in the parent at this point. An SQLite connection must not be
            // carried across a fork, so each child opens its own.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child reports through its exit code: 0 for success, 1 for an import that
                // returned false, 2 for an exception. It leaves with _exit, so it runs neither the
                // destructors of the objects it inherited nor the remaining tests.
                int code = 0;
                try {
                    Collection c(dir.db(), Collection::Open::create);
                    ImportCounts n;
                    ImportOptions o;
                    o.commit_every_ms = 0;
                    code = c.import({dir.path()}, n, o) ? 0 : 1;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "child: %s\n", e.what());
                    code = 2;
                } catch (...) {
                    code = 2;
                }
                ::_exit(code);
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << status;
        }
        Collection c(dir.db(), Collection::Open::existing);
        EXPECT_EQ(c.sound_count(), 4);
        // Four children offer four files each, 16 in all, and every file must end up with a single
        // place. The count of sounds alone would not show doubled places.
        EXPECT_EQ(c.place_count(), 4);
    }
}

// Two imports of the same files at once: the one that writes its batch
// second replaces the places of the files the first wrote meanwhile.
TEST(Collection, TwoImportsOfTheSameFilesAtOnceStoreEachPlaceOnce)
{
    Folder dir;
    dir.write("a.syx", join({entry_messages(TONES, 0, tone("A1", 1)), entry_messages(TONES, 1, tone("A2", 2))}));
    dir.write("b.syx", entry_messages(TONES, 0, tone("B1", 3)));
    Collection first(dir.db(), Collection::Open::create);
    Collection second(dir.db(), Collection::Open::existing);
    ImportOptions o;
    o.commit_every_ms = 60000;  // one batch, written at the end
    bool once = false;
    o.before_entry = [&] {
        // exchange returns the old value and sets the flag in one step. The first call therefore
        // runs the second import to its end and later calls return at once, so it happens once, in
        // the middle of the first import.
        if (std::exchange(once, true)) return;
        ImportCounts n;
        second.import({dir.path()}, n);
    };
    ImportCounts n;
    EXPECT_TRUE(first.import({dir.path()}, n, o));
    // The first import read all three sounds, but by the time it writes them the second has stored
    // them, so none is new.
    EXPECT_EQ(import_summary(n)[0], "2 files read, 3 sounds (0 new), 0 files skipped");
    EXPECT_EQ(first.place_count(), 3);
    EXPECT_EQ(names_of(first, {}), (std::vector<std::string>{"A1", "A2", "B1"}));
}

// In a child process: an import stopped by a signal in the middle of its
// third file (SIGTERM turned into an exception, which keeps the files of the
// batch before it; SIGKILL as a crash, with a batch a file).
TEST(Collection, AnInterruptedImportKeepsExactlyTheFilesBefore)
{
    for (int sig : {SIGTERM, SIGKILL}) {
        Folder dir;
        // The fill values come from the file's digit as a character: '1' is 49, so 1.syx uses 49
        // and 59 and 4.syx uses 52 and 62. All eight tones are different sounds.
        for (const char* f : {"1.syx", "2.syx", "3.syx", "4.syx"})
            dir.write(f, join({entry_messages(TONES, 0, tone(std::string("T") + f, f[0])),
                               entry_messages(TONES, 1, tone(std::string("U") + f, f[0] + 10))}));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            try {
                // The handlers are installed in the child, so the test program's own handling of
                // signals stays as it was.
                install_termination_handlers();
                Collection c(dir.db(), Collection::Open::create);
                int entries = 0;
                ImportOptions o;
                if (sig == SIGKILL) o.commit_every_ms = 0;
                o.before_entry = [&] {
                    if (++entries == 6) ::raise(sig);  // the second entry of 3.syx
                };
                ImportCounts n;
                c.import({dir.path()}, n, o);
                // Reached only if the import ran to its end and the signal did not stop it. The
                // parent accepts 3 for SIGTERM, so 1 and 2 both fail the test.
                code = 1;
            } catch (const Terminated&) {
                code = 3;
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The two signals must end the child differently: SIGTERM through the exception and a
        // normal exit, SIGKILL by killing the process, which leaves no exit code to read.
        if (sig == SIGTERM)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        Collection c(dir.db(), Collection::Open::existing);
        // The first entry of 3.syx had been handled before the signal, yet neither of that file's
        // sounds may be there.
        EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"T1.syx", "T2.syx", "U1.syx", "U2.syx"})) << sig;
        ImportCounts n;
        c.import({dir.path()}, n);
        // The next import picks up where the stopped one ended: 1.syx and 2.syx are unchanged, and
        // 3.syx and 4.syx bring two sounds each.
        EXPECT_EQ(import_summary(n)[0], "2 files read, 4 sounds (4 new), 2 files skipped") << sig;
    }
}

TEST(Collection, ADatabaseThatCannotBeUsedIsRefusedWithItsReason)
{
    Folder dir;
    const std::string db = dir.path() + "/c.db";
    EXPECT_EQ(open_error(db, Collection::Open::existing), NO_COLLECTION);

    dir.write("c.db", text("this is not a database, though it is long enough to look like one's header"));
    EXPECT_EQ(open_error(db), "is not a collection (file is not a database)");

    // Builds a database with plain SQLite calls in place of the one before it, so that each check
    // starts from exactly the given tables and version.
    const auto make = [&](const char* sql) {
        fs::remove(db);
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
        sqlite3_close(h);
    };
    // user_version is a number SQLite keeps in the file for the application, used here as the
    // schema number. The check needs COLLECTION_SCHEMA to stay below 7.
    make("PRAGMA user_version=7; CREATE TABLE x(a)");
    EXPECT_EQ(open_error(db), std::string("was made by a newer version of this system (schema 7; this one reads up to " + std::to_string(COLLECTION_SCHEMA) + "): not changed"));
    // The version stays at SQLite's default of 0 but a table exists, which marks the file as some
    // other program's data and not as a new, empty database.
    make("CREATE TABLE notes(text)");
    EXPECT_EQ(open_error(db), "is an SQLite database but not a collection: not changed");
    // A version that is accepted, with a files table that lacks the expected columns. Only the
    // first 16 characters are compared, which is the fixed start of the message.
    make("PRAGMA user_version=1; CREATE TABLE files(a)");
    EXPECT_EQ(open_error(db).substr(0, 16), "cannot be used: ");

    // A collection whose contents were changed by hand.
    fs::remove(db);
    dir.write("t.syx", entry_messages(TONES, 0, tone("Bad", 1)));
    {
        // The inner block closes the collection before the database is changed through a separate
        // connection.
        Collection c(db, Collection::Open::create);
        ImportCounts n;
        c.import({dir.path() + "/t.syx"}, n);
    }
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    // The block shrinks to two bytes while the rest of the row stays. The search must still list
    // the sound, and the damage must show as a CollectionError once the block itself is asked for.
    sqlite3_exec(h, "UPDATE sounds SET block = x'0102'", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    Collection c(db, Collection::Open::existing);
    const auto r = c.find({});
    ASSERT_EQ(r.total, 1);
    EXPECT_THROW(c.block(r.sounds[0]), CollectionError);

    // A database cut short after its first pages.
    const auto bytes = read_all(db);
    dir.write("cut.db", Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 5000))));
    // Either outcome is accepted, a search that still works or a CollectionError with a text. Any
    // other exception would leave this block and fail the test.
    try {
        Collection cut(dir.path() + "/cut.db", Collection::Open::existing);
        cut.find({});
    } catch (const CollectionError& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

TEST(Collection, TheRealFixturesImportAsTheyAreListed)
{
    // The paths are compared as text further down, so the folder is brought to one absolute,
    // normalized spelling that both sides start from.
    const fs::path fixtures = fs::absolute(FIXTURES_DIR).lexically_normal();
    if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no fixtures folder at " << fixtures.string();
    Folder dir;
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({fixtures.string()}, n);
    // Each file's entries ("path number"), as the one reader of files gives them.
    std::vector<std::string> expected, got;
    for (const auto& e : fs::directory_iterator(fixtures)) {
        const Holding h = read_holding(read_all(e.path().string()), e.path().string());
        for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
            for (const auto& x : h.entries[i]) expected.push_back(e.path().string() + " " + place_number_text(MEMORY_AREAS[i], x.index));
            // The edit entry is kept apart from the numbered entries, so it is added separately
            // with the text that stands in for its number.
            if (h.edit[i]) expected.push_back(e.path().string() + " edit");
        }
    }
    FindQuery all;
    // A limit of 0 means no limit, which is needed for a comparison with the complete list.
    all.limit = 0;
    all.with_places = true;
    for (const auto& s : c.find(all).sounds)
        for (const auto& p : s.places) got.push_back(p.path + " " + p.number);
    // A directory is iterated in no fixed order and a search groups its places by sound, so both
    // lists are sorted before they are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    // Without this check, an empty folder would let two empty lists pass as equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

}  // namespace
