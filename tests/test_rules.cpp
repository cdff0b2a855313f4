// The rules each written once, by table: the read-back of data sent to
// memory, the bank made from found sounds, ...
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "collection/found.h"
#include "d10/holding.h"
#include "d10/message.h"
#include "d10/syx.h"
#include "d10/sysex.h"
#include "tests/collection_fixture.h"
#include "transfer/area_types.h"
#include "transfer/transfer.h"

namespace {

using Block = std::vector<std::uint8_t>;

}  // namespace

// The verdict is `matches` only if each entry came back as sent. It is `kept_old` if the entries
// that should have changed came back as before, and `differs` for a mixture, other data or a
// missing entry.
TEST(Rules, TheReadBackOfEntriesSentToMemory)
{
    // The entries view these blocks through spans, so the blocks must outlive the table.
    const Block sent{1, 2}, old{7, 7}, other{5, 5};
    using Got = std::optional<std::span<const std::uint8_t>>;
    struct Case {
        const char* name;
        // Each entry holds the bytes sent, those in memory before if known, and those read back if
        // they arrived.
        std::vector<ReadBackEntry> entries;
        ReadBack want;
    } cases[] = {
        {"all as sent", {{sent, Got(old), Got(sent)}, {sent, Got(old), Got(sent)}}, ReadBack::matches},
        {"a slot missing from the read-back", {{sent, Got(old), Got(sent)}, {sent, Got(old), std::nullopt}}, ReadBack::differs},
        {"one as sent and one as before", {{sent, Got(old), Got(sent)}, {sent, Got(old), Got(old)}}, ReadBack::differs},
        {"all as before", {{sent, Got(old), Got(old)}, {sent, Got(old), Got(old)}}, ReadBack::kept_old},
        {"other data", {{sent, Got(old), Got(other)}}, ReadBack::differs},
        // An entry that would not change tells nothing of protection.
        {"as before, beside one unchanged", {{sent, Got(sent), Got(sent)}, {sent, Got(old), Got(old)}}, ReadBack::kept_old},
        // Old bytes unknown (a whole bank read back): kept when none is as sent.
        {"unknown before, none as sent", {{sent, std::nullopt, Got(other)}, {sent, std::nullopt, Got(old)}}, ReadBack::kept_old},
        {"unknown before, one as sent", {{sent, std::nullopt, Got(sent)}, {sent, std::nullopt, Got(old)}}, ReadBack::differs},
        {"unknown before, one missing", {{sent, std::nullopt, std::nullopt}}, ReadBack::differs},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_read_back(c.entries), c.want) << c.name;
}

// The one bank filler holds the bank's bound: 65 matching tones make a bank
// of 64, and say one is left out.
TEST(Rules, ABankFromSixtyFiveMatchesHoldsSixtyFour)
{
    using namespace collection_test;
    // The 65 tones need two files, because one file of this area has numbers for only 64.
    Folder dir;
    Bytes first, second;
    for (int k = 0; k < 64; ++k) {
        const auto m = entry_messages(TONES, k, tone("Pad " + std::to_string(k), k));
        first.insert(first.end(), m.begin(), m.end());
    }
    // Takes number 0 again, which is free in a file of its own; name and content differ from "Pad
    // 0", so it counts as a further sound.
    second = entry_messages(TONES, 0, tone("Pad 64", 64));
    dir.write("a.syx", first);
    dir.write("b.syx", second);
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    FindQuery q;
    q.words = {"pad"};
    q.area = &TONES;
    // 0 lifts the limit, so the filler is given all 65 matches and has to apply the bank's bound
    // itself.
    q.limit = 0;
    const FoundBank bank = bank_from_find(c, TONES, c.find(q));
    EXPECT_EQ(bank.matched, 65);
    EXPECT_EQ(bank.blocks.size(), 64u);
    EXPECT_EQ(bank.left_out(), 1);
    const auto records = bank.records();
    // The size is checked with ASSERT because the comparison below reads inside the last record.
    ASSERT_EQ(records.size(), 64 * library_record_size(TONES));
    // The last sound starts after 63 whole records and the prefix of its own record. Comparing
    // only the block's length leaves the rest of the record out.
    EXPECT_TRUE(std::equal(bank.blocks[63].begin(), bank.blocks[63].end(),
                           records.begin() + static_cast<std::ptrdiff_t>(63 * library_record_size(TONES) + LIBRARY_RECORD_PREFIX)));
}

TEST(Rules, AFindSaysHowManyItShowsOnlyWhenALimitLeftSomeOut)
{
    using namespace collection_test;
    Folder dir;
    dir.write("a.syx", join({entry_messages(TONES, 0, tone("Pad A", 1)), entry_messages(TONES, 1, tone("Pad B", 2))}));
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    c.import({dir.path()}, n);
    FindQuery q;
    q.words = {"pad"};
    // Runs below, at and without the limit: 1 of 2 gives a text, while a limit equal to the total
    // leaves nothing out and gives none.
    q.limit = 1;
    EXPECT_EQ(shown_of_found(c.find(q)), "1 of 2 sounds shown (--limit 0 for all)");
    q.limit = 2;
    EXPECT_EQ(shown_of_found(c.find(q)), "");
    q.limit = 0;
    EXPECT_EQ(shown_of_found(c.find(q)), "");
}

// What a receive does with a dump: write or not, incomplete or not.
TEST(Rules, AReceiveWritesAWholeDumpOnlyAndSaysWhatIsMissing)
{
    using collection_test::Bytes;
    Bytes tones;
    for (int k = 0; k < 64; ++k) {
        // Builds one message for each of the 64 tones. With 246 bytes of value 5, the data stay
        // below 80h as SysEx requires.
        const auto m = sysex_data_message(sysex_entry_address(MEMORY_AREAS[0].layout, k), Bytes(246, 5));
        tones.insert(tones.end(), m.begin(), m.end());
    }
    Bytes one_bad = sysex_data_message(sysex_entry_address(MEMORY_AREAS[0].layout, 0), Bytes(246, 5));
    // The checksum is the last byte before F7. Flipping its lowest bit makes it wrong and keeps it
    // a valid data byte, so the message still ends where it should.
    one_bad[one_bad.size() - 2] ^= 1;  // its checksum
    struct Case {
        const char* name;
        Bytes bytes;
        // `arrived` and `port_failed` describe the transfer and `keep_partial` is the user's
        // choice. It turns an incomplete dump into one that is written, but leaves the verdict as
        // it is.
        bool arrived, port_failed, keep_partial;
        DumpVerdict verdict;
        bool write;
        std::vector<std::string> missing;
    } cases[] = {
        {"nothing came", {}, false, false, false, DumpVerdict::nothing_arrived, false, {}},
        {"a whole dump", tones, true, false, false, DumpVerdict::complete, true, {}},
        {"the port failed after a whole dump", tones, true, true, false, DumpVerdict::incomplete, false, {}},
        {"the same, kept", tones, true, true, true, DumpVerdict::incomplete, true, {}},
        {"one tone message with a bad checksum", one_bad, true, false, true, DumpVerdict::incomplete, false,
         {"tones: 0 of 64; 64 missing (1 message dropped: bad checksum)"}},
        {"only noise", {0xF0, 0x43, 0x10, 0x01, 0xF7}, true, false, false, DumpVerdict::no_data_set, false, {}},
    };
    for (const auto& c : cases) {
        // A new decoder for each case keeps dropped messages from being counted in the next one.
        // finish() must follow the last feed() and precede the outcome.
        DumpDecoder d;
        d.feed(c.bytes);
        d.finish();
        const DumpOutcome o = dump_outcome(d, {c.arrived, c.port_failed}, c.keep_partial);
        EXPECT_EQ(o.verdict, c.verdict) << c.name;
        // Even with `keep_partial`, the single tone with a bad checksum is not written: once it is
        // dropped, no tone is left to keep.
        EXPECT_EQ(o.write, c.write) << c.name;
        EXPECT_EQ(o.missing, c.missing) << c.name;
    }
}

// What send sends of a file: SysEx messages as they stand (real-time bytes
// inside kept), an SMF's SysEx events, nothing of a library file.
TEST(Rules, SendTakesEveryExclusiveMessageOfAFileAsItStands)
{
    using collection_test::Bytes;
    const Bytes a{0xF0, 0x41, 0x10, 0x16, 0x12, 0x01, 0x02, 0xF7};
    // F8 and FE are real-time bytes, which MIDI allows in the middle of a message, so they neither
    // end it nor get removed.
    const Bytes with_clock{0xF0, 0x41, 0xF8, 0x10, 0x16, 0xFE, 0x12, 0xF7};
    const Bytes cut{0xF0, 0x41, 0x10};
    // The stray 90 40 in front belongs to no message and is passed over. The cut message stands
    // before a whole one, to show that the latter is still found.
    const auto syx = collection_test::join({{0x90, 0x40}, a, with_clock, cut, a});
    const MessagesToSend s = messages_to_send(syx);
    EXPECT_EQ(s.format, FileFormat::sysex);
    ASSERT_EQ(s.messages.size(), 3u);  // the cut message ends at the next F0: not sent
    EXPECT_EQ(s.messages[0], a);
    EXPECT_EQ(s.messages[1], with_clock);
    EXPECT_EQ(s.messages[2], a);

    // A Standard MIDI File stores a length after the F0 of each event. Comparing with `a` shows
    // that it is taken out again.
    const MessagesToSend mid = messages_to_send(sysex_smf(collection_test::join({a, a})));
    EXPECT_EQ(mid.format, FileFormat::smf);
    ASSERT_EQ(mid.messages.size(), 2u);
    EXPECT_EQ(mid.messages[1], a);

    // A library file is recognised by its format and yields an empty list, not an error.
    const Bytes records(64 * library_record_size(MEMORY_AREAS[0]), 0);
    const MessagesToSend lib = messages_to_send(bank_library_file(MEMORY_AREAS[0], records));
    EXPECT_EQ(lib.format, FileFormat::library);
    EXPECT_TRUE(lib.messages.empty());
}

// The word that names a sound, the one type a file holds, a listing's line.
TEST(Rules, ASoundIdTheOneTypeAFileHoldsAndAListingLine)
{
    // An id is 4 to 12 hexadecimal digits in either case: 3 or 13 digits, or a 'g', make it no id.
    for (const auto& [word, id] : std::vector<std::pair<std::string, bool>>{
             {"2b83", true}, {"2B833b15b61a", true}, {"2b8", false}, {"2b833b15b61a0", false}, {"2b8g", false}, {"", false}})
        EXPECT_EQ(is_sound_id(word), id) << word;
    // The hashes an id's beginning names, as a range of whole bytes.
    for (const auto& [digits, low, high] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"2b83", "2b83", "2b84"}, {"2B8", "2b80", "2b90"}, {"2b9f", "2b9f", "2ba0"}, {"a9ff", "a9ff", "aa00"},
             {"fff", "fff0", ""}, {"ffff", "ffff", ""}, {"", "", ""}}) {
        const auto r = id_hash_range(digits);
        ASSERT_TRUE(r) << digits;
        EXPECT_EQ(r->low, low) << digits;
        EXPECT_EQ(r->high, high) << digits;
    }
    EXPECT_FALSE(id_hash_range("2b8g"));
    EXPECT_FALSE(id_hash_range("2b833b15b61a0"));

    Holding h;
    // Starts true, so the check below shows that the call itself clears it for an empty holding.
    bool several = true;
    EXPECT_EQ(h.only_area(&several), nullptr);
    EXPECT_FALSE(several);
    // An edit-area block alone is enough to give the holding a type.
    h.edit[2] = std::vector<std::uint8_t>(static_cast<std::size_t>(MEMORY_AREAS[2].layout.block_size), 0x20);
    EXPECT_EQ(h.only_area(&several), &MEMORY_AREAS[2]);
    // With a second type the answer is null again, as for an empty holding; only `several` tells
    // the two apart.
    h.entries[0].push_back({3, collection_test::tone("Brass 1", 1)});
    EXPECT_EQ(h.only_area(&several), nullptr);
    EXPECT_TRUE(several);

    // Index 11 is shown as 12, since listings count from one. For an edit area the word "edit"
    // takes the number's place, and the name's control byte shows as '?'.
    EXPECT_EQ(entry_line(MEMORY_AREAS[0], 11, collection_test::tone("Brass 1", 1), false), "tones 12 Brass 1");
    EXPECT_EQ(entry_line(MEMORY_AREAS[0], 0, collection_test::tone("Brass\x1b", 1), true), "tones edit Brass?");
}
