// A parameter as a musician reads it on its form: its label (the form's row
// label and column heading joined) and its value as the form draws it.  Pure:
// everything comes from a data type's label table and one parameter row.
#pragma once

#include <span>
#include <string>

#include "editor/params.h"

// A block heading of a form and the short name its labels take, e.g. the
// filter block "FILTER" of a tone is "TVF".
struct BlockName {
    const char* heading;
    const char* name;
};
// A word that tells apart two cursor stops that share a row label and column
// heading, e.g. the tone group and tone number of "Tone Select".
struct StopName {
    const char* param;
    const char* word;
};
// What a data type adds to its tables for the labels; each may be empty.
struct FormNaming {
    std::span<const BlockName> blocks;
    std::span<const StopName> stops;
    std::span<const StopName> whole;  // labels given in full, for a value the rules misname
};

// The label of parameter p on the form of labels, e.g. "TVF cutoff freq 1",
// "TVA attack 2", "Key shift upper", "Structures 1-2":
// - the row label is the text of the nearest label on p's row that starts
//   left of p's value, up to the value and from the last gap of two or more
//   blanks on (so "at volume" for the test note's velocity);
// - the column heading is the word of the nearest label row above that
//   stands at p's column or the next one (a line of dashes does not count);
//   a heading that is a number (a partial) brings the words of its label
//   before the numbers as the block, named by naming's blocks;
// - then naming's word of the stop, if any.
// A parameter in naming's whole list takes the label given there.
// Words of the row label are lower-cased where they are capitalised words
// ("Cutoff Freq" gives "cutoff freq"; "KF", "PCM" stay), the first letter of a
// label without a block is upper case.  Empty when p's row has no label left
// of it.
std::string param_label(std::span<const LabelEntry> labels, const ParamEntry& p, const FormNaming* naming = nullptr);

// What the form draws for p's value on p's own row, blanks at both ends
// removed: "64", "ON", "*"; for a structure diagram, which is drawn over
// four rows, its bottom row ("S 1  S").
std::string param_value_text(const ParamEntry& p);
