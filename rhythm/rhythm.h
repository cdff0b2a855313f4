// The rhythm data types of d10rhythm: the rhythm setup (85 keys, edited),
// the 32 rhythm patterns and the rhythm track (fetched, filed and sent back,
// not edited).
#pragma once

#include <array>

#include "core/core.h"

// "Rhythm Setup ", "Rhythm Patterns ", "Rhythm Track ".
extern const DataType RHYTHM_SETUP_TYPE;
extern const DataType RHYTHM_PATTERN_TYPE;
extern const DataType RHYTHM_TRACK_TYPE;

// Operations the tests and the other rhythm types look at directly.
const char* rhythm_setup_number_text(std::int16_t index);
std::int16_t rhythm_setup_number_index(int number);
const char* rhythm_setup_name_get(ConstRecord record);
const char* pattern_number_text(std::int16_t index);
std::int16_t pattern_number_index(int number);
const char* pattern_name_get(ConstRecord record);
const char* track_number_text(std::int16_t index);
std::int16_t track_number_index(int number);
const char* track_name_get(ConstRecord record);

