/*
 * Moves data to and from the instrument over a Link, in layers: single messages, blocks split into
 * parts, and banks made of blocks. The first failure stops a transfer and is handed up as a
 * Result. Data sets are paced by next_data_us in the Link, so the gap holds across calls. A fetch
 * sends one request and then reads the parts in address order under a single deadline. A separate
 * pure rule judges what reads back after data was sent.
 */
#include "d10/sysex.h"

#include <algorithm>

#include "d10/reply.h"

namespace {

// The device's failure becomes the operation's reason; the port keeps it
// until somebody reports it to the user.
Result port_result(const Link& link)
{
    if (!link.port.failed()) return Result::success();
    // The flag true marks the reason as the port's, which keeps sysex_fetch_block_again from
    // asking again.
    return Result::failure(link.port.error().text, true);
}

bool cancel_requested(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

void show(const TransferHooks& hooks, std::string_view text)
{
    if (hooks.progress) hooks.progress(text);
}

}  // namespace

Result sysex_send_data(Link& link, std::uint32_t address, std::span<const std::uint8_t> data)
{
    // The gap runs from the moment the previous message has left the wire;
    // after a longer pause the message goes out at once.
    if (link.clock.now_us() < link.next_data_us) link.clock.sleep_until_us(link.next_data_us);
    const auto m = sysex_data_message(address, data, link.device);
    const bool sent = link.port.send(m);
    // The gap is 20 x 1000 = 20000 us. It is set before failures are looked at, so a new try after
    // a failed send is paced as well.
    link.next_data_us = link.port.wire_idle_us() + SYSEX_SEND_GAP_MS * 1000;
    // The port's own error text goes before the general one, which is left for a send that
    // returned false without a port failure.
    if (auto r = port_result(link); !r) return r;
    return sent ? Result::success() : Result::failure("MIDI device " + link.port.name() + " did not take the message", true);
}

Result sysex_send_block(Link& link, std::uint32_t address, std::span<const std::uint8_t> data,
                        const std::function<bool()>& cancelled)
{
    for (std::size_t off = 0; off < data.size(); off += SYSEX_PART_SIZE) {
        if (off > 0 && cancel_requested(cancelled)) return Result::failure(SYSEX_CANCELLED);
        const auto n = std::min<std::size_t>(SYSEX_PART_SIZE, data.size() - off);
        if (auto r = sysex_send_data(link, address, data.subspan(off, n)); !r) return r;
        // 0x0200 is 256 in 7-bit form, one full part. The carry matters: 0x047F00 advances to
        // 0x050100.
        address = sysex_address_advance(address, 0x0200);
    }
    return Result::success();
}

// Unlike a data set, a request neither waits for the send gap nor moves it.
Result sysex_send_request(Link& link, std::uint32_t address, std::uint32_t size_code)
{
    const bool sent = link.port.send(sysex_request_message(address, size_code, link.device));
    if (auto r = port_result(link); !r) return r;
    return sent ? Result::success() : Result::failure("MIDI device " + link.port.name() + " did not take the request", true);
}

Result sysex_receive_data(Link& link, std::uint32_t address, std::span<std::uint8_t> dest, std::int64_t deadline_ms)
{
    // Each part gets a fresh reader and bytes are taken one at a time, so the message of the next
    // part stays in the port for the next call.
    ReplyReader reader(address, dest);
    for (;;) {
        // The deadline holds while bytes keep coming too.
        if (link.clock.clock_ms() > deadline_ms) return Result::failure(reader.timeout_reason());
        if (!link.port.ready()) {
            if (auto r = port_result(link); !r) return r;
            // A time-out needs clock_ms to be past deadline_ms, so the wait aims one millisecond
            // later, given in microseconds.
            link.port.wait_until_us((deadline_ms + 1) * 1000);
            continue;
        }
        switch (reader.feed(static_cast<std::uint8_t>(link.port.receive() & 0xFF))) {
        case ReadStatus::more: break;
        case ReadStatus::done: return Result::success();
        case ReadStatus::failed: return Result::failure(reader.reason());
        }
    }
}

Result sysex_fetch_block(Link& link, std::uint32_t address, std::span<std::uint8_t> dest, std::int64_t timeout_ms,
                         const std::function<void(std::size_t received)>& part_done,
                         const std::function<void()>& request_sent)
{
    // One request covers the whole block: 600 bytes are asked for with size code 0x0458 and read
    // as parts of 256, 256 and 88.
    if (auto r = sysex_send_request(link, address, sysex_size_code(static_cast<int>(dest.size()))); !r) return r;
    const std::int64_t deadline = link.clock.clock_ms() + timeout_ms;
    if (request_sent) request_sent();
    for (std::size_t off = 0; off < dest.size(); off += SYSEX_PART_SIZE) {
        const auto n = std::min<std::size_t>(SYSEX_PART_SIZE, dest.size() - off);
        if (auto r = sysex_receive_data(link, address, dest.subspan(off, n), deadline); !r) return r;
        address = sysex_address_advance(address, 0x0200);
        if (part_done) part_done(off + n);
    }
    return Result::success();
}

Result sysex_fetch_block_again(Link& link, std::uint32_t address, std::span<std::uint8_t> dest, int& asked_again,
                               std::int64_t timeout_ms, const std::function<void(std::size_t received)>& part_done)
{
    // This count outlives the attempts. If 512 bytes were heard before the bad part, the second
    // attempt is silent at 256 and 512 and reports again at 768.
    std::size_t heard = 0;
    const auto hear = [&](std::size_t received) {
        if (received <= heard) return;
        heard = received;
        if (part_done) part_done(received);
    };
    for (int attempt = 0;; ++attempt) {
        const Result r = sysex_fetch_block(link, address, dest, attempt ? 2 * timeout_ms : timeout_ms, hear);
        // Only a checksum error leads to another request; a port failure, a time-out or a wrong
        // end byte returns at once. With SYSEX_ASK_AGAIN at 2, there are at most three requests.
        if (r || r.from_port || r.reason != CHECKSUM_ERROR_TEXT || attempt == SYSEX_ASK_AGAIN) return r;
        ++asked_again;
    }
}

std::string asked_again_text(int asked_again)
{
    if (asked_again == 0) return {};
    return std::to_string(asked_again) + (asked_again == 1 ? " reply asked again" : " replies asked again");
}

std::string sysex_progress_mark(int i, bool two_groups)
{
    // With two groups, entry 70 counts as 6 and gives ".", and entry 74 counts as 10 and gives
    // "1". Without groups, entry 120 gives "12".
    if (two_groups && i >= 64) i -= 64;
    return i % 10 == 0 ? std::to_string(i / 10) : std::string(".");
}


namespace {
void entry_marks(const TransferHooks& hooks, const BankLayout& layout, int i)
{
    if (layout.two_groups && i == 64) show(hooks, "\nB: ");
    show(hooks, sysex_progress_mark(i, layout.two_groups));
}

int entry_count(BankShape shape, std::size_t bank_bytes)
{
    // A record size of 0 means no entries rather than a division by zero. Bytes after the last
    // whole record are ignored.
    return shape.record_size ? static_cast<int>(bank_bytes / shape.record_size) : 0;
}
}  // namespace

Result sysex_store_bank(Link& link, const BankLayout& layout, BankShape shape, std::span<const std::uint8_t> bank,
                        const TransferHooks& hooks)
{
    show(hooks, layout.store_opening);
    std::uint32_t address = layout.base;
    for (int i = 0; i < entry_count(shape, bank.size()); ++i) {
        if (i > 0 && cancel_requested(hooks.cancelled)) return Result::failure(SYSEX_CANCELLED);
        entry_marks(hooks, layout, i);
        // The record must have room for block_size bytes from block_offset on, as subspan does not
        // check its bounds.
        const auto block = bank.subspan(static_cast<std::size_t>(i) * shape.record_size + shape.block_offset,
                                        static_cast<std::size_t>(layout.block_size));
        // No cancelled is passed down, so a cancel takes effect between entries and does not leave
        // one half sent.
        if (auto r = sysex_send_block(link, address, block); !r) return r;
        address = sysex_address_advance(address, layout.stride);
    }
    return Result::success();
}

Result sysex_fetch_bank(Link& link, const BankLayout& layout, BankShape shape, std::span<std::uint8_t> bank,
                        const TransferHooks& hooks)
{
    show(hooks, layout.fetch_opening);
    std::uint32_t address = layout.base;
    for (int i = 0; i < entry_count(shape, bank.size()); ++i) {
        if (i > 0 && cancel_requested(hooks.cancelled)) return Result::failure(SYSEX_CANCELLED);
        // This has to come before the request; flushing later could throw away the start of the
        // reply.
        link.port.flush_input();
        auto block = bank.subspan(static_cast<std::size_t>(i) * shape.record_size + shape.block_offset,
                                  static_cast<std::size_t>(layout.block_size));
        // The entry's mark is drawn once its request is out.
        if (auto r = sysex_fetch_block(link, address, block, SYSEX_REPLY_TIMEOUT_MS, {},
                                       [&] { entry_marks(hooks, layout, i); });
            !r) {
            // Parts are read straight into the bank, so a failed entry may be half filled. Entries
            // fetched before it keep their data.
            std::fill(block.begin(), block.end(), std::uint8_t{0});
            return r;
        }
        address = sysex_address_advance(address, layout.stride);
    }
    return Result::success();
}

namespace {

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // With both ends given, spans of different length compare as unequal instead of being read
    // past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// A match counts as taken only where the entry would change, since a slot that already held the
// sent bytes proves nothing. If 5 is sent over 3 and 7 over 7, and 3 and 7 read back, the answer
// is kept_old. One more entry that changed as sent makes it differs.
ReadBack judge_read_back(std::span<const ReadBackEntry> entries)
{
    bool all_match = true, taken = false, other = false;
    for (const auto& e : entries) {
        const bool changing = !e.before || !same_bytes(*e.before, e.sent);
        if (e.got && same_bytes(*e.got, e.sent)) {
            taken = taken || changing;
            continue;
        }
        all_match = false;
        // A slot that did not read back, or holds neither what was sent nor
        // (where that is known) what it held: other data.
        if (!e.got || (e.before && !same_bytes(*e.got, *e.before))) other = true;
    }
    // An empty list ends here too and gives matches.
    if (all_match) return ReadBack::matches;
    return taken || other ? ReadBack::differs : ReadBack::kept_old;
}
