/*
 * Reads an int from the start of typed text; atoi_like relies on scan_int and gives 0 where that
 * finds no digit.
 */
#include "core/numbers.h"

#include <cctype>
#include <climits>

bool scan_int(std::string_view text, int& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long long v = 0;
    // Once v exceeds INT_MAX later digits are passed over, so v cannot overflow before it is
    // clamped.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
    if (negative) v = -v;
    value = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    return true;
}

int atoi_like(std::string_view text)
{
    int v = 0;
    return scan_int(text, v) ? v : 0;
}
