// The patch and timbre data types of v10azavo: 128 of each, numbered in
// groups A and B of eight banks of eight (011 to 188).
#pragma once

#include "core/core.h"

extern const DataType PATCH_TYPE;   // "Patches "
extern const DataType TIMBRE_TYPE;  // "Timbres "

// Group, bank and number: index 0 is "011", 127 is "188".
const char* patch_number_text(std::int16_t index);
std::int16_t patch_number_index(int number);
const char* patch_name_get(ConstRecord record);
void patch_name_set(Record record, const char* text);
const char* timbre_name_get(ConstRecord record);
