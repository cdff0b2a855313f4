// The system area as a data type of v10azavo: one entry, the instrument's
// live setting (master tune, reverb, and each part's partial reserve, MIDI
// channel, output level and pan).  Selecting it sends nothing; its form
// sends each change at once, as the instrument's own panel does.
#pragma once

#include "core/core.h"

extern const DataType SYSTEM_TYPE;  // "System "

const char* system_number_text(std::int16_t index);
std::int16_t system_number_index(int number);
// "ROOM 1 440.1 Hz": the reverb and the tune; blanks for an empty entry.
const char* system_name_get(ConstRecord record);
