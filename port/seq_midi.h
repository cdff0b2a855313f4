// MIDI through the system's routing: an ALSA sequencer port or a JACK MIDI
// port pair, chosen by name: "NAME" reaches the one port each way whose
// name holds NAME, "FROM / TO" reads from FROM and writes to TO.  ALSA goes
// through RtMidi, whose input arrives as whole messages on its thread and
// is handed over through a queue that an eventfd signals; JACK through a
// client of our own (port/jack_ports.h).  A wait sleeps until a byte comes
// or the deadline passes.  Nothing RtMidi, ALSA or JACK says reaches the
// screen: it becomes the port's failure reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/midi_port.h"

class RtMidiIn;
class RtMidiOut;
class JackPortSet;

class SeqMidiPort final : public MidiPort {
public:
    enum class Backend { alsa, jack };
    struct OpenError {
        std::string message;
    };
    // Opens one input and one output to the port wanted names, as the
    // client named client.  Throws OpenError.
    SeqMidiPort(Backend backend, std::string wanted, std::string client, Clock& clock);
    ~SeqMidiPort() override;

    bool ready() override;
    int receive() override;
    bool wait_until_us(std::int64_t deadline_us) override;
    std::string name() const override;

    // The ports a backend offers, or why it cannot be used here.
    struct Listing {
        bool available = false;
        std::string reason;                 // when not available
        std::vector<std::string> sources;   // ports we can read from
        std::vector<std::string> sinks;     // ports we can write to
    };
    static Listing list(Backend backend);
    static const char* prefix(Backend backend) { return backend == Backend::jack ? "jack:" : "alsa:"; }

protected:
    bool write_bytes(std::span<const std::uint8_t> bytes) override;

private:
    bool open(std::string& error);
    bool open_jack(std::string& error);
    bool is_open() const { return in_ || jack_; }
    void close();
    bool reopen();
    // The peer's ports still exist (checked at most every LIVENESS_US: a
    // check makes a JACK client of its own).
    bool alive();
    void lose(PortError::Kind kind, const std::string& why);
    static void on_input(double, std::vector<unsigned char>* message, void* self);

    static constexpr std::int64_t LIVENESS_US = 1'000'000;

    Backend backend_;
    std::string wanted_;
    std::string client_;
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    std::unique_ptr<JackPortSet> jack_;
    std::string source_, sink_;  // the peer's port names
    int event_fd_ = -1;
    std::mutex mutex_;
    std::deque<std::uint8_t> queue_;  // filled on RtMidi's thread
    std::vector<std::uint8_t> local_;
    std::size_t local_pos_ = 0;
    std::int64_t checked_us_ = 0;
};

// "alsa:NAME" and "jack:NAME": the backend and NAME; false for other names.
bool parse_seq_name(const std::string& given, SeqMidiPort::Backend& backend, std::string& name);
// What a port name asks for each way: "FROM / TO" is FROM to read from and
// TO to write to, any other name both.
struct WantedPorts {
    std::string from, to;
};
WantedPorts split_wanted(const std::string& wanted);
