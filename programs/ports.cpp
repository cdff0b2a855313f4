#include "programs/ports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "port/raw_midi.h"
#include "port/shown_name.h"
#include "port/port_names.h"
#include "port/seq_midi.h"

std::string chosen_midi_name(const std::string& option)
{
    if (!option.empty()) return option;
    if (const char* env = std::getenv("D10_MIDI"); env && *env) return env;
    return "sim";
}

std::unique_ptr<MidiPort> open_midi_port(const std::string& name, const std::string& client, Clock& clock,
                                         sim::D10& d10, std::string& error)
{
    if (name == "sim") return std::make_unique<sim::SimPort>(d10, clock, true);
    SeqMidiPort::Backend backend{};
    std::string port;
    if (parse_seq_name(name, backend, port)) {
        try {
            return std::make_unique<SeqMidiPort>(backend, port, client, clock);
        } catch (const SeqMidiPort::OpenError& e) {
            error = e.message;
            return nullptr;
        }
    }
    try {
        return std::make_unique<RawMidiPort>(resolve_midi_name(name), clock);
    } catch (const RawMidiPort::OpenError& e) {
        error = e.message;
        if (e.busy) {
            // A raw device held by a sound server is usually reachable
            // through its sequencer port.
            const auto seq = SeqMidiPort::list(SeqMidiPort::Backend::alsa);
            for (const auto& p : seq.sources)
                if (!e.card_name.empty() && p.find(e.card_name) != std::string::npos) {
                    error += "; try --midi alsa:" + p.substr(0, p.find(':'));
                    break;
                }
        }
        return nullptr;
    }
}

void print_midi_ports(std::FILE* out)
{
    std::fprintf(out, "Simulated D-10:\n  sim\n");
    std::fprintf(out, "Device files:\n");
    const auto devices = list_midi_devices();
    if (devices.empty()) std::fprintf(out, "  none found\n");
    for (const auto& d : devices) std::fprintf(out, "  %s\n", shown_name(d).c_str());
    for (auto backend : {SeqMidiPort::Backend::alsa, SeqMidiPort::Backend::jack}) {
        std::fprintf(out, "%s:\n", backend == SeqMidiPort::Backend::alsa ? "ALSA sequencer ports" : "JACK MIDI ports");
        const auto l = SeqMidiPort::list(backend);
        if (!l.available) {
            std::fprintf(out, "  not available: %s\n", shown_name(l.reason).c_str());
            continue;
        }
        if (l.sources.empty() && l.sinks.empty()) std::fprintf(out, "  none\n");
        // Each with the --midi value that selects it.
        for (const auto& p : l.sources) std::fprintf(out, "  %s%s  (sends to us)\n", SeqMidiPort::prefix(backend), shown_name(p).c_str());
        for (const auto& p : l.sinks) std::fprintf(out, "  %s%s  (takes from us)\n", SeqMidiPort::prefix(backend), shown_name(p).c_str());
    }
}

void print_midi_names(std::FILE* out)
{
    std::vector<std::string> names{"sim"};
    for (const auto& d : list_midi_devices()) names.push_back(d);
    for (auto backend : {SeqMidiPort::Backend::alsa, SeqMidiPort::Backend::jack}) {
        const auto l = SeqMidiPort::list(backend);
        if (!l.available) continue;
        // A port we both read from and write to is one value.
        std::vector<std::string> ports = l.sources;
        for (const auto& p : l.sinks)
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        for (const auto& p : ports) names.push_back(SeqMidiPort::prefix(backend) + p);
    }
    for (const auto& n : names) std::fprintf(out, "%s\n", shown_name(n).c_str());
}

namespace {

// The --midi value of a device file: hw:C,D for /dev/snd/midiC<C>D<D>.
std::string device_value(const std::string& path)
{
    unsigned card = 0, device = 0;
    char rest = 0;
    if (std::sscanf(path.c_str(), "/dev/snd/midiC%uD%u%c", &card, &device, &rest) == 2)
        return "hw:" + std::to_string(card) + "," + std::to_string(device);
    return path;
}

// The --midi names of a sequencer backend's ports that reach one place both
// ways: a port that both sends and takes (as an interface's ALSA port
// does) by its whole name, else a client whose name reaches one port each
// way (d10sim's JACK ports).
std::vector<std::string> seq_candidates(const SeqMidiPort::Listing& l)
{
    std::vector<std::string> out;
    for (const auto& sink : l.sinks) {
        if (std::find(l.sources.begin(), l.sources.end(), sink) != l.sources.end()) {
            out.push_back(sink);
            continue;
        }
        const std::string client = sink.substr(0, sink.find(':'));
        if (client.empty() || std::find(out.begin(), out.end(), client) != out.end()) continue;
        if (match_port_name(l.sources, client).index >= 0 && match_port_name(l.sinks, client).index >= 0)
            out.push_back(client);
    }
    return out;
}

}  // namespace

Detection detect_instruments(const std::string& client, Clock& clock)
{
    Detection d;
    auto add = [&](std::string name, std::unique_ptr<MidiPort> port, std::string error) {
        d.probes.push_back({std::move(name), {}, port != nullptr, std::move(error)});
        d.ports.push_back(std::move(port));
    };
    for (const auto& path : list_midi_devices()) {
        try {
            add(device_value(path), std::make_unique<RawMidiPort>(path, clock), "");
        } catch (const RawMidiPort::OpenError& e) {
            add(device_value(path), nullptr, (e.busy ? "busy: " : "cannot be opened: ") + e.message);
        }
    }
    for (auto backend : {SeqMidiPort::Backend::alsa, SeqMidiPort::Backend::jack}) {
        const auto l = SeqMidiPort::list(backend);
        if (!l.available) continue;
        for (const auto& c : seq_candidates(l)) {
            const std::string name = SeqMidiPort::prefix(backend) + c;
            try {
                add(name, std::make_unique<SeqMidiPort>(backend, c, client, clock), "");
            } catch (const SeqMidiPort::OpenError& e) {
                add(name, nullptr, "cannot be opened: " + e.message);
            }
        }
    }
    std::vector<MidiPort*> ports;
    for (const auto& p : d.ports) ports.push_back(p.get());
    const auto units = probe_units(ports, clock);
    for (std::size_t i = 0; i < units.size(); ++i) d.probes[i].units = units[i];
    return d;
}

std::unique_ptr<MidiPort> open_auto_port(const std::string& client, Clock& clock, int& unit, std::string& error)
{
    Detection d = detect_instruments(client, clock);
    const AutoChoice c = choose_auto(d.probes);
    if (c.port < 0) {
        error = c.error;
        return nullptr;
    }
    unit = c.unit;
    return std::move(d.ports[static_cast<std::size_t>(c.port)]);
}
