/*
 * Settles which MIDI port a program uses, opens it and prints the ports to choose from.
 * chosen_midi_name gives a name, and open_midi_port turns that name into the simulated port or
 * passes it on to the system's ports. The two print functions write to the stream they are given,
 * one with headings and directions, the other as bare names.
 */
#include "programs/ports.h"

#include <cstdio>
#include <cstdlib>

#include "port/raw_midi.h"
#include "port/shown_name.h"

std::string chosen_midi_name(const std::string& option)
{
    if (!option.empty()) return option;
    // An unset D10_MIDI and one set to nothing both fall through to "sim"; the null test comes
    // first because *env reads the string.
    if (const char* env = std::getenv("D10_MIDI"); env && *env) return env;
    return "sim";
}

std::unique_ptr<MidiPort> open_midi_port(const std::string& name, const std::string& client, Clock& clock,
                                         sim::D10& d10, std::string& error)
{
    if (name == "sim") return std::make_unique<sim::SimPort>(d10, clock, true);
    return open_system_port(name, client, clock, error);
}

void print_midi_ports(std::FILE* out)
{
    std::fprintf(out, "Simulated D-10:\n  sim\n");
    std::fprintf(out, "Device files:\n");
    const auto devices = list_midi_devices();
    if (devices.empty()) std::fprintf(out, "  none found\n");
    for (const auto& d : devices) std::fprintf(out, "  %s\n", shown_name(d).c_str());
    for (const auto& l : list_seq_ports()) {
        std::fprintf(out, "%s:\n", l.title.c_str());
        if (!l.available) {
            std::fprintf(out, "  not available: %s\n", shown_name(l.reason).c_str());
            continue;
        }
        if (l.sources.empty() && l.sinks.empty()) std::fprintf(out, "  none\n");
        // Each with the --midi value that selects it.
        for (const auto& p : l.sources) std::fprintf(out, "  %s%s  (sends to us)\n", l.prefix.c_str(), shown_name(p).c_str());
        for (const auto& p : l.sinks) std::fprintf(out, "  %s%s  (takes from us)\n", l.prefix.c_str(), shown_name(p).c_str());
    }
}

void print_midi_names(std::FILE* out)
{
    std::fprintf(out, "sim\n");
    for (const auto& n : system_port_names()) std::fprintf(out, "%s\n", shown_name(n).c_str());
}
