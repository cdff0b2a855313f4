#include "d10/sysex.h"

#include <algorithm>
#include <cstdio>

#include "d10/reply.h"

namespace {

// The device's failure becomes the operation's reason; the port keeps it
// until somebody reports it to the user.
bool port_ok(Session& s)
{
    if (!s.midi.failed()) return true;
    s.sysex_reason = s.midi.error();
    return false;
}

// Ctrl+C stops a transfer between two messages.
bool cancelled(Session& s)
{
    if (!s.console.take_interrupt()) return false;
    s.sysex_reason = SYSEX_CANCELLED;
    return true;
}
}  // namespace

bool sysex_send_data(Session& s, std::uint32_t address, std::span<const std::uint8_t> data)
{
    // The gap runs from the moment the previous message has left the wire;
    // after a longer pause the message goes out at once.
    if (s.clock.now_us() < s.sysex_next_data_us) s.clock.sleep_until_us(s.sysex_next_data_us);
    const auto m = sysex_data_message(address, data);
    const bool sent = s.midi.send(m);
    s.sysex_next_data_us = s.midi.wire_idle_us() + SYSEX_SEND_GAP_MS * 1000LL;
    return port_ok(s) && sent;
}

bool sysex_send_block(Session& s, std::uint32_t address, std::span<const std::uint8_t> data)
{
    for (std::size_t off = 0; off < data.size(); off += SYSEX_PART_SIZE) {
        if (off > 0 && cancelled(s)) return false;
        const auto n = std::min<std::size_t>(SYSEX_PART_SIZE, data.size() - off);
        if (!sysex_send_data(s, address, data.subspan(off, n))) return false;
        address = sysex_address_advance(address, 0x0200);
    }
    return true;
}

bool sysex_send_request(Session& s, std::uint32_t address, std::uint32_t size_code)
{
    const auto m = sysex_request_message(address, size_code);
    const bool sent = s.midi.send(m);
    return port_ok(s) && sent;
}

int sysex_receive_data(Session& s, std::uint32_t address, std::span<std::uint8_t> dest, std::int64_t deadline_ms)
{
    ReplyReader reader(address, dest);
    for (;;) {
        // The deadline holds while bytes keep coming too.
        if (s.clock.clock_ms() > deadline_ms) {
            s.sysex_reason = reader.timeout_reason();
            return 1;
        }
        if (!s.midi.ready()) {
            if (!port_ok(s)) return 1;
            s.midi.wait_until_us((deadline_ms + 1) * 1000);
            continue;
        }
        switch (reader.feed(static_cast<std::uint8_t>(s.midi.receive() & 0xFF))) {
        case ReadStatus::more: break;
        case ReadStatus::done: return 0;
        case ReadStatus::failed: s.sysex_reason = reader.reason(); return 1;
        }
    }
}

int sysex_fetch_block(Session& s, std::uint32_t address, std::span<std::uint8_t> dest)
{
    if (!sysex_send_request(s, address, sysex_size_code(static_cast<int>(dest.size())))) return 1;
    const std::int64_t deadline = s.clock.clock_ms() + SYSEX_REPLY_TIMEOUT_MS;
    for (std::size_t off = 0; off < dest.size(); off += SYSEX_PART_SIZE) {
        const auto n = std::min<std::size_t>(SYSEX_PART_SIZE, dest.size() - off);
        if (sysex_receive_data(s, address, dest.subspan(off, n), deadline) != 0) return 1;
        address = sysex_address_advance(address, 0x0200);
    }
    return 0;
}

void sysex_progress_mark(Session& s, int i, bool two_groups)
{
    if (two_groups && i >= 64) i -= 64;
    char mark[16];
    if (i % 10 == 0)
        std::snprintf(mark, sizeof mark, "%d", i / 10);
    else
        std::snprintf(mark, sizeof mark, ".");
    s.console.put_text(mark);
}

std::uint32_t sysex_entry_address(const BankLayout& layout, int k)
{
    std::uint32_t a = layout.base;
    for (int i = 0; i < k; ++i) a = sysex_address_advance(a, layout.stride);
    return a;
}

namespace {
void group_heading(Session& s, const BankLayout& layout, int i)
{
    if (layout.two_groups && i == 64) s.console.put_text("\nB: ");
}
}  // namespace

int sysex_store_bank(Session& s, const BankLayout& layout, ConstRecord bank)
{
    s.console.put_text(layout.store_opening);
    const int count = static_cast<int>(bank.size() / s.entry_bytes());
    std::uint32_t address = layout.base;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && cancelled(s)) return 1;
        group_heading(s, layout, i);
        sysex_progress_mark(s, i, layout.two_groups);
        s.console.flush_output();
        const auto block = bank.subspan(i * s.entry_bytes() + RECORD_PREFIX, static_cast<std::size_t>(layout.block_size));
        if (!sysex_send_block(s, address, block)) return 1;
        address = sysex_address_advance(address, layout.stride);
    }
    return 0;
}

int sysex_fetch_bank(Session& s, const BankLayout& layout, Record bank)
{
    s.console.put_text(layout.fetch_opening);
    const int count = static_cast<int>(bank.size() / s.entry_bytes());
    std::uint32_t address = layout.base;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && cancelled(s)) return 1;
        s.midi.flush_input();
        group_heading(s, layout, i);
        sysex_progress_mark(s, i, layout.two_groups);
        s.console.flush_output();
        auto block = bank.subspan(i * s.entry_bytes() + RECORD_PREFIX, static_cast<std::size_t>(layout.block_size));
        if (sysex_fetch_block(s, address, block) != 0) {
            // Whatever part of this entry arrived is not an entry: it stays empty.
            std::fill(block.begin(), block.end(), std::uint8_t{0});
            return 1;
        }
        address = sysex_address_advance(address, layout.stride);
    }
    s.sysex_reason.clear();
    return 0;
}
