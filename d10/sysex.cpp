#include "d10/sysex.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int HEADER_BYTES = 8;

// The device's failure becomes the operation's reason; the port keeps it
// until somebody reports it to the user.
bool port_ok(Session& s)
{
    if (!s.midi.failed()) return true;
    s.sysex_reason = s.midi.error();
    return false;
}

bool is_realtime_filler(int b) { return b == 0xFE || b == 0xF8; }
}  // namespace

std::uint8_t sysex_checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (auto b : bytes) sum += b & 0x7Fu;
    return static_cast<std::uint8_t>((0u - sum) & 0x7Fu);
}

std::vector<std::uint8_t> sysex_data_message(std::uint32_t address, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> m{0xF0, ROLAND_ID, DEVICE_ID, D10_MODEL_ID, CMD_DT1};
    m.reserve(data.size() + 10);
    m.push_back(static_cast<std::uint8_t>((address >> 16) & 0x7F));
    m.push_back(static_cast<std::uint8_t>((address >> 8) & 0x7F));
    m.push_back(static_cast<std::uint8_t>(address & 0x7F));
    for (auto b : data) m.push_back(b & 0x7F);
    m.push_back(sysex_checksum(std::span(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

std::array<std::uint8_t, 13> sysex_request_message(std::uint32_t address, std::uint32_t size_code)
{
    std::array<std::uint8_t, 13> m{0xF0, ROLAND_ID, DEVICE_ID, D10_MODEL_ID, CMD_RQ1,
                                   static_cast<std::uint8_t>((address >> 16) & 0x7F),
                                   static_cast<std::uint8_t>((address >> 8) & 0x7F),
                                   static_cast<std::uint8_t>(address & 0x7F),
                                   static_cast<std::uint8_t>((size_code >> 16) & 0x7F),
                                   static_cast<std::uint8_t>((size_code >> 8) & 0x7F),
                                   static_cast<std::uint8_t>(size_code & 0x7F), 0, 0xF7};
    m[11] = sysex_checksum(std::span(m).subspan(5, 6));
    return m;
}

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

int sysex_receive_data(Session& s, std::span<std::uint8_t> dest, std::int32_t deadline)
{
    enum Phase { HEADER, DATA, CHECKSUM, END };
    static const char* const timeout_reason[] = {"Timeout waiting for header", "Timeout reading data!",
                                                 "Timeout reading checksum", "Timeout reading EOX"};
    Phase phase = HEADER;
    int header_count = 0;
    std::size_t stored = 0;
    unsigned sum = 0;  // address and data bytes, for the checksum
    for (;;) {
        if (!s.midi.ready()) {
            if (!port_ok(s)) return 1;
            if (s.clock.clock_ms() > deadline) {
                s.sysex_reason = timeout_reason[phase];
                return 1;
            }
            s.midi.wait_until_us((static_cast<std::int64_t>(deadline) + 1) * 1000);
            continue;
        }
        const int b = s.midi.receive() & 0xFF;
        if (phase == END) {
            if (b == 0xF7 || is_realtime_filler(b)) return 0;
            char text[32];
            std::snprintf(text, sizeof text, "EOX not received (%X)\n", static_cast<unsigned>(b));
            s.sysex_reason = text;
            return 1;
        }
        if (is_realtime_filler(b)) continue;
        switch (phase) {
        case HEADER:
            // An F7 left over from the previous part is never a header byte.
            if (b == 0xF7) break;
            if (header_count >= 5) sum += b & 0x7F;
            if (++header_count == HEADER_BYTES) phase = dest.empty() ? CHECKSUM : DATA;
            break;
        case DATA:
            dest[stored++] = static_cast<std::uint8_t>(b);
            sum += b & 0x7F;
            if (stored == dest.size()) phase = CHECKSUM;
            break;
        case CHECKSUM:
            if (((sum + static_cast<unsigned>(b)) & 0x7F) != 0) {
                s.sysex_reason = "Checksum error";
                return 1;
            }
            phase = END;
            break;
        case END:
            break;
        }
    }
}

int sysex_fetch_block(Session& s, std::uint32_t address, std::span<std::uint8_t> dest)
{
    if (!sysex_send_request(s, address, sysex_size_code(static_cast<int>(dest.size())))) return 1;
    const std::int32_t deadline = s.clock.clock_ms() + SYSEX_REPLY_TIMEOUT_MS;
    for (std::size_t off = 0; off < dest.size(); off += SYSEX_PART_SIZE) {
        const auto n = std::min<std::size_t>(SYSEX_PART_SIZE, dest.size() - off);
        if (sysex_receive_data(s, dest.subspan(off, n), deadline) != 0) return 1;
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
        s.midi.flush_input();
        group_heading(s, layout, i);
        sysex_progress_mark(s, i, layout.two_groups);
        s.console.flush_output();
        auto block = bank.subspan(i * s.entry_bytes() + RECORD_PREFIX, static_cast<std::size_t>(layout.block_size));
        if (sysex_fetch_block(s, address, block) != 0) return 1;
        address = sysex_address_advance(address, layout.stride);
    }
    s.sysex_reason.clear();
    return 0;
}
