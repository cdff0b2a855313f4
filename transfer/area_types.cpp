/*
 * Finds the DataType that belongs to a memory area and builds an entry's number, name and listing
 * line from it, with plain numbering from 1 and an empty name where the type has no function for
 * them.
 */
#include "transfer/area_types.h"

#include <array>
#include <vector>

#include "patch/patch.h"
#include "port/shown_name.h"
#include "rhythm/rhythm.h"
#include "tone/tone.h"

const DataType& area_type(const MemoryArea& area)
{
    // Must follow the order of MEMORY_AREAS, since area_index is the subscript.
    static const std::array<const DataType*, MEMORY_AREAS.size()> types{
        &TONE_TYPES[0], &PATCH_TYPE, &TIMBRE_TYPE, &RHYTHM_SETUP_TYPE, &RHYTHM_PATTERN_TYPE, &RHYTHM_TRACK_TYPE};
    return *types[area_index(area)];
}

std::string entry_number_text(const MemoryArea& area, int k)
{
    const DataType& t = area_type(area);
    return t.number_text ? std::string(t.number_text(static_cast<std::int16_t>(k))) : std::to_string(k + 1);
}

std::string entry_name(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    const DataType& t = area_type(area);
    // The block comes without the prefix, so zeros take its place; the resize then gives name_get
    // a record of full entry size.
    std::vector<std::uint8_t> record(RECORD_PREFIX, 0);
    record.insert(record.end(), block.begin(), block.end());
    record.resize(static_cast<std::size_t>(t.entry_size), 0);
    std::string name = t.name_get ? t.name_get(record) : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return shown_name(name);
}

std::string entry_line(const MemoryArea& area, int k, std::span<const std::uint8_t> block, bool edit)
{
    return std::string(area.word) + " " + (edit ? std::string("edit") : entry_number_text(area, k)) + " " +
           entry_name(area, block);
}
