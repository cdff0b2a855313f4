#include "d10/holding.h"

#include <algorithm>

#include "d10/library_file.h"
#include "d10/records.h"

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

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
    const auto r = library_file_decode(bytes, bytes[0], library_record_size(*area), h.library.records);
    h.library.entries_read = r.entries_read;
    h.library.cut_short = r.status == LibraryFileRead::cut_short;
    for (int k = 0; k < area->entry_count; ++k) {
        const auto block = record_block(*area, h.library.records, k);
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
    if (format != FileFormat::library || !library.cut_short || !library.area) return "";
    return "'" + name + "' is cut short: " + std::to_string(library.entries_read) + " of " +
           std::to_string(library.area->entry_count) + " entries read";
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
    for (int k = 0; k < area.entry_count; ++k) append(out, entry_messages(area, k, record_block(area, records, k)));
    return out;
}

std::vector<std::uint8_t> holding_library_file(const Holding& h, const MemoryArea& area)
{
    const auto size = library_record_size(area);
    std::vector<std::uint8_t> records(static_cast<std::size_t>(area.entry_count) * size, 0);
    auto put = [&](int k, std::span<const std::uint8_t> block) {
        std::copy(block.begin(), block.end(),
                  records.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * size + LIBRARY_RECORD_PREFIX));
    };
    const auto i = area_index(area);
    if (h.edit[i]) put(0, *h.edit[i]);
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

std::vector<std::uint8_t> data_sets_sysex(std::span<const DataSetMessage> data_sets)
{
    std::vector<std::uint8_t> out;
    for (const auto& m : data_sets) append(out, sysex_data_message(m.address, m.data, m.device));
    return out;
}
