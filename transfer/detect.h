// Finding the instrument: every port is asked, all at once, whether an
// instrument of this family answers, for every unit number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "port/clock.h"
#include "port/midi_port.h"

// Answers are awaited this long in all, from the first request.
inline constexpr std::int64_t DETECT_WAIT_US = 500'000;
inline constexpr int FIRST_UNIT = 17;
inline constexpr int LAST_UNIT = 32;

// The unit numbers whose instrument answered on each port (in the order of
// ports; a null port is one that could not be opened and is not asked).
// Each open port gets the request for the first timbre (8 bytes) for each
// unit number 17 to 32, back to back; model 16h answers, which the MT-32
// shares, so both are found.
std::vector<std::vector<int>> probe_units(std::span<MidiPort* const> ports, Clock& clock,
                                          std::int64_t wait_us = DETECT_WAIT_US);

// The unit numbers that answered, from the bytes a port received after the
// requests: each data set for the first timbre, by its device ID.
std::vector<int> answered_units(std::span<const std::uint8_t> bytes);

// A port as detection saw it: its --midi value, the units that answered,
// and, for one that could not be opened, why.
struct PortProbe {
    std::string name;
    std::vector<int> units;
    bool opened = true;
    std::string error;
};
// "hw:1,0  unit 17", one line for each unit that answered, and for each
// port that could not be opened "hw:2,0  busy: ..." (or its reason).
std::vector<std::string> probe_lines(std::span<const PortProbe> probes);
// "no instrument answered on 3 ports".
std::string none_answered_text(std::span<const PortProbe> probes);

// What --midi auto takes: the one port and unit found, else the reason.
struct AutoChoice {
    int port = -1;  // index into probes, -1 when none or several were found
    int unit = 0;
    std::string error;
};
AutoChoice choose_auto(std::span<const PortProbe> probes);
