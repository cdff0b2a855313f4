// The system's MIDI ports: listed, opened by the name the user gives
// ("alsa:NAME", "jack:NAME", "jack:FROM / TO" or a device file), and asked
// all at once whether an instrument answers, each output paired with the
// input its answers arrive on.  Pseudo-terminals are not probed: one may
// be anybody's terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "port/midi_port.h"
#include "transfer/detect.h"

// Opens a port of the system by its --midi value; null with the reason (one
// line, a hint included) when it cannot be opened.  client names this
// program to the system's MIDI routing.
std::unique_ptr<MidiPort> open_system_port(const std::string& name, const std::string& client, Clock& clock,
                                           std::string& error);

// Every port of the system (device files, ALSA sequencer and JACK ports)
// asked within one window whether an instrument answers: a probe for each
// instrument found (by the --midi value that reaches it), for each port
// that could not be opened, and for each output that was asked and reached
// nobody.  An instrument reached by several routes (ALSA and JACK's bridge
// to it) is listed once.
struct Detection {
    std::vector<PortProbe> probes;
    // Beside each probe: the port it was asked through, when that port can
    // be used as it stands; null otherwise (it is opened again by name).
    std::vector<std::unique_ptr<MidiPort>> ports;
};
Detection detect_instruments(const std::string& client, Clock& clock);
// --midi auto: the one port where an instrument answered, and its unit;
// null with the reason (none or several found).
std::unique_ptr<MidiPort> open_auto_port(const std::string& client, Clock& clock, int& unit, std::string& error);

// The ports of each kind, for --list-midi.
struct PortListing {
    std::string title;                 // "ALSA sequencer ports"
    std::string prefix;                // of their --midi values
    bool available = true;
    std::string reason;                // when not available
    std::vector<std::string> sources;  // that send to us
    std::vector<std::string> sinks;    // that take from us
};
std::vector<PortListing> list_seq_ports();
// The --midi values of every port of the system, one each.
std::vector<std::string> system_port_names();

// The --midi name of a JACK input and output that reach one instrument:
// the name of a client that holds those two alone ("d10sim"), else
// "SOURCE / SINK".  Pure.
std::string jack_pair_name(const std::string& source, const std::string& sink, const std::vector<std::string>& sources,
                           const std::vector<std::string>& sinks);
