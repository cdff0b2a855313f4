#include "programs/ports.h"

#include <cstdlib>

#include "port/raw_midi.h"

std::string chosen_midi_name(const std::string& option)
{
    if (!option.empty()) return option;
    if (const char* env = std::getenv("D10_MIDI"); env && *env) return env;
    return "sim";
}

std::unique_ptr<MidiPort> open_midi_port(const std::string& name, Clock& clock, sim::D10& d10, std::string& error)
{
    if (name == "sim") return std::make_unique<sim::SimPort>(d10, clock, true);
    try {
        return std::make_unique<RawMidiPort>(resolve_midi_name(name), clock);
    } catch (const RawMidiPort::OpenError& e) {
        error = e.message;
        return nullptr;
    }
}

void print_midi_ports(std::FILE* out)
{
    std::fprintf(out, "sim\n");
    for (const auto& d : list_midi_devices()) std::fprintf(out, "%s\n", d.c_str());
}
