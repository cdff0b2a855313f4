#include "discovery/discovery.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "discovery/pairing.h"
#include "port/jack_ports.h"
#include "port/port_names.h"
#include "port/raw_midi.h"
#include "port/seq_midi.h"

std::unique_ptr<MidiPort> open_system_port(const std::string& name, const std::string& client, Clock& clock,
                                           std::string& error)
{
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

std::vector<PortListing> list_seq_ports()
{
    std::vector<PortListing> out;
    for (auto backend : {SeqMidiPort::Backend::alsa, SeqMidiPort::Backend::jack}) {
        const auto l = SeqMidiPort::list(backend);
        out.push_back({backend == SeqMidiPort::Backend::alsa ? "ALSA sequencer ports" : "JACK MIDI ports",
                       SeqMidiPort::prefix(backend), l.available, l.reason, l.sources, l.sinks});
    }
    return out;
}

std::vector<std::string> system_port_names()
{
    std::vector<std::string> names;
    for (const auto& d : list_midi_devices()) names.push_back(d);
    for (const auto& l : list_seq_ports()) {
        if (!l.available) continue;
        // A port we both read from and write to is one value.
        std::vector<std::string> ports = l.sources;
        for (const auto& p : l.sinks)
            if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
        for (const auto& p : ports) names.push_back(l.prefix + p);
    }
    return names;
}

std::string jack_pair_name(const std::string& source, const std::string& sink, const std::vector<std::string>& sources,
                           const std::vector<std::string>& sinks)
{
    for (const std::string* port : {&sink, &source}) {
        const std::string client = port->substr(0, port->find(':'));
        if (client.empty() || client == *port) continue;
        const PortMatch from = match_port_name(sources, client), to = match_port_name(sinks, client);
        if (from.index >= 0 && to.index >= 0 && sources[static_cast<std::size_t>(from.index)] == source &&
            sinks[static_cast<std::size_t>(to.index)] == sink)
            return client;
    }
    return source + " / " + sink;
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

// The ALSA ports that reach one place both ways: a port that both sends and
// takes (as an interface's ALSA port does) by its whole name, else a client
// whose name reaches one port each way.
std::vector<std::string> alsa_candidates(const SeqMidiPort::Listing& l)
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

// Preference among routes to one instrument: a device file, then an ALSA
// port, then JACK (an output and an input of different kinds rank between,
// and are never kept when a route of one kind reaches the instrument).
constexpr int RANK_DEVICE = 0, RANK_ALSA = 1, RANK_JACK = 2;

// One direction of a route asked: a port of ours (index into the ports)
// that goes both ways, or one port of the JACK set.
struct End {
    int port = -1;       // into the detection's ports
    int jack = -1;       // into the JACK set's outputs or inputs
    std::string peer;    // the JACK port at the other end
    int rank = 0;
};

}  // namespace

Detection detect_instruments(const std::string& client, Clock& clock)
{
    Detection d;
    std::vector<std::string> names;  // beside d.ports: each port's --midi value
    std::vector<End> outs, ins;
    auto add_port = [&](std::string name, std::unique_ptr<MidiPort> port, int rank) {
        const int at = static_cast<int>(d.ports.size());
        names.push_back(std::move(name));
        d.ports.push_back(std::move(port));
        outs.push_back({at, -1, {}, rank});
        ins.push_back({at, -1, {}, rank});
    };
    std::vector<PortProbe> unopened;
    for (const auto& path : list_midi_devices()) {
        try {
            add_port(device_value(path), std::make_unique<RawMidiPort>(path, clock), RANK_DEVICE);
        } catch (const RawMidiPort::OpenError& e) {
            unopened.push_back({device_value(path), {}, false, (e.busy ? "busy: " : "cannot be opened: ") + e.message});
        }
    }
    if (const auto l = SeqMidiPort::list(SeqMidiPort::Backend::alsa); l.available) {
        for (const auto& c : alsa_candidates(l)) {
            const std::string name = "alsa:" + c;
            try {
                add_port(name, std::make_unique<SeqMidiPort>(SeqMidiPort::Backend::alsa, c, client, clock), RANK_ALSA);
            } catch (const SeqMidiPort::OpenError& e) {
                unopened.push_back({name, {}, false, "cannot be opened: " + e.message});
            }
        }
    }
    // Every JACK port through one client of our own: a port of ours for
    // each port of theirs.
    std::optional<JackPortSet> jack;
    std::vector<std::string> jack_sources, jack_sinks;
    try {
        jack.emplace(client);
        jack_sources = jack->sources();
        jack_sinks = jack->sinks();
        for (const auto& sink : jack_sinks) {
            if (outs.size() >= static_cast<std::size_t>(MAX_PROBED_OUTPUTS)) break;
            const int k = jack->add_output(sink, "out_" + std::to_string(outs.size() + 1));
            if (k >= 0) outs.push_back({-1, k, sink, RANK_JACK});
        }
        for (const auto& source : jack_sources) {
            const int k = jack->add_input(source, "in_" + std::to_string(ins.size() + 1));
            if (k >= 0) ins.push_back({-1, k, source, RANK_JACK});
        }
        // A port that could not be connected (gone since the listing) just
        // gets no answer.
        std::string error;
        if (!jack->start(error) && !jack->active()) {
            unopened.push_back({"jack:", {}, false, "cannot be asked: " + error});
            jack.reset();
            std::erase_if(outs, [](const End& e) { return e.jack >= 0; });
            std::erase_if(ins, [](const End& e) { return e.jack >= 0; });
        }
    } catch (const JackPortSet::OpenError&) {
        jack.reset();  // no JACK here: nothing to ask
    }

    // The requests on every output, within one window.  Those of an output
    // no answer has come to by a third of the window, and by two thirds,
    // are sent again: JACK drops the events of a client that missed its
    // cycle (a loaded machine, a server without real-time rights), and a
    // second answer is harmless.
    const std::int64_t deadline = clock.now_us() + DETECT_WAIT_US;
    constexpr int ROUNDS = 3;
    int round = 1;
    for (auto& p : d.ports) p->flush_input();
    auto ask = [&](std::size_t k) {
        for (const auto& m : pairing_requests(static_cast<int>(k))) {
            if (outs[k].port >= 0)
                d.ports[static_cast<std::size_t>(outs[k].port)]->send(m);
            else
                jack->send(outs[k].jack, m);
        }
    };
    for (std::size_t k = 0; k < outs.size(); ++k) ask(k);
    std::vector<std::vector<std::uint8_t>> got(ins.size());
    constexpr std::int64_t SLICE_US = 5'000;
    for (;;) {
        for (std::size_t i = 0; i < ins.size(); ++i) {
            if (ins[i].port >= 0) {
                MidiPort& p = *d.ports[static_cast<std::size_t>(ins[i].port)];
                while (p.ready()) got[i].push_back(static_cast<std::uint8_t>(p.receive()));
            } else {
                const auto bytes = jack->take(ins[i].jack);
                got[i].insert(got[i].end(), bytes.begin(), bytes.end());
            }
        }
        const std::int64_t now = clock.now_us();
        if (now >= deadline || ins.empty()) break;
        if (round < ROUNDS && now >= deadline - DETECT_WAIT_US + DETECT_WAIT_US * round / ROUNDS) {
            ++round;
            std::vector<bool> answered(outs.size(), false);
            for (const auto& p : pair_ports(got, static_cast<int>(outs.size()))) answered[static_cast<std::size_t>(p.output)] = true;
            for (std::size_t k = 0; k < outs.size(); ++k)
                if (!answered[k]) ask(k);
        }
        const std::int64_t until = std::min(deadline, now + SLICE_US);
        if (!d.ports.empty()) {
            d.ports.front()->wait_until_us(until);
        } else {
            pollfd p{jack->event_fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>((until - now + 999) / 1000));
        }
    }
    jack.reset();  // its ports go before any pair is opened by name

    const auto pairs = pair_ports(got, static_cast<int>(outs.size()));
    std::vector<int> out_rank, in_rank;
    for (const auto& o : outs) out_rank.push_back(o.rank);
    for (const auto& i : ins) in_rank.push_back(i.rank);
    const auto kept = distinct_instruments(pairs, out_rank, in_rank);

    std::vector<bool> answered(outs.size(), false);
    for (const auto& p : pairs) answered[static_cast<std::size_t>(p.output)] = true;
    std::vector<PortProbe> probes;
    std::vector<std::unique_ptr<MidiPort>> ports;
    for (const auto& p : kept) {
        const End& o = outs[static_cast<std::size_t>(p.output)];
        const End& i = ins[static_cast<std::size_t>(p.input)];
        std::string name;
        int port = -1;
        if (o.port >= 0 && o.port == i.port) {
            name = names[static_cast<std::size_t>(o.port)];
            port = o.port;
        } else if (o.jack >= 0 && i.jack >= 0) {
            name = "jack:" + jack_pair_name(i.peer, o.peer, jack_sources, jack_sinks);
        } else {
            continue;  // an output and an input of different kinds: not one port to open
        }
        auto same = std::find_if(probes.begin(), probes.end(), [&](const PortProbe& q) { return q.name == name; });
        if (same != probes.end()) {
            same->units.push_back(p.unit);
            std::sort(same->units.begin(), same->units.end());
            continue;
        }
        probes.push_back({name, {p.unit}, true, {}});
        if (port >= 0) {
            ports.push_back(std::move(d.ports[static_cast<std::size_t>(port)]));
        } else {
            ports.push_back(nullptr);
        }
    }
    // The outputs that reached nobody count among the ports asked.
    for (std::size_t k = 0; k < outs.size(); ++k) {
        if (answered[k]) continue;
        const std::string name = outs[k].port >= 0 ? names[static_cast<std::size_t>(outs[k].port)] : "jack:" + outs[k].peer;
        probes.push_back({name, {}, true, {}});
        ports.push_back(nullptr);
    }
    for (auto& u : unopened) {
        probes.push_back(std::move(u));
        ports.push_back(nullptr);
    }
    d.probes = std::move(probes);
    d.ports = std::move(ports);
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
    auto& port = d.ports[static_cast<std::size_t>(c.port)];
    if (port) return std::move(port);
    return open_system_port(d.probes[static_cast<std::size_t>(c.port)].name, client, clock, error);
}
