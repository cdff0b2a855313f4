// The simulated D-10: an address space with every area the librarian uses,
// answering requests (RQ1) with data sets (DT1) split into parts of 256 data
// bytes, storing data sets it receives (dropping one whose checksum is
// wrong), and recording every message it hears.  Faults can be switched on
// to exercise the failure paths.
//
// The core is pure: bytes go in with their arrival time, replies come out
// with the delay after which they start.  SimPort puts it behind a MidiPort,
// with wire pacing at 31,250 baud or without.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "port/midi_port.h"

namespace sim {

// 7-bit address a2 a1 a0 (held as 0x00a2a1a0) to a linear offset and back.
constexpr std::uint32_t linear(std::uint32_t address)
{
    return ((address >> 16) & 0x7F) * 16384 + ((address >> 8) & 0x7F) * 128 + (address & 0x7F);
}
constexpr std::uint32_t address_of(std::uint32_t lin)
{
    return ((lin / 16384) << 16) | (((lin / 128) % 128) << 8) | (lin % 128);
}

struct Area {
    const char* name;
    std::uint32_t address;  // 7-bit form
    std::uint32_t size;     // bytes
};
// The areas of the instrument that the librarian reads and writes.
std::span<const Area> areas();

struct Faults {
    bool silent = false;              // no reply at all
    int cut_after = -1;               // reply stops after this many data bytes (over all parts)
    int max_parts = -1;               // only this many parts of a reply are sent
    int end_byte = -1;                // this byte in place of each part's F7
    bool realtime_noise = false;      // FE and F8 interleaved anywhere, FE before each F7
    bool bad_checksum = false;        // each part's checksum is off by one
    int late_ms = 0;                  // the reply starts this much later
    bool unasked = false;             // stray bytes and a data set for another address before each reply
    int from_request = 0;             // faults apply from this request on (0-based)
    bool any() const
    {
        return silent || cut_after >= 0 || max_parts >= 0 || end_byte >= 0 || realtime_noise || bad_checksum ||
               late_ms > 0 || unasked;
    }
};

struct Message {
    std::int64_t time_us;  // arrival of its last byte
    std::vector<std::uint8_t> bytes;
};

struct Reply {
    std::int64_t delay_us;  // from the arrival of the request's last byte
    std::vector<std::uint8_t> bytes;
};

class D10 {
public:
    D10();  // deterministic synthetic contents, every entry valid and non-empty

    // One byte from the librarian, arriving at time t_us.
    void feed(std::uint8_t b, std::int64_t t_us);
    // Replies made since the last call.
    std::vector<Reply> take_replies();

    std::span<std::uint8_t> memory(std::uint32_t address, std::uint32_t size);
    const std::vector<Message>& log() const { return log_; }
    void clear_log() { log_.clear(); }
    // The data set messages received (stored or dropped), in order.
    std::vector<Message> data_sets() const;
    // Channel messages (notes, controllers) received, in order.
    std::vector<Message> channel_messages() const;
    int requests_seen() const { return requests_; }
    int dropped_data_sets() const { return dropped_; }
    // Exclusive messages longer than MAX_MESSAGE_BYTES, dropped, and the
    // bytes beyond the cap that were not kept.
    int oversized_messages() const { return oversized_; }
    std::int64_t oversized_bytes() const { return oversized_bytes_; }
    // Far more than any message of the instrument (266 bytes at most).
    static constexpr std::size_t MAX_MESSAGE_BYTES = 1024;

    Faults faults;
    // Memory protection: data sets to memory are ignored (the edit areas
    // still take them), as the instrument does with its switch on.
    bool protect = false;
    // A bad cable: when above 0, one data byte of every Nth data set
    // received is changed before it is stored, its checksum passing as sent.
    int corrupt_every = 0;
    // A flaky cable the other way: when above 0, every Nth reply is sent
    // with wrong checksums (the replies between are sound).
    int bad_checksum_every = 0;
    // The device ID (the unit number shown, less 1): messages for another
    // ID are not for this instrument.
    std::uint8_t device_id() const { return device_id_; }
    void set_device_id(std::uint8_t id) { device_id_ = id; }
    // Every area the librarian uses, as the instrument's own bulk dump sends
    // it: data sets of up to 256 bytes, area by area.  Message corrupt (0 =
    // first) gets a wrong checksum when it is not -1.
    std::vector<std::uint8_t> bulk_dump(int corrupt = -1);
    // Synthetic contents: the name and bytes the D-10 holds at start.
    static std::string tone_name(int k);
    static std::string patch_name(int k);

private:
    void message_done(std::int64_t t_us);
    void handle_sysex(const std::vector<std::uint8_t>& m);
    void answer(std::uint32_t address, std::uint32_t size);
    const Area* area_for(std::uint32_t address, std::uint32_t size) const;

    std::vector<std::uint8_t> mem_;
    std::vector<std::uint8_t> cur_;
    int expect_data_ = 0;  // channel message data bytes still to come
    std::uint8_t running_ = 0;
    bool in_sysex_ = false;
    std::vector<Message> log_;
    std::vector<Reply> replies_;
    int requests_ = 0;
    int dropped_ = 0;
    int data_sets_seen_ = 0;
    std::uint8_t device_id_ = 0x10;
    int oversized_ = 0;
    std::int64_t oversized_bytes_ = 0;
};

// Serialises a reply, with the faults applied when faulty is set.
std::vector<std::uint8_t> render_reply(std::uint32_t address, std::span<const std::uint8_t> data,
                                       const Faults& faults, bool faulty, std::uint8_t device = 0x10);

// The simulated D-10 behind the MidiPort interface.  Paced: each byte takes
// 320 microseconds on the wire in each direction, as on a MIDI cable.
class SimPort final : public MidiPort {
public:
    SimPort(D10& d10, Clock& clock, bool paced) : MidiPort(clock), d10_(d10), paced_(paced) {}
    bool ready() override;
    int receive() override;
    bool wait_until_us(std::int64_t deadline_us) override;
    std::string name() const override { return paced_ ? "sim (simulated D-10, 31250 baud)" : "sim (simulated D-10)"; }
    D10& device() { return d10_; }
    // When the next reply byte reaches the librarian's end, if one is due.
    std::optional<std::int64_t> next_arrival_us() const
    {
        if (inbound_.empty()) return std::nullopt;
        return inbound_.front().first;
    }
    // Bytes the instrument sends on its own, from now on (paced as replies are).
    void inject(const std::vector<std::uint8_t>& bytes);
    // Makes the next operation fail as an unplugged device does.
    void unplug(bool gone = true) { unplugged_ = gone; }

protected:
    bool write_bytes(std::span<const std::uint8_t> bytes) override;

private:
    // Bytes on the wire from the instrument, the first leaving at at.
    void send_from_device(std::span<const std::uint8_t> bytes, std::int64_t at);
    D10& d10_;
    bool paced_;
    bool unplugged_ = false;
    std::int64_t to_device_free_ = 0;    // when the wire to the D-10 is free
    std::int64_t from_device_free_ = 0;  // when the wire from the D-10 is free
    std::deque<std::pair<std::int64_t, std::uint8_t>> inbound_;
};

}  // namespace sim
