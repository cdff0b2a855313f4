// A raw MIDI byte port: bytes out, bytes in, and a blocking wait for input
// with a deadline.  A port that fails (a device unplugged mid-run, output the
// device does not take in time) records why and keeps answering: sends are
// dropped, nothing is ready, waits return at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "port/clock.h"

// One byte on the MIDI wire: 10 bits at 31,250 baud.
inline constexpr std::int64_t MIDI_BYTE_US = 320;

// Why a port failed.
struct PortError {
    enum class Kind { none, not_found, no_permission, busy, gone, stalled, different_device, io };
    Kind kind = Kind::none;
    std::string device;
    std::string text;        // one line for the user, the device named in it
    bool reported = false;   // the user has seen it already
    explicit operator bool() const { return kind != Kind::none; }
};

// The kind of failure an errno value means.
PortError::Kind port_error_kind(int err);

class MidiPort {
public:
    explicit MidiPort(Clock& clock) : clock_(clock) {}
    virtual ~MidiPort() = default;
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    // Sends the bytes as they are.  Returns false when the port failed.
    bool send(std::span<const std::uint8_t> bytes);
    bool send_byte(std::uint8_t b) { return send({&b, 1}); }
    // True when an incoming byte is waiting.
    virtual bool ready() = 0;
    // The next waiting byte (0 to 255); -1 when none is waiting.
    virtual int receive() = 0;
    // Blocks until a byte is waiting or the clock reaches deadline_us.
    // True when a byte is waiting.
    virtual bool wait_until_us(std::int64_t deadline_us) = 0;
    // Discards every byte that is waiting now.
    void flush_input()
    {
        while (ready()) receive();
    }

    // When the last byte handed to send() will have left on the wire.
    std::int64_t wire_idle_us() const { return wire_idle_us_; }

    bool failed() const { return static_cast<bool>(error_); }
    const PortError& error() const { return error_; }
    // The user has been told of the failure (in an operation's reason).
    void mark_reported() { error_.reported = true; }
    // Forgets the failure once it has been reported, so that the next
    // operation tries the device again.
    void clear_error() { error_ = {}; }
    virtual std::string name() const = 0;
    Clock& clock() { return clock_; }

protected:
    virtual bool write_bytes(std::span<const std::uint8_t> bytes) = 0;
    // Records the first failure; later ones until it is cleared are its consequences.
    void fail(PortError::Kind kind, std::string text)
    {
        if (!error_) error_ = {kind, name(), std::move(text), false};
    }

private:
    Clock& clock_;
    std::int64_t wire_idle_us_ = 0;
    PortError error_;
};
