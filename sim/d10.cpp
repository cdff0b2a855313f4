/*
 * Simulates the MIDI side of a Roland D-10: its memory, its exclusive messages and the faults a
 * test can switch on. SimPort::write_bytes feeds each byte with its arrival time to D10, which
 * assembles messages, logs them, and stores a data set or queues a reply. SimPort then takes the
 * replies and puts their bytes, each with the time it is due, in inbound_, from which receive
 * hands them out once the clock gets there. Addresses pack three 7-bit bytes, so arithmetic on
 * them goes through linear and back through address_of.
 */
#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/sim.h"

namespace sim {

namespace {

// Addresses are packed, sizes are plain byte counts. Patch memory has 128 * 38 = 4864 bytes, which
// is 38 * 128, so it runs from 07 00 00 to 07 25 7F. bulk_dump sends the memory areas in this
// order.
constexpr std::array<Area, 10> kAreas{{
    {"timbre edit area", 0x030000, 8},
    {"rhythm setup edit area", 0x030110, 4},
    {"patch edit area", 0x030400, 38},
    {"tone edit area", 0x040000, 246},
    {"timbre memory", 0x050000, 128 * 8},
    {"patch memory", 0x070000, 128 * 38},
    {"tone memory", 0x080000, 64 * 256},
    {"rhythm setup memory", 0x090000, 85 * 4},
    {"rhythm pattern memory", 0x0A0000, 32 * 588},
    {"rhythm track", 0x0C0000, 502},
}};

// Linear size of the addresses 00 00 00 to 0C 7F 7F: 13 blocks of 128 * 128 bytes.
constexpr std::uint32_t kMemorySize = 0x0D * 16384;

// Largest valid value of each of the 58 bytes of a tone partial.
constexpr std::array<std::uint8_t, 58> kPartialMax{
    96, 100, 16, 1, 3, 127, 100, 14, 10, 3, 4, 100, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 100, 30, 14, 127, 14, 100, 100, 4, 4, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 127, 12, 127, 12, 4, 4, 100, 100, 100, 100, 100, 100, 100, 100, 100};

// Cuts s to the room in dst; writes no terminator and leaves the bytes after a shorter text as
// they were.
void put_text(std::span<std::uint8_t> dst, const std::string& s)
{
    std::copy_n(s.begin(), std::min(s.size(), dst.size()), dst.begin());
}

// The value that brings the sum to a multiple of 128. For 03 01 10 01 02 03 04 the sum is 30, so
// it is 98 (62 hex). The outer mask turns 128 into 0 when the sum is already a multiple.
std::uint8_t checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (auto b : bytes) sum += b & 0x7F;
    return static_cast<std::uint8_t>((0x80 - (sum & 0x7F)) & 0x7F);
}

}  // namespace

std::span<const Area> areas() { return kAreas; }

// For k from 0 to 63 this is 10 characters, "SimTone 01" to "SimTone 64", which just fills the
// bytes before t[10] in the constructor.
std::string D10::tone_name(int k)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "SimTone %02d", (k + 1) % 100);
    return buf;
}

// The letter is the half of 64, the digits count from 1 to 8: k = 77 is 13 in the second half, so
// B26. The text has 17 characters, and put_text cuts it to the 16 of the field.
std::string D10::patch_name(int k)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "Sim Patch %c%d%d    ", k < 64 ? 'A' : 'B', (k % 64) / 8 % 8 + 1, k % 8 + 1);
    return buf;
}

// Fills the memory areas with values computed from the record number, so each new D10 starts with
// the same contents. The edit areas stay 0.
D10::D10() : mem_(kMemorySize, 0)
{
    for (int k = 0; k < 64; ++k) {
        // Tones lie 256 bytes apart, of which 246 are used. 256 is 02 00 in 7-bit bytes, and 2 *
        // 63 = 126 still fits in one, so a shift is enough here without address_of.
        auto t = memory(0x080000 + (static_cast<std::uint32_t>(2 * k) << 8), 246);
        put_text(t, tone_name(k));
        t[10] = static_cast<std::uint8_t>(k % 13);
        t[11] = static_cast<std::uint8_t>((k + 5) % 13);
        t[12] = static_cast<std::uint8_t>(1 + k % 15);
        t[13] = static_cast<std::uint8_t>(k % 2);
        // Four partials of 58 bytes follow the 14 common ones: 14 + 232 = 246. The remainder by
        // maximum + 1 keeps each byte in range: k = 1, p = 1, b = 3 gives 29 % 2 = 1.
        for (int p = 0; p < 4; ++p)
            for (int b = 0; b < 58; ++b)
                t[14 + 58 * p + b] = static_cast<std::uint8_t>((k * 7 + p * 13 + b * 3) % (kPartialMax[b] + 1));
    }
    for (int k = 0; k < 128; ++k) {
        // Records of 38 bytes cross 7-bit boundaries, so the offset is added in linear form: k = 4
        // is 152 bytes on, at 07 01 18.
        auto p = memory(address_of(linear(0x070000) + 38 * k), 38);
        const std::uint8_t v[21] = {
            static_cast<std::uint8_t>(k % 3), static_cast<std::uint8_t>(k % 62), static_cast<std::uint8_t>(k % 4),
            static_cast<std::uint8_t>(k * 3 % 64), static_cast<std::uint8_t>((k + 1) % 4),
            static_cast<std::uint8_t>(k * 5 % 64), static_cast<std::uint8_t>(24 + k % 7 - 3),
            static_cast<std::uint8_t>(24 + k % 5), 50, static_cast<std::uint8_t>(50 + k % 9), 2, 12,
            static_cast<std::uint8_t>(k % 4), static_cast<std::uint8_t>((k + 2) % 4),
            static_cast<std::uint8_t>(k % 2), 1, static_cast<std::uint8_t>(k % 9), static_cast<std::uint8_t>(k % 8),
            static_cast<std::uint8_t>(k % 8), static_cast<std::uint8_t>(k % 101),
            static_cast<std::uint8_t>(100 - k % 30)};
        // 21 values and 16 name characters make 37; the last byte of the record stays 0.
        std::copy(std::begin(v), std::end(v), p.begin());
        put_text(p.subspan(21, 16), patch_name(k));
    }
    for (int k = 0; k < 128; ++k) {
        auto t = memory(address_of(linear(0x050000) + 8 * k), 8);
        t[0] = static_cast<std::uint8_t>(k % 4);
        t[1] = static_cast<std::uint8_t>(k % 64);
        t[2] = static_cast<std::uint8_t>(24 + k % 13 - 6);
        t[3] = 50;
        t[4] = 2;
        t[5] = static_cast<std::uint8_t>(k % 4);
        t[6] = static_cast<std::uint8_t>(k % 2);
    }
    for (int k = 0; k < 85; ++k) {
        auto r = memory(address_of(linear(0x090000) + 4 * k), 4);
        // The first 84 entries count up from 0; the last gets 127.
        r[0] = static_cast<std::uint8_t>(k < 84 ? k : 127);
        r[1] = static_cast<std::uint8_t>(80 + k % 21);
        r[2] = static_cast<std::uint8_t>(k % 15);
        r[3] = static_cast<std::uint8_t>(k % 2);
    }
    for (int k = 0; k < 32; ++k) {
        auto p = memory(address_of(linear(0x0A0000) + 588 * k), 588);
        const int events = 3 * k + 1;
        for (int i = 0; i < 588; ++i) p[i] = static_cast<std::uint8_t>((k + i * 5) % 128);
        // Split into sixteens, low part first: k = 31 has 94, stored as 14 and 5. Must follow the
        // loop above, which writes these bytes too.
        p[2] = static_cast<std::uint8_t>(events % 16);
        p[3] = static_cast<std::uint8_t>(events / 16);
    }
    auto track = memory(0x0C0000, 502);
    for (int i = 0; i < 502; ++i) track[i] = static_cast<std::uint8_t>(i % 32);
    track[0] = 40;
    track[1] = 0;
}

// A writable view into mem_, clamped to its end: it may be shorter than asked, or empty. It does
// not check areas; handle_sysex and answer do that first with area_for.
std::span<std::uint8_t> D10::memory(std::uint32_t address, std::uint32_t size)
{
    const std::uint32_t at = std::min(linear(address), kMemorySize);
    return std::span<std::uint8_t>(mem_).subspan(at, std::min(size, kMemorySize - at));
}

// The whole range must lie in one area: 8 bytes at 03 00 00 match, 9 do not. A size of 0 can
// match, so answer tests for it separately.
const Area* D10::area_for(std::uint32_t address, std::uint32_t size) const
{
    const std::uint32_t lo = linear(address);
    for (const Area& a : kAreas) {
        const std::uint32_t base = linear(a.address);
        if (lo >= base && lo + size <= base + a.size) return &a;
    }
    return nullptr;
}

// Assembles messages a byte at a time, keeping its place in cur_, in_sysex_, running_ and
// expect_data_. Real-time bytes may fall inside another message, so they return before any of
// these change.
void D10::feed(std::uint8_t b, std::int64_t t_us)
{
    if (b >= 0xF8) return;  // real-time bytes carry nothing here
    // An unfinished message is dropped here without being logged.
    if (b == 0xF0) {
        cur_ = {b};
        in_sysex_ = true;
        expect_data_ = 0;
        return;
    }
    if (in_sysex_) {
        if (b < 0x80) {
            if (cur_.size() < MAX_MESSAGE_BYTES)
                cur_.push_back(b);
            else
                ++oversized_bytes_;  // no instrument sends such a message
            return;
        }
        in_sysex_ = false;
        // The closing F7 must fit too, so the longest message kept has MAX_MESSAGE_BYTES with it.
        // If another status byte ended the overlong one, that byte is still handled below.
        if (cur_.size() >= MAX_MESSAGE_BYTES) {  // an overlong message is dropped whole
            ++oversized_;
            cur_.clear();
            if (b == 0xF7) return;
        } else if (b == 0xF7) {
            cur_.push_back(b);
            message_done(t_us);
            return;
        }
        cur_.clear();  // a status byte aborts the exclusive message
    }
    if (b >= 0x80) {
        // Only channel messages leave a running status; F1 to F7 clear it and expect no data, so
        // data bytes after them are ignored.
        running_ = b < 0xF0 ? b : 0;
        cur_ = {b};
        expect_data_ = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 1 : (b < 0xF0 ? 2 : 0);
        return;
    }
    // Running status: in 90 3C 40 3E 40 the 3E starts a second message, and its 90 is supplied
    // from running_.
    if (expect_data_ == 0) {
        if (!running_) return;
        cur_ = {running_};
        expect_data_ = (running_ & 0xF0) == 0xC0 || (running_ & 0xF0) == 0xD0 ? 1 : 2;
    }
    cur_.push_back(b);
    if (--expect_data_ == 0) message_done(t_us);
}

// Logs before handling, so the log also holds messages that are then refused for their checksum,
// unit number or address.
void D10::message_done(std::int64_t t_us)
{
    log_.push_back({t_us, cur_});
    if (cur_.front() == 0xF0) handle_sysex(cur_);
    cur_.clear();
}

// The shortest form is F0 41, unit, 16, command, three address bytes, checksum, F7: 10 bytes. The
// size test comes first because the indexes below rely on it.
void D10::handle_sysex(const std::vector<std::uint8_t>& m)
{
    if (m.size() < 10 || m[1] != 0x41 || m[2] != device_id_ || m[3] != 0x16) return;
    const std::uint32_t address = (std::uint32_t{m[5]} << 16) | (std::uint32_t{m[6]} << 8) | m[7];
    // The 7 bytes left out are the five before the address, the checksum and the F7.
    std::span<const std::uint8_t> body(m.data() + 5, m.size() - 7);  // address .. last byte before checksum
    const std::uint8_t cs = m[m.size() - 2];
    if (checksum(body) != cs) {
        ++dropped_;  // an instrument ignores a message it cannot trust
        return;
    }
    // A request carries three size bytes after the address, 13 bytes in all; 00 02 00 asks for 2 *
    // 128 = 256.
    if (m[4] == 0x11 && m.size() == 13) {
        const std::uint32_t size = m[8] * 16384u + m[9] * 128u + m[10];
        answer(address, size);
    } else if (m[4] == 0x12) {
        const auto data = body.subspan(3);
        if (area_for(address, static_cast<std::uint32_t>(data.size())) == nullptr) return;
        // Counts data sets that fit an area, and only while the option is on. It stands before the
        // protection test, so refused sets count as well.
        const bool corrupt = corrupt_every > 0 && ++data_sets_seen_ % corrupt_every == 0;
        if (protect && address >= 0x050000) return;  // memory, not an edit area
        auto dst = memory(address, static_cast<std::uint32_t>(data.size()));
        std::copy(data.begin(), data.end(), dst.begin());
        // Flips the lowest bit of the middle byte in memory, index 4 of 8; the logged message
        // keeps the byte as sent.
        if (corrupt && !dst.empty()) dst[dst.size() / 2] ^= 0x01;  // stays a 7-bit value
    }
}

void D10::answer(std::uint32_t address, std::uint32_t size)
{
    // Counted before any return, so requests that get no reply also move from_request and
    // bad_checksum_every on.
    const int n = requests_++;
    if (size == 0 || area_for(address, size) == nullptr) return;
    const bool faulty = faults.any() && n >= faults.from_request;
    if (faulty && faults.silent) return;
    // With 3, requests 2, 5 and 8 (the first is 0) get it. The flag is set in a copy, so faults
    // stays as it was.
    if (bad_checksum_every > 0 && (n + 1) % bad_checksum_every == 0) {
        Faults flaky = faults;
        flaky.bad_checksum = true;
        replies_.push_back({faulty ? faults.late_ms * 1000LL : 0, render_reply(address, memory(address, size), flaky, true, device_id_)});
        return;
    }
    // Rendered now, so a late reply carries the memory as it was when the request came.
    replies_.push_back({faulty ? faults.late_ms * 1000LL : 0, render_reply(address, memory(address, size), faults, faulty, device_id_)});
}

// The swap empties the queue, so each reply is handed out once.
std::vector<Reply> D10::take_replies()
{
    std::vector<Reply> out;
    out.swap(replies_);
    return out;
}

// Taken from the log, so it includes data sets the instrument refused.
std::vector<Message> D10::data_sets() const
{
    std::vector<Message> out;
    for (const auto& m : log_)
        if (m.bytes.size() >= 10 && m.bytes[0] == 0xF0 && m.bytes[4] == 0x12) out.push_back(m);
    return out;
}

std::vector<Message> D10::channel_messages() const
{
    std::vector<Message> out;
    for (const auto& m : log_)
        if (m.bytes[0] >= 0x80 && m.bytes[0] < 0xF0) out.push_back(m);
    return out;
}

// Sends data in parts of up to 256 bytes, each a complete message with its own address and
// checksum: 600 bytes go as 256, 256 and 88. Empty data gives no part. With faulty false, the
// faults are ignored.
std::vector<std::uint8_t> render_reply(std::uint32_t address, std::span<const std::uint8_t> data,
                                       const Faults& faults, bool faulty, std::uint8_t device)
{
    std::vector<std::uint8_t> out;
    std::size_t data_sent = 0;
    int since_noise = 0;
    // Adds a real-time byte after every fifth byte sent through here, FE after the 5th, F8 after
    // the 10th, and so on; the count runs on across parts.
    auto emit = [&](std::uint8_t b) {
        out.push_back(b);
        if (faulty && faults.realtime_noise && ++since_noise % 5 == 0)
            out.push_back(since_noise % 2 ? 0xFE : 0xF8);
    };
    if (faulty && faults.unasked) {
        // What another program on a shared port might send: loose bytes, a
        // message of another model, and a well-formed data set for the
        // rhythm setup edit area.
        for (std::uint8_t b : {0x00, 0x41, 0xF7, 0xF0, 0x41, 0x10, 0x17, 0x12, 0x08, 0x00, 0x00, 0x01, 0x77, 0xF7})
            out.push_back(b);
        const std::uint8_t unasked[] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x03, 0x01, 0x10, 0x01, 0x02, 0x03, 0x04};
        out.insert(out.end(), std::begin(unasked), std::end(unasked));
        out.push_back(checksum(std::span(unasked).subspan(5)));
        out.push_back(0xF7);
    }
    const std::uint32_t base = linear(address);
    for (std::size_t off = 0; off < data.size(); off += 256) {
        // 2 lets parts 0 and 1 out and stops at offset 512; 0 sends none, and a negative value
        // sets no limit.
        if (faulty && faults.max_parts >= 0 && off / 256 >= static_cast<std::size_t>(faults.max_parts))
            return out;  // the next part never comes
        const auto part = data.subspan(off, std::min<std::size_t>(256, data.size() - off));
        const std::uint32_t a = address_of(base + static_cast<std::uint32_t>(off));
        std::vector<std::uint8_t> body{static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>((a >> 8) & 0x7F),
                                       static_cast<std::uint8_t>(a & 0x7F)};
        body.insert(body.end(), part.begin(), part.end());
        std::uint8_t cs = checksum(body);
        // Adding 1 within 7 bits always gives a different value, and one that is still a data
        // byte: 127 becomes 0.
        if (faulty && faults.bad_checksum) cs = (cs + 1) & 0x7F;
        for (std::uint8_t b : {std::uint8_t{0xF0}, std::uint8_t{0x41}, device, std::uint8_t{0x16}, std::uint8_t{0x12}}) emit(b);
        for (int i = 0; i < 3; ++i) emit(body[i]);
        for (std::uint8_t b : part) {
            // Counts data bytes over all parts, not headers, so a cut can fall in a later part.
            if (faulty && faults.cut_after >= 0 && data_sent >= static_cast<std::size_t>(faults.cut_after)) return out;
            emit(b);
            ++data_sent;
        }
        // Catches a cut at the very end of a part: with 256, the loop above ends before its own
        // test sees it, and the checksum and end byte would still go out.
        if (faulty && faults.cut_after >= 0 && data_sent >= static_cast<std::size_t>(faults.cut_after)) return out;
        emit(cs);
        if (faulty && faults.realtime_noise) out.push_back(0xFE);  // active sensing just before the end byte
        out.push_back(faulty && faults.end_byte >= 0 ? static_cast<std::uint8_t>(faults.end_byte) : 0xF7);
    }
    return out;
}

// corrupt counts messages over the whole dump: timbre memory takes 0 to 3, so 5 is the second part
// of patch memory. A negative value matches none.
std::vector<std::uint8_t> D10::bulk_dump(int corrupt)
{
    // Each part as a reply would send it; the one to corrupt with the
    // wrong-checksum fault.
    Faults wrong_checksum;
    wrong_checksum.bad_checksum = true;
    std::vector<std::uint8_t> out;
    int index = 0;
    for (const Area& a : kAreas) {
        if (a.address < 0x050000) continue;  // the edit areas are not memory
        const std::uint32_t base = linear(a.address);
        for (std::uint32_t off = 0; off < a.size; off += 256) {
            const std::uint32_t at = address_of(base + off);
            // At most 256 bytes are passed, so each call gives exactly one message.
            const auto part = render_reply(at, memory(at, std::min<std::uint32_t>(256, a.size - off)), wrong_checksum,
                                           index++ == corrupt, device_id_);
            out.insert(out.end(), part.begin(), part.end());
        }
    }
    return out;
}

void SimPort::inject(const std::vector<std::uint8_t>& bytes) { send_from_device(bytes, clock().now_us()); }

// When paced, a byte starts once the line is free and no earlier than at, and is due one byte time
// later. Three bytes on a free line are due one, two and three byte times after at.
void SimPort::send_from_device(std::span<const std::uint8_t> bytes, std::int64_t at)
{
    for (std::uint8_t b : bytes) {
        if (paced_) at = from_device_free_ = std::max(from_device_free_, at) + MIDI_BYTE_US;
        inbound_.emplace_back(at, b);
    }
}

// Does not wait: the bytes get arrival times that may lie ahead of the clock. Replies are taken
// after each byte, so that a reply is timed from the last byte of its request.
bool SimPort::write_bytes(std::span<const std::uint8_t> bytes)
{
    if (unplugged_) {
        fail(PortError::Kind::gone, "MIDI device sim: the simulated interface was unplugged");
        return false;
    }
    for (std::uint8_t b : bytes) {
        std::int64_t t = clock().now_us();
        if (paced_) t = to_device_free_ = std::max(to_device_free_, t) + MIDI_BYTE_US;
        d10_.feed(b, t);
        for (auto& r : d10_.take_replies()) send_from_device(r.bytes, t + r.delay_us);
    }
    return true;
}

// A byte counts only once its time has come. After an unplug, bytes still queued are no longer
// delivered.
bool SimPort::ready()
{
    if (unplugged_) {
        fail(PortError::Kind::gone, "MIDI device sim: the simulated interface was unplugged");
        return false;
    }
    return !inbound_.empty() && inbound_.front().first <= clock().now_us();
}

int SimPort::receive()
{
    if (!ready()) return -1;
    int b = inbound_.front().second;
    inbound_.pop_front();
    return b;
}

// Sleeps until the deadline or the next byte's time, whichever is sooner. False means that no byte
// is due or that the interface is gone.
bool SimPort::wait_until_us(std::int64_t deadline_us)
{
    if (ready()) return true;
    if (unplugged_) return false;
    std::int64_t t = deadline_us;
    if (!inbound_.empty()) t = std::min(t, inbound_.front().first);
    clock().sleep_until_us(t);
    return ready();
}

}  // namespace sim
