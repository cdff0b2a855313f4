/*
 * Asks every open port for the first timbre under each unit number, gathers the bytes that come
 * back until one shared deadline, and takes the units from the data sets found in them. Probe
 * results are then turned into listing lines, or into the single port and unit that automatic
 * selection needs. Results stay in the order of the ports given, so an index into them is also an
 * index into the caller's list.
 */
#include "transfer/detect.h"

#include <algorithm>

#include "d10/memory_map.h"
#include "d10/message.h"
#include "d10/syx.h"

std::vector<int> answered_units(std::span<const std::uint8_t> bytes)
{
    std::vector<int> units;
    for (const auto& m : scan_sysex(bytes).data_sets) {
        // The message carries the device ID counted from 0, so 16 is unit 17; probe_units
        // subtracts the same 1 when it asks.
        const int unit = m.device + 1;
        if (m.address != TIMBRE_LAYOUT.base || unit < FIRST_UNIT || unit > LAST_UNIT) continue;
        if (std::find(units.begin(), units.end(), unit) == units.end()) units.push_back(unit);
    }
    std::sort(units.begin(), units.end());
    return units;
}

std::vector<std::vector<int>> probe_units(std::span<MidiPort* const> ports, Clock& clock, std::int64_t wait_us)
{
    // Sending counts towards the wait, because the deadline is fixed before the first request.
    const std::int64_t deadline = clock.now_us() + wait_us;
    for (MidiPort* p : ports) {
        if (!p) continue;
        // Bytes left from before the requests must not count as answers.
        p->flush_input();
        for (int unit = FIRST_UNIT; unit <= LAST_UNIT; ++unit)
            p->send(sysex_request_message(TIMBRE_LAYOUT.base, sysex_size_code(TIMBRE_LAYOUT.block_size),
                                          static_cast<std::uint8_t>(unit - 1)));
    }
    // One buffer per port, null ones too, so that the result keeps the ports' indexes.
    std::vector<std::vector<std::uint8_t>> got(ports.size());
    // Every port is read in turn; a wait on one lasts at most a slice, so
    // that bytes on another are not kept waiting long.
    constexpr std::int64_t SLICE_US = 5'000;
    const std::size_t open = static_cast<std::size_t>(std::count_if(ports.begin(), ports.end(), [](MidiPort* p) { return p; }));
    MidiPort* const first = open ? *std::find_if(ports.begin(), ports.end(), [](MidiPort* p) { return p; }) : nullptr;
    while (first) {
        for (std::size_t i = 0; i < ports.size(); ++i)
            if (ports[i])
                while (ports[i]->ready()) got[i].push_back(static_cast<std::uint8_t>(ports[i]->receive()));
        // The clock is read after the buffers are drained, so bytes that came in during the last
        // wait are still taken.
        const std::int64_t now = clock.now_us();
        if (now >= deadline) break;
        first->wait_until_us(open == 1 ? deadline : std::min(deadline, now + SLICE_US));
    }
    std::vector<std::vector<int>> out;
    for (const auto& bytes : got) out.push_back(answered_units(bytes));
    return out;
}

std::vector<std::string> probe_lines(std::span<const PortProbe> probes)
{
    std::vector<std::string> out;
    for (const auto& p : probes) {
        if (!p.opened) out.push_back(p.name + "  " + p.error);
        for (int unit : p.units) out.push_back(p.name + "  unit " + std::to_string(unit));
    }
    return out;
}

std::string none_answered_text(std::span<const PortProbe> probes)
{
    const auto asked = std::count_if(probes.begin(), probes.end(), [](const PortProbe& p) { return p.opened; });
    return "no instrument answered on " + std::to_string(asked) + " port" + (asked == 1 ? "" : "s");
}

AutoChoice choose_auto(std::span<const PortProbe> probes)
{
    AutoChoice c;
    std::string found;
    int count = 0;
    for (std::size_t i = 0; i < probes.size(); ++i)
        for (int unit : probes[i].units) {
            ++count;
            found += (found.empty() ? "" : ", ") + probes[i].name + " unit " + std::to_string(unit);
            c.port = static_cast<int>(i);
            c.unit = unit;
        }
    if (count == 1) return c;
    // The loop left the last port found in c; with none or several it must go back to -1.
    c.port = -1;
    if (count == 0) {
        c.error = "--midi auto: " + none_answered_text(probes);
        for (const auto& p : probes)
            if (!p.opened) c.error += "; " + p.name + " " + p.error;
    } else {
        c.error = "--midi auto: " + std::to_string(count) + " instruments answered (" + found +
                  "): choose one with --midi and --device-id";
    }
    return c;
}
