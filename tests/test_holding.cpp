// What a file holds: one reader for SysEx, Standard MIDI and library files,
// and the writers of .syx and library files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "d10/holding.h"
#include "d10/library_file.h"
#include "tests/fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const MemoryArea& TONES = MEMORY_AREAS[0];
const MemoryArea& PATCHES = MEMORY_AREAS[1];

Bytes tone_block(std::uint8_t fill) { return Bytes(static_cast<std::size_t>(TONES.layout.block_size), fill); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A tone bank of library records with entries k holding fill k+1 for k in
// the list, the rest empty.
Bytes tone_records(std::initializer_list<int> filled)
{
    Bytes records(64 * library_record_size(TONES), 0);
    for (int k : filled)
        std::fill_n(records.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * library_record_size(TONES) +
                                                                  LIBRARY_RECORD_PREFIX),
                    TONES.layout.block_size, static_cast<std::uint8_t>(k + 1));
    return records;
}

TEST(Holding, EveryFormatByContent)
{
    Bytes bad_sum = entry_messages(TONES, 5, tone_block(0x33));
    bad_sum[bad_sum.size() - 2] ^= 1;
    const Bytes sysex = join({entry_messages(TONES, 2, tone_block(0x22)), bad_sum,
                              sysex_data_message(TONES.layout.edit_address, tone_block(0x44)),
                              sysex_data_message(0x0D0000, Bytes{1, 2})});
    const Holding s = read_holding(sysex, "a.syx");
    EXPECT_EQ(s.format, FileFormat::sysex);
    EXPECT_TRUE(s.error.empty());
    EXPECT_EQ(s.name, "a.syx");
    EXPECT_EQ(s.data_sets, 3);
    ASSERT_EQ(s.entries[0].size(), 1u);
    EXPECT_EQ(s.entries[0][0].index, 2);
    EXPECT_EQ(s.entries[0][0].block, tone_block(0x22));
    EXPECT_EQ(s.edit[0], tone_block(0x44));
    EXPECT_EQ(s.skipped_text(), "1 message skipped (bad checksum)");
    ASSERT_EQ(s.other_ranges.size(), 1u);
    EXPECT_EQ(s.other_ranges[0], std::make_pair(0x0D0000u, 0x0D0001u));
    EXPECT_EQ(s.areas_held(), "tones");
    EXPECT_TRUE(s.holds(TONES) && !s.holds(PATCHES));

    const Holding lib = read_holding(library_file_encode(243, tone_records({0, 63})), "t.lib");
    EXPECT_EQ(lib.format, FileFormat::library);
    EXPECT_EQ(lib.library.area, &TONES);
    EXPECT_EQ(lib.library.type_byte, 243);
    EXPECT_EQ(lib.library.entries_read, 64);
    EXPECT_FALSE(lib.library.cut_short);
    EXPECT_EQ(lib.library.records, tone_records({0, 63}));
    ASSERT_EQ(lib.entries[0].size(), 2u);  // the empty entries are none
    EXPECT_EQ(lib.entries[0][1].index, 63);
    EXPECT_EQ(lib.cut_short_text(), "");

    Bytes cut = library_file_encode(243, tone_records({0, 1, 2}));
    cut.resize(1 + 2 * library_record_size(TONES) + 7);
    const Holding short_lib = read_holding(cut, "t.lib");
    EXPECT_TRUE(short_lib.library.cut_short);
    EXPECT_EQ(short_lib.entries[0].size(), 2u);
    EXPECT_EQ(short_lib.cut_short_text(), "'t.lib' is cut short: 2 of 64 entries read");

    struct Refused {
        const char* name;
        Bytes bytes;
        const char* error;
    } refused[] = {
        {"empty", {}, "is empty"},
        {"no known type byte", {0x20, 1, 2}, "is not a D-10 file (neither SysEx, MIDI nor a library file)"},
        {"broken SMF", {'M', 'T', 'h', 'd', 0, 0}, nullptr},
    };
    for (const auto& c : refused) {
        const Holding h = read_holding(c.bytes, c.name);
        EXPECT_FALSE(h.error.empty()) << c.name;
        if (c.error) {
            EXPECT_EQ(h.error, c.error) << c.name;
        }
        EXPECT_TRUE(h.empty()) << c.name;
    }
}

TEST(Holding, WritersGiveBackWhatTheyWereGiven)
{
    // A bank of records as SysEx: its sounds, read back at their places;
    // the empty entries are none.
    const Bytes records = tone_records({0, 9, 63});
    const Holding from_bank = read_holding(bank_sysex(TONES, records), "b.syx");
    ASSERT_EQ(from_bank.entries[0].size(), 3u);
    EXPECT_EQ(from_bank.entries[0][1].index, 9);
    EXPECT_EQ(from_bank.entries[0][1].block, tone_block(10));
    EXPECT_EQ(bank_library_file(TONES, records), library_file_encode(243, records));

    // A holding of two areas and an edit-area entry, to SysEx and back.
    const Bytes patch(38, 0x05);
    const Bytes both = join({entry_messages(TONES, 3, tone_block(0x11)),
                             sysex_data_message(TONES.layout.edit_address, tone_block(0x12)),
                             entry_messages(PATCHES, 127, patch)});
    const Holding h = read_holding(both, "x.syx");
    EXPECT_EQ(holding_sysex(h), both);
    const MemoryArea* only[] = {&PATCHES};
    EXPECT_EQ(holding_sysex(h, only), entry_messages(PATCHES, 127, patch));

    // To a library file: the entries at their places, and the edit-area
    // entry in entry 1 only when there are none.
    EXPECT_TRUE(h.edit_gives_way(TONES));
    const Holding lib = read_holding(holding_library_file(h, TONES), "x.lib");
    ASSERT_EQ(lib.entries[0].size(), 1u);
    EXPECT_EQ(lib.entries[0][0].index, 3);
    const Holding edit_only = read_holding(sysex_data_message(TONES.layout.edit_address, tone_block(0x12)), "e.syx");
    EXPECT_FALSE(edit_only.edit_gives_way(TONES));
    const Holding lib1 = read_holding(holding_library_file(edit_only, TONES), "e.lib");
    ASSERT_EQ(lib1.entries[0].size(), 1u);
    EXPECT_EQ(lib1.entries[0][0].index, 0);
    EXPECT_EQ(lib1.entries[0][0].block, tone_block(0x12));

    // A memory image and the data sets of a scan, as a backup and a receive write them.
    MemoryImage image;
    image.write(PATCHES.layout.base, Bytes(PATCHES.span_bytes(), 0x01));
    const Holding whole = read_holding(image_sysex(image), "all.syx");
    EXPECT_EQ(whole.entries[1].size(), 128u);
    EXPECT_EQ(whole.data_sets, static_cast<int>((PATCHES.span_bytes() + 255) / 256));
    Bytes other_unit = entry_messages(PATCHES, 0, patch, 0x1F);
    EXPECT_EQ(data_sets_sysex(scan_sysex(other_unit).data_sets), other_unit);
}

#if !defined(__SANITIZE_ADDRESS__)  // its redzones and quarantine make every figure larger
// The most the resident memory grows while body runs, in a child process,
// in bytes.
long peak_growth(const std::function<void()>& body)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        body();
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
        [[maybe_unused]] auto n = ::write(fds[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(fds[1]);
    long grown = -1;
    [[maybe_unused]] auto n = ::read(fds[0], &grown, sizeof grown);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return grown;
}

// A file of many tiny messages costs a few times its size, not an
// allocation for each message.
TEST(Holding, MemoryStaysWithinAFewTimesTheFilesSize)
{
    const std::size_t size = 8u << 20;
    auto smf_of = [size](const Bytes& event) {
        Bytes track;
        while (track.size() + event.size() + 4 < size - 22) track.insert(track.end(), event.begin(), event.end());
        for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
        Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
        file.insert(file.end(), track.begin(), track.end());
        return file;
    };
    const Bytes data_set = sysex_data_message(0x100000, Bytes{1});
    Bytes dt1_event{0x00, 0xF0, static_cast<std::uint8_t>(data_set.size() - 1)};
    dt1_event.insert(dt1_event.end(), data_set.begin() + 1, data_set.end());
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty SysEx events", smf_of({0x00, 0xF0, 0x01, 0xF7})},
        {"the smallest data sets", smf_of(dt1_event)},
    };
    for (const auto& c : cases) {
        const long grown = peak_growth([&] {
            const Holding h = read_holding(c.file, "big.mid");
            if (h.data_sets < 0) std::abort();
        });
        EXPECT_GT(grown, 0) << c.name;
        EXPECT_LT(grown, static_cast<long>(5 * c.file.size())) << c.name << ": " << grown / 1024 << " KiB for "
                                                                << c.file.size() / 1024 << " KiB";
    }
}
#endif

}  // namespace
