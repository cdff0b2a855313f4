// Rows of a data type's parameter table and screen-label table.
#pragma once

#include <cstdint>

// Turns a stored value into the text shown; the text stays valid until the
// next call of the same callback.
using DisplayFn = const char* (*)(std::int16_t value);

struct ParamEntry {
    const char* name;        // lookup key; null in the end row
    const char* extra_text;  // marked text drawn with the value, or null
    std::int16_t extra_row;
    std::int16_t extra_col;
    std::int16_t row;  // screen position of the value and of the cursor on it; OFF_FORM: not on the form
    std::int16_t col;
    DisplayFn display;
    std::int16_t min;
    std::int16_t max;
    std::int16_t value;  // working value; the table's value is the starting value
    std::uint16_t hidden;
};

// The row of a value that the form does not show (a byte the instrument's
// own screens leave alone); only the envelope view reaches it.
inline constexpr std::int16_t OFF_FORM = -1;

struct LabelEntry {
    std::int16_t row;
    std::int16_t col;
    const char* text;  // null in the end row
};
