/*
 * Turns a file's bytes into a Holding, and writes holdings, banks and images back as SysEx,
 * library or MIDI file bytes. read_holding settles the format first, then one of two readers fills
 * the same per-area lists, so the writers need not know where an entry came from. Those lists are
 * indexed by area_index, which works from an area's address: an area passed in must be an element
 * of MEMORY_AREAS, not a copy. A reader that fails sets error and leaves the lists empty.
 */
#include "d10/holding.h"

#include <algorithm>
#include <cstdio>

#include "d10/library_file.h"
#include "d10/records.h"

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The result is a view into records, which must outlive it and hold at least k + 1 records. A
// tone's record is 20 + 246 = 266 bytes, so k = 2 gives the 246 bytes from offset 2 * 266 + 20 =
// 552.
std::span<const std::uint8_t> record_block(const MemoryArea& area, std::span<const std::uint8_t> records, int k)
{
    return records.subspan(static_cast<std::size_t>(k) * library_record_size(area) + LIBRARY_RECORD_PREFIX,
                           static_cast<std::size_t>(area.layout.block_size));
}

void read_library(std::span<const std::uint8_t> bytes, Holding& h)
{
    h.library.type_byte = bytes.empty() ? 0 : bytes[0];
    const MemoryArea* area = bytes.empty() ? nullptr : area_of_library_byte(bytes[0]);
    if (!area) {
        h.error = bytes.empty() ? "is empty" : "is not a D-10 file (neither SysEx, MIDI nor a library file)";
        return;
    }
    h.library.area = area;
    h.library.records.assign(static_cast<std::size_t>(area->entry_count) * library_record_size(*area), 0);
    // The file's own first byte is passed as the expected type, so the answer here is ok or
    // cut_short, not wrong_type.
    const auto r = library_file_decode(bytes, bytes[0], library_record_size(*area), h.library.records);
    h.library.entries_read = r.entries_read;
    h.library.cut_short = r.status == LibraryFileRead::cut_short;
    for (int k = 0; k < area->entry_count; ++k) {
        const auto block = record_block(*area, h.library.records, k);
        // Only the block is tested: a record with bytes in its prefix alone makes no entry, though
        // it stays in library.records. Records lost to a cut are zero by now and drop out here
        // too.
        if (!all_zero(block)) h.entries[area_index(*area)].push_back({k, {block.begin(), block.end()}});
    }
}

void read_messages(std::span<const std::uint8_t> bytes, Holding& h)
{
    SysexFile file = read_sysex_file(bytes);
    if (!file.error.empty()) {
        h.error = "cannot be read: " + file.error;
        h.detail = file.error;
        return;
    }
    h.data_sets = static_cast<int>(file.scan.data_sets.size());
    h.skipped = file.scan.skipped;
    for (const auto& area : MEMORY_AREAS) {
        for (const auto& [k, block] : image_entries(file.image, area))
            h.entries[area_index(area)].push_back({k, {block.begin(), block.end()}});
        if (const auto e = image_edit_entry(file.image, area)) h.edit[area_index(area)].emplace(e->begin(), e->end());
        const auto block = static_cast<std::size_t>(area.layout.block_size);
        auto& not_whole = h.not_whole[area_index(area)];
        // An entry counts once when some but not all of its block was written: a tone with 100 of
        // its 246 bytes sent adds 1, an untouched one adds 0.
        for (int k = 0; k < area.entry_count; ++k) {
            const auto address = sysex_entry_address(area.layout, k);
            not_whole += file.image.any_written(address, block) && !file.image.complete(address, block);
        }
        // Needs h.edit filled first: bytes written there with no edit entry to show for them mean
        // a partial one.
        if (area.layout.edit_address)
            not_whole += file.image.any_written(area.layout.edit_address, block) && !h.edit[area_index(area)];
    }
    h.other_ranges = file.image.other_ranges();
}

}  // namespace

bool Holding::holds(const MemoryArea& area) const
{
    return !entries[area_index(area)].empty() || edit[area_index(area)].has_value();
}

bool Holding::empty() const
{
    return std::none_of(MEMORY_AREAS.begin(), MEMORY_AREAS.end(), [this](const MemoryArea& a) { return holds(a); });
}

std::string Holding::areas_held() const
{
    std::string out;
    for (const auto& area : MEMORY_AREAS)
        if (holds(area)) out += (out.empty() ? "" : ", ") + std::string(area.word);
    return out;
}

std::string Holding::skipped_text() const
{
    SysexScan scan;
    scan.skipped = skipped;
    return scan.skipped_text();
}

std::string Holding::cut_short_text() const
{
    // The area test also guards the entry_count read below, as area is null for an unknown type
    // byte.
    if (format != FileFormat::library || !library.cut_short || !library.area) return "";
    return "'" + name + "' is cut short: " + std::to_string(library.entries_read) + " of " +
           std::to_string(library.area->entry_count) + " entries read";
}

std::vector<std::string> Holding::left_out_lines() const
{
    std::vector<std::string> out;
    for (std::size_t r = 0; r < skipped.size(); ++r)
        if (skipped[r]) out.push_back("skipped " + std::to_string(skipped[r]) + ": " + SKIP_REASON_TEXT[r]);
    for (const auto& area : MEMORY_AREAS)
        if (const int n = not_whole[area_index(area)])
            out.push_back("skipped " + std::to_string(n) + ": " + std::string(n == 1 ? area.one : area.many) + " not whole");
    auto hex = [](std::uint32_t a) {
        // Each masked byte prints as two digits, so the text is 8 characters and fits: 0x100001
        // gives "10 00 01".
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02X %02X %02X", (a >> 16) & 0x7F, (a >> 8) & 0x7F, a & 0x7F);
        return std::string(buf);
    };
    for (const auto& [first, last] : other_ranges) out.push_back("other addresses: " + hex(first) + " to " + hex(last));
    return out;
}

bool Holding::memory_left_out() const
{
    // Only these two skip reasons count; a message skipped for another reason gets its line in
    // left_out_lines but does not make this true.
    return skipped[static_cast<std::size_t>(SkipReason::cut_short)] > 0 ||
           skipped[static_cast<std::size_t>(SkipReason::bad_checksum)] > 0 ||
           std::any_of(not_whole.begin(), not_whole.end(), [](int n) { return n > 0; }) || !other_ranges.empty() ||
           (format == FileFormat::library && library.cut_short);
}

bool Holding::edit_gives_way(const MemoryArea& area) const
{
    return edit[area_index(area)] && !entries[area_index(area)].empty();
}

Holding read_holding(std::span<const std::uint8_t> bytes, std::string_view name)
{
    Holding h;
    h.name = std::string(name);
    h.format = detect_file_format(bytes);
    if (h.format == FileFormat::library)
        read_library(bytes, h);
    else
        read_messages(bytes, h);
    return h;
}

std::vector<std::uint8_t> holding_sysex(const Holding& h, std::span<const MemoryArea* const> areas)
{
    std::vector<std::uint8_t> out;
    for (const auto& area : MEMORY_AREAS) {
        // Areas are matched by address. The outer loop sets the order, so the output follows
        // MEMORY_AREAS whatever order the caller gives, and an area named twice is written once.
        if (!areas.empty() && std::find(areas.begin(), areas.end(), &area) == areas.end()) continue;
        const auto i = area_index(area);
        for (const auto& e : h.entries[i]) append(out, entry_messages(area, e.index, e.block));
        if (h.edit[i]) append(out, sysex_data_message(area.layout.edit_address, *h.edit[i]));
    }
    return out;
}

std::vector<std::uint8_t> bank_sysex(const MemoryArea& area, std::span<const std::uint8_t> records)
{
    std::vector<std::uint8_t> out;
    for (int k = 0; k < area.entry_count; ++k)
        if (const auto block = record_block(area, records, k); !all_zero(block)) append(out, entry_messages(area, k, block));
    return out;
}

std::vector<std::uint8_t> holding_library_file(const Holding& h, const MemoryArea& area)
{
    const auto size = library_record_size(area);
    // put fills only the blocks, so the 20-byte prefixes stay zero, even when the holding came
    // from a library file that had bytes there.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(area.entry_count) * size, 0);
    auto put = [&](int k, std::span<const std::uint8_t> block) {
        std::copy(block.begin(), block.end(),
                  records.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * size + LIBRARY_RECORD_PREFIX));
    };
    const auto i = area_index(area);
    if (h.edit[i] && !h.edit_gives_way(area)) put(0, *h.edit[i]);
    for (const auto& e : h.entries[i]) put(e.index, e.block);
    return bank_library_file(area, records);
}

std::vector<std::uint8_t> bank_library_file(const MemoryArea& area, std::span<const std::uint8_t> records)
{
    return library_file_encode(LIBRARY_TYPE_BYTES[area_index(area)], records);
}

std::vector<std::uint8_t> image_sysex(const MemoryImage& image)
{
    std::vector<std::uint8_t> out;
    for (const auto& area : MEMORY_AREAS)
        for (const auto& [address, data] : area_blocks(image, area)) append(out, sysex_data_message(address, data));
    return out;
}

std::vector<std::uint8_t> sysex_smf(std::span<const std::uint8_t> sysex)
{
    // 500 ticks a quarter note at 500,000 us a quarter (120 beats a minute):
    // a tick is a millisecond.
    constexpr std::uint32_t TICKS_PER_QUARTER = 500;
    // Counted from one event to the next; below 128, so the delta time takes a single byte, 0x14.
    constexpr std::uint32_t GAP_TICKS = 20;
    // Delta time 0, then the tempo in three bytes, high byte first: 0x07A120 is 500,000.
    std::vector<std::uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // the tempo
    // Variable-length number: 7 bits a byte, high group first, the top bit set on all but the
    // last. Groups are collected low first and pushed in reverse, so 200 is split into 0x48 and
    // 0x01 and goes out as 81 48. Five groups cover 32 bits, and the do loop gives 0 its one byte.
    auto vlq = [&track](std::uint32_t v) {
        std::uint8_t groups[5];
        int n = 0;
        do groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        while ((v >>= 7) != 0);
        while (n-- > 0) track.push_back(static_cast<std::uint8_t>(groups[n] | (n ? 0x80 : 0)));
    };
    bool first = true;
    // Bytes between messages are passed over one at a time, so the track holds complete F0 to F7
    // messages only.
    for (std::size_t i = 0; i < sysex.size();) {
        if (sysex[i] != 0xF0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < sysex.size() && sysex[end] != 0xF7) ++end;
        if (end == sysex.size()) break;  // a message without its end is not one
        vlq(first ? 0 : GAP_TICKS);
        first = false;
        track.push_back(0xF0);
        // A 256-byte message gives 255 here, written as 81 7F.
        vlq(static_cast<std::uint32_t>(end - i));  // the bytes after F0, F7 included
        track.insert(track.end(), sysex.begin() + static_cast<std::ptrdiff_t>(i + 1),
                     sysex.begin() + static_cast<std::ptrdiff_t>(end + 1));
        i = end + 1;
    }
    // The end-of-track event, which must close the track and counts in its length.
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
    // Header chunk: length 6, format 0, one track, then the division, 500 as 01 F4.
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                  static_cast<std::uint8_t>(TICKS_PER_QUARTER >> 8),
                                  static_cast<std::uint8_t>(TICKS_PER_QUARTER & 0xFF), 'M', 'T', 'r', 'k'};
    const auto n = static_cast<std::uint32_t>(track.size());
    // The chunk length goes high byte first and leaves out "MTrk" and itself; it is known only
    // once the track is complete.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    append(out, track);
    return out;
}

FileFormat output_format(std::string_view name)
{
    if (has_syx_extension(name)) return FileFormat::sysex;
    if (name.size() >= 4) {
        const std::string_view tail = name.substr(name.size() - 4);
        // Setting bit 0x20 lowers an ASCII capital, so ".MID" and ".Mid" match as well.
        if (tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'i' && (tail[3] | 0x20) == 'd')
            return FileFormat::smf;
    }
    return FileFormat::library;
}

std::vector<std::uint8_t> data_sets_sysex(std::span<const DataSetMessage> data_sets)
{
    std::vector<std::uint8_t> out;
    for (const auto& m : data_sets) append(out, sysex_data_message(m.address, m.data, m.device));
    return out;
}

const MemoryArea* Holding::only_area(bool* several) const
{
    const MemoryArea* found = nullptr;
    if (several) *several = false;
    for (const auto& a : MEMORY_AREAS) {
        if (!holds(a)) continue;
        // A second area ends the search. The caller can tell this null from that of an empty
        // holding only through several.
        if (found) {
            if (several) *several = true;
            return nullptr;
        }
        found = &a;
    }
    return found;
}
