// Whole-bank transfers against the simulated D-10 paced at 31,250 baud, in
// real time, set against the time their bytes need on the MIDI wire.
//   download: requests plus replies at 320 microseconds a byte
//   upload:   the data set messages plus the 20 ms gaps between them
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "d10/memory_map.h"
#include "port/raw_midi.h"
#include "port/seq_midi.h"

#include "d10/sysex.h"
#include "transfer/transfer.h"
#include "transfer/verify.h"
#include "port/clock.h"
#include "port/console.h"
#include "sim/sim.h"
#include "tone/tone.h"
#include "tests/pty_screen.h"

#include <chrono>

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
    // The last message's gap is no part of the restore.
    const double floor_us = static_cast<double>(restore_wire_us(plan) - SYSEX_SEND_GAP_MS * 1000);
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

// restore --verify of a whole backup: the entries read before, the restore,
// the entries read again and compared; its floor is the restore's and two
// backups'.
void VerifiedRestore(benchmark::State& state)
{
    sim::D10 source;
    Holding h;
    for (const auto& area : MEMORY_AREAS)
        for (int k = 0; k < area.entry_count; ++k) {
            const auto a = sysex_entry_address(area.layout, k);
            const auto m = source.memory(a, static_cast<std::uint32_t>(area.layout.block_size));
            h.entries[area_index(area)].push_back({k, std::vector<std::uint8_t>(m.begin(), m.end())});
        }
    std::string error;
    const auto s = select_entries(h, {}, error);
    const auto plan = s->plan();
    const auto slots = expected_entries(*s);
    const double floor_us = static_cast<double>(restore_wire_us(plan) - SYSEX_SEND_GAP_MS * 1000 + 2 * read_wire_us(slots));
    double worst = 0;
    const StepFn quiet = [](const MemoryArea&, int, int, std::int64_t) {};
    for (auto _ : state) {
        SteadyClock clock;
        sim::D10 d10;
        sim::SimPort port{d10, clock, true};
        Link link(port, clock);
        const auto start = clock.now_us();
        MemoryImage before, after;
        if (const Result r = read_entries(link, slots, before, quiet); !r) state.SkipWithError(r.reason.c_str());
        if (const Result r = restore_image(link, plan, quiet); !r) state.SkipWithError(r.reason.c_str());
        if (const Result r = read_entries(link, slots, after, quiet); !r) state.SkipWithError(r.reason.c_str());
        if (!verify_entries(slots, after, &before).all_match()) state.SkipWithError("the read-back differs");
        worst = std::max(worst, static_cast<double>(clock.now_us() - start) / floor_us);
    }
    state.counters["floor_s"] = floor_us / 1e6;
    state.counters["ratio"] = worst;
}

// A child process that ends with the benchmark.
class Child {
public:
    explicit Child(std::vector<std::string> argv, bool capture_line = false)
    {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (capture_line) {
            char buf[256] = {};
            const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
            line_ = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
            while (!line_.empty() && line_.back() == '\n') line_.pop_back();
        }
        ::close(out[0]);
    }
    ~Child()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 40 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50'000);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    std::string line_;
};

// A full tone download through a port to d10sim paced at wire speed, as a
// ratio to the wire floor.
template <typename MakePort>
void tone_download_through(benchmark::State& state, MakePort make_port)
{
    constexpr double wire_s = 64.0 * (13 + 256) * MIDI_BYTE_US / 1e6;
    double worst = 0;
    for (auto _ : state) {
        SteadyClock clock;
        std::unique_ptr<MidiPort> port = make_port(clock);
        if (!port) {
            state.SkipWithError("the port could not be opened");
            return;
        }
        Link link(*port, clock);
        std::vector<std::uint8_t> bank(64 * 266, 0);
        const auto start = clock.now_us();
        const Result r = sysex_fetch_bank(link, TONE_LAYOUT, {266, 20}, bank, {});
        if (!r) state.SkipWithError(r.reason.c_str());
        worst = std::max(worst, (clock.now_us() - start) / 1e6 / wire_s);
    }
    state.counters["wire_s"] = wire_s;
    state.counters["ratio"] = worst;
}

void ToneDownloadDeviceFile(benchmark::State& state)
{
    Child sim({BIN_DIR "/d10sim"}, true);
    tone_download_through(state, [&](Clock& clock) -> std::unique_ptr<MidiPort> {
        try {
            return std::make_unique<RawMidiPort>(sim.line(), clock);
        } catch (const RawMidiPort::OpenError&) {
            return nullptr;
        }
    });
}

// Over a JACK server with the dummy backend at 48 kHz and 64 frames a
// period (1.3 ms): JACK delivers MIDI once a period.
void ToneDownloadJack(benchmark::State& state)
{
    const std::string server = "d10bench" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    Child jackd({"/usr/bin/jackd", "-n", server, "-r", "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "64"});
    if (std::system(("jack_wait -s " + server + " -w -t 10 >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError("no JACK server could be started");
        return;
    }
    Child sim({BIN_DIR "/d10sim", "--jack", "d10bench"}, true);
    tone_download_through(state, [&](Clock& clock) -> std::unique_ptr<MidiPort> {
        try {
            return std::make_unique<SeqMidiPort>(SeqMidiPort::Backend::jack, "d10bench", "transfer_bench", clock);
        } catch (const SeqMidiPort::OpenError&) {
            return nullptr;
        }
    });
}

// The librarian's download ("d") of one data type, on a pseudo-terminal as
// a user runs it, from d10sim paced at wire speed on a pseudo-terminal of its
// own: from the key to the prompt that comes back (the cursor on the library
// side, so that no entry is sent after), as a ratio to the wire floor (every
// request and reply byte at 320 us, one request an entry).
struct LibrarianType {
    const char* program;
    const char* menu_key;  // the type on the program's menu
    std::size_t area;      // in MEMORY_AREAS
};

double entry_floor_us(const MemoryArea& area)
{
    const auto block = static_cast<std::int64_t>(area.layout.block_size);
    const std::int64_t parts = (block + 255) / 256;
    return static_cast<double>((13 + block + 10 * parts) * MIDI_BYTE_US);
}

// The same requests through the port alone, no terminal: what the
// pseudo-terminals and d10sim leave of the floor.
void port_download(benchmark::State& state, std::size_t area_index)
{
    const MemoryArea& area = MEMORY_AREAS[area_index];
    const double floor_s = area.entry_count * entry_floor_us(area) / 1e6;
    Child sim({BIN_DIR "/d10sim"}, true);
    double worst = 0;
    for (auto _ : state) {
        SteadyClock clock;
        RawMidiPort port(sim.line(), clock);
        Link link(port, clock);
        const auto block = static_cast<std::size_t>(area.layout.block_size);
        std::vector<std::uint8_t> bank(static_cast<std::size_t>(area.entry_count) * block, 0);
        const auto start = clock.now_us();
        const Result r = sysex_fetch_bank(link, area.layout, {block, 0}, bank, {});
        if (!r) state.SkipWithError(r.reason.c_str());
        worst = std::max(worst, (clock.now_us() - start) / 1e6 / floor_s);
    }
    state.counters["floor_s"] = floor_s;
    state.counters["ratio"] = worst;
}

void librarian_download(benchmark::State& state, LibrarianType type)
{
    using namespace std::chrono;
    const MemoryArea& area = MEMORY_AREAS[type.area];
    const double floor_s = area.entry_count * entry_floor_us(area) / 1e6;
    Child sim({BIN_DIR "/d10sim"}, true);
    if (sim.line().empty()) {
        state.SkipWithError("d10sim gave no port");
        return;
    }
    PtyScreen pty({std::string(BIN_DIR "/") + type.program, "--midi", sim.line()});
    if (!pty.wait_for("Make selection -->")) {
        state.SkipWithError("no type menu");
        return;
    }
    pty.send(type.menu_key);
    if (!pty.wait_for_row(0, "Command -->")) {
        state.SkipWithError("no command prompt");
        return;
    }
    // The cursor on the library side: the download ends without sending
    // the synth bank's entry under the cursor to the edit area.
    pty.send("l");
    pty.wait_for("\x01", milliseconds(300));
    double worst = 0;
    for (auto _ : state) {
        const auto start = steady_clock::now();
        pty.send("d");
        const auto limit = start + seconds(60);
        bool done = pty.wait_for_row(1, "Downloading from synth", seconds(10));
        // The prompt comes back without the "d" once the download is over.
        while (done && pty.row(0) != "Command -->") {
            pty.wait_for(std::string(1, '\x01'), milliseconds(1));
            done = steady_clock::now() < limit;
        }
        const double took = duration<double>(steady_clock::now() - start).count();
        if (!done || pty.row(2).empty() || pty.screen().find("failure") != std::string::npos) {
            state.SkipWithError(("the download did not end well: " + pty.screen()).c_str());
            return;
        }
        worst = std::max(worst, took / floor_s);
    }
    state.counters["floor_s"] = floor_s;
    state.counters["ratio"] = worst;
    pty.send("qq");
    pty.wait_exit();
}

}  // namespace

BENCHMARK_CAPTURE(librarian_download, tones, LibrarianType{"d10orev", "1", 0})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(librarian_download, patches, LibrarianType{"v10azavo", "1", 1})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(librarian_download, timbres, LibrarianType{"v10azavo", "2", 2})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(librarian_download, rhythm_setup, LibrarianType{"d10rhythm", "1", 3})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(librarian_download, patterns, LibrarianType{"d10rhythm", "2", 4})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(librarian_download, track, LibrarianType{"d10rhythm", "3", 5})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(port_download, timbres, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(port_download, rhythm_setup, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(port_download, track, 5)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToneDownloadDeviceFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToneDownloadJack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FullBackup)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FullRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(VerifiedRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ToneDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ToneBulkUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
