/*
 * Finds the port a command is to use, opens it with a link on top, and words the messages for a
 * transfer that went wrong. A --midi value wins over the environment, and an empty string counts
 * as no name in both. open must have succeeded before transfer_failed is called, since the hint
 * after a timeout asks the port for its name.
 */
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
        usage_error(NO_PORT_TEXT);
        return 2;
    }
    std::string error;
    int unit = 0;
    // unit stays 0 for a named port; only the search for auto is given it to fill, and the test
    // below relies on that.
    port = name == "auto" ? open_auto_port("d10tool", clock, unit, error) : open_midi_port(name, "d10tool", clock, d10, error);
    if (!port && name == "auto") {
        tool_message(error);
        return 2;
    }
    if (!port) {
        tool_message(error);
        return 1;
    }
    link.emplace(*port, clock);
    link->device = device;
    if (unit) {
        // The unit that answered replaces the device the caller passed.
        link->device = static_cast<std::uint8_t>(device_id_of_unit(unit));
        tool_message("--midi auto: " + port->name() + ", unit " + std::to_string(unit));
    }
    return 0;
}

int transfer_failed(const Instrument& inst, const std::string& what, const Result& r)
{
    if (::isatty(2) == 1) std::fprintf(stderr, "\n");
    tool_message(what + " at " + r.reason);
    if (!r.from_port && r.reason.find("Timeout") != std::string::npos) tool_message(no_answer_text(inst.port->name()));
    return 1;
}

void say_asked_again(int asked_again)
{
    if (const auto text = asked_again_text(asked_again); !text.empty()) tool_message(text);
}
