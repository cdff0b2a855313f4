// Two collections of entries compared entry by entry and parameter by
// parameter, with labels and values as the edit screens show them.  Pure:
// what each side holds in, lines out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "d10/holding.h"
#include "transfer/verify.h"

struct Comparison {
    // For each entry that differs: "tones 12 'Brass 1' -> 'Brass 2'", then
    // one indented line per parameter that differs ("  TVF cutoff freq 1:
    // 64 -> 70"), or for an area without parameters how many bytes differ;
    // for an entry on one side only: "tones 13 'Brass 3' only in a.syx".
    std::vector<std::string> lines;
    bool equal() const { return lines.empty(); }
};

// Compares what a and b hold (of the area type names, or of all areas);
// a_name and b_name name the sides in the lines.  Without a type, an area
// only one side holds is one line ("full.syx also holds 128 patches"),
// unless all: then its entries are listed one by one ("only in").
Comparison compare_holdings(const Holding& a, const Holding& b, std::string_view type, std::string_view a_name,
                            std::string_view b_name, bool all = false);

// A verification's lines (verify, restore --verify) with, under each entry
// that differs, one indented line per parameter that differs as diff gives
// them, the instrument's value first ("  TVA recover 2: 27 -> 26").
std::vector<std::string> verification_lines(const Verification& v);
