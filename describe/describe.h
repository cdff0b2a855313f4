// An entry's parameters as its edit screens show them, for printing and
// comparing outside the form (d10tool show, diff, the collection).
//
// Each parameter is its name in the data type's table ("tvf_cutoff_freq1"),
// its label as a musician reads the form, the row label and the column
// heading joined ("TVF cutoff freq 1", "TVA attack 2", "Key shift upper";
// see param_label), its value as the form draws it ("64", "ON", "C#4", "*" for
// a byte out of range; a structure diagram by its bottom row, "S 1  S") and
// the stored value.  The test-note settings belong to no entry and are left
// out.  Example:
//
//     for (const ParamText& p : entry_parameters(TONE_TYPES[1], record))
//         std::printf("%s: %s\n", p.label.c_str(), p.value.c_str());
//
// prints "Structures 1-2: S 1  S", ..., "TVF cutoff freq 1: 64", ...
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/core.h"
#include "d10/memory_map.h"

struct ParamText {
    std::string name;
    std::string label;
    std::string value;
    std::int16_t number = 0;  // the stored value, a record byte as a signed 8-bit number
};

// The parameters of record (a whole record: the librarian's 20-byte prefix,
// then the instrument's bytes) on the form of type, in its table's order.
// Empty for a type without parameters (rhythm patterns, the track).
std::vector<ParamText> entry_parameters(const DataType& type, ConstRecord record);

// The parameters of an entry of area, given as the instrument's bytes (a
// block as a file or the instrument holds it, without the prefix), on all
// the forms of its data type: a tone's three screens one after another, the
// common rows once.  A block shorter than the area's is read as padded with
// zeros.
std::vector<ParamText> entry_parameters(const MemoryArea& area, std::span<const std::uint8_t> block);

// The edit screens of the data type of area: a tone's three, one for every
// other area (patterns and the track have no parameters on theirs).
std::span<const DataType> edit_screens(const MemoryArea& area);

// The envelopes of a tone (its block, as for entry_parameters) as its three
// screens hold them: one for each screen with an envelope, in screen order.
struct ScreenEnvelopes {
    const EnvelopeForm* form;
    ToneEnvelopes values;
};
std::vector<ScreenEnvelopes> entry_envelopes(const MemoryArea& area, std::span<const std::uint8_t> block);
