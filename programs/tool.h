// The commands of d10tool, and the instrument loops under backup and
// restore (for tests on the simulated D-10 without a process).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "d10/syx.h"
#include "d10/sysex.h"

using Bytes = std::vector<std::uint8_t>;

// Exit statuses: 0 done, 1 failed (with a message on standard error).
int cmd_list(const std::vector<std::string>& files);
int cmd_convert(const std::string& in, const std::string& out, const std::string& type);
int cmd_backup(const std::string& out, const std::string& midi, std::uint8_t device = DEVICE_ID);
int cmd_restore(const std::string& in, const std::string& midi, const std::string& type,
                std::uint8_t device = DEVICE_ID);

// Waits for data set messages the instrument sends on its own, writes them
// to out (a .syx file) once nothing has come for 2 s after the first; 1 when
// nothing came within wait_s seconds.
int cmd_receive(const std::string& out, const std::string& midi, int wait_s);

// Progress: the area, entries (or messages) done of total, and the wire
// time the step took.
using StepFn = std::function<void(const MemoryArea&, int done, int total, std::int64_t wire_us)>;

// Every byte a backup puts on either wire, at 320 us a byte: its floor.
std::int64_t backup_wire_us();
// Reads the six areas into image: tones one by one, every other area with
// one request for all of it.  A failure names the area and the entry.
Result backup_image(Link& link, MemoryImage& image, const StepFn& step);

struct RestoreStep {
    const MemoryArea* area;
    std::uint32_t address;
    std::span<const std::uint8_t> data;  // at most 256 bytes
};
// The messages a restore sends of what image holds (of the area type names,
// or of all).
std::vector<RestoreStep> restore_plan(const MemoryImage& image, const std::string& type);
// Sends the plan with the instrument's gap after each message.
Result restore_image(Link& link, std::span<const RestoreStep> plan, const StepFn& step);

// The bytes an unasked dump brought: everything that arrived until nothing
// came for QUIET_US after the first byte (false when nothing came before
// first_deadline_us).  show is called with the bytes so far as they come.
inline constexpr std::int64_t DUMP_QUIET_US = 2'000'000;
bool receive_dump(MidiPort& port, Clock& clock, std::int64_t first_deadline_us, Bytes& got,
                  const std::function<void(const Bytes&)>& show);
// "tones 64/64, patches 20/128": what an image holds, area by area.
std::string dump_progress(const MemoryImage& image);
