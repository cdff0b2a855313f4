// The collection under hostile input: archives read within their bounds of
// memory and time, every member's name kept, forget's paths split at the
// archive, and the import's parts, commits and stops.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <optional>

#include "collection/collection.h"
#include "collection/contents.h"
#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/signals.h"
#include "tests/collection_fixture.h"

namespace fs = std::filesystem;
using namespace collection_test;

namespace {

// Names written as UTF-8 by libarchive's writer.
struct Utf8Locale {
    // The members are initialized in this order because old depends on loc. uselocale changes the
    // locale of the calling thread alone. If the system has no C.UTF-8, loc is null, nothing is
    // switched and the destructor has nothing to undo.
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t old = loc ? ::uselocale(loc) : nullptr;
    ~Utf8Locale()
    {
        // The old locale has to be back in use before the new one is freed, as freeing a locale
        // that is still in use is undefined.
        if (!loc) return;
        ::uselocale(old);
        ::freelocale(loc);
    }
};

// A whole dump of the instrument's memory: every entry of every type.
Bytes whole_dump(int fill)
{
    MemoryImage image;
    // Each entry is filled with one value below 100, which fits the 7 bits of a MIDI data byte.
    // With fill 3, entry 0 holds 3 and entry 97 wraps round to 0. Dumps with different fills
    // therefore differ in their entries.
    for (const MemoryArea& area : MEMORY_AREAS)
        for (int k = 0; k < area.entry_count; ++k)
            image.write(sysex_entry_address(area.layout, k),
                        Bytes(static_cast<std::size_t>(area.layout.block_size), static_cast<std::uint8_t>((fill + k) % 100)));
    return image_sysex(image);
}

std::size_t dump_entries()
{
    // The number is taken from the reader itself and computed once, so the expected counts follow
    // the layouts in MEMORY_AREAS instead of a fixed figure.
    static const std::size_t n = file_contents(whole_dump(0)).found.size();
    return n;
}

// An LHA archive of these stored members, one after another.
Bytes lha_of(const std::vector<std::pair<std::string, Bytes>>& members)
{
    Bytes out;
    for (const auto& [name, data] : members) {
        Bytes one = lha_stored(name, data);
        one.pop_back();  // the end mark, once at the end
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    return out;
}

// What one run of the reader gave, summed over the parts it handed out and the rest it left
// behind.
struct Read {
    Contents c;
    std::size_t entries = 0;   // in parts and left in found
    std::size_t largest_part = 0;
    std::vector<std::string> members;  // of the entries, each once, in order
};

Read read_with(const Bytes& bytes, ReadLimits limits = {})
{
    Read r;
    // Compares with the last name only, so a run of entries from one member gives one name. A
    // member that came up again after another would be listed twice, which a test on the order
    // would notice.
    const auto take = [&](const std::vector<FoundEntry>& found) {
        r.entries += found.size();
        for (const auto& f : found)
            if (r.members.empty() || r.members.back() != f.member) r.members.push_back(f.member);
    };
    r.c.limits = limits;
    // Called by the reader during the reading with a batch of entries. The callback counts them
    // but does not empty the vector; if the reader kept entries it had handed over, they would be
    // counted again and the totals would be too high.
    r.c.part = [&](std::vector<FoundEntry>& found) {
        r.largest_part = std::max(r.largest_part, found.size());
        take(found);
    };
    read_contents(bytes, r.c);
    // The last entries do not fill a part and stay in found, so they are added after the reading.
    // Without this, a small archive would seem to hold nothing.
    take(r.c.found);
    return r;
}

// Names are stored padded, so trailing spaces and zero bytes are removed before a comparison.
// Spaces inside the name stay.
std::string trimmed_name(std::string n)
{
    while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
    return n;
}

using Notes = std::vector<std::pair<std::string, std::string>>;

TEST(CollectionBounds, HostileArchivesAreReadWithinTheirBoundsAndSaySo)
{
    // It has to be in place before the first archive is made, since libarchive converts member
    // names by the current locale.
    const Utf8Locale utf8;
    const Bytes t1 = entry_messages(TONES, 0, tone("One", 1));
    const Bytes t2 = entry_messages(TONES, 1, tone("Two", 2));
    constexpr std::uint64_t KIB = 1024;
    // 300 KiB is over the member cap of 256 KiB used below, and five such members make 1500 KiB,
    // over the archive cap of 1 MiB. Zeros deflate to very little, so the archives themselves stay
    // small.
    const Bytes zeros(300 * KIB, 0);
    const Bytes inner = make_archive(archive_write_set_format_zip, false,
                                     {{"z1.syx", zeros}, {"z2.syx", zeros}, {"z3.syx", zeros}, {"z4.syx", zeros}, {"z5.syx", zeros}});
    // The names are spelled out as UTF-8 bytes, so they do not depend on the encoding of this
    // source file.
    const std::string blaeser = "Bl\xc3\xa4ser.syx";
    const std::string strings = "\xe6\x97\xa5\xe6\x9c\xac/\xe3\x82\xb9\xe3\x83\x88\xe3\x83\xaa\xe3\x83\xb3\xe3\x82\xb0\xe3\x82\xb9.syx";
    Bytes damaged = lha_of({{"A.SYX", t1}, {"B.SYX", t1}, {"C.SYX", t1}, {"D.SYX", t1}, {"E.SYX", t2}});
    // The first four members have names of equal length and the same data, so each takes the
    // length of an archive with one member less its end mark. Four of these lengths lead to the
    // fifth header, and the sum is its second byte. The XOR is sure to change it.
    damaged[4 * (lha_stored("A.SYX", t1).size() - 1) + 1] ^= 0x55;  // the 5th header's sum
    const struct {
        const char* what;
        Bytes bytes;
        // The first value caps a single member and the second the whole archive. In the nested
        // case the inner archives use up the 1 MiB, so t.syx after them is not reached and 0
        // entries are expected.
        ReadLimits limits;
        std::size_t entries;
        std::vector<std::string> members;  // empty: not checked
        // Pairs of a member and what is said of it. The member is empty where the note is about
        // the archive as a whole.
        Notes notes;
        // The most bytes that may be unpacked. A member whose header gives its size can be left
        // out without unpacking, hence 1 KiB for the small tone alone. One whose size follows its
        // data has to be unpacked up to the cap, hence 256 KiB and 64 KiB of slack.
        std::uint64_t most_inflated;
    } cases[] = {
        {"copies of a whole dump", make_archive(archive_write_set_format_7zip, false,
                                                {{"a.syx", whole_dump(0)}, {"b.syx", whole_dump(0)}, {"c.syx", whole_dump(0)}}),
         {}, 3 * dump_entries(), {"a.syx", "b.syx", "c.syx"}, {}, 1u << 20},
        {"a nested bomb", make_archive(archive_write_set_format_zip, false, {{"in1.zip", inner}, {"in2.zip", inner}, {"t.syx", t1}}),
         {64u << 20, 1u << 20}, 0, {}, {{"", "1 MiB of members left unread (an archive is read up to 1 MiB)"}}, 1u << 20},
        {"UTF-8 names in zip", make_archive(archive_write_set_format_zip, false, {{blaeser, t1}, {strings, t2}}), {}, 2,
         {blaeser, strings}, {}, 1u << 20},
        {"UTF-8 names in 7z", make_archive(archive_write_set_format_7zip, false, {{blaeser, t1}, {strings, t2}}), {}, 2,
         {blaeser, strings}, {}, 1u << 20},
        {"Shift-JIS and undecodable LHA names", lha_of({{"\x83\x58\x83\x67.SYX", t1}, {"\x81\xff.SYX", t2}, {"T.SYX", t1}}), {}, 3,
         {"\xe3\x82\xb9\xe3\x83\x88.SYX", "\x81\xff.SYX", "T.SYX"}, {}, 1u << 20},
        {"a member over the cap, its size in the header",
         make_archive(archive_write_set_format_zip, false, {{"big.syx", zeros}, {"t.syx", t1}}), {256 * KIB, 1u << 30}, 1,
         {"t.syx"}, {{"big.syx", "is larger than any file of this instrument"}}, 1 * KIB},
        {"a member over the cap, its size only after its data",
         write_archive(archive_write_set_format_zip, false, {{"big.syx", zeros}, {"t.syx", t1}}, false), {256 * KIB, 1u << 30},
         1, {"t.syx"}, {{"big.syx", "is larger than any file of this instrument"}}, 256 * KIB + 64 * KIB},
        {"an LHA damaged at its 5th member", damaged, {}, 4, {"A.SYX", "B.SYX", "C.SYX", "D.SYX"},
         {{"", "damaged after member 4: the 4 before it are kept"}}, 1u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = read_with(c.bytes, c.limits);
        EXPECT_EQ(r.entries, c.entries);
        if (!c.members.empty()) {
            EXPECT_EQ(r.members, c.members);
        }
        EXPECT_EQ(r.c.notes, c.notes);
        EXPECT_LE(r.c.inflated, c.most_inflated);
        EXPECT_LE(r.largest_part, PART_ENTRIES);
        // A full part is handed out, so what is left in found must be less than one. This is what
        // keeps memory bounded however many entries an archive has.
        EXPECT_LT(r.c.found.size(), PART_ENTRIES);
    }
}

TEST(CollectionBounds, SizesAreSaidInMiBAndGiB)
{
    // Sizes are rounded up, so that even one byte is said as 1 MiB and not as 0.
    EXPECT_EQ(size_text(1), "1 MiB");
    EXPECT_EQ(size_text(321u << 20), "321 MiB");
    EXPECT_EQ(size_text(std::uint64_t{2} << 30), "2 GiB");
    // The shift is done in 64 bits, because 25 GiB does not fit in 32.
    EXPECT_EQ(size_text(std::uint64_t{25} << 30), "25 GiB");
}

// A ustar header of a member of size bytes.
Bytes tar_header(const std::string& name, std::uint64_t size)
{
    Bytes h(512, 0);
    // The name field of the header is 100 bytes long, so the name must not be longer than that.
    std::copy(name.begin(), name.end(), h.begin());
    // Writes the number from its last digit backwards, three bits at a time, and leaves the last
    // byte of the field alone. A size of 32 MiB in a field of 12 becomes 00200000000 followed by
    // the zero byte already there.
    const auto octal = [&](std::size_t at, std::size_t width, std::uint64_t v) {
        for (std::size_t k = width - 1; k-- > 0; v >>= 3) h[at + k] = static_cast<std::uint8_t>('0' + (v & 7));
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, size);
    octal(136, 12, 0);
    h[156] = '0';
    // Six characters are copied from a word of five, so the zero byte that ends the magic is
    // included.
    std::copy_n("ustar", 6, h.begin() + 257);
    h[263] = '0';
    h[264] = '0';
    // The sum is defined over the whole header with its own field counted as spaces. They must be
    // filled in before the adding, and all other fields must be final by then. The six digits
    // written afterwards leave the last two spaces in place.
    std::fill(h.begin() + 148, h.begin() + 156, ' ');
    unsigned sum = 0;
    for (std::uint8_t b : h) sum += b;
    octal(148, 7, sum);
    return h;
}

// The real cap on a sparse tar of 33 members of 32 MiB of zeros (holes):
// 1 GiB is read, and the last member is said to be left out.
TEST(CollectionBounds, TheRealArchiveCapOnASparseTar)
{
    Folder dir;
    const std::string tar = dir.path() + "/big.tar";
    // A multiple of 512, so the next header follows the data directly and no padding is needed.
    constexpr std::uint64_t MEMBER = 32u << 20;
    {
        const int fd = ::open(tar.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        off_t at = 0;
        for (int m = 0; m < 33; ++m) {
            const Bytes h = tar_header("z" + std::to_string(m) + ".bin", MEMBER);
            // Only the headers are written. The gaps between them are holes that read as zeros, so
            // the file names more than 1 GiB of data and takes up little disk space where the file
            // system supports holes.
            ASSERT_EQ(::pwrite(fd, h.data(), h.size(), at), 512);
            at += static_cast<off_t>(512 + MEMBER);
        }
        ASSERT_EQ(::ftruncate(fd, at + 1024), 0);  // the end: two blocks of zeros
        ::close(fd);
    }
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    std::vector<std::pair<std::string, std::string>> notes;
    ImportOptions o;
    o.note = [&](const std::string& p, const std::string& what) { notes.emplace_back(p, what); };
    c.import({tar}, n, o);
    // 33 members of 32 MiB are 1056 MiB. The cap of 1024 MiB is reached after 32 of them, which
    // leaves 32 MiB unread.
    EXPECT_EQ(notes, (Notes{{tar, "32 MiB of members left unread (an archive is read up to 1 GiB)"}}));
    // The 32 members that were read hold only zeros and count as having no data. The one left out
    // is not counted among them.
    EXPECT_EQ(n.no_data, 32);
}

// An import over many sounds of one archive stores them in parts, and one
// stopped in its middle neither hangs nor counts the archive as read.
TEST(CollectionBounds, ALargeArchiveIsStoredInPartsAndAStopInsideItEnds)
{
    Folder dir;
    std::vector<std::pair<std::string, Bytes>> members;
    for (int k = 0; k < 24; ++k) members.emplace_back("d" + std::to_string(k) + ".syx", whole_dump(k));
    dir.write("a.syx", entry_messages(TONES, 0, tone("Small", 1)));
    dir.write("b.zip", make_archive(archive_write_set_format_zip, false, members));
    // The stop below needs more than one full part in the archive, so this checks that the 24
    // dumps are large enough for it.
    ASSERT_GT(24 * dump_entries(), 2 * PART_ENTRIES);
    {
        Collection c(dir.db(), Collection::Open::create);
        ImportCounts n;
        ImportOptions o;
        int entries = 0;
        o.before_entry = [&] {
            // The first entry is that of a.syx, so the stop falls on entry PART_ENTRIES + 9 of the
            // archive. Its first part is complete by then and the second has just begun.
            if (++entries == static_cast<int>(PART_ENTRIES) + 10) throw std::runtime_error("stopped");
        };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(c.import({dir.path()}, n, o), std::runtime_error);
        // A generous bound that catches an import which waits forever for its reading side after
        // the exception.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        FindQuery small;
        small.words = {"small"};
        EXPECT_EQ(c.find(small).total, 1);  // the file before it is kept
        EXPECT_GT(c.place_count(), 1);        // and the archive's first part
    }
    Collection c(dir.db(), Collection::Open::existing);
    ImportCounts again;
    c.import({dir.path()}, again);
    // The archive stored in part is read again whole.
    EXPECT_EQ(again.files_read, 24);
    EXPECT_EQ(again.sounds, static_cast<int>(24 * dump_entries()));
    EXPECT_EQ(again.unchanged, 1);
    // The part stored before the stop is replaced and not added to: the archive's entries are
    // there once, and the one more is a.syx.
    EXPECT_EQ(c.place_count(), static_cast<int>(24 * dump_entries()) + 1);
    ImportCounts third;
    c.import({dir.path()}, third);
    // Now that the archive has been read to its end it counts as unchanged, as one file, together
    // with a.syx.
    EXPECT_EQ(third.unchanged, 2);
}

TEST(CollectionBounds, ForgetSplitsAtTheArchiveAndMatchesMembersAsStored)
{
    Folder dir;
    // Index, name and fill value all come from k, so the eight sounds are distinct and the names
    // left at the end tell which places were forgotten.
    const auto t = [](int k) { return entry_messages(TONES, k, tone("T" + std::to_string(k), k)); };
    dir.write("trav.zip", make_archive(archive_write_set_format_zip, false,
                                       {{"../../evil5.syx", t(0)}, {"/tmp/evil2.syx", t(1)}, {"a//b.syx", t(2)}, {"ok.syx", t(3)}}));
    dir.write("real/r.syx", t(4));
    dir.write("dir!/x.syx", t(5));
    dir.write("a/one.syx", t(6));
    dir.write("ab/two.syx", t(7));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    ASSERT_EQ(c.place_count(), 8);
    const std::string z = dir.path() + "/trav.zip";
    // What follows "!/" is compared with the member's name as it is stored and is not resolved as
    // a path. The member /tmp/evil2.syx is therefore reached with two slashes, and "!/../real"
    // names no member instead of leading to the folder real/.
    const struct {
        std::string path;
        int forgotten;
        bool held;
    } cases[] = {
        {z + "!/../real", 0, false},  // not the folder real/
        {z + "!/../../evil5.syx", 1, true},
        {z + "!//tmp/evil2.syx", 1, true},
        {z + "!/a//b.syx", 1, true},
        {z + "!/missing.syx", 0, false},
        {dir.path() + "/dir!/x.syx", 1, true},  // a folder named dir!
        {dir.path() + "/a/", 1, true},          // not ab/
        {dir.path() + "/nowhere", 0, false},
    };
    // The cases share one collection, so what each of them forgets stays forgotten for the next.
    // The names checked after the loop are the sum of them all.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        std::vector<std::string> not_held;
        EXPECT_EQ(c.forget({k.path}, &not_held), k.forgotten);
        EXPECT_EQ(not_held.empty(), k.held);
    }
    EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"T3", "T4", "T7"}));
}

TEST(CollectionBounds, AFileRewrittenWithTheSameSizeAndAnMtime1nsLaterIsReadAgain)
{
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Before", 1)));
    const std::string p = dir.path() + "/a.syx";
    // The times are taken before the file is rewritten, because writing sets a new modification
    // time.
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({p}, n);
    // The new tone has a name of another length, but names fill a fixed field, so the file's size
    // stays the same. Only the time can give the change away.
    dir.write("a.syx", entry_messages(TONES, 0, tone("After", 1)));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // One nanosecond later, carried into the seconds if it reaches a full second, since utimensat
    // refuses a nanosecond value of 1,000,000,000. A comparison in whole seconds would nearly
    // always miss this change.
    times[1].tv_nsec += 1;
    if (times[1].tv_nsec == 1'000'000'000) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    ImportCounts again;
    c.import({p}, again);
    EXPECT_EQ(again.unchanged, 0);
    EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"After"}));
}

TEST(CollectionBounds, ShortUpperCaseWordsAndIdPrefixesFollowedByF)
{
    Folder dir;
    std::vector<Bytes> files;
    // The fill values 0 to 63 make 64 different sounds. Their names all begin with ab, so each of
    // the short words below has to find all 64.
    for (int k = 0; k < 64; ++k) dir.write("t" + std::to_string(k) + ".syx", entry_messages(TONES, 0, tone("ab" + std::to_string(k) + "x", k)));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    for (const char* word : {"A", "AB", "aB"}) {
        FindQuery q;
        q.words = {word};
        EXPECT_EQ(c.find(q).total, 64) << word;
    }
    // A sound whose id's digit after the prefix is f.
    FindQuery all;
    all.limit = 0;
    std::optional<Sound> with_f;
    for (const auto& s : c.find(all).sounds)
        if (s.id[4] == 'f') with_f = s;
    // The ids depend on the fill values and not on chance, so this holds on every run or on none.
    // A change to the tones could make it fail without any fault in the search.
    ASSERT_TRUE(with_f) << "no id of the 64 has f as its 5th digit";
    std::string error;
    // f is the highest hex digit, so this prefix lies at the upper edge of the ids that share the
    // four digits before it, where a search by range could lose it.
    const auto found = c.sound(with_f->id.substr(0, 4) + "f", error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->id, with_f->id);
    FindQuery by_id;
    by_id.ids = {with_f->id.substr(0, 4)};
    const auto prefixed = c.find(by_id).sounds;
    EXPECT_TRUE(std::any_of(prefixed.begin(), prefixed.end(), [&](const Sound& s) { return s.id == with_f->id; }));
    std::string error4;
    // Four digits may belong to more than one of the 64 sounds, so either a sound or the error
    // about several is right.
    EXPECT_TRUE(c.sound(with_f->id.substr(0, 4), error4) || error4.find("several") != std::string::npos) << error4;
}

TEST(CollectionBounds, FindSaysTheNameAndThePlaceThatMatched)
{
    Folder dir;
    // One sound in three files, twice as Brass Pad and once as Horn Sect. The more frequent name
    // is the one shown, so a match on the other has to be reported separately.
    const Bytes sound = counting(TONES);
    dir.write("a.syx", entry_messages(TONES, 0, block_with_name(TONES, sound, "Brass Pad")));
    dir.write("b.syx", entry_messages(TONES, 3, block_with_name(TONES, sound, "Brass Pad")));
    dir.write("c.syx", entry_messages(TONES, 5, block_with_name(TONES, sound, "Horn Sect")));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    // The matched name is empty when the shown name already fits the words, as with pad. The
    // matched place is expected only when the search names part of a path: b.SYX leads to b.syx
    // whatever the case.
    const struct {
        std::vector<std::string> words, in;
        std::string name, matched, place;
    } cases[] = {
        {{"horn", "SEC"}, {}, "Brass Pad", "Horn Sect", ""},
        {{"pad"}, {}, "Brass Pad", "", ""},
        {{}, {"b.SYX"}, "Brass Pad", "", dir.path() + "/b.syx"},
        {{"ho"}, {"/c."}, "Brass Pad", "Horn Sect", dir.path() + "/c.syx"},
    };
    for (const auto& k : cases) {
        FindQuery q;
        q.words = k.words;
        q.in = k.in;
        const FindResult r = c.find(q);
        ASSERT_EQ(r.total, 1);
        const Sound& s = r.sounds[0];
        EXPECT_EQ(trimmed_name(s.name), k.name);
        EXPECT_EQ(trimmed_name(s.matched_name), k.matched);
        // Without a matched place an empty path is compared, so cases that expect none go through
        // the same check.
        EXPECT_EQ(s.matched_place ? s.matched_place->path : "", k.place);
    }
}

TEST(CollectionBounds, AReadOnlyFolderIsSaidSoAndReadingStillWorks)
{
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: every folder can be written";
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Kept", 1)));
    {
        Collection c(dir.db(), Collection::Open::create);
        ImportCounts n;
        c.import({dir.path() + "/a.syx"}, n);
    }
    const std::string folder = fs::path(dir.db()).parent_path().string();
    // Without write permission on the folder, SQLite cannot create the journal files it needs
    // there to change the database, even though the database file itself may be writable.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    {
        Collection c(dir.db(), Collection::Open::existing);
        EXPECT_EQ(names_of(c, {}), (std::vector<std::string>{"Kept"}));
        EXPECT_THROW(
            {
                try {
                    c.forget({dir.path()});
                } catch (const CollectionError& e) {
                    EXPECT_STREQ(e.what(), "cannot be written: its folder is read-only");
                    // The inner catch checks the text and passes the exception on, so that
                    // EXPECT_THROW still sees it and checks its type.
                    throw;
                }
            },
            CollectionError);
    }
    ::chmod(folder.c_str(), 0755);
}

// The files read before a slow archive are written while it is read, not
// after it.
TEST(CollectionBounds, WhatIsReadIsWrittenWhileASlowArchiveIsRead)
{
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Small", 1)));
    {
        // A .tar.gz of zeros that takes a while to inflate, written as it is made.
        archive* a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
        ASSERT_EQ(archive_write_open_filename(a, (dir.path() + "/b.tar.gz").c_str()), ARCHIVE_OK);
        const Bytes zeros(1u << 20, 0);
        for (int m = 0; m < 8; ++m) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, ("z" + std::to_string(m) + ".bin").c_str());
            // 30 MiB, which matches the 30 writes of 1 MiB below. The eight members come to 240
            // MiB to unpack, while the file on disk stays small.
            archive_entry_set_size(e, 30 << 20);
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_write_header(a, e);
            for (int k = 0; k < 30; ++k) archive_write_data(a, zeros.data(), zeros.size());
            archive_entry_free(e);
        }
        archive_write_close(a);
        archive_write_free(a);
    }
    Collection c(dir.db(), Collection::Open::create);
    // Written by the importing thread and read by this one, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread import([&] {
        ImportCounts n;
        ImportOptions o;
        // Far shorter than the archive is expected to take, so a commit falls due while it is
        // still being read.
        o.commit_every_ms = 50;
        c.import({dir.path()}, n, o);
        done = true;
    });
    // The reader has its own connection and does not share c with the importing thread.
    Collection reader(dir.db(), Collection::Open::existing);
    bool seen_before_the_end = false;
    while (!done && !seen_before_the_end) {
        FindQuery q;
        q.words = {"small"};
        // done is checked again after the search. A hit that came only once the import had ended
        // would prove nothing and must not count.
        seen_before_the_end = reader.find(q).total == 1 && !done;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    import.join();
    EXPECT_TRUE(seen_before_the_end);
}

}  // namespace
