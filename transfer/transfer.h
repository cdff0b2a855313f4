// Whole-memory transfers with the instrument: backup, restore and the
// receipt of a dump started on its panel.  Each runs on a Link, reports its
// steps through a callback and returns how far it got.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "d10/holding.h"
#include "d10/sysex.h"
#include "d10/syx.h"

// Progress: the area, entries (or messages) done of total, and the wire
// time the step took.
using StepFn = std::function<void(const MemoryArea&, int done, int total, std::int64_t wire_us)>;

// The outcome of a transfer, and how far it got: entries (backup) or
// messages (restore) done of those planned, by memory area.
struct [[nodiscard]] TransferResult : Result {
    std::array<int, MEMORY_AREAS.size()> done{};
    std::array<int, MEMORY_AREAS.size()> total{};
    int signal = 0;  // stopped by this termination signal (Ctrl+C), else 0
};

// Every byte a backup puts on either wire, at 320 us a byte: its floor.
std::int64_t backup_wire_us();
// Reads the six areas into image: tones one by one, every other area with
// one request for all of it.  A failure names the area and the entry.
TransferResult backup_image(Link& link, MemoryImage& image, const StepFn& step);

struct RestoreStep {
    const MemoryArea* area;
    std::uint32_t address;
    std::span<const std::uint8_t> data;  // at most 256 bytes
};
// The areas a command works on: the one type names (its command-line
// word), or all when type is empty.
std::vector<const MemoryArea*> chosen_areas(const std::string& type);
// The messages a restore sends of what image holds (of the area type names,
// or of all).
std::vector<RestoreStep> restore_plan(const MemoryImage& image, const std::string& type);
// The wire time of a plan, with the instrument's gap after each message.
std::int64_t restore_wire_us(std::span<const RestoreStep> plan);
// Sends the plan with the instrument's gap after each message; done when
// the last byte has left on the wire.  A failure names the area and address;
// a termination signal stops it after the message in flight.
TransferResult restore_image(Link& link, std::span<const RestoreStep> plan, const StepFn& step);

// The bytes an unasked dump brought: everything that arrived until nothing
// came for DUMP_QUIET_US after the first byte.  show is called with the
// bytes so far as they come.
inline constexpr std::int64_t DUMP_QUIET_US = 2'000'000;
struct DumpReceipt {
    bool arrived = false;       // some byte came before first_deadline_us
    bool device_failed = false;  // the port failed (its error says why)
};
DumpReceipt receive_dump(MidiPort& port, Clock& clock, std::int64_t first_deadline_us, std::vector<std::uint8_t>& got,
                         const std::function<void(const std::vector<std::uint8_t>&)>& show);
// "tones 64/64, patches 20/128": what an image holds, area by area.
std::string dump_progress(const MemoryImage& image);
