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
    int asked_again = 0;  // replies with a bad checksum asked for again
};

// The bytes of a request and the reply of data bytes on the wire (a part
// of 10 bytes of frame for each 256).
std::int64_t fetch_wire_us(std::size_t data);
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

// A dump started on the instrument's panel, decoded as its bytes arrive.
// Pure: bytes in; the data set messages, the memory they fill and what is
// missing out.
inline constexpr std::size_t DUMP_MAX_BYTES = [] {
    // Twice the bytes of a whole-memory dump in messages of 256 data bytes
    // (10 bytes of frame each): room for smaller messages and noise.
    std::size_t data = 0;
    for (const auto& a : MEMORY_AREAS) data += static_cast<std::size_t>(a.entry_count * a.layout.block_size);
    return 2 * (data + 10 * (data / 256 + MEMORY_AREAS.size()));
}();
class DumpDecoder {
public:
    DumpDecoder();
    DumpDecoder(const DumpDecoder&) = delete;
    DumpDecoder& operator=(const DumpDecoder&) = delete;
    // Takes bytes as they arrive; true when any of them is activity of the
    // dump.  Real-time bytes (F8 to FF: active sensing, clock) are not, and
    // are not kept; bytes past DUMP_MAX_BYTES are not either: they are
    // dropped and counted.
    bool feed(std::span<const std::uint8_t> bytes);
    // The end of the dump: a message under way is cut short.
    void finish();
    const SysexScan& scan() const { return scanner_.scan(); }
    const MemoryImage& image() const { return image_; }
    std::size_t kept_bytes() const { return kept_; }
    std::size_t dropped_bytes() const { return dropped_; }
    // What the dump started and did not bring whole, a line each:
    // "patches: 120 of 128; 8 missing (1 message dropped: bad checksum)",
    // and D-10 messages dropped before they said where they belong ("1
    // message dropped: cut short").  Empty when nothing is missing.
    std::vector<std::string> missing() const;

private:
    void dropped_message(SkipReason reason, std::span<const std::uint8_t> message);
    SysexScanner scanner_;
    MemoryImage image_;
    std::size_t laid_ = 0;  // data sets laid into image_
    std::size_t kept_ = 0, dropped_ = 0;
    // D-10 data set messages not taken, by area (and one more for those
    // without an address) and SkipReason.
    std::array<std::array<int, SKIP_REASON_TEXT.size()>, MEMORY_AREAS.size() + 1> lost_{};
};

// Receives an unasked dump into dump: until nothing but real-time bytes
// came for DUMP_QUIET_US after the first byte of the dump, or until
// first_deadline_us when none came.  show is called with the dump so far,
// at most every 200 ms while it comes and once at the end.
inline constexpr std::int64_t DUMP_QUIET_US = 2'000'000;
struct DumpReceipt {
    bool arrived = false;        // a byte of the dump came before first_deadline_us
    bool device_failed = false;  // the port failed (its error says why)
};
DumpReceipt receive_dump(MidiPort& port, Clock& clock, std::int64_t first_deadline_us, DumpDecoder& dump,
                         const std::function<void(const DumpDecoder&)>& show);
// "tones 64/64, patches 20/128": what an image holds, area by area.
std::string dump_progress(const MemoryImage& image);

// What a receive does with the dump it got: write it or not, and whether it
// is incomplete.  A dump is complete when nothing it started is missing and
// the port did not fail; an incomplete one is written (what arrived whole)
// only with keep_partial, and the receive fails either way.
enum class DumpVerdict {
    nothing_arrived,  // no byte of a dump came (or the port failed first)
    no_data_set,      // bytes came, and nothing of the instrument's memory
    complete,
    incomplete,
};
struct DumpOutcome {
    DumpVerdict verdict = DumpVerdict::nothing_arrived;
    bool write = false;                // write the data sets that arrived whole (never none)
    std::vector<std::string> missing;  // what is missing, a line each (DumpDecoder::missing)
};
DumpOutcome dump_outcome(const DumpDecoder& dump, const DumpReceipt& receipt, bool keep_partial);
