// The collection at the size of a large owner's collection, made here: about
// 5,000 files (single tones, banks of every type, whole-memory dumps, .mid
// files, library files, a .zip of 500 members), a third of the sounds saved
// again under other names.  Prints, measured in one run:
//   the first import against reading every file once (cat, warm cache),
//   a second import of the unchanged files against the first,
//   "d10tool find brass" against "d10tool --version",
//   "/" in the librarian: Enter to the bank drawn (virtual screen, real database),
//   the peak memory of importing a .7z of 30,000 copies of a whole dump
//   ($D10_BENCH_COPIES copies when set).
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/identity.h"
#include "core/core.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/clock.h"
#include "port/console.h"
#include "sim/sim.h"
#include "tests/archive_writer.h"
#include "tone/tone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Makes a folder of synthetic sound files, then times d10tool and the librarian's search against
// it. Maker draws the contents from one random generator, and main writes the whole folder before
// anything is timed. The later steps depend on the earlier ones: the last run of the first import
// leaves the database that the second import, the find command, the librarian session and the page
// searches use. Command times come from seconds_of, the memory figure from peak_of on a separate
// archive and database. The results are printed beside their aims, not checked against them.
const std::vector<std::string> WORDS{"Brass", "Strings", "Pad", "Bell", "Organ", "Piano", "Bass", "Lead", "Choir",
                                     "Flute", "Sax", "Harp", "Synth", "Voice", "Guitar", "Drum", "Marimba", "Sweep",
                                     "Warm", "Fat", "Soft", "Bright", "Dark", "Horn"};

// All content comes from the one generator and the pools of earlier blocks, so the order of calls
// decides what each file holds: a call added in the middle changes every file made after it.
class Maker {
public:
    explicit Maker(std::string dir) : dir_(std::move(dir)) {}

    // A block of the area: a third of the time a sound made before, under
    // another name.
    Bytes block(const MemoryArea& area)
    {
        auto& made = made_[area_index(area)];
        Bytes b;
        // The empty test comes first so that the modulo below never divides by zero; the first
        // block of each area is therefore new.
        if (!made.empty() && rng_() % 3 == 0) {
            b = made[rng_() % made.size()];
        } else {
            b.resize(static_cast<std::size_t>(area.layout.block_size));
            // Values stay in 0..127 because a data byte inside a SysEx message must have its top
            // bit clear.
            for (auto& x : b) x = static_cast<std::uint8_t>(rng_() % 128);
            // Only new blocks enter the pool, and without the name they are given below. Past
            // 20,000 an area still gets new blocks, but they are not repeated later, which bounds
            // the memory held.
            if (made.size() < 20000) made.push_back(b);
        }
        // 24 words and 100 numbers give 2,400 names, such as "Brass 42", so different sounds also
        // come to share a name.
        const std::string name = WORDS[rng_() % WORDS.size()] + " " + std::to_string(rng_() % 100);
        return block_with_name(area, b, name);
    }
    // Fills entries 0 to count - 1 in order. The count is not checked against the area's
    // entry_count, so the caller must pass one that fits.
    Bytes bank_messages(const MemoryArea& area, int count)
    {
        Bytes out;
        for (int k = 0; k < count; ++k) append(out, entry_messages(area, k, block(area)));
        return out;
    }
    Bytes dump()
    {
        MemoryImage image;
        for (const auto& area : MEMORY_AREAS)
            for (int k = 0; k < area.entry_count; ++k) image.write(sysex_entry_address(area.layout, k), block(area));
        return image_sysex(image);
    }
    Bytes library(const MemoryArea& area)
    {
        // Zero-filled first: the prefix of each record, and anything after its block, stays 0.
        // Record k starts at k times the record size, with its block LIBRARY_RECORD_PREFIX bytes
        // further on.
        Bytes records(static_cast<std::size_t>(area.entry_count) * library_record_size(area), 0);
        for (int k = 0; k < area.entry_count; ++k) {
            const Bytes b = block(area);
            std::copy(b.begin(), b.end(), records.begin() + static_cast<std::ptrdiff_t>(k * library_record_size(area) + LIBRARY_RECORD_PREFIX));
        }
        return bank_library_file(area, records);
    }
    // A format-0 MIDI file, one SysEx event a message.
    static Bytes smf(const Bytes& messages)
    {
        // The input must be whole messages, each from F0 to F7; the F7 is both what ends the
        // search below and the last byte copied.
        Bytes track;
        std::size_t i = 0;
        while (i < messages.size()) {
            std::size_t end = i;
            while (end < messages.size() && messages[end] != 0xF7) ++end;
            // The event's length leaves out F0 but counts F7, so the two cancel: for F0 41 10 F7,
            // n is 3, the length of 41 10 F7.
            const std::size_t n = end - i;  // F0 .. last data byte, F7 follows
            track.push_back(0);
            track.push_back(0xF0);
            // A variable-length quantity, seven bits a byte with the top bit set on all but the
            // last: 266 becomes 82 0A. Two bytes reach 16,383; a longer message would need a
            // third.
            if (n >= 128) track.push_back(static_cast<std::uint8_t>(0x80 | (n >> 7)));
            track.push_back(static_cast<std::uint8_t>(n & 0x7F));
            track.insert(track.end(), messages.begin() + static_cast<std::ptrdiff_t>(i + 1), messages.begin() + static_cast<std::ptrdiff_t>(end + 1));
            i = end + 1;
        }
        // The end-of-track event, which the format requires, at delta time 0. It is added before
        // the size is taken because the chunk length counts it.
        for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
        const auto size = static_cast<std::uint32_t>(track.size());
        // Header of 6 bytes: format 0, one track, 96 ticks a quarter note. The track's length
        // follows "MTrk" with its high byte first.
        Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                  static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
        append(out, track);
        return out;
    }
    void file(const std::string& name, const Bytes& bytes)
    {
        const fs::path p = dir_ + "/" + name;
        fs::create_directories(p.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything can read it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++files_;
        bytes_ += bytes.size();
    }
    int files_ = 0;
    std::size_t bytes_ = 0;

private:
    static void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
    std::string dir_;
    // A fixed seed, so that repeated runs measure the same sounds.
    std::mt19937 rng_{18};
    std::array<std::vector<Bytes>, MEMORY_AREAS.size()> made_;
};

// Wall time of the fastest run, the one least disturbed by other work; it includes starting the
// shell. The command's own exit status is not looked at: -1 is returned only when no child could
// be started.
double seconds_of(const std::string& command, int runs = 1)
{
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) == -1) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A .7z of copies of the bytes, written as it is made.
bool write_copies_7z(const std::string& path, const Bytes& bytes, int copies)
{
    archive* a = archive_write_new();
    bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK && archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (int i = 0; ok && i < copies; ++i) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, ("dump-" + std::to_string(i) + ".syx").c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // A short write counts as a failure. It ends the loop, but the entry is still freed below.
        ok = archive_write_header(a, e) == ARCHIVE_OK &&
             archive_write_data(a, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
        archive_entry_free(e);
    }
    // The close stands first in the condition so that it runs even after an earlier failure; an
    // error while finishing the archive also makes the result false.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The peak resident memory (MB) and the time of a command run in a child.
std::pair<double, double> peak_of(const std::string& command)
{
    const auto t0 = std::chrono::steady_clock::now();
    // wait4 reports on this child and the descendants it waited for, so the tool is covered even
    // when the shell runs it as its own child, and the earlier imports do not count.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux gives ru_maxrss in kilobytes: 204,800 becomes 200 MB.
    return {static_cast<double>(ru.ru_maxrss) / 1024.0, s};
}

}  // namespace

int main()
{
    // An array and not a literal, because mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/d10-collection-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string dir = root + "/sounds", db = root + "/collection.db";
    const std::string tool = std::string(BIN_DIR) + "/d10tool --collection '" + db + "'";
    Maker m(dir);
    // These names rely on the order of MEMORY_AREAS. The area after patterns gets no bank files
    // here and appears only in the dumps.
    const MemoryArea &tones = MEMORY_AREAS[0], &patches = MEMORY_AREAS[1], &timbres = MEMORY_AREAS[2],
                     &setup = MEMORY_AREAS[3], &patterns = MEMORY_AREAS[4];
    for (int i = 0; i < 500; ++i) m.file("dumps/all-" + std::to_string(i) + ".syx", m.dump());
    for (int i = 0; i < 2000; ++i) m.file("single/t" + std::to_string(i) + ".syx", entry_messages(tones, 0, m.block(tones)));
    for (int i = 0; i < 700; ++i) m.file("banks/tones-" + std::to_string(i) + ".syx", m.bank_messages(tones, 64));
    for (int i = 0; i < 400; ++i) m.file("banks/patches-" + std::to_string(i) + ".syx", m.bank_messages(patches, 128));
    for (int i = 0; i < 200; ++i) m.file("banks/timbres-" + std::to_string(i) + ".syx", m.bank_messages(timbres, 128));
    for (int i = 0; i < 200; ++i) m.file("banks/setup-" + std::to_string(i) + ".syx", m.bank_messages(setup, 85));
    for (int i = 0; i < 200; ++i) m.file("banks/patterns-" + std::to_string(i) + ".syx", m.bank_messages(patterns, 32));
    for (int i = 0; i < 400; ++i) m.file("songs/song-" + std::to_string(i) + ".mid", Maker::smf(m.bank_messages(tones, 64)));
    for (int i = 0; i < 500; ++i) m.file("lib/tones-" + std::to_string(i) + ".lib", m.library(tones));
    std::vector<std::pair<std::string, Bytes>> members;
    // Every tenth member is a bank of 64 tones and the others single tones: 50 banks and 450
    // singles, 3,650 tones in all.
    for (int i = 0; i < 500; ++i)
        members.emplace_back("old/t" + std::to_string(i) + ".syx",
                             i % 10 ? entry_messages(tones, 0, m.block(tones)) : m.bank_messages(tones, 64));
    m.file("archive.zip", write_archive(archive_write_set_format_zip, false, members));
    std::printf("synthetic collection: %d files, %.1f MB in %s\n", m.files_, static_cast<double>(m.bytes_) / 1e6, dir.c_str());

    // The "+" hands many files to each cat, so the baseline is reading and not process starts.
    const std::string cat = "find '" + dir + "' -type f -exec cat {} + >/dev/null";
    seconds_of(cat);  // warms the cache
    const double cat_s = seconds_of(cat, 3);
    // Each into a new collection; the best of three, as for cat.
    const double first_s =
        seconds_of("rm -f '" + db + "' '" + db + "-wal' '" + db + "-shm'; " + tool + " import '" + dir + "' >/dev/null 2>&1", 3);
    // Nothing is deleted between runs, so all three find the files already imported.
    const double second_s = seconds_of(tool + " import '" + dir + "' >/dev/null 2>&1", 3);
    const double find_s = seconds_of(tool + " find brass >/dev/null 2>&1", 5);
    const double version_s = seconds_of(tool + " --version >/dev/null 2>&1", 5);

    // "/" on the virtual screen, against the database just made.
    SteadyClock clock;
    VirtualConsole console;
    sim::D10 d10;
    sim::SimPort port(d10, clock, false);
    Session session(console, port, clock, TONE_TYPES, BankSharing::shared);
    session.collection = db;
    enter_type(session, 0);
    draw_frame(session);
    // Queued before the clock starts, as is the first drawing of the frame, so no typing time is
    // measured.
    console.push_keys("brass\r");
    const auto t0 = std::chrono::steady_clock::now();
    find_in_collection(session);
    const double slash_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string shown(console.text_at(1));
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();

    // The page's searches as the server answers them (its order of every
    // sound kept): the slowest of a few as an owner types them.
    double page_s = 0;
    std::string slowest;
    {
        // The block closes this collection before the folder is removed at the end.
        Collection c(db, Collection::Open::existing);
        c.keep_order();
        const auto q = [](std::vector<std::string> words, const MemoryArea* area, std::vector<std::string> cats, int offset) {
            FindQuery f;
            f.words = std::move(words);
            f.area = area;
            f.categories = std::move(cats);
            f.offset = offset;
            return f;
        };
        const std::vector<std::pair<std::string, FindQuery>> searches{
            {"a", q({"a"}, nullptr, {}, 0)},
            {"(all)", q({}, nullptr, {}, 0)},
            {"tones", q({}, &MEMORY_AREAS[0], {}, 0)},
            {"br", q({"br"}, nullptr, {}, 0)},
            {"brass", q({"brass"}, nullptr, {}, 0)},
            {"a in Brass", q({"a"}, nullptr, {"Brass"}, 0)},
            {"a from 5000", q({"a"}, nullptr, {}, 5000)},
        };
        // Here the slowest of three runs counts, not the best as for the commands.
        for (const auto& [what, f] : searches)
            for (int r = 0; r < 3; ++r) {
                const auto s0 = std::chrono::steady_clock::now();
                (void)c.find(f);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
                if (s > page_s) {
                    page_s = s;
                    slowest = what;
                }
            }
        const auto s0 = std::chrono::steady_clock::now();
        (void)c.category_counts();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        if (s > page_s) {
            page_s = s;
            slowest = "categories";
        }
    }

    std::printf("\n%-34s %10s   %-28s %10s   %8s  %s\n", "measured", "time", "against", "time", "ratio", "aim");
    // Times against the baseline: 2 s over 0.1 s prints 20.0 x. The next row divides by the first
    // import instead, so smaller is better there too.
    std::printf("%-34s %8.3f s   %-28s %8.3f s   %6.1f x  at most 40 x (aim 20 x)\n", "first import", first_s, "cat of every file",
                cat_s, first_s / cat_s);
    std::printf("%-34s %8.3f s   %-28s %8.3f s   %6.2f x  at most 0.1 x\n", "second import (nothing changed)", second_s,
                "first import", first_s, second_s / first_s);
    std::printf("%-34s %8.3f s   %-28s %8.3f s   %6.1f x  at most 3 x\n", "d10tool find brass", find_s, "d10tool --version",
                version_s, find_s / version_s);
    std::printf("%-34s %8.3f s   %-28s %10s   %8s  within 0.050 s\n", "\"/\" brass: Enter to bank drawn", slash_s, shown.c_str(), "", "");
    // The 8 is the seven searches above and the category counts; it must follow any change to that
    // list.
    std::printf("%-34s %8.3f s   %-28s %10s   %8s  within 0.100 s\n", "page search, the slowest", page_s, ("of 8 (" + slowest + ")").c_str(), "", "");

    // Memory: an archive of many copies of a whole dump, its entries stored
    // in parts as they are decoded.
    const char* copies_env = std::getenv("D10_BENCH_COPIES");
    // Unset or empty means 30,000. Text that is no number gives 0, and then an archive without
    // entries.
    const int copies = copies_env && *copies_env ? std::atoi(copies_env) : 30000;
    const std::string seven = root + "/copies.7z", copies_db = root + "/copies.db";
    // The dump is made once and every member holds the same bytes under its own name. If the
    // archive cannot be written, this row is left out.
    if (write_copies_7z(seven, m.dump(), copies)) {
        const auto [mb, s] = peak_of(std::string(BIN_DIR) + "/d10tool --collection '" + copies_db + "' import '" + seven +
                                     "' >/dev/null 2>&1");
        std::printf("%-34s %8.0f MB   %-28s %8.1f s   %8s  under 200 MB\n", ("import of " + std::to_string(copies) + " dumps (.7z)").c_str(),
                    mb, "its time", s, "");
    }
    std::error_code ec;
    // Any value keeps the folder, even an empty one. The error code form is used so that a failed
    // removal does not throw.
    if (!std::getenv("D10_BENCH_KEEP")) fs::remove_all(root, ec);  // kept for a closer look
    return 0;
}
