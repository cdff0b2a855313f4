// Key decoding: what the terminal library hands over (a byte, or one of its
// codes for keys that send a sequence) becomes a key code of namespace key.
// Pure, so that every byte has a tested meaning.
#pragma once

#include "port/console.h"

// The terminal library's codes that matter here (ncurses' fixed values;
// terminal.cpp checks them against its header).
namespace term_code {
inline constexpr int error = -1;       // nothing to read
inline constexpr int first_key = 0401;  // codes from here on name keys
inline constexpr int backspace = 0407;
inline constexpr int enter = 0527;
inline constexpr int resize = 0632;
}  // namespace term_code

// The key code for one value from the terminal library (not error or
// resize): bytes stay as they are, Backspace and keypad Enter become 8 and
// 13, every other named key is key::none.
constexpr int decode_key(int code)
{
    if (code == term_code::backspace) return key::backspace;
    if (code == term_code::enter) return key::enter;
    if (code >= 0 && code <= 0xFF) return code;
    return key::none;
}
static_assert(decode_key(0xE4) == 0xE4 && decode_key('d') == 'd' && decode_key(0x0402) == key::none);
