// The D-10's system exclusive exchange: data sets and requests sent with the
// instrument's pacing, replies received under one deadline, and whole banks
// moved entry by entry.  It knows the port, the clock and the instrument's
// memory layout; it knows nothing of the librarian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "d10/message.h"
#include "port/midi_port.h"

// A reply must be complete within 5 s of the end of its request.
inline constexpr std::int64_t SYSEX_REPLY_TIMEOUT_MS = 5000;
// A receiving instrument needs at least 20 ms between data set messages.
inline constexpr std::int64_t SYSEX_SEND_GAP_MS = 20;
// The instrument splits a block into messages of this many data bytes.
inline constexpr int SYSEX_PART_SIZE = 256;
// The reason of an operation that the user stopped.
inline constexpr const char* SYSEX_CANCELLED = "Cancelled";

// The outcome of an exchange: success, or a failure with the reason the
// user sees.
struct [[nodiscard]] Result {
    bool ok = true;
    std::string reason;
    bool from_port = false;  // the reason is the port's own failure
    static Result success() { return {}; }
    static Result failure(std::string why, bool port = false) { return {false, std::move(why), port}; }
    explicit operator bool() const { return ok; }
};

// The way to the instrument: the port, the clock, and when the next data
// set message may start.
struct Link {
    Link(MidiPort& p, Clock& c) : port(p), clock(c) {}
    MidiPort& port;
    Clock& clock;
    std::int64_t next_data_us = 0;
    // The instrument's device ID: its unit number (17 to 32) less 1.
    std::uint8_t device = DEVICE_ID;
};

// The device ID of a unit number as the instrument shows it (17 to 32);
// -1 for any other number.
constexpr int device_id_of_unit(int unit) { return unit >= 17 && unit <= 32 ? unit - 1 : -1; }

// Whether data sent to the instrument's memory was taken: the one rule of
// every read-back (a restore's, its --verify, the librarian's single and
// bank uploads).  Pure: for each entry sent, the bytes sent, what the slot
// held before (nullopt when unknown) and what read back (nullopt when the
// read-back lacks the slot).
struct ReadBackEntry {
    std::span<const std::uint8_t> sent;
    std::optional<std::span<const std::uint8_t>> before;
    std::optional<std::span<const std::uint8_t>> got;
};
enum class ReadBack {
    matches,   // every entry read back as sent
    kept_old,  // the instrument ignored the data sets: of the entries that
               // would change, none read back as sent, and each of those that
               // differ reads back as before (or its old bytes are unknown)
    differs,   // some entry holds other data, or is missing
};
ReadBack judge_read_back(std::span<const ReadBackEntry> entries);

// What a bank transfer reports and asks while it runs.
struct TransferHooks {
    std::function<void(std::string_view)> progress;  // progress text, shown as it comes
    std::function<bool()> cancelled;                  // true: stop after the message in flight
};

// Sends one data set message, keeping SYSEX_SEND_GAP_MS after the previous
// one.  Fails when the MIDI device failed.
Result sysex_send_data(Link& link, std::uint32_t address, std::span<const std::uint8_t> data);
// Sends a block as messages of at most 256 data bytes, part j at the
// address advanced j times by 0x0200.  A cancel stops it after the part in
// flight, with the reason SYSEX_CANCELLED.
Result sysex_send_block(Link& link, std::uint32_t address, std::span<const std::uint8_t> data,
                        const std::function<bool()>& cancelled = {});
Result sysex_send_request(Link& link, std::uint32_t address, std::uint32_t size_code);
// Reads the data set message for address carrying dest.size() data bytes
// into dest, skipping whatever else arrives.  It fails once the clock_ms
// value passes deadline_ms.
Result sysex_receive_data(Link& link, std::uint32_t address, std::span<std::uint8_t> dest, std::int64_t deadline_ms);
// Requests a block and reads its reply parts into dest, all under one
// deadline taken when the request has gone out: timeout_ms after it.
// part_done, when given, hears the data bytes received so far after each part.
// request_sent runs once the request is out, while the reply is on the wire
// (a progress mark drawn there delays no request).
Result sysex_fetch_block(Link& link, std::uint32_t address, std::span<std::uint8_t> dest,
                         std::int64_t timeout_ms = SYSEX_REPLY_TIMEOUT_MS,
                         const std::function<void(std::size_t received)>& part_done = {},
                         const std::function<void()>& request_sent = {});

// A reply with a bad checksum (a flaky cable) is asked for again this many
// times at most before the fetch fails.
inline constexpr int SYSEX_ASK_AGAIN = 2;
// sysex_fetch_block, asking again for a reply whose checksum is wrong,
// SYSEX_ASK_AGAIN times at most, each with twice the timeout (the rest of
// the bad reply may still be on its way); asked_again counts the requests
// made again.  part_done hears only data bytes beyond those it heard.
Result sysex_fetch_block_again(Link& link, std::uint32_t address, std::span<std::uint8_t> dest, int& asked_again,
                               std::int64_t timeout_ms = SYSEX_REPLY_TIMEOUT_MS,
                               const std::function<void(std::size_t received)>& part_done = {});
// "2 replies asked again" (empty for none): the last line of a transfer.
std::string asked_again_text(int asked_again);

// How the entries lie in a bank in memory: record_size bytes each, the
// instrument's block at block_offset in each.
struct BankShape {
    std::size_t record_size;
    std::size_t block_offset;
};

// Progress mark of entry i: its tens digit at a multiple of ten, else ".".
std::string sysex_progress_mark(int i, bool two_groups);
// Sends every entry of the bank, after the layout's store opening.
Result sysex_store_bank(Link& link, const BankLayout& layout, BankShape shape, std::span<const std::uint8_t> bank,
                        const TransferHooks& hooks);
// Fetches every entry of the bank, after the layout's fetch opening; stops
// at the first failure, and the entry whose reply failed stays empty (all
// bytes zero): whatever part of it arrived is not an entry.
Result sysex_fetch_bank(Link& link, const BankLayout& layout, BankShape shape, std::span<std::uint8_t> bank,
                        const TransferHooks& hooks);
