// SysEx and Standard MIDI Files: the reader, the memory image and its
// entries, the writer, and the files in the three programs.
#include "d10/syx.h"
#include "tests/fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes dt1(std::uint32_t address, const Bytes& data) { return sysex_data_message(address, data); }

TEST(SysexReader, TakesDataSetsAndCountsWhatItSkips)
{
    // The message is 14 bytes: F0, 41, the device ID, the model, the command 12, three address
    // bytes at indexes 5 to 7, the data at 8 to 11, the checksum at 12 and F7 at 13. The index
    // arithmetic in the cases below relies on this layout.
    const Bytes good = dt1(0x030110, {1, 2, 3, 4});
    Bytes bad_sum = good;
    // Index 9 is the second data byte, so 2 becomes 3 while the checksum still covers 2.
    bad_sum[9] ^= 1;
    Bytes noisy = good;
    // The two real-time bytes land between the first and second address bytes. MIDI allows them
    // inside a SysEx message, so the reader has to drop them without ending the message or adding
    // them to the checksum.
    noisy.insert(noisy.begin() + 6, {0xF8, 0xFE});
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t data_sets;
        // The cases give at most five values; aggregate initialization leaves the sixth counter
        // zero, so each case also checks that a plain SysEx file never counts a message as outside
        // an event.
        std::array<int, 6> skipped;  // other maker, other model, not a data set, cut short, bad checksum, not in an event
    } cases[] = {
        {"one", good, 1, {}},
        {"real-time bytes inside", noisy, 1, {}},
        {"stray bytes and a lone F7 around", join({bytes_of({0x12, 0xF7}), good, bytes_of({0x00})}), 1, {}},
        {"another maker", bytes_of({0xF0, 0x43, 0x10, 0x16, 0x12, 0, 0, 0, 0, 0xF7}), 0, {1, 0, 0, 0, 0}},
        {"another model", bytes_of({0xF0, 0x41, 0x10, 0x17, 0x12, 0, 0, 0, 0, 0xF7}), 0, {0, 1, 0, 0, 0}},
        {"a request", [] { const auto r = sysex_request_message(0x080000, 0x0176); return Bytes(r.begin(), r.end()); }(), 0,
         {0, 0, 1, 0, 0}},
        {"cut by the next message", join({Bytes(good.begin(), good.begin() + 7), good}), 1, {0, 0, 0, 1, 0}},
        {"cut at the end", Bytes(good.begin(), good.end() - 1), 0, {0, 0, 0, 1, 0}},
        {"too short for a data set", bytes_of({0xF0, 0x41, 0x10, 0x16, 0x12, 0x03, 0xF7}), 0, {0, 0, 0, 1, 0}},
        {"bad checksum", bad_sum, 0, {0, 0, 0, 0, 1}},
        {"any device ID", [&] { Bytes b = good; b[2] = 0x1F; return b; }(), 1, {}},
    };
    for (const auto& c : cases) {
        // Comparing the whole array shows that a rejected message raises just its own counter. In
        // "cut by the next message", for example, the F0 of the second message ends the first
        // after 7 bytes, giving one cut short and still one data set.
        const auto scan = scan_sysex(c.bytes);
        EXPECT_EQ(scan.data_sets.size(), c.data_sets) << c.name;
        EXPECT_EQ(scan.skipped, c.skipped) << c.name;
    }
    const auto scan = scan_sysex(good);
    EXPECT_EQ(scan.data_sets[0].address, 0x030110u);
    EXPECT_EQ(Bytes(scan.data_sets[0].data.begin(), scan.data_sets[0].data.end()), bytes_of({1, 2, 3, 4}));
    // The text is built from the counters alone, so no message has to be scanned. Here 2 + 3 gives
    // the total of 5, and reasons with a zero count are left out. With a single message the number
    // is not repeated inside the brackets.
    SysexScan counts;
    counts.skipped = {0, 0, 0, 2, 3};
    EXPECT_EQ(counts.skipped_text(), "5 messages skipped (2 cut short, 3 bad checksum)");
    counts.skipped = {0, 0, 0, 0, 1};
    EXPECT_EQ(counts.skipped_text(), "1 message skipped (bad checksum)");
}

// Detection looks past leading line ends and real-time bytes to the first byte that decides. A
// space (0x20) is not skipped, so a line feed followed by a space makes a library file even though
// a complete message follows.
TEST(SysexReader, FormatByContent)
{
    const Bytes good = dt1(0x030110, {1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes start;
        FileFormat format;
    } cases[] = {
        {"F0 first", {}, FileFormat::sysex},
        {"a line feed first", bytes_of({'\n'}), FileFormat::sysex},
        {"CR LF first", bytes_of({'\r', '\n'}), FileFormat::sysex},
        {"real-time bytes first", bytes_of({0xF8, 0xFE, 0xFF}), FileFormat::sysex},
        {"a library type byte first", bytes_of({0xF3}), FileFormat::library},
        {"another byte first", bytes_of({'\n', 0x20}), FileFormat::library},
    };
    for (const auto& c : cases) {
        const Bytes file = join({c.start, good});
        EXPECT_EQ(detect_file_format(file), c.format) << c.name;
        if (c.format == FileFormat::sysex) {
            // The reader must step over the same leading bytes as the detection, or a file
            // recognized as SysEx would yield no data.
            EXPECT_TRUE(read_sysex_file(file).image.complete(0x030110, 4)) << c.name;
        }
    }
    // Skippable bytes with no F0 after them are not SysEx, and an empty file also falls back to
    // the library format. The four letters MThd are enough for a Standard MIDI File, even with no
    // header length behind them.
    EXPECT_EQ(detect_file_format(bytes_of({0xF8, '\n'})), FileFormat::library);
    EXPECT_EQ(detect_file_format({}), FileFormat::library);
    EXPECT_EQ(detect_file_format(bytes_of({'M', 'T', 'h', 'd'})), FileFormat::smf);
}

// A format-0 Standard MIDI File with one track of the given events.
Bytes smf(const Bytes& track_events, unsigned format = 0)
{
    // The end-of-track event is added before the size is taken, because the chunk length counts
    // it: with no events the track is 4 bytes long and the length field reads 00 00 00 04.
    Bytes track = track_events;
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);  // end of track
    const auto n = static_cast<std::uint32_t>(track.size());
    // The header chunk has the fixed length 6, then format, track count 1 and division 96, each as
    // two bytes with the high byte first. The format goes into the low byte only, so it must stay
    // below 256.
    return join({bytes_of({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<int>(format), 0, 1, 0, 96}),
                 bytes_of({'M', 'T', 'r', 'k', static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
                           static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)}),
                 track});
}

// An SMF SysEx event: delta 0, the status (F0 or F7), a one-byte length.
Bytes event(std::uint8_t status, const Bytes& data)
{
    // SMF lengths are variable-length quantities whose top bit means that another byte follows, so
    // one byte serves only for data shorter than 128 bytes. For F0 events the data leaves out the
    // F0 itself, which the status already stands for.
    return join({bytes_of({0x00, status, static_cast<int>(data.size())}), data});
}

TEST(SmfReader, SysexEventsWithContinuationsAndOtherEventsSkipped)
{
    const Bytes m = dt1(0x030110, {5, 6, 7, 8});  // F0 ... F7
    const Bytes body(m.begin() + 1, m.end());
    // The split falls inside the address: the first packet ends after 03, and the second starts
    // with 01 10. Neither half is a usable data set, so the reader has to join them before
    // parsing.
    const Bytes first(body.begin(), body.begin() + 5), rest(body.begin() + 5, body.end());
    // The second note has delta 0x10 and no status byte, so it depends on running status. The meta
    // event after it has to be skipped by its length of 2.
    const Bytes notes = bytes_of({0x00, 0x90, 60, 100, 0x10, 62, 100, 0x00, 0xFF, 0x03, 0x02, 'h', 'i'});
    // The last packet holds just a real-time byte after a finished message. It must neither extend
    // the second message nor count as a third.
    const auto file = smf(join({notes, event(0xF0, body), event(0xF0, first), event(0xF7, rest),
                                event(0xF7, bytes_of({0xF8}))}));
    const auto r = smf_sysex_messages(file);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0], m);
    EXPECT_EQ(r.messages[1], m);  // the packet and its continuation, joined
    const auto f = read_sysex_file(file);
    EXPECT_EQ(f.format, FileFormat::smf);
    EXPECT_TRUE(f.image.complete(0x030110, 4));

    EXPECT_EQ(smf_sysex_messages(smf(notes, 2)).error, "Standard MIDI File format 2 is not read");
    EXPECT_TRUE(read_sysex_file(smf(notes)).scan.data_sets.empty()) << "no SysEx: no D-10 data";
    // A header that claims more than the file holds, and every truncation.
    auto huge = file;
    // Byte 4 is the top byte of the header chunk's length, which becomes 0x7F000006, far beyond
    // the end of the file.
    huge[4] = 0x7F;
    EXPECT_FALSE(smf_sysex_messages(huge).error.empty());
    // A cut may fall in a header, a length or an event, and n = 0 is the empty file. What is
    // required is an error or no more messages than the whole file holds; the loop mainly shows
    // that no length is followed past the end of the span.
    for (std::size_t n = 0; n < file.size(); ++n) {
        const auto cut = smf_sysex_messages(std::span(file).first(n));
        EXPECT_TRUE(!cut.error.empty() || cut.messages.size() <= 2u) << n;
    }
}

TEST(SmfReader, EveryStatusClassBeforeTheSysex)
{
    const Bytes m = dt1(0x030110, {5, 6, 7, 8});
    // Program change and channel pressure take one data byte, the other channel messages here take
    // two, and running status must reuse the right count. One wrong length would shift the reading
    // of what follows, so finding the SysEx event intact at the end checks the lengths before it.
    const Bytes events = bytes_of({
        0x00, 0x80, 60, 64,         // note off
        0x00, 0x90, 60, 64,         // note on
        0x00, 0xA0, 60, 16,         // polyphonic pressure
        0x00, 0xB0, 7, 100,         // control change
        0x00, 0xC0, 5,              // program change: one data byte
        0x00, 0xD0, 32,             // channel pressure: one data byte
        0x00, 33,                   // running status: channel pressure again
        0x00, 0xE0, 0, 64,          // pitch bend
        0x00, 1, 64,                // running status: pitch bend again
        0x00, 0xFF, 0x01, 3, 'a', 'b', 'c',  // meta event: text
        0x00, 0xF7, 1, 0xF8,        // escape packet: a real-time byte
        0x00, 0x91, 62, 0,          // a status after the escape
    });
    const auto r = smf_sysex_messages(smf(join({events, event(0xF0, Bytes(m.begin() + 1, m.end()))})));
    EXPECT_EQ(r.error, "");
    // The escape packet carries F8 and no part of a SysEx message, so it is not counted as a
    // message left outside an event.
    EXPECT_EQ(r.not_in_event, 0);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], m);
}

TEST(SmfReader, WhatLiesOutsideTheSysexEvents)
{
    const Bytes m = dt1(0x030110, {5, 6, 7, 8});
    const Bytes file = smf(event(0xF0, Bytes(m.begin() + 1, m.end())));
    // The count is of places, not bytes: a tail of 2 bytes and one of 20 bytes both count once. A
    // tail that begins like a track header is a damaged file instead, and then even the complete
    // message of the first track is not returned.
    struct Case {
        const char* name;
        Bytes file;
        std::size_t messages;
        int not_in_event;
        bool broken;
    } cases[] = {
        {"bytes after the last chunk", join({file, bytes_of({0x00, 0x0A})}), 1, 1, false},
        {"a longer tail that makes no chunk", join({file, Bytes(20, 0x55)}), 1, 1, false},
        {"a track cut in its chunk header", join({file, bytes_of({'M', 'T', 'r'})}), 0, 0, true},
        {"a track cut in its events", join({file, bytes_of({'M', 'T', 'r', 'k', 0, 0, 0, 9, 0})}), 0, 0, true},
        {"SysEx escaped in a packet that continues nothing", smf(join({event(0xF7, m), event(0xF0, Bytes(m.begin() + 1, m.end()))})), 1, 1,
         false},
        {"the end of a message in a packet after it ended",
         smf(join({event(0xF0, Bytes(m.begin() + 1, m.end())), event(0xF7, Bytes(m.begin() + 5, m.end()))})), 1, 1, false},
    };
    for (const auto& c : cases) {
        const auto r = smf_sysex_messages(c.file);
        EXPECT_EQ(r.messages.size(), c.messages) << c.name;
        EXPECT_EQ(r.not_in_event, c.not_in_event) << c.name;
        EXPECT_EQ(!r.error.empty(), c.broken) << c.name;
        if (c.broken) continue;
        const auto f = read_sysex_file(c.file);
        EXPECT_TRUE(f.image.complete(0x030110, 4)) << c.name;
        // The count found while walking the chunks has to reach the scan's sixth counter, so that
        // the user is told of it along with the other reasons.
        EXPECT_EQ(f.scan.skipped_text(), "1 message skipped (not in a SysEx event)") << c.name;
    }
}

// The simulated D-10's memory of an area, as its own bulk dump would send
// it: blocks of 256 data bytes that ignore entry bounds.
Bytes dump_of(sim::D10& d10, const MemoryArea& area)
{
    const auto mem = d10.memory(area.layout.base, area.span_bytes());
    Bytes out;
    // Address bytes hold 7 bits each, so offsets are added in linear form and converted back. From
    // 0x080000, an offset of 256 gives 0x080200, not 0x080100.
    const auto base = sysex_linear(area.layout.base);
    for (std::size_t off = 0; off < mem.size(); off += 256) {
        // The last block is shortened to what remains. With patches of 38 bytes, the first block
        // carries six whole patches and 28 bytes of the seventh, so an entry can only be rebuilt
        // from the combined image.
        const auto m = sysex_data_message(sysex_address_of(base + static_cast<std::uint32_t>(off)),
                                          mem.subspan(off, std::min<std::size_t>(256, mem.size() - off)));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

TEST(MemoryImage, AFullDumpAcrossEntryBoundsCutsIntoEveryEntry)
{
    sim::D10 d10;
    for (const auto& area : MEMORY_AREAS) {
        const auto f = read_sysex_file(dump_of(d10, area));
        const auto entries = image_entries(f.image, area);
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(area.entry_count)) << area.word;
        for (const auto& [k, block] : entries) {
            // The key k counts from 0 and selects the entry's address in the simulator, so a block
            // filed under the wrong number fails even if its bytes are intact.
            const auto mem = d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(block.size()));
            ASSERT_TRUE(std::equal(block.begin(), block.end(), mem.begin())) << area.word << " " << k;
        }
        EXPECT_TRUE(f.image.other_ranges().empty()) << area.word;
        // Written back in as few messages as the area allows, and read again.
        Bytes again;
        // The block limit is 256 data bytes per message, as in the dump, but these blocks come
        // from the image and not from the original messages. Reading them back must give the same
        // number of entries.
        for (const auto& [address, data] : area_blocks(f.image, area)) {
            EXPECT_LE(data.size(), 256u);
            const auto m = sysex_data_message(address, data);
            again.insert(again.end(), m.begin(), m.end());
        }
        const auto g = read_sysex_file(again);
        EXPECT_EQ(image_entries(g.image, area).size(), entries.size()) << area.word;
    }
    // A patch with one byte never written is not present; its neighbours are.
    const auto f = read_sysex_file(dump_of(d10, MEMORY_AREAS[1]));
    // The first block is written in two pieces around one missing byte, and the other blocks are
    // copied unchanged.
    MemoryImage holed;
    for (const auto& m : f.scan.data_sets) {
        if (m.address != 0x070000) {
            holed.write(m.address, m.data);
            continue;
        }
        // This is offset 119. Patch 4 covers offsets 114 to 151, so the gap touches no other
        // patch, and writing resumes at offset 120, address 0x070078.
        const std::size_t hole = 38 * 3 + 5;  // a byte of patch 4
        holed.write(m.address, std::span(m.data).first(hole));
        holed.write(sysex_address_of(sysex_linear(m.address) + hole + 1), std::span(m.data).subspan(hole + 1));
    }
    const auto entries = image_entries(holed, MEMORY_AREAS[1]);
    EXPECT_EQ(entries.size(), 127u);
    // Position and entry number part here: position 2 still holds number 2, but position 3 holds
    // number 4, because number 3, the fourth patch, is left out rather than returned partly
    // filled.
    EXPECT_EQ(entries[2].first, 2);
    EXPECT_EQ(entries[3].first, 4);
}

TEST(MemoryImage, EntryMessagesRoundTripEveryType)
{
    sim::D10 d10;
    for (const auto& area : MEMORY_AREAS) {
        Bytes file;
        for (int k = 0; k < area.entry_count; ++k) {
            // The block has the entry's own size, which can be smaller than the distance between
            // entries: a tone has 246 bytes in a slot of 256. An entry must count as complete
            // without the rest of its slot.
            const auto block = d10.memory(sysex_entry_address(area.layout, k), static_cast<std::uint32_t>(area.layout.block_size));
            const auto m = entry_messages(area, k, block);
            file.insert(file.end(), m.begin(), m.end());
        }
        const auto f = read_sysex_file(file);
        EXPECT_EQ(f.scan.total_skipped(), 0) << area.word;
        EXPECT_EQ(image_entries(f.image, area).size(), static_cast<std::size_t>(area.entry_count)) << area.word;
        // The other areas stay empty.
        for (const auto& other : MEMORY_AREAS) {
            // Areas are compared by address, so both loops must run over MEMORY_AREAS by
            // reference; a copy would never equal the area being tested.
            EXPECT_TRUE(&other == &area || image_entries(f.image, other).empty()) << area.word << " " << other.word;
        }
    }
}

TEST(MemoryImage, FilesOfOtherSoftware)
{
    READ_FIXTURE(tone, "peer-tone-init.syx");
    const auto f = read_sysex_file(tone);
    const auto tones = image_entries(f.image, MEMORY_AREAS[0]);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].first, 0);
    EXPECT_EQ(std::string(tones[0].second.begin(), tones[0].second.begin() + 9), "D110 Init");
    EXPECT_TRUE(f.image.other_ranges().empty()) << "the slot's last 10 bytes are the tone area's";

    READ_FIXTURE(patch, "peer-d110-patch-init.syx");
    const auto g = read_sysex_file(patch);
    // The message itself is valid and counts as a data set. Its address, 0x060000, belongs to none
    // of the areas, so it shows up as another range instead of being skipped or taken for a patch.
    EXPECT_EQ(g.scan.data_sets.size(), 1u);
    for (const auto& area : MEMORY_AREAS) EXPECT_TRUE(image_entries(g.image, area).empty()) << area.word;
    ASSERT_EQ(g.image.other_ranges().size(), 1u);
    EXPECT_EQ(g.image.other_ranges()[0].first, 0x060000u);
}

TEST(MemoryImage, OtherAddressesEndAtTheTopOfTheAddressSpace)
{
    MemoryImage image;
    // Only two of the four bytes fit, at 0x7F7F7E and 0x7F7F7F, the highest address with 7 bits
    // per byte. The rest must not wrap round to address 0. The next write overlaps this one, and
    // the result is still one range, with its last address included.
    image.write(0x7F7F7E, bytes_of({1, 2, 3, 4}));
    image.write(0x7F7F7F, bytes_of({1}));
    ASSERT_EQ(image.other_ranges().size(), 1u);
    EXPECT_EQ(image.other_ranges()[0], std::pair(0x7F7F7Eu, 0x7F7F7Fu));
}

TEST(SysexInPrograms, ReadAndWriteSyxFiles)
{
    TempDir dir;
    sim::D10 d10;
    write_bytes(dir.file("tones.syx"), dump_of(d10, MEMORY_AREAS[0]));
    auto damaged = dump_of(d10, MEMORY_AREAS[0]);
    // Offset 20 lies in the data of the first message, after its 8 leading bytes. Tone slots are
    // 256 bytes apart, so each block of the dump is exactly one slot and a single bad message
    // costs one tone.
    damaged[20] ^= 1;  // tone 1's checksum fails
    write_bytes(dir.file("damaged.syx"), damaged);
    write_bytes(dir.file("patches.syx"), dump_of(d10, MEMORY_AREAS[1]));
    // Address 0x080200 is the second tone, sent here as if to the edit area at 0x040000. The
    // iterators come from two calls, so memory() has to return views of the same storage.
    const Bytes edit = dt1(0x040000, Bytes(d10.memory(0x080200, 246).begin(), d10.memory(0x080200, 246).end()));
    write_bytes(dir.file("edit.syx"), edit);
    write_bytes(dir.file("empty.mid"), smf({}));

    Rig rig;
    rig.loop_then(0, "rtones.syx\r", [&] { EXPECT_EQ(rig.text(1), "Read 64 tones from 'tones.syx'"); });
    EXPECT_EQ(rig.text(11, 53, 24), "| 01 | SimTone 01");
    EXPECT_FALSE(rig.session.library_changes_unwritten()) << "the whole bank came from the file";

    // "w" to .syx writes what the bulk upload sends; it reads back the same.
    rig.loop(0, "wcopy.SYX\rq");
    const auto copy = read_sysex_file(read_bytes(dir.file("copy.SYX")));
    EXPECT_EQ(copy.scan.data_sets.size(), 64u);
    EXPECT_EQ(image_entries(copy.image, MEMORY_AREAS[0]).size(), 64u);

    // A different bank is used because the first one now holds all 64 tones, which would hide
    // whether entry 1 was left alone by the damaged file.
    rig.session.bank_number = 1;
    rig.loop_then(0, "rdamaged.syx\r", [&] {
        EXPECT_EQ(rig.text(1), "Read 63 tones from 'damaged.syx'; 1 message skipped (bad checksum)");
    });
    EXPECT_TRUE(all_zero(rig.session.library_entry(0))) << "entries the file lacks keep their contents";
    rig.loop_then(0, "rpatches.syx\r", [&] { EXPECT_EQ(rig.text(2), "No tones in 'patches.syx' (it holds patches)"); });
    rig.loop_then(0, "rempty.mid\r", [&] { EXPECT_EQ(rig.text(2), "No tones in 'empty.mid'"); });
    // A sound sent to the edit area lands under the cursor on the library side.
    rig.loop_then(0, "ljjredit.syx\r", [&] {
        EXPECT_EQ(rig.text(1), "Read 1 tone from 'edit.syx' into library entry 03 (sent to the edit area)");
    });
    EXPECT_EQ(rig.text(13, 53, 24), "|*03 | SimTone 02");

    // With the library side scrolled, the entry under the cursor is the one
    // the view shows there: entry 40; the bank then holds a change to ask about.
    Rig scrolled;
    scrolled.console.push_keys("1gl40\rredit.syx\r");
    // The checks run between key presses, so the order of the push_keys and at calls is the order
    // of the session: the message is looked at before the quit keys replace it.
    scrolled.at([&] {
        EXPECT_EQ(scrolled.text(1), "Read 1 tone from 'edit.syx' into library entry 40 (sent to the edit area)");
        EXPECT_EQ(scrolled.text(17, 53, 24), "|*40 | SimTone 02");
    });
    scrolled.console.push_keys("qq");
    scrolled.at([&] { EXPECT_EQ(scrolled.text(15), "Library banks have changes not written to a file. Quit anyway? (y/n)"); });
    scrolled.run("y");
    // Index 39 is entry 40 on the screen. In a library entry the ten-character name starts at byte
    // 20, whereas in the tone's own memory block it starts at byte 0.
    EXPECT_EQ(std::string(scrolled.session.library_entry(39).begin() + 20, scrolled.session.library_entry(39).begin() + 30),
              "SimTone 02");
    EXPECT_TRUE(all_zero(scrolled.session.library_entry(0))) << "library entry 1 keeps its contents";
}

// What "r" leaves out is said, when it reads nothing too; "w" to .syx
// writes the sounds only.
TEST(SysexInPrograms, WhatIsLeftOutIsSaid)
{
    TempDir dir;
    sim::D10 d10;
    auto tone = [&](int k) { return Bytes(d10.memory(sysex_entry_address(TONE_LAYOUT, k), 246).begin(),
                                          d10.memory(sysex_entry_address(TONE_LAYOUT, k), 246).end()); };
    Bytes bad = entry_messages(MEMORY_AREAS[0], 4, tone(4));
    // The checksum is the last byte but one, just before F7, so the data stay intact and only the
    // check fails.
    bad[bad.size() - 2] ^= 1;
    write_bytes(dir.file("bad.syx"), bad);
    // The file holds a full bank and also a tone for the edit area, a different one from entry 1,
    // so that overwriting entry 1 would show on the screen.
    write_bytes(dir.file("both.syx"), join({dump_of(d10, MEMORY_AREAS[0]), dt1(0x040000, tone(9))}));
    write_bytes(dir.file("three.syx"), join({entry_messages(MEMORY_AREAS[0], 0, tone(0)),
                                             entry_messages(MEMORY_AREAS[0], 7, tone(7)),
                                             entry_messages(MEMORY_AREAS[0], 63, tone(63))}));

    Rig rig;
    rig.loop_then(0, "rbad.syx\r", [&] { EXPECT_EQ(rig.text(2), "No tones in 'bad.syx'; 1 message skipped (bad checksum)"); });
    // The file's own entry 1 stays; the edit area's sound is not put over it.
    rig.loop_then(0, "rboth.syx\r", [&] {
        EXPECT_EQ(rig.text(1), "Read 64 tones from 'both.syx'; 1 tone for the edit area not loaded");
    });
    EXPECT_EQ(rig.text(11, 53, 24), "| 01 | SimTone 01");
    // The tone not loaded does not count as a change: the bank still equals what the file gave it.
    EXPECT_FALSE(rig.session.library_changes_unwritten());

    // The bank must start empty, so that the three tones read next are the only sounds it holds
    // when it is written.
    rig.session.bank_number = 1;
    rig.loop(0, "rthree.syx\rwpart.syx\rq");
    const auto part = read_sysex_file(read_bytes(dir.file("part.syx")));
    EXPECT_EQ(part.scan.data_sets.size(), 3u) << "empty entries are no sounds";
    // Equal bytes show more than equal sounds: the tones keep their places 1, 8 and 64 instead of
    // moving together, and they are written in ascending order with the same message layout that
    // entry_messages gives.
    EXPECT_EQ(read_bytes(dir.file("part.syx")), read_bytes(dir.file("three.syx")));
}

}  // namespace
