#include "port/jack_ports.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "port/clock.h"
#include "port/signals.h"

namespace {

// Each port's ring: room for many whole replies and requests.
constexpr std::size_t RING_BYTES = 1 << 16;
// A longer message goes out as several events, each at most this long
// (receivers join the parts of an exclusive message again).
constexpr std::size_t MAX_EVENT_BYTES = 1024;
constexpr std::int64_t ROOM_WAIT_US = 1'000'000;

// JACK prints from its own code and threads; on a full screen that would
// be garbage.  Its messages are dropped here; the ports say what went wrong.
extern "C" void quiet_jack(const char*) {}
void silence_jack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet_jack);
        jack_set_info_function(quiet_jack);
    });
}

void signal_fd(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

}  // namespace

JackPortSet::JackPortSet(const std::string& client)
{
    silence_jack();
    jack_status_t status{};
    client_ = jack_client_open(client.c_str(), JackNoStartServer, &status);
    if (!client_) throw OpenError{(status & JackServerFailed) ? "no JACK server is running" : "the JACK server refused a new client"};
    name_ = jack_get_client_name(client_);
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    room_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0 || room_fd_ < 0) {
        const std::string why = std::strerror(errno);
        jack_client_close(client_);
        if (event_fd_ >= 0) ::close(event_fd_);
        if (room_fd_ >= 0) ::close(room_fd_);
        throw OpenError{"cannot make an event descriptor: " + why};
    }
    jack_set_process_callback(client_, on_process, this);
    jack_on_shutdown(client_, on_shutdown, this);
}

JackPortSet::~JackPortSet()
{
    // Closing the client stops its process thread (and is what JACK asks
    // for after a shutdown as well); only then do the rings go.
    jack_client_close(client_);
    for (auto* ports : {&inputs_, &outputs_})
        for (auto& p : *ports) jack_ringbuffer_free(p.ring);
    ::close(event_fd_);
    ::close(room_fd_);
}

std::vector<std::string> JackPortSet::list(unsigned long flags) const
{
    std::vector<std::string> names;
    if (gone_) return names;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) return names;
    const std::string own = name_ + ":";
    for (const char** p = ports; *p; ++p)
        if (!std::string_view(*p).starts_with(own)) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

std::vector<std::string> JackPortSet::sources() const { return list(JackPortIsOutput); }
std::vector<std::string> JackPortSet::sinks() const { return list(JackPortIsInput); }

bool JackPortSet::has_port(const std::string& name) const { return !gone_ && jack_port_by_name(client_, name.c_str()) != nullptr; }

bool JackPortSet::add(std::vector<Port>& ports, const std::string& peer, const std::string& port_name, unsigned long flags)
{
    if (started_) return false;
    Port p;
    p.peer = peer;
    p.port = jack_port_register(client_, port_name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (!p.port) return false;
    p.ring = jack_ringbuffer_create(RING_BYTES);
    if (!p.ring) {
        jack_port_unregister(client_, p.port);
        return false;
    }
    ports.push_back(p);
    return true;
}

int JackPortSet::add_input(const std::string& source, const std::string& port_name)
{
    return add(inputs_, source, port_name, JackPortIsInput) ? static_cast<int>(inputs_.size()) - 1 : -1;
}

int JackPortSet::add_output(const std::string& sink, const std::string& port_name)
{
    return add(outputs_, sink, port_name, JackPortIsOutput) ? static_cast<int>(outputs_.size()) - 1 : -1;
}

bool JackPortSet::start(std::string& error)
{
    if (started_) return true;
    if (jack_activate(client_) != 0) {
        error = "the JACK server did not run our client";
        return false;
    }
    started_ = true;
    // Every connection is tried, twice when the server refuses it once (a
    // busy server can); the first that failed is the reason.
    auto connect = [&](const char* from, const char* to) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int r = jack_connect(client_, from, to);
            if (r == 0 || r == EEXIST) return true;
        }
        return false;
    };
    for (const auto& p : inputs_)
        if (!connect(p.peer.c_str(), jack_port_name(p.port)) && error.empty()) error = "cannot connect from " + p.peer;
    for (const auto& p : outputs_)
        if (!connect(jack_port_name(p.port), p.peer.c_str()) && error.empty()) error = "cannot connect to " + p.peer;
    send_from_ = cycles_.load() + CONNECT_CYCLES;
    return error.empty();
}

bool JackPortSet::send(int output, std::span<const std::uint8_t> bytes)
{
    if (!started_ || output < 0 || static_cast<std::size_t>(output) >= outputs_.size()) return false;
    jack_ringbuffer_t* ring = outputs_[static_cast<std::size_t>(output)].ring;
    SteadyClock clock;
    const std::int64_t deadline = clock.now_us() + ROOM_WAIT_US;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), MAX_EVENT_BYTES);
        const std::uint32_t length = static_cast<std::uint32_t>(n);
        while (jack_ringbuffer_write_space(ring) < sizeof length + n) {
            if (gone_) return false;
            const std::int64_t left = deadline - clock.now_us();
            if (left <= 0) return false;
            pollfd p{room_fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 10'000) / 1000 + 1)) < 0 && errno == EINTR)
                throw_if_terminating();
            std::uint64_t count = 0;
            [[maybe_unused]] auto r = ::read(room_fd_, &count, sizeof count);
        }
        if (gone_) return false;
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&length), sizeof length);
        jack_ringbuffer_write(ring, reinterpret_cast<const char*>(bytes.data()), n);
        bytes = bytes.subspan(n);
    }
    return true;
}

std::vector<std::uint8_t> JackPortSet::take(int input)
{
    std::uint64_t count = 0;
    [[maybe_unused]] auto r = ::read(event_fd_, &count, sizeof count);
    std::vector<std::uint8_t> out;
    if (input < 0 || static_cast<std::size_t>(input) >= inputs_.size()) return out;
    jack_ringbuffer_t* ring = inputs_[static_cast<std::size_t>(input)].ring;
    out.resize(jack_ringbuffer_read_space(ring));
    out.resize(jack_ringbuffer_read(ring, reinterpret_cast<char*>(out.data()), out.size()));
    // Another input's bytes may still wait: the next wait must not sleep.
    for (const auto& p : inputs_)
        if (jack_ringbuffer_read_space(p.ring) > 0) {
            signal_fd(event_fd_);
            break;
        }
    return out;
}

int JackPortSet::on_process(std::uint32_t frames, void* self)
{
    static_cast<JackPortSet*>(self)->process(frames);
    return 0;
}

void JackPortSet::on_shutdown(void* self)
{
    auto* s = static_cast<JackPortSet*>(self);
    s->gone_ = true;
    signal_fd(s->event_fd_);
    signal_fd(s->room_fd_);
}

// The server's process thread: what came on each input into its ring, and
// whole messages from each output's ring into the cycle's buffer.
void JackPortSet::process(std::uint32_t frames)
{
    const std::uint64_t cycle = ++cycles_;
    bool came = false;
    for (auto& p : inputs_) {
        void* buffer = jack_port_get_buffer(p.port, frames);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t event{};
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            // Without room the bytes are lost, as on a wire nobody reads.
            if (jack_ringbuffer_write_space(p.ring) < event.size) continue;
            jack_ringbuffer_write(p.ring, reinterpret_cast<const char*>(event.buffer), event.size);
            came = true;
        }
    }
    if (came) signal_fd(event_fd_);
    bool sent = false;
    for (auto& p : outputs_) {
        void* buffer = jack_port_get_buffer(p.port, frames);
        jack_midi_clear_buffer(buffer);
        if (cycle < send_from_.load()) continue;
        for (;;) {
            std::uint32_t length = 0;
            const std::size_t ready = jack_ringbuffer_read_space(p.ring);
            if (ready < sizeof length) break;
            jack_ringbuffer_peek(p.ring, reinterpret_cast<char*>(&length), sizeof length);
            if (ready < sizeof length + length) break;
            // A buffer full for this cycle: the rest goes in the next.
            auto* data = jack_midi_event_reserve(buffer, 0, length);
            if (!data) break;
            jack_ringbuffer_read_advance(p.ring, sizeof length);
            jack_ringbuffer_read(p.ring, reinterpret_cast<char*>(data), length);
            sent = true;
        }
    }
    if (sent) signal_fd(room_fd_);
}
