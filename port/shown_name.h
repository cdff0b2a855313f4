// Names from outside (an entry's name from the instrument or a file, a file
// name from a directory, a port name from a MIDI server) as they may be shown
// on a terminal.  Pure but for the look at the locale.
#pragma once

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
