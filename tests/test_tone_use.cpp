// The tones a sound plays: what each type names, how show says it, how the
// collection records it per place, and a bank that carries its tones.
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "collection/tone_carry.h"
#include "d10/tone_use.h"
#include "describe/show.h"
#include "sim/sim.h"
#include "tests/collection_fixture.h"
#include "transfer/selection.h"

namespace {

using namespace collection_test;
namespace fs = std::filesystem;

// The index also serves for Holding::entries: the restore test at the end puts a rhythm setup key
// in entries[3], while holding_of puts tones in entries[0] and patches in entries[1].
const MemoryArea& RHYTHM = MEMORY_AREAS[3];

// A patch playing (group, number) in its lower and upper halves, its other bytes from fill.
Bytes patch_playing(std::string_view name, int fill, std::uint8_t lg, std::uint8_t ln, std::uint8_t ug, std::uint8_t un)
{
    Bytes b = patch(name, fill);
    // Bytes 2 and 4 hold the tone groups and bytes 3 and 5 the zero-based numbers within them.
    // Later checks count on these places: renumbering a user tone must change byte 3 or 5 and
    // leave the group bytes alone.
    b[2] = lg;
    b[3] = ln;
    b[4] = ug;
    b[5] = un;
    return b;
}
Bytes timbre_playing(std::uint8_t g, std::uint8_t n)
{
    // A timbre names one tone, in its first two bytes; the other six keep the filler 1.
    Bytes b(8, 1);
    b[0] = g;
    b[1] = n;
    return b;
}
// The group codes as patch and timbre blocks store them. Numbers count from 0 in the block and
// from 1 in text, so (I, 16) reads I17 and (R, 63) reads R64. A rhythm key has no group byte and
// doesn't use these codes.
constexpr std::uint8_t A = 0, B = 1, I = 2, R = 3;

TEST(ToneUse, WhatEachTypeNames)
{
    // The two expected lists differ on purpose. named follows the order in the block and keeps
    // repeats, while user is ascending, zero-based and without repeats: I41 then I04 gives {3,
    // 40}, and I06 in both halves gives {5}.
    struct Case {
        const MemoryArea* area;
        Bytes block;
        std::vector<std::string> named;
        std::vector<int> user;
    };
    // A rhythm key packs group and number into its first byte: 0 to 63 are user tones, 64 to 126
    // are R01 to R63 (126 - 64 = 62, shown as 63), and 127 is OFF. R64 can therefore be named by a
    // patch but not by a rhythm key. OFF has a text but is no user tone, and a tone block names
    // nothing.
    const std::vector<Case> cases{
        {&PATCHES, patch_playing("P", 1, I, 16, A, 32), {"I17", "A33"}, {16}},
        {&PATCHES, patch_playing("P", 1, B, 0, R, 63), {"B01", "R64"}, {}},
        {&PATCHES, patch_playing("P", 1, I, 40, I, 3), {"I41", "I04"}, {3, 40}},
        {&PATCHES, patch_playing("P", 1, I, 5, I, 5), {"I06", "I06"}, {5}},
        // A number or group the instrument does not know names no tone.
        {&PATCHES, patch_playing("P", 1, I, 69, 7, 2), {}, {}},
        {&TIMBRES, timbre_playing(I, 63), {"I64"}, {63}},
        {&TIMBRES, timbre_playing(R, 0), {"R01"}, {}},
        {&RHYTHM, Bytes{0, 1, 2, 3}, {"I01"}, {0}},
        {&RHYTHM, Bytes{64, 1, 2, 3}, {"R01"}, {}},
        {&RHYTHM, Bytes{126, 1, 2, 3}, {"R63"}, {}},
        {&RHYTHM, Bytes{127, 1, 2, 3}, {"OFF"}, {}},
        {&TONES, tone("T", 2), {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> named;
        // Comparing texts instead of ToneChoice values checks the choice and its wording in one
        // go.
        for (const ToneChoice& t : tones_named(*c.area, c.block)) named.push_back(tone_text(t));
        EXPECT_EQ(named, c.named) << c.area->word << " " << int(c.block[0]);
        EXPECT_EQ(user_tones(*c.area, c.block), c.user) << c.area->word;
    }
    // Renumbering moves the user tones it is told of and nothing else.
    const Bytes p = patch_playing("P", 1, I, 16, I, 3);
    // The map sends 16 to 0. The lower half's number in byte 3 is 16 and becomes 0; the upper half
    // plays tone 3, which the map doesn't list, so byte 5 stays.
    Bytes want = p;
    want[3] = 0;
    EXPECT_EQ(renumber_user_tones(PATCHES, p, {{16, 0}}), want);
    // Both halves have number 16, but in groups A and R. The map is about user tones, so an equal
    // number in another group must not be touched.
    const Bytes preset = patch_playing("P", 1, A, 16, R, 16);
    EXPECT_EQ(renumber_user_tones(PATCHES, preset, {{16, 0}}), preset);
    EXPECT_EQ(renumber_user_tones(RHYTHM, Bytes{16, 1, 2, 3}, {{16, 40}}), (Bytes{40, 1, 2, 3}));
    // 80 is R17 (80 - 64 = 16). A renumbering that looked at the number without its group would
    // wrongly move it to 40.
    EXPECT_EQ(renumber_user_tones(RHYTHM, Bytes{80, 1, 2, 3}, {{16, 40}}), (Bytes{80, 1, 2, 3}));
}

TEST(ToneUse, SlotListsAndTheSlotsChosen)
{
    std::string error;
    // The text counts slots from 1 and the result from 0, so 1-3 becomes 0, 1, 2 and 10 becomes 9.
    EXPECT_EQ(parse_tone_slots("1-3,10", error), (std::vector<int>{0, 1, 2, 9}));
    EXPECT_EQ(parse_tone_slots("64", error), (std::vector<int>{63}));
    // Besides bad syntax and numbers outside 1 to 64, this refuses a range that runs backwards
    // (3-1) and a slot given twice (1-3,2 repeats 2). Blanks are not skipped, so " 1" fails too.
    for (const char* bad : {"", "0", "65", "1-", "-3", "3-1", "a", "1,,2", "1-3,2", "1.5", " 1"}) {
        EXPECT_FALSE(parse_tone_slots(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    EXPECT_FALSE(parse_tone_slots("1-70", error));
    EXPECT_EQ(error, "'1-70' is not a tone slot or range of slots (1 to 64, as 1-32)");

    struct Case {
        // Both lists are zero-based. The result has one slot per wanted entry, in the order of
        // wanted, and no value at all when the allowed slots do not suffice.
        std::vector<int> wanted, allowed;
        std::optional<std::vector<int>> slots;
    };
    // The whole tone memory, slots 0 to 63 in order; it is the allowed list in three cases and
    // also the expected answer of the last.
    std::vector<int> all(64);
    for (int n = 0; n < 64; ++n) all[static_cast<std::size_t>(n)] = n;
    // A slot someone wants is not handed to a displaced tone. With {16, 16, 0} the second 16 has
    // to move, but slot 0 is wanted by the third entry, so it gets 1. With {16, 40} and 40 to 42
    // allowed, 40 stays with the tone that asked for it and 16 goes to 41. Sixty-four tones that
    // all want 0 spread over 0 to 63 in order.
    const std::vector<Case> cases{
        {{16, 3}, all, std::vector<int>{16, 3}},                  // each its own
        {{16, 16, 0}, all, std::vector<int>{16, 1, 0}},           // a clash: the second to the first free
        {{16, 40}, {40, 41, 42}, std::vector<int>{41, 40}},        // 17 not allowed: moved
        {{5, 6, 7}, {5, 6}, std::nullopt},                         // too few slots
        {std::vector<int>(64, 0), all, all},                       // a full tone memory
    };
    for (const Case& c : cases) EXPECT_EQ(choose_tone_slots(c.wanted, c.allowed), c.slots);
}

Holding holding_of(std::initializer_list<std::pair<int, Bytes>> tones, std::initializer_list<std::pair<int, Bytes>> patches)
{
    // The int of each pair is the zero-based entry index, so 16 is tone 17 in messages. Areas
    // other than tones and patches stay empty.
    Holding h;
    for (const auto& [k, b] : tones) h.entries[0].push_back({k, b});
    for (const auto& [k, b] : patches) h.entries[1].push_back({k, b});
    return h;
}

TEST(ToneUse, ShowSaysEachToneAPatchPlaysFromItsOwnFile)
{
    const Bytes p = patch_playing("Hyper", 1, I, 16, A, 32);
    // The patch sits at index 10 and its tone at index 16. The match goes by the number the patch
    // plays, not by the patch's own position.
    const Holding with = holding_of({{16, tone("Brass Pad", 3)}}, {{10, p}});
    EXPECT_EQ(plays_lines(with, PATCHES, p),
              (std::vector<std::string>{"  plays I17 'Brass Pad' (tones 17 of the same file)", "  plays A33 preset"}));
    // A file with no tones at all and a file that merely lacks this one get different words; the
    // holding after this has a tone at index 3 to bring out the second wording. The preset line is
    // the same in either case, since a preset needs nothing from the file.
    const Holding without = holding_of({}, {{10, p}});
    EXPECT_EQ(plays_lines(without, PATCHES, p),
              (std::vector<std::string>{"  plays I17: the file holds no tones", "  plays A33 preset"}));
    const Holding other = holding_of({{3, tone("Other", 3)}}, {{10, p}});
    EXPECT_EQ(plays_lines(other, PATCHES, p).front(), "  plays I17: the file holds no tone 17");
    // Both halves on one tone: said once; rhythm and OFF.
    EXPECT_EQ(plays_lines(without, PATCHES, patch_playing("P", 1, R, 4, R, 4)), (std::vector<std::string>{"  plays R05 rhythm"}));
    // A key set to OFF gives no line, although tone_text does have the text "OFF" for it.
    EXPECT_TRUE(plays_lines(without, RHYTHM, Bytes{127, 0, 0, 0}).empty());
    EXPECT_TRUE(plays_lines(with, TONES, tone("T", 1)).empty());

    // In show's text, after the patch's parameters.
    const auto text = show_holding(with, {"patches", "", false, PlotGlyphs::ascii});
    // Fatal, because the next check indexes size() - 2, which would wrap round on a text of fewer
    // than two lines.
    ASSERT_GE(text.lines.size(), 3u);
    EXPECT_EQ(text.lines[text.lines.size() - 2], "  plays I17 'Brass Pad' (tones 17 of the same file)");
    EXPECT_EQ(text.lines.back(), "  plays A33 preset");
}

// A tone block whose bytes say which it is.
Bytes tone_n(int fill) { return tone("Tone " + std::to_string(fill), fill); }

TEST(ToneCarry, TonesAndRenumberedSoundsByteForByteAndAsTheInstrumentPlaysThem)
{
    // An empty error means the carry must succeed. An empty plays list leaves that check out, as
    // for the full tone memory, where the slots and the byte comparisons already settle the
    // result.
    struct Case {
        const char* what;
        const MemoryArea* area;
        std::vector<ToneSource> sounds;
        ToneCarryOptions options;
        std::string error;
        std::vector<int> slots;             // of the tones written, in slot order
        std::vector<std::vector<int>> plays;  // each sound's user tones after
    };
    // The last field says whether the sound's file holds any tones. It decides the wording of the
    // error for an unknown tone: "holds no tones" when false, "holds no tone 17" when true. Cases
    // that need false, or a name in the message, build their ToneSource by hand.
    const auto src = [](Bytes block, std::map<int, Bytes> tones) {
        return ToneSource{"P", std::move(block), std::move(tones), true};
    };
    // Thirty-two patches, each with two tones of its own, n and n + 1: 64 different tones that
    // fill the memory exactly and can all keep their slots.
    std::vector<ToneSource> full;
    std::vector<int> every_slot;
    for (int n = 0; n < 64; ++n) every_slot.push_back(n);
    for (int n = 0; n < 64; n += 2) full.push_back(src(patch_playing("P", n, I, static_cast<std::uint8_t>(n), I, static_cast<std::uint8_t>(n + 1)),
                                                       {{n, tone_n(n)}, {n + 1, tone_n(n + 1)}}));
    // The extra patch also plays number 0, but its tone has other bytes than tone_n(0). Tones are
    // told apart by content, so this makes 65.
    std::vector<ToneSource> over = full;
    over.push_back(src(patch_playing("P", 99, I, 0, A, 0), {{0, tone_n(100)}}));
    // Equal tone blocks share a slot, even from different numbers: tone_n(1) at 16 and at 20 is
    // written once, at 16. In the clash case, slot 16 is taken and slot 0 is wanted by the second
    // patch's other tone, so its tone 16 moves to 1. A kept but unknown number reserves its slot
    // without a tone being written: with {5} allowed and I06 unknown, no slot is left for I17.
    const std::vector<Case> cases{
        {"presets and rhythm only", &PATCHES, {src(patch_playing("P", 1, A, 1, R, 2), {}), src(patch_playing("Q", 2, B, 63, A, 0), {})},
         {}, "", {}, {{}, {}}},
        {"both halves, kept slots", &PATCHES, {src(patch_playing("P", 1, I, 16, I, 3), {{16, tone_n(1)}, {3, tone_n(2)}})}, {}, "",
         {3, 16}, {{3, 16}}},
        {"a tone shared by two patches is written once", &PATCHES,
         {src(patch_playing("P", 1, I, 16, A, 0), {{16, tone_n(1)}}), src(patch_playing("Q", 2, I, 20, A, 0), {{20, tone_n(1)}})}, {}, "",
         {16}, {{16}, {16}}},
        {"a clash of slots: the second moves to the first free", &PATCHES,
         {src(patch_playing("P", 1, I, 16, A, 0), {{16, tone_n(1)}}), src(patch_playing("Q", 2, I, 16, I, 0), {{16, tone_n(2)}, {0, tone_n(3)}})},
         {}, "", {0, 1, 16}, {{16}, {0, 1}}},
        {"--tone-slots", &PATCHES, {src(patch_playing("P", 1, I, 16, A, 0), {{16, tone_n(1)}})}, {{40, 41}, false}, "", {40}, {{40}}},
        {"a full tone memory", &PATCHES, full, {}, "", every_slot, {}},
        {"one tone more than fits", &PATCHES, over, {}, "the patches play 65 different user tones, but 64 tone slots are free for them", {}, {}},
        {"one tone, no slot", &PATCHES,
         {src(patch_playing("P", 1, I, 16, I, 5), {{16, tone_n(1)}})}, {{5}, true}, "the patch plays 1 user tone, but 0 tone slots are free for them", {}, {}},
        {"an unknown tone", &PATCHES, {{"Hyper", patch_playing("Hyper", 1, I, 16, A, 0), {}, false}}, {},
         "patch 'Hyper' plays I17, but its file holds no tones (--keep-tone-numbers writes it as it is)", {}, {}},
        {"an unknown tone of a file with others", &PATCHES, {{"Hyper", patch_playing("Hyper", 1, I, 16, A, 0), {}, true}}, {},
         "patch 'Hyper' plays I17, but its file holds no tone 17 (--keep-tone-numbers writes it as it is)", {}, {}},
        {"--keep-tone-numbers: the kept slot is not given away", &PATCHES,
         {{"Hyper", patch_playing("Hyper", 1, I, 16, A, 0), {}, false}, src(patch_playing("Q", 2, I, 16, A, 0), {{16, tone_n(4)}})},
         {{}, true}, "", {0}, {{16}, {0}}},
        {"timbres", &TIMBRES, {src(timbre_playing(I, 9), {{9, tone_n(5)}}), src(timbre_playing(R, 9), {})}, {}, "", {9}, {{9}, {}}},
        {"rhythm keys", &RHYTHM, {src(Bytes{9, 1, 2, 3}, {{9, tone_n(5)}}), src(Bytes{9, 1, 2, 3}, {{9, tone_n(6)}})}, {}, "", {0, 9},
         {{9}, {0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToneCarry carry = carry_tones(*c.area, c.sounds, c.options);
        EXPECT_EQ(carry.error, c.error);
        // After a refusal there are no tones or blocks to look at.
        if (!c.error.empty()) continue;
        std::vector<int> slots;
        for (const auto& [slot, block] : carry.tones) slots.push_back(slot);
        EXPECT_EQ(slots, c.slots);
        // The loops below index carry.blocks by sound, so there must be one block per sound, in
        // the same order.
        ASSERT_EQ(carry.blocks.size(), c.sounds.size());
        for (std::size_t k = 0; k < c.sounds.size(); ++k) {
            if (!c.plays.empty()) {
                EXPECT_EQ(user_tones(*c.area, carry.blocks[k]), c.plays[k]) << k;
            }
            // Only the tone numbers change, byte for byte.
            Bytes want = c.sounds[k].block;
            // One list of offsets serves three areas: byte 0 is a rhythm key's tone, byte 1 a
            // timbre's number, and bytes 3 and 5 are a patch's two numbers. These are taken from
            // the result and the rest from the source, so a change anywhere else shows up. The
            // size test is for rhythm blocks, which have just four bytes.
            for (const std::size_t at : std::initializer_list<std::size_t>{0, 1, 3, 5})
                if (at < want.size()) want[at] = carry.blocks[k][at];
            EXPECT_EQ(carry.blocks[k], want) << k;
        }

        // Restored into the simulated D-10: each sound plays the tone it
        // played in its own file (or, kept, the number it had).
        Bytes records(static_cast<std::size_t>(c.area->entry_count) * library_record_size(*c.area), 0);
        // A library record is a prefix followed by the block, so sound k starts at k times the
        // record size plus the prefix. Records past the last sound stay zero.
        for (std::size_t k = 0; k < carry.blocks.size(); ++k)
            std::copy(carry.blocks[k].begin(), carry.blocks[k].end(),
                      records.begin() + static_cast<std::ptrdiff_t>(k * library_record_size(*c.area) + LIBRARY_RECORD_PREFIX));
        // The SysEx stream has to bring both the sounds in records and the tones in carry; the
        // simulated instrument is then read back for each.
        const Bytes file = carried_bank_sysex(*c.area, records, carry);
        sim::D10 d10;
        std::int64_t t = 0;
        // The simulated clock moves on by 320 before each byte, so the bytes arrive one after
        // another and not at a single instant.
        for (const std::uint8_t b : file) d10.feed(b, t += 320);
        for (std::size_t k = 0; k < c.sounds.size(); ++k) {
            const auto sent = d10.memory(sysex_entry_address(c.area->layout, static_cast<int>(k)),
                                         static_cast<std::uint32_t>(c.area->layout.block_size));
            EXPECT_EQ(Bytes(sent.begin(), sent.end()), carry.blocks[k]) << k;
            // Both lists are ascending, so pairing them by position works as long as renumbering
            // keeps a sound's tones in the same order. That holds for these cases, for example {0,
            // 16} to {0, 1}; a new case has to keep to it or pair the tones another way.
            const auto before = user_tones(*c.area, c.sounds[k].block);
            const auto after = user_tones(*c.area, carry.blocks[k]);
            for (std::size_t j = 0; j < before.size() && j < after.size(); ++j) {
                const auto it = c.sounds[k].tones.find(before[j]);
                // A tone kept by number alone has no block in its source, so there is nothing to
                // compare with.
                if (it == c.sounds[k].tones.end()) continue;
                // Follows the number in the restored sound to the instrument's tone memory. The
                // 246 bytes there must be the tone the sound had in its own file, whichever slot
                // it ended up in.
                const auto played = d10.memory(sysex_entry_address(TONE_LAYOUT, after[j]), 246);
                EXPECT_EQ(Bytes(played.begin(), played.end()), it->second) << k << " plays I" << after[j] + 1;
            }
        }
    }
}

// A set as the owner keeps one: tones and patches in one file, patches
// alone in another, and an archive whose two members each hold their own.
void write_set(const Folder& dir)
{
    // Plain uses the numbers 16 and 2, which this file does hold as user tones, but in the preset
    // groups A and B. It must not be linked to them.
    dir.write("set/with.syx", join({entry_messages(TONES, 16, tone("Brass Pad", 1)), entry_messages(TONES, 2, tone("Str", 2)),
                                    entry_messages(PATCHES, 10, patch_playing("Hyper", 1, I, 16, I, 2)),
                                    entry_messages(PATCHES, 11, patch_playing("Plain", 2, A, 16, B, 2))}));
    // The same Hyper block as in with.syx, byte for byte, but with no tones beside it.
    dir.write("set/alone.syx", entry_messages(PATCHES, 0, patch_playing("Hyper", 1, I, 16, I, 2)));
    // Both members hold an identical Zed patch that plays I17, while their tones 17 differ. What
    // Zed plays can therefore only be told per place, not per sound.
    dir.write("set/two.zip",
              make_archive(archive_write_set_format_zip, false, {{"a.syx", join({entry_messages(TONES, 16, tone("Horn A", 5)), entry_messages(PATCHES, 0, patch_playing("Zed", 3, I, 16, A, 0))})},
                      {"b.syx", join({entry_messages(TONES, 16, tone("Horn B", 6)), entry_messages(PATCHES, 0, patch_playing("Zed", 3, I, 16, A, 0))})}}));
}

// Names are padded to a fixed width; spaces and zero bytes at the end are dropped so that the
// expected texts can be written plainly.
std::string trimmed_name(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// "I17=Brass Pad" for each tone each place plays, by the place's path.
std::map<std::string, std::string> plays_by_place(const Collection& c)
{
    FindQuery q;
    q.area = &PATCHES;
    q.with_places = true;
    // The map has to cover the whole collection, so the limit is set here and not left at its
    // default.
    q.limit = 0;
    std::map<std::string, std::string> out;
    for (const Sound& s : c.find(q).sounds)
        for (const Place& p : s.places) {
            // The last part of the path is enough as a key: for an archive member it is the
            // member's name, such as a.syx. Indexing creates the entry even when the place plays
            // no known tone, so an empty text stands for a place without plays and a missing key
            // for no such place.
            std::string& text = out[fs::path(p.path).filename().string() + " " + trimmed_name(s.name)];
            for (const PlayedTone& t : p.plays) {
                text += (text.empty() ? "" : ",") + tone_text({ToneGroup::user, t.tone}) + "=" + trimmed_name(t.name);
                EXPECT_EQ(t.id.size(), 12u);
            }
        }
    return out;
}

TEST(ToneCollection, EachPlaceKnowsTheTonesItsOwnFileHolds)
{
    Folder dir;
    write_set(dir);
    Collection c(dir.db(), Collection::Open::create);
    ImportCounts n;
    ASSERT_TRUE(c.import({dir.path() + "/set"}, n));
    auto plays = plays_by_place(c);
    // The two members' patch is one sound with two places, each playing the tone of its own member.
    EXPECT_EQ(plays["with.syx Hyper"], "I03=Str,I17=Brass Pad");
    // The collection does hold these tones, through with.syx, and the same patch. They still don't
    // count here, because alone.syx itself has none.
    EXPECT_EQ(plays["alone.syx Hyper"], "");
    EXPECT_EQ(plays["with.syx Plain"], "");
    EXPECT_EQ(plays["a.syx Zed"], "I17=Horn A");
    EXPECT_EQ(plays["b.syx Zed"], "I17=Horn B");

    // A bank of the found patches carries each one's tones from the place find shows.
    FindQuery q;
    q.area = &PATCHES;
    q.words = {"zed"};
    q.with_places = true;
    const auto r = c.find(q);
    // Zed is one sound with two places, and their tones 17 differ. The bank has to settle on one
    // place, here a.syx, and so carries Horn A at its old slot 16.
    const ToneCarry carry = carry_bank_tones(c, r, {});
    ASSERT_EQ(carry.error, "");
    ASSERT_EQ(carry.tones.size(), 1u);
    EXPECT_EQ(carry.tones[0].first, 16);
    EXPECT_EQ(carry.tones[0].second, tone("Horn A", 5));
    FindQuery patches;
    patches.area = &PATCHES;
    patches.limit = 0;
    // Counts sounds, not places: Hyper has two places but counts once, Zed is the second, and
    // Plain plays presets.
    EXPECT_EQ(sounds_playing_user_tones(c, c.find(patches)), 2);

    // A file read again replaces its plays; forgetting a member takes its plays away.
    dir.write("set/with.syx", entry_messages(PATCHES, 10, patch_playing("Hyper", 1, I, 16, I, 2)));
    // The later time marks the file as changed for the next import, however soon after the first
    // one it is written.
    dir.touch_later("set/with.syx");
    ASSERT_TRUE(c.import({dir.path() + "/set"}, n));
    EXPECT_EQ(plays_by_place(c)["with.syx Hyper"], "");
    // An archive member is addressed by the archive's path, then "!/" and the member's name. The
    // other member must keep its plays.
    c.forget({dir.path() + "/set/two.zip!/a.syx"});
    plays = plays_by_place(c);
    // count is used because operator[] would create the missing key and return an empty text, the
    // same as for a place without plays.
    EXPECT_EQ(plays.count("a.syx Zed"), 0u);
    EXPECT_EQ(plays["b.syx Zed"], "I17=Horn B");
    sqlite3* h = nullptr;
    sqlite3_open(dir.db().c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT count(*) FROM plays", -1, &s, nullptr);
    sqlite3_step(s);
    // The one row is I17 of Zed in b.syx. Reading the table directly also catches rows whose place
    // is gone, which find would not show.
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);  // nothing left of the replaced and forgotten places
    sqlite3_finalize(s);
    sqlite3_close(h);
}

// The collection as the version before the plays made it.
void make_old(const std::string& db)
{
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    // Takes away the table and the index, then sets the schema number back to 2, the number the
    // refusal message below reports.
    const std::string sql =
        "DROP TABLE plays; DROP INDEX places_at; PRAGMA user_version=2";
    // ASSERT_EQ returns from the enclosing function, which is why this helper returns void; the
    // calling test goes on after it.
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

TEST(ToneCollection, AnOlderCollectionIsUpgradedInPlaceWithItsPlaysOrSaysWhyNot)
{
    Folder dir;
    write_set(dir);
    {
        // The inner scope closes the collection before make_old changes the database through its
        // own connection.
        Collection c(dir.db(), Collection::Open::create);
        ImportCounts n;
        c.import({dir.path() + "/set"}, n);
    }
    make_old(dir.db());
    const Bytes old = read_all(dir.db());

    // A folder this program cannot write: said, and the file not changed.
    const std::string folder = fs::path(dir.db()).parent_path().string();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // Root ignores permission bits, so the immutable attribute is tried first. In such a folder no
    // file can be created, while the files already in it can still be written. Setting it needs
    // privilege and a file system that supports it; the && chain stops at the first step that
    // fails.
    bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    // Without that privilege, taking away write permission does the same job. From here on,
    // immutable just means that the folder can't be written, by either way.
    if (!immutable && ::geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        immutable = true;
    }
    if (immutable) {
        EXPECT_EQ(open_error(dir.db(), Collection::Open::existing),
                  "was made by an older version of this system (schema 2) and cannot be upgraded here (its folder cannot be written): not changed");
        // The flags are read again because the folder may have been closed by permissions instead;
        // the attribute is cleared only if it is really set.
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        // The folder must be writable again before the upgrade below.
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(read_all(dir.db()), old);
    }
    if (fd >= 0) ::close(fd);

    // The same open now succeeds, and the plays must match those of a fresh import.
    Collection c(dir.db(), Collection::Open::existing);
    auto plays = plays_by_place(c);
    EXPECT_EQ(plays["with.syx Hyper"], "I03=Str,I17=Brass Pad");
    EXPECT_EQ(plays["a.syx Zed"], "I17=Horn A");
    EXPECT_EQ(plays["b.syx Zed"], "I17=Horn B");
    // The skip comes last so that the upgrade checks run anyway; it just reports that the refusal
    // could not be tried.
    if (!immutable) GTEST_SKIP() << "no folder this test can make unwritable";
}

TEST(ToneCollection, AnArchiveOf400MembersIsFoundAndUpgradedQuickly)
{
    Folder dir;
    std::vector<std::pair<std::string, Bytes>> members;
    for (int m = 0; m < 400; ++m) {
        Bytes file;
        for (int k = 0; k < 64; ++k) {
            // The running number m * 64 + k gives 25,600 tones with names of their own, T0 to
            // T25599.
            const auto t = entry_messages(TONES, k, tone("T" + std::to_string(m * 64 + k), m * 64 + k));
            file.insert(file.end(), t.begin(), t.end());
        }
        for (int k = 0; k < 8; ++k) {
            // Patch k plays tones k and 63 - k, which differ for k from 0 to 7, so each patch has
            // two plays.
            Bytes b = patch_playing("P" + std::to_string(m * 8 + k), m * 8 + k, I, static_cast<std::uint8_t>(k), I,
                                    static_cast<std::uint8_t>(63 - k));
            // The running number is split into seven-bit halves, because SysEx data bytes must
            // stay below 128. The largest, 3199, gives 127 and 24.
            b[6] = static_cast<std::uint8_t>((m * 8 + k) & 0x7F);  // a sound of its own
            b[7] = static_cast<std::uint8_t>((m * 8 + k) >> 7);
            const auto p = entry_messages(PATCHES, k, b);
            file.insert(file.end(), p.begin(), p.end());
        }
        members.emplace_back("m" + std::to_string(m) + ".syx", std::move(file));
    }
    dir.write("big.zip", make_archive(archive_write_set_format_zip, false, members));
    {
        Collection c(dir.db(), Collection::Open::create);
        ImportCounts n;
        ASSERT_TRUE(c.import({dir.path() + "/big.zip"}, n));
    }
    // The collection above is closed by now, so the next open has the whole upgrade to do and t0
    // to t1 measures it.
    make_old(dir.db());
    const auto t0 = std::chrono::steady_clock::now();
    Collection c(dir.db(), Collection::Open::existing);
    const auto t1 = std::chrono::steady_clock::now();
    FindQuery q;
    q.area = &PATCHES;
    q.with_places = true;
    q.limit = 0;
    const auto r = c.find(q);
    const auto t2 = std::chrono::steady_clock::now();
    // 400 members with 8 patches each. If equal patches were merged into one sound, the total
    // would be lower and the timing would mean less.
    ASSERT_EQ(r.total, 3200);
    for (const Sound& s : r.sounds) ASSERT_EQ(s.places.at(0).plays.size(), 2u) << s.name;
    using ms = std::chrono::milliseconds;
    EXPECT_LT(std::chrono::duration_cast<ms>(t1 - t0).count(), 1500) << "the upgrade";
    EXPECT_LT(std::chrono::duration_cast<ms>(t2 - t1).count(), 1500) << "find with places";
}

TEST(ToneUse, ARestoreSaysWhichUserTonesTheFileDoesNotHold)
{
    // A failed selection returns its error text in place of the line, so it shows up in the
    // comparison and is not taken for an empty answer.
    const auto said = [](const Holding& h) {
        std::string error;
        const auto s = select_entries(h, {}, error);
        return s ? unheld_tones_line(*s, h) : error;
    };
    // The tones of both patches go into one ascending list, numbered from 1: 16, 0 and 63 become
    // 01, 17, 64.
    EXPECT_EQ(said(holding_of({}, {{0, patch_playing("P", 1, I, 16, I, 0)}, {1, patch_playing("Q", 2, I, 63, A, 0)}})),
              "2 patches play user tones the file does not hold: the instrument's own tones 01, 17, 64 will play");
    EXPECT_EQ(said(holding_of({{16, tone("T", 1)}}, {{0, patch_playing("P", 1, I, 16, A, 0)}})), "");
    Holding mixed = holding_of({{16, tone("T", 1)}}, {{0, patch_playing("P", 1, I, 16, I, 1)}});
    // The key's first byte is 1, user tone 02, which the patch's upper half plays as well. The two
    // areas are counted separately, but the tone is named once.
    mixed.entries[3].push_back({0, Bytes{1, 100, 7, 1}});
    EXPECT_EQ(said(mixed), "1 patch and 1 rhythm setup key play user tones the file does not hold: the instrument's own tone 02 will play");
    EXPECT_EQ(said(holding_of({}, {{0, patch_playing("P", 1, A, 16, R, 0)}})), "");
    // Patches alone of a file that holds their tones: the file holds them.
    const Holding both = holding_of({{16, tone("T", 1)}}, {{0, patch_playing("P", 1, I, 16, A, 0)}});
    std::string error;
    // The selection leaves the tones out, yet the line is made against the whole holding, so a
    // tone the file has but does not send is not reported.
    const auto only_patches = select_entries(both, {"patches", std::nullopt, std::nullopt}, error);
    ASSERT_TRUE(only_patches) << error;
    EXPECT_EQ(unheld_tones_line(*only_patches, both), "");
}

}  // namespace
