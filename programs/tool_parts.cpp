#include "programs/tool_parts.h"

#include <cstdlib>

#include "programs/ports.h"

std::string named_port(const std::string& midi)
{
    if (!midi.empty()) return midi;
    if (const char* env = std::getenv("D10_MIDI"); env && *env) return env;
    return "";
}

int Instrument::open(const std::string& midi, std::uint8_t device)
{
    const std::string name = named_port(midi);
    if (name.empty()) {
        std::fprintf(stderr, "d10tool: %s\n", NO_PORT_TEXT);
        return 2;
    }
    std::string error;
    int unit = 0;
    port = name == "auto" ? open_auto_port("d10tool", clock, unit, error) : open_midi_port(name, "d10tool", clock, d10, error);
    if (!port && name == "auto") {
        std::fprintf(stderr, "d10tool: %s\n", error.c_str());
        return 2;
    }
    if (!port) {
        std::fprintf(stderr, "d10tool: %s\n", error.c_str());
        return 1;
    }
    link.emplace(*port, clock);
    link->device = device;
    if (unit) {
        link->device = static_cast<std::uint8_t>(device_id_of_unit(unit));
        std::fprintf(stderr, "d10tool: --midi auto: %s, unit %d\n", port->name().c_str(), unit);
    }
    return 0;
}
