#include "programs/tool_parts.h"

#include <cstdlib>

#include "programs/ports.h"

std::string named_port(const std::string& midi)
{
    if (!midi.empty()) return midi;
    if (const char* env = std::getenv("D10_MIDI"); env && *env) return env;
    return "";
}

int Instrument::open(const std::string& midi)
{
    const std::string name = named_port(midi);
    if (name.empty()) {
        std::fprintf(stderr, "d10tool: %s\n", NO_PORT_TEXT);
        return 2;
    }
    std::string error;
    port = open_midi_port(name, "d10tool", clock, d10, error);
    if (!port) {
        std::fprintf(stderr, "d10tool: %s\n", error.c_str());
        return 1;
    }
    link.emplace(*port, clock);
    return 0;
}
