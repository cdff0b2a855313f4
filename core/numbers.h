// Reading numbers typed by the user.
#pragma once

#include <string_view>

// Reads an integer as "%d" does: leading blanks, an optional sign, digits up
// to the first non-digit.  False when there are no digits.  Values beyond
// the int range are held at its ends.
bool scan_int(std::string_view text, int& value);
// As atoi: 0 when no number is there.
int atoi_like(std::string_view text);
