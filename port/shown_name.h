// Names from outside (an entry's name from the instrument or a file, a file
// name from a directory, a port name from a MIDI server) as they may be shown
// on a terminal.  Pure.
#pragma once

#include <string>
#include <string_view>

// name with every byte below 20h and the byte 7Fh shown as '?': no byte of a
// shown name can move the cursor, clear the screen or start a line of its
// own, and a name takes as many cells as it has bytes.  Every other byte stays
// as it is (the instrument's names are 7-bit, so nothing else changes).  The
// name itself is kept as it is wherever it is stored or used.
std::string shown_name(std::string_view name);
