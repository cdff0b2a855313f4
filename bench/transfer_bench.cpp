// Whole-bank transfers against the simulated D-10 paced at 31,250 baud, in
// real time, set against the time their bytes need on the MIDI wire.
//   download: requests plus replies at 320 microseconds a byte
//   upload:   the data set messages plus the 20 ms gaps between them
#include <benchmark/benchmark.h>

#include <algorithm>

#include "d10/sysex.h"
#include "programs/tool.h"
#include "port/clock.h"
#include "port/console.h"
#include "sim/sim.h"
#include "tone/tone.h"

namespace {

struct PacedRig {
    SteadyClock clock;
    VirtualConsole console;
    sim::D10 d10;
    sim::SimPort port{d10, clock, true};
    Session session{console, port, clock, TONE_TYPES, BankSharing::shared};
    PacedRig() { enter_type(session, 0); }
};

void ToneDownload(benchmark::State& state)
{
    constexpr double wire_s = 64.0 * (13 + 256) * MIDI_BYTE_US / 1e6;
    double worst = 0;
    for (auto _ : state) {
        PacedRig rig;
        const auto start = rig.clock.now_us();
        if (const Result r = TONE_TYPES[0].fetch_bulk(rig.session, rig.session.synth_bank_span()); !r)
            state.SkipWithError(r.reason.c_str());
        worst = std::max(worst, (rig.clock.now_us() - start) / 1e6 / wire_s);
    }
    state.counters["wire_s"] = wire_s;
    state.counters["ratio"] = worst;
}

void ToneBulkUpload(benchmark::State& state)
{
    constexpr double wire_s = (64.0 * 256 * MIDI_BYTE_US + 63.0 * SYSEX_SEND_GAP_MS * 1000) / 1e6;
    double worst = 0;
    for (auto _ : state) {
        PacedRig rig;
        auto bank = rig.session.synth_bank_span();
        std::fill(bank.begin(), bank.end(), std::uint8_t{0x11});
        const auto start = rig.clock.now_us();
        if (const Result r = TONE_TYPES[0].store_bulk(rig.session, bank); !r) state.SkipWithError(r.reason.c_str());
        // Done when the last byte has reached the instrument.
        rig.clock.sleep_until_us(rig.port.wire_idle_us());
        worst = std::max(worst, (rig.d10.data_sets().back().time_us - start) / 1e6 / wire_s);
    }
    state.counters["wire_s"] = wire_s;
    state.counters["ratio"] = worst;
}

// d10tool's backup and restore of all six areas, against their floors:
// every byte on either wire at 320 us (and for a restore the 20 ms after
// each data set message).
void FullBackup(benchmark::State& state)
{
    double worst = 0;
    for (auto _ : state) {
        SteadyClock clock;
        sim::D10 d10;
        sim::SimPort port{d10, clock, true};
        Link link(port, clock);
        MemoryImage image;
        const auto start = clock.now_us();
        if (const Result r = backup_image(link, image, [](const MemoryArea&, int, int, std::int64_t) {}); !r)
            state.SkipWithError(r.reason.c_str());
        worst = std::max(worst, static_cast<double>(clock.now_us() - start) / static_cast<double>(backup_wire_us()));
    }
    state.counters["floor_s"] = static_cast<double>(backup_wire_us()) / 1e6;
    state.counters["ratio"] = worst;
}

void FullRestore(benchmark::State& state)
{
    sim::D10 source;
    MemoryImage image;
    for (const auto& area : MEMORY_AREAS)
        for (int k = 0; k < area.entry_count; ++k) {
            const auto a = sysex_entry_address(area.layout, k);
            image.write(a, source.memory(a, static_cast<std::uint32_t>(area.layout.block_size)));
        }
    const auto plan = restore_plan(image, "");
    double floor_us = 0;
    for (const auto& p : plan) floor_us += static_cast<double>(p.data.size() + 10) * MIDI_BYTE_US;
    floor_us += static_cast<double>(plan.size() - 1) * SYSEX_SEND_GAP_MS * 1000;
    double worst = 0;
    for (auto _ : state) {
        SteadyClock clock;
        sim::D10 d10;
        sim::SimPort port{d10, clock, true};
        Link link(port, clock);
        const auto start = clock.now_us();
        if (const Result r = restore_image(link, plan, [](const MemoryArea&, int, int, std::int64_t) {}); !r)
            state.SkipWithError(r.reason.c_str());
        worst = std::max(worst, static_cast<double>(clock.now_us() - start) / floor_us);
    }
    state.counters["floor_s"] = floor_us / 1e6;
    state.counters["ratio"] = worst;
}

}  // namespace

BENCHMARK(FullBackup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FullRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ToneDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToneBulkUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
