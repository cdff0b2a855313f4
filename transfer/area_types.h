// The data type of each memory area: its entry numbers, names and records.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/core.h"
#include "d10/memory_map.h"

const DataType& area_type(const MemoryArea& area);
// Entry k's number as the librarian shows it: "12", "011", "51".
std::string entry_number_text(const MemoryArea& area, int k);
// The name an entry's block holds, without trailing blanks, as it is shown
// (its control bytes as '?').
std::string entry_name(const MemoryArea& area, std::span<const std::uint8_t> block);
// A line of a listing: "tones 12 Brass 1", "patches edit Piano" (edit: the
// area's edit-area entry).
std::string entry_line(const MemoryArea& area, int k, std::span<const std::uint8_t> block, bool edit);
