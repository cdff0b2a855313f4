// Whole-bank transfers against the simulated D-10 paced at 31,250 baud, in
// real time, set against the time their bytes need on the MIDI wire.
//   download: requests plus replies at 320 microseconds a byte
//   upload:   the data set messages plus the 20 ms gaps between them
#include <benchmark/benchmark.h>

#include <algorithm>

#include "d10/sysex.h"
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

}  // namespace

BENCHMARK(ToneDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToneBulkUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
