// What d10tool show prints of a file: each entry it holds, its parameters as
// the edit screens show them and, for a tone, the pictures of its three
// envelopes.  Pure: a holding in, lines of text out.
#pragma once

#include <string>
#include <vector>

#include "d10/holding.h"
#include "editor/envelope.h"

struct ShowChoice {
    std::string type;    // a command-line word ("tones"): that area only; empty: all
    std::string number;  // an entry number as the librarian shows it ("12", "011"), "edit"; empty: all
    bool plots = false;  // the envelope pictures after a tone's parameters
    PlotGlyphs glyphs = PlotGlyphs::ascii;
    // After a patch's, timbre's or rhythm key's parameters, the tones it
    // plays, named from the same file ("  plays I17 'Brass Pad' (tones 17 of
    // the same file)").
    bool plays = true;
};

// For each entry chosen, area by area in index order, the edit-area entry
// last: "tones 12 Brass 1" (as d10tool list names it), then one line
// "  LABEL: VALUE" a parameter, then with plots, for each envelope a blank
// line, its title ("TVF envelope") and the four partials' plots, trailing
// blanks removed.  entries counts the entries shown.
struct ShowText {
    std::vector<std::string> lines;
    int entries = 0;
};
ShowText show_holding(const Holding& h, const ShowChoice& choice);

// The "plays" lines of one entry of the holding's area (none for the areas
// that play no tones): "  plays A33 preset", "  plays R05 rhythm",
// "  plays I17 'Brass Pad' (tones 17 of the same file)", "  plays I17: the
// file holds no tones", "  plays I17: the file holds no tone 17".
std::vector<std::string> plays_lines(const Holding& h, const MemoryArea& area, std::span<const std::uint8_t> block);

// True when text names an entry the way show takes it: digits or "edit".
bool show_number_valid(const std::string& text);
