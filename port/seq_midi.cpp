/*
 * Connects to one MIDI port each way by name and hands the input on as a stream of single bytes.
 * Opening lists the peers, matches the wanted name and only then connects. RtMidi's thread fills
 * queue_ under mutex_, ready() moves the bytes in bulk to local_ (straight from the client for
 * JACK), and receive() takes them one by one. A loss goes through lose(), which records the
 * failure and closes the port; the next use calls reopen(), which connects again only once that
 * failure has been reported.
 */
#include "port/seq_midi.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <rtmidi/RtMidi.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "port/jack_ports.h"
#include "port/port_names.h"
#include "port/shown_name.h"
#include "port/signals.h"

namespace {

RtMidi::Api api_of(SeqMidiPort::Backend b) { return b == SeqMidiPort::Backend::jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA; }

// ALSA prints from its own code; on a full screen that would be garbage.
// Its messages are dropped here; the port says what went wrong instead
// (JACK's are dropped by port/jack_ports.cpp).
extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void silence_libraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quiet_alsa);
    });
}

// RtMidi prints to std::cerr until an error callback is set, which cannot
// be done before its constructor runs: what it prints then is caught here.
class CaptureCerr {
public:
    CaptureCerr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    // Captures may nest, as when alive() loses the port and close() makes its own. Each puts back
    // the buffer it found, so the inner one has to end first, which scoping ensures.
    ~CaptureCerr() { std::cerr.rdbuf(old_); }
    std::string text() const
    {
        std::string t = text_.str();
        t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
        return t;
    }

private:
    // Must stay declared before old_: members are built in this order, and the initialiser of old_
    // already hands out the buffer of text_.
    std::ostringstream text_;
    std::streambuf* old_;
};

// Once this is set, RtMidi passes its errors here instead of printing or throwing them, so a later
// call such as openPort() has to be judged by the state it leaves. The constructors, which run
// before it is set, still throw.
extern "C" void on_rtmidi_error(RtMidiError::Type, const std::string&, void*) {}

bool backend_present(SeqMidiPort::Backend b, std::string& why)
{
    if (b == SeqMidiPort::Backend::alsa) {
        struct stat st{};
        if (::stat("/dev/snd/seq", &st) != 0) {
            why = "no ALSA sequencer on this machine (/dev/snd/seq does not exist)";
            return false;
        }
    }
    return true;
}

template <typename T>
std::vector<std::string> port_names(T& rt)
{
    std::vector<std::string> names;
    const unsigned n = rt.getPortCount();
    for (unsigned i = 0; i < n; ++i) names.push_back(rt.getPortName(i));
    return names;
}

// Our own ports are not the instrument's.
void drop_own(std::vector<std::string>& names, const std::string& client)
{
    std::erase_if(names, [&](const std::string& n) { return n.starts_with(client + ":"); });
}

// The source and the sink the wanted name (a name both ways, or "FROM / TO")
// chooses, as indexes into the lists; false with the reason when either
// side matches none or several.
bool match_wanted(const std::vector<std::string>& sources, const std::vector<std::string>& sinks, const std::string& wanted,
                  std::size_t& from, std::size_t& to, std::string& error)
{
    const WantedPorts w = split_wanted(wanted);
    const PortMatch in = match_port_name(sources, w.from);
    if (in.index < 0) {
        error = "input: " + in.error;
        return false;
    }
    const PortMatch out = match_port_name(sinks, w.to);
    if (out.index < 0) {
        error = "output: " + out.error;
        return false;
    }
    from = static_cast<std::size_t>(in.index);
    to = static_cast<std::size_t>(out.index);
    return true;
}

}  // namespace

WantedPorts split_wanted(const std::string& wanted)
{
    // The first separator splits, so "A / B / C" gives "A" and "B / C"; 3 is the length of the
    // separator.
    const auto at = wanted.find(" / ");
    if (at == std::string::npos) return {wanted, wanted};
    return {wanted.substr(0, at), wanted.substr(at + 3)};
}

bool parse_seq_name(const std::string& given, SeqMidiPort::Backend& backend, std::string& name)
{
    for (auto b : {SeqMidiPort::Backend::alsa, SeqMidiPort::Backend::jack}) {
        if (given.starts_with(SeqMidiPort::prefix(b))) {
            backend = b;
            // Both prefixes are five characters long, so "jack:synth" leaves "synth" and a bare
            // "jack:" leaves an empty name. A prefix of another length would need this number
            // changed.
            name = given.substr(5);
            return true;
        }
    }
    return false;
}

SeqMidiPort::Listing SeqMidiPort::list(Backend backend)
{
    silence_libraries();
    Listing l;
    if (!backend_present(backend, l.reason)) return l;
    if (backend == Backend::jack) {
        try {
            JackPortSet set("d10-list");
            l.sources = set.sources();
            l.sinks = set.sinks();
            l.available = true;
        } catch (const JackPortSet::OpenError& e) {
            l.reason = e.message;
        }
        return l;
    }
    CaptureCerr capture;
    try {
        RtMidiIn in(api_of(backend), "d10-list");
        in.setErrorCallback(on_rtmidi_error);
        RtMidiOut out(api_of(backend), "d10-list");
        out.setErrorCallback(on_rtmidi_error);
        l.sources = port_names(in);
        l.sinks = port_names(out);
        drop_own(l.sources, "d10-list");
        drop_own(l.sinks, "d10-list");
        l.available = true;
    } catch (const RtMidiError& e) {
        l.reason = e.getMessage();
    }
    return l;
}

SeqMidiPort::SeqMidiPort(Backend backend, std::string wanted, std::string client, Clock& clock)
    : MidiPort(clock), backend_(backend), wanted_(std::move(wanted)), client_(std::move(client))
{
    silence_libraries();
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) throw OpenError{std::string("cannot make an event descriptor: ") + std::strerror(errno)};
    std::string error;
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand here.
    if (!open(error)) {
        ::close(event_fd_);
        throw OpenError{"cannot open MIDI port '" + std::string(prefix(backend_)) + wanted_ + "': " + error};
    }
}

SeqMidiPort::~SeqMidiPort()
{
    // The input thread writes to event_fd_, so it has to be stopped before the descriptor is
    // closed.
    close();
    if (event_fd_ >= 0) ::close(event_fd_);
}

std::string SeqMidiPort::name() const
{
    // With "synth" wanted and A and B matched, this gives "alsa:synth (A / B)"; when the wanted
    // name already was "A / B", the pair is not repeated. close() keeps source_ and sink_, so a
    // lost port still shows what it was connected to.
    const std::string both = source_ + " / " + sink_;
    return shown_name(std::string(prefix(backend_)) + wanted_ + (source_.empty() || wanted_ == both ? "" : " (" + both + ")"));
}

bool SeqMidiPort::open_jack(std::string& error)
{
    try {
        auto set = std::make_unique<JackPortSet>(client_);
        const auto sources = set->sources(), sinks = set->sinks();
        std::size_t from = 0, to = 0;
        if (!match_wanted(sources, sinks, wanted_, from, to, error)) return false;
        const std::string& src = sources[from];
        const std::string& dst = sinks[to];
        // The chain stops at the first failure, and add_input() and add_output() are given no
        // place for a reason, hence the general message. An early return destroys the set, so
        // jack_ is assigned only after a successful start.
        if (set->add_input(src, "midi_in") < 0 || set->add_output(dst, "midi_out") < 0 || !set->start(error)) {
            if (error.empty()) error = "the port could not be connected";
            return false;
        }
        source_ = src;
        sink_ = dst;
        jack_ = std::move(set);
        checked_us_ = clock().now_us();
        return true;
    } catch (const JackPortSet::OpenError& e) {
        error = e.message;
        return false;
    }
}

bool SeqMidiPort::open(std::string& error)
{
    if (!backend_present(backend_, error)) return false;
    if (backend_ == Backend::jack) return open_jack(error);
    CaptureCerr capture;
    try {
        auto in = std::make_unique<RtMidiIn>(api_of(backend_), client_, 1000);
        in->setErrorCallback(on_rtmidi_error);
        auto out = std::make_unique<RtMidiOut>(api_of(backend_), client_);
        out->setErrorCallback(on_rtmidi_error);
        // Port numbers index the lists as RtMidi gives them, our own ports
        // included; the names are matched without our own.
        const auto all_sources = port_names(*in), all_sinks = port_names(*out);
        auto sources = all_sources, sinks = all_sinks;
        drop_own(sources, client_);
        drop_own(sinks, client_);
        std::size_t from = 0, to = 0;
        if (!match_wanted(sources, sinks, wanted_, from, to, error)) return false;
        // System exclusive messages are what this port is for: not ignored.
        in->ignoreTypes(false, true, true);
        // Set before openPort(), so that the first message already goes to on_input() and not to
        // RtMidi's own queue.
        in->setCallback(on_input, this);
        // The match indexes the filtered list, so the name is looked up again in the full one:
        // with a full list of own, A, B and A chosen, from is 0 but the port number is 1.
        const auto src = std::find(all_sources.begin(), all_sources.end(), sources[from]);
        const auto dst = std::find(all_sinks.begin(), all_sinks.end(), sinks[to]);
        in->openPort(static_cast<unsigned>(src - all_sources.begin()), "midi_in");
        out->openPort(static_cast<unsigned>(dst - all_sinks.begin()), "midi_out");
        if (!in->isPortOpen() || !out->isPortOpen()) {
            error = "the port could not be connected";
            return false;
        }
        source_ = *src;
        sink_ = *dst;
        in_ = std::move(in);
        out_ = std::move(out);
        checked_us_ = clock().now_us();
        return true;
    } catch (const RtMidiError& e) {
        error = e.getMessage();
        return false;
    }
}

void SeqMidiPort::close()
{
    {
        CaptureCerr capture;
        in_.reset();  // stops the input thread before the queue goes
        out_.reset();
    }
    jack_.reset();  // closes its client, which stops its thread, then its rings go
    // Taken only now: on_input() locks the same mutex, and holding it while in_.reset() waits for
    // the input thread could deadlock. Unread bytes are dropped, so that a reopened port does not
    // continue with the remains of an old message.
    std::lock_guard lock(mutex_);
    queue_.clear();
    local_.clear();
    local_pos_ = 0;
}

void SeqMidiPort::lose(PortError::Kind kind, const std::string& why)
{
    // Recorded before the port closes, so that reopen() sees the failure and does not quietly
    // connect again. The text of why continues the sentence begun here.
    fail(kind, "MIDI port " + std::string(prefix(backend_)) + wanted_ + " " + why);
    close();
}

bool SeqMidiPort::reopen()
{
    if (is_open()) return true;
    if (failed()) return false;  // the failure has not been reported yet
    std::string error;
    if (!open(error)) {
        fail(PortError::Kind::not_found, "cannot open MIDI port '" + std::string(prefix(backend_)) + wanted_ + "': " + error);
        return false;
    }
    return true;
}

bool SeqMidiPort::alive()
{
    if (jack_) {
        // Both are known to our own client at once, without asking the server.
        if (jack_->server_gone()) {
            lose(PortError::Kind::gone, "went away: the JACK server stopped");
            return false;
        }
        if (!jack_->has_port(sink_)) {
            lose(PortError::Kind::gone, "went away: " + sink_ + " is gone");
            return false;
        }
        return true;
    }
    if (!in_) return false;
    const std::int64_t now = clock().now_us();
    // A call 400 ms after the last look returns here; one after 1000 ms or more goes on to the
    // probe. open() starts the interval too, as the port was just seen.
    if (now - checked_us_ < LIVENESS_US) return true;
    checked_us_ = now;
    CaptureCerr capture;
    try {
        RtMidiOut probe(api_of(backend_), client_ + "-probe");
        probe.setErrorCallback(on_rtmidi_error);
        const auto sinks = port_names(probe);
        if (std::find(sinks.begin(), sinks.end(), sink_) == sinks.end()) {
            lose(PortError::Kind::gone, "went away: " + sink_ + " is gone");
            return false;
        }
    } catch (const RtMidiError& e) {
        lose(PortError::Kind::gone, "went away: " + e.getMessage());
        return false;
    }
    return true;
}

void SeqMidiPort::on_input(double, std::vector<unsigned char>* message, void* self)
{
    auto* p = static_cast<SeqMidiPort*>(self);
    {
        std::lock_guard lock(p->mutex_);
        p->queue_.insert(p->queue_.end(), message->begin(), message->end());
    }
    // The bytes are queued before the signal is given, so whoever wakes finds them there. Message
    // boundaries are not kept: the reader sees one run of bytes.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(p->event_fd_, &one, sizeof one);
}

bool SeqMidiPort::write_bytes(std::span<const std::uint8_t> bytes)
{
    if (!reopen() || !alive()) return false;
    if (jack_) {
        if (jack_->send(0, bytes)) return true;
        if (jack_->server_gone())
            lose(PortError::Kind::gone, "went away: the JACK server stopped");
        else
            lose(PortError::Kind::stalled, "failed on output: the JACK server took nothing for a second");
        return false;
    }
    CaptureCerr capture;
    try {
        out_->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError& e) {
        lose(PortError::Kind::io, "failed on output: " + e.getMessage());
        return false;
    }
    return true;
}

bool SeqMidiPort::ready()
{
    if (local_pos_ < local_.size()) return true;
    if (!reopen()) return false;
    if (jack_) {
        local_ = jack_->take(0);
        local_pos_ = 0;
        return !local_.empty();
    }
    std::uint64_t count = 0;
    // The counter is cleared before the queue is emptied. A message landing in between leaves the
    // counter set and costs one needless wake; in the other order its signal could be wiped out
    // while its bytes stay queued, and the wait would sleep on.
    [[maybe_unused]] auto n = ::read(event_fd_, &count, sizeof count);
    std::lock_guard lock(mutex_);
    local_.assign(queue_.begin(), queue_.end());
    queue_.clear();
    local_pos_ = 0;
    return !local_.empty();
}

int SeqMidiPort::receive()
{
    if (!ready()) return -1;
    return local_[local_pos_++];
}

bool SeqMidiPort::wait_until_us(std::int64_t deadline_us)
{
    for (;;) {
        // A signal that came while no wait was under way ends this one.
        throw_if_terminating();
        if (ready()) return true;
        // ready() may have failed to reopen the port, and alive() may have closed it; either way
        // the wait ends before its deadline.
        if (!is_open() || !alive()) return false;
        const std::int64_t left = deadline_us - clock().now_us();
        if (left <= 0) return false;
        // Wake for a byte, the deadline, or the next look at the peer.
        const std::int64_t wait = std::min(left, LIVENESS_US);
        pollfd p{jack_ ? jack_->event_fd() : event_fd_, POLLIN, 0};
        // Rounded up to whole milliseconds: 1500 us waits 2 ms, and 1 us waits 1 ms, where
        // rounding down would give 0 and spin until the deadline.
        if (::poll(&p, 1, static_cast<int>((wait + 999) / 1000)) < 0) {
            if (errno != EINTR) {
                lose(PortError::Kind::io, std::string("failed on input: ") + std::strerror(errno));
                return false;
            }
            throw_if_terminating();
        }
    }
}
