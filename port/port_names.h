// Choosing a MIDI port by the name a user types: the exact name, or a part
// of it that only one port's name holds (as aconnect -l and jack_lsp show
// them: "UM-ONE", "24:0", "d10sim").  Pure.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct PortMatch {
    int index = -1;     // the port chosen; -1 when none is
    std::string error;  // why none is: no match, or the names that match
};

PortMatch match_port_name(std::span<const std::string> names, std::string_view wanted);
