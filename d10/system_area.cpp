/*
 * Builds the display and refusal texts of the system area from values the caller supplies.
 */
#include "d10/system_area.h"

#include <cstdio>

std::string master_tune_text(int v)
{
    char buf[16];
    // Tenths of a hertz, rounded: 4274 + v x 252 / 127.
    const int tenths = 4274 + (v * 252 + 63) / 127;
    // For 64 the rounded division gives 16191 / 127 = 127, so 4401 tenths print as 440.1 Hz.
    std::snprintf(buf, sizeof buf, "%d.%d Hz", tenths / 10, tenths % 10);
    return buf;
}

std::string system_reserve_refusal(int total)
{
    return "system area: the partial reserves total " + std::to_string(total) + ", the instrument takes at most " +
           std::to_string(SYSTEM_MAX_RESERVE);
}

std::string system_reserve_form_refusal(int now)
{
    return "Partial reserve: at most " + std::to_string(SYSTEM_MAX_RESERVE) + " in all (now " + std::to_string(now) + ")";
}
