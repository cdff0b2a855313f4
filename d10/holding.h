// What a file holds: one reader that turns a file's bytes (SysEx, Standard
// MIDI File or library file, chosen by content) into its entries by memory
// area and index, its edit-area entries and what it skipped and why; and
// the writers of .syx and library files.  Pure: bytes in, a value out; it
// prints nothing and touches no file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d10/memory_map.h"
#include "d10/syx.h"

// A library file's record: this many bytes of the librarian's own, then the
// entry's instrument bytes (its block).
inline constexpr int LIBRARY_RECORD_PREFIX = 20;
// The first byte of a library file of each memory area (in MEMORY_AREAS
// order): tones, patches, timbres, rhythm setup, patterns, track.
inline constexpr std::array<std::uint8_t, MEMORY_AREAS.size()> LIBRARY_TYPE_BYTES{243, 241, 242, 244, 245, 246};

// Bytes of one library record of the area.
constexpr std::size_t library_record_size(const MemoryArea& area)
{
    return static_cast<std::size_t>(LIBRARY_RECORD_PREFIX + area.layout.block_size);
}
// The area whose library files start with this byte, or null.
constexpr const MemoryArea* area_of_library_byte(std::uint8_t type_byte)
{
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i)
        if (LIBRARY_TYPE_BYTES[i] == type_byte) return &MEMORY_AREAS[i];
    return nullptr;
}

// One entry a file holds whole: its index in the area (0-based) and its
// instrument bytes (layout.block_size of them).
struct HeldEntry {
    int index;
    std::vector<std::uint8_t> block;
};

struct Holding {
    std::string name;  // as given to read_holding, for messages
    FileFormat format = FileFormat::sysex;
    // Non-empty when nothing of the file can be used ("is empty", a broken
    // SMF structure, a library file of no known type): a reason to print
    // after the file's name ("cannot be read: the header chunk is cut
    // short"), and for a broken SMF its bare reason in detail.
    std::string error;
    std::string detail;

    // By memory area (MEMORY_AREAS order): the entries held whole, in index
    // order, and the entry sent to the area's edit area.  For a library file,
    // the entries that are not empty (all bytes zero).
    std::array<std::vector<HeldEntry>, MEMORY_AREAS.size()> entries;
    std::array<std::optional<std::vector<std::uint8_t>>, MEMORY_AREAS.size()> edit;

    // SysEx and SMF: the D-10 data set messages, the messages skipped (by
    // SkipReason) and the written addresses outside every area, (first,
    // last) in 7-bit form.
    int data_sets = 0;
    std::array<int, SKIP_REASON_TEXT.size()> skipped{};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> other_ranges;
    // By memory area: the entries (the edit area's included) of which the
    // file sent some bytes but not all.
    std::array<int, MEMORY_AREAS.size()> not_whole{};

    // A library file: its type byte, its area (null for an unknown byte),
    // how many entries it held whole, whether it ended inside the bank, and
    // the bank as read (entry_count records of library_record_size bytes;
    // those cut short are empty).
    struct Library {
        std::uint8_t type_byte = 0;
        const MemoryArea* area = nullptr;
        int entries_read = 0;
        bool cut_short = false;
        std::vector<std::uint8_t> records;
    } library;

    // True when the area has an entry or an edit-area entry.
    bool holds(const MemoryArea& area) const;
    // True when no area has anything.
    bool empty() const;
    // "tones, patches": the areas held, by their command-line words.
    std::string areas_held() const;
    // The one area it holds (entries or an edit-area entry); nullptr when it
    // holds none, and also when it holds several (then several is set).
    const MemoryArea* only_area(bool* several = nullptr) const;
    // "3 messages skipped (bad checksum)"; empty when none was.
    std::string skipped_text() const;
    // "'x.lib' is cut short: 12 of 64 entries read" for a library file
    // that ended inside its bank; empty otherwise.
    std::string cut_short_text() const;
    // What the file's messages held and no reader takes, one line each, as
    // d10tool prints them after its lines: "skipped 2: bad checksum",
    // "skipped 1: tone not whole", "other addresses: 10 00 00 to 10 00 01".
    std::vector<std::string> left_out_lines() const;
    // True when something the file meant for the instrument's memory is not
    // among its entries: a message cut short or with a bad checksum, an
    // entry not whole, other addresses, a library file cut short.
    bool memory_left_out() const;
    // True when the area's edit-area entry gives way to the file's memory
    // entries of the area: "r" and a library file take those only.
    bool edit_gives_way(const MemoryArea& area) const;
};

// What the file's bytes hold; name is kept for messages only.
Holding read_holding(std::span<const std::uint8_t> bytes, std::string_view name);

// The writers.  Each gives a whole file's bytes.

// Data set messages of the holding's entries of the areas (all when empty),
// area by area: the memory entries as the bulk upload sends them, then the
// edit-area entry.
std::vector<std::uint8_t> holding_sysex(const Holding& h, std::span<const MemoryArea* const> areas = {});
// A bank of one area as library records (library_record_size bytes each)
// as data set messages, entry 0 first; empty entries (all bytes zero) are
// no sounds and get none.
std::vector<std::uint8_t> bank_sysex(const MemoryArea& area, std::span<const std::uint8_t> records);
// A library file of the area from the holding: its entries at their
// places, or, when it holds none of the area, its edit-area entry in entry
// 0 (as "r" puts it with the cursor on the synth side); the rest empty.
std::vector<std::uint8_t> holding_library_file(const Holding& h, const MemoryArea& area);
// A bank of library records as a library file of the area.
std::vector<std::uint8_t> bank_library_file(const MemoryArea& area, std::span<const std::uint8_t> records);
// What an image holds, area by area, in as few messages as its runs of
// whole entries allow (a backup's file).
std::vector<std::uint8_t> image_sysex(const MemoryImage& image);
// SysEx messages (as holding_sysex gives them) as a Standard MIDI File:
// format 0, one track, one SysEx event per message, 20 ms apart at 120
// beats a minute.
std::vector<std::uint8_t> sysex_smf(std::span<const std::uint8_t> sysex);
// The kind of file a name is written as: ".syx" SysEx, ".mid" a Standard
// MIDI File (either in any case), any other name a library file.
FileFormat output_format(std::string_view name);
// The data set messages of a scan again, each with its own device ID (a
// received dump's file).
std::vector<std::uint8_t> data_sets_sysex(std::span<const DataSetMessage> data_sets);
