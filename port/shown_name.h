// Names from outside (an entry's name from the instrument or a file, a file
// name from a directory, a port name from a MIDI server) as they may be shown
// on a terminal.  Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// name with every byte that a terminal takes as a control shown as '?': the
// bytes below 20h, 7Fh, and the C1 controls 80h to 9Fh, whether as single
// bytes outside valid UTF-8 (where an 8-bit terminal obeys them) or encoded
// as UTF-8 (one '?' for the sequence).  No byte of a shown name can move the
// cursor, clear the screen or start a line of its own.  Valid UTF-8 stays as
// it is, and so do the bytes A0h to FFh outside it (the instrument's names
// are 7-bit, so nothing else changes).  The name itself is kept as it is
// wherever it is stored or used.
std::string shown_name(std::string_view name);

// The character whose UTF-8 encoding starts at text[i]: its code point and
// its length in bytes, 2 to 4; length 0 when the bytes there are no valid
// UTF-8 of a character beyond ASCII (ASCII itself, a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;
};
Utf8Char utf8_at(std::string_view text, std::size_t i);

// True for a character that a terminal draws two cells wide (East Asian wide
// and full-width forms, most emoji).
bool wide_character(char32_t c);
