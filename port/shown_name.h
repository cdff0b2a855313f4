// Names from outside (an entry's name from the instrument or a file, a file
// name from a directory, a port name from a MIDI server) as they may be shown
// on a terminal.  Pure but for the look at the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// name with every control shown as '?': the bytes below 20h, 7Fh and the
// C1 controls (U+0080 to U+009F, C2 80 to C2 9F in UTF-8).  In a UTF-8
// locale a byte that is not part of valid UTF-8 is '?' too; in an 8-bit
// locale such a byte from 80h to 9Fh is (there it is a C1 control), and the
// others stay.  No byte of a shown name can move the cursor, clear the
// screen or start a line of its own.  The name itself is kept as it is
// wherever it is stored or used.
std::string shown_name(std::string_view name, bool utf8_locale);
// As the terminal's locale (LC_ALL, LC_CTYPE, LANG) says.
std::string shown_name(std::string_view name);
bool locale_is_utf8();

// JSON text (valid UTF-8, as a JSON writer made it) with DEL and the C1
// controls written as \u escapes, which JSON allows raw.
std::string json_controls_escaped(std::string_view json);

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
