// The tone data types of d10orev: one tone bank seen through three edit
// screens (wave generator with pitch envelope, filter, amplifier).
#pragma once

#include <array>

#include "core/core.h"

inline constexpr int TONE_ENTRY_COUNT = 64;
inline constexpr int TONE_ENTRY_SIZE = 266;
inline constexpr int TONE_DATA_SIZE = 246;  // from record offset 20
inline constexpr int TONE_PARTIAL_SIZE = 58;
inline constexpr std::uint32_t TONE_EDIT_ADDRESS = 0x040000;
inline constexpr std::uint32_t TONE_MEMORY_ADDRESS = 0x080000;
inline constexpr std::uint32_t TONE_STRIDE = 0x0200;

// "Tone WFG's", "Tone TVF's", "Tone TVA's ".
extern const std::array<DataType, 3> TONE_TYPES;

// The operations the three rows share.
const char* tone_number_text(std::int16_t index);
std::int16_t tone_number_index(int number);
const char* tone_name_get(ConstRecord record);
void tone_name_set(Record record, const char* text);
void tone_edit_send(Session& s, ConstRecord record);
Result tone_store_single(Session& s, std::int16_t index, ConstRecord record);
Result tone_store_bulk(Session& s, ConstRecord bank);
Result tone_fetch_bulk(Session& s, Record bank);

// A tone screen's parameter table with the tone data offset of each row
// (-1 for the audition rows, which no record holds).
template <std::size_t N>
struct ToneScreen {
    std::array<ParamEntry, N> params;  // ends with the end row
    std::array<std::int16_t, N> data_offset;
    std::size_t record_rows;  // rows 0 to record_rows - 1 move record bytes
};
