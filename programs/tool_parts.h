// The pieces d10tool's commands share: reading a file, saying what failed,
// writing a file, progress on standard error and the way to the instrument.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "d10/holding.h"
#include "port/clock.h"
#include "programs/tool.h"
#include "sim/sim.h"
#include "transfer/transfer.h"
#include "transfer/workflows.h"

// Reads a whole file of any format into what it holds; false with the reason.
bool load(const std::string& path, Holding& out, std::string& error);
// "d10tool: FILE: REASON" on standard error.
void fail(const std::string& file, const std::string& reason);
// After a command's own lines: what the file held that it left out, on
// standard error.
void report_left_out(const std::string& in, const Holding& h);
// Exit status 1 unless partial: something the file meant for the
// instrument's memory was left out of what the command did.
int left_out_status(const std::string& in, const Holding& h, bool partial, const std::string& what);
// Writes a whole file; 0, or 1 with the reason said.
int write_out(const std::string& out, const Bytes& bytes);

// Progress on standard error: a bar that redraws itself on a terminal, one
// line an area otherwise.
class Progress {
public:
    // label, when given, says what the bar does ("reading"); it is shown
    // on a terminal only.
    explicit Progress(std::int64_t total_wire_us, std::string label = {})
        : tty_(::isatty(2) == 1), left_us_(total_wire_us), label_(std::move(label))
    {
    }
    StepFn fn()
    {
        return [this](const MemoryArea& area, int done, int total, std::int64_t wire_us) { step(area, done, total, wire_us); };
    }
    void step(const MemoryArea& area, int done, int total, std::int64_t wire_us)
    {
        left_us_ -= wire_us;
        if (tty_) {
            const int width = 30;
            const int filled = total ? done * width / total : width;
            const std::string what = label_.empty() ? std::string(area.word) : label_ + " " + std::string(area.word);
            std::fprintf(stderr, "\rd10tool: %-*s [%-*s] %3d/%-3d  %3lld s left ", label_.empty() ? 13 : 22, what.c_str(), width,
                         std::string(static_cast<std::size_t>(filled), '#').c_str(), done, total,
                         static_cast<long long>((std::max<std::int64_t>(left_us_, 0) + 999'999) / 1'000'000));
            if (done == total) std::fprintf(stderr, "\n");
        } else if (done == total) {
            std::fprintf(stderr, "d10tool: %s: %d of %d\n", std::string(area.word).c_str(), done, total);
        }
        std::fflush(stderr);
    }

private:
    bool tty_;
    std::int64_t left_us_;
    std::string label_;
};

// Progress of a workflow's phases, a bar each, labelled with what it does.
class PhaseProgress {
public:
    PhaseFn fn()
    {
        return [this](Phase p, std::int64_t wire_us) {
            bar_ = std::make_unique<Progress>(wire_us, std::string(phase_word(p)));
            return bar_->fn();
        };
    }

private:
    std::unique_ptr<Progress> bar_;
};

// The port a command talks to the instrument through: one named by --midi
// or $D10_MIDI, never a guess.  "auto" is the one port where an instrument
// answers.
struct Instrument {
    SteadyClock clock;
    sim::D10 d10;
    std::unique_ptr<MidiPort> port;
    std::optional<Link> link;
    // 0 when open; 2 when no port was named or auto found none or several,
    // 1 when it cannot be opened (each said on standard error).  The link
    // talks to the unit device (its device ID), or to the one auto found.
    int open(const std::string& midi, std::uint8_t device = DEVICE_ID);
};

// A transfer that failed: "d10tool: WHAT at REASON" on a line of its own
// (after a progress bar), with the hint for an instrument that does not
// answer; returns 1.
int transfer_failed(const Instrument& inst, const std::string& what, const Result& r);

// "d10tool: 2 replies asked again" when any was: a transfer's last line.
void say_asked_again(int asked_again);

// The port named by --midi or $D10_MIDI; empty when neither names one.
std::string named_port(const std::string& midi);
// The message of a command that needs a port and was given none.
inline constexpr const char* NO_PORT_TEXT =
    "no MIDI port given: use --midi PORT, --midi auto, or --midi sim (d10tool --list-midi lists the ports)";
