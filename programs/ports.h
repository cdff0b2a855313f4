// The choice of MIDI port that every program shares: the simulated D-10 or
// a port of the system, by the name the user gives (--midi, else $D10_MIDI, else
// "sim").
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "port/midi_port.h"
#include "sim/sim.h"
#include "discovery/discovery.h"

// The port the user asked for, from --midi (empty when not given).
std::string chosen_midi_name(const std::string& option);

// Opens the port ("sim", or a port of the system: discovery/discovery.h); null
// with the reason (one line, a hint included) when it cannot be opened.
// client names this program to the system's MIDI routing.  The simulated
// D-10 is d10, paced at wire speed.
std::unique_ptr<MidiPort> open_midi_port(const std::string& name, const std::string& client, Clock& clock,
                                         sim::D10& d10, std::string& error);

// The ports --list-midi prints, one a line.
void print_midi_ports(std::FILE* out);

// The same ports as --midi values only (--list-midi --names), one a line and
// nothing else, for scripts and shell completion.
void print_midi_names(std::FILE* out);
