// d10sim: serves the simulated D-10 on a new pseudo-terminal, for the
// programs' --midi option.  Prints the terminal's path on the first line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <rtmidi/RtMidi.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "port/clock.h"
#include "port/shown_name.h"
#include "sim/sim.h"

namespace {

volatile std::sig_atomic_t stop = 0;
// Made readable by a termination signal, so that every wait sees it: the
// main loop's and a write's that waits for room on a terminal no one reads.
int stop_pipe[2] = {-1, -1};
extern "C" void on_stop(int)
{
    stop = 1;
    if (stop_pipe[1] >= 0) [[maybe_unused]] auto r = ::write(stop_pipe[1], "", 1);
}

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: d10sim [options]\n"
                 "Serves the simulated Roland D-10 on a new pseudo-terminal (or JACK) and prints where.\n"
                 "Give that path to a program: d10orev --midi /dev/pts/N\n\n"
                 "  --unpaced          send replies at once (default: 31,250 baud)\n"
                 "  --silent           answer no request\n"
                 "  --cut-after N      stop each reply after N data bytes\n"
                 "  --max-parts N      send only the first N parts (of 256 data bytes) of a reply\n"
                 "  --end-byte HEX     end each reply part with this byte instead of F7\n"
                 "  --noise            interleave FE and F8 bytes in every reply\n"
                 "  --bad-checksum     send wrong checksums\n"
                 "  --bad-checksum-every N  send every Nth reply with wrong checksums\n"
                 "  --unasked          send stray bytes and a message nobody asked for before each reply\n"
                 "  --late MS          start each reply MS milliseconds late\n"
                 "  --from-request N   apply the faults from request N on (0 = first)\n"
                 "  --protect          memory protection on: ignore data sets to memory\n"
                 "  --corrupt-every N  change one data byte of every Nth data set received (its\n"
                 "                     checksum passing), as a bad cable does\n"
                 "  --verbose          print every message received on standard error\n"
                 "  --jack [NAME]      serve on the JACK MIDI ports NAME:in and NAME-out:out (default\n"
                 "                     NAME: d10sim) instead of a pseudo-terminal\n"
                 "  --device-id N      answer as the unit number N, 17 to 32 (default 17)\n"
                 "  --dump-after S     send a bulk dump of all memory, unasked, S seconds after\n"
                 "                     the start (as the instrument's panel does)\n"
                 "  --dump-corrupt N   give message N of that dump (0 = first) a wrong checksum\n"
                 "  --version          show the version\n"
                 "  --help             show this text\n");
}

bool number_arg(int argc, char** argv, int& i, int& out, int base = 10)
{
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    long v = std::strtol(argv[++i], &end, base);
    if (!end || *end || v < 0 || v > 1'000'000) return false;
    out = static_cast<int>(v);
    return true;
}

void print_message(const sim::Message& m)
{
    std::fprintf(stderr, "%10.3f ms:", static_cast<double>(m.time_us) / 1000.0);
    for (std::size_t i = 0; i < m.bytes.size() && i < 24; ++i) std::fprintf(stderr, " %02X", m.bytes[i]);
    if (m.bytes.size() > 24) std::fprintf(stderr, " ... (%zu bytes)", m.bytes.size());
    std::fprintf(stderr, "\n");
}

// Where the simulated D-10 meets the programs: bytes in, bytes out.
class Wire {
public:
    virtual ~Wire() = default;
    virtual int fd() const = 0;                   // readable when input is waiting
    virtual std::vector<std::uint8_t> read() = 0;  // what is waiting
    // Bytes due on the wire now; idle: nothing more is on its way.
    virtual void write(const std::vector<std::uint8_t>& bytes, bool idle) = 0;
};

// A new pseudo-terminal; its other end stays open, so that programs can
// come and go, in raw mode, so that every byte passes unchanged.
class PtyWire final : public Wire {
public:
    explicit PtyWire(std::string& path)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Non-blocking, so that a write waits in a poll that a stop ends.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        path = ::ptsname(master_);
        slave_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ~PtyWire() override
    {
        ::close(slave_);
        ::close(master_);
    }
    int fd() const override { return master_; }
    std::vector<std::uint8_t> read() override
    {
        std::uint8_t buf[1024];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        return n > 0 ? std::vector<std::uint8_t>(buf, buf + n) : std::vector<std::uint8_t>{};
    }
    void write(const std::vector<std::uint8_t>& bytes, bool) override
    {
        for (std::size_t done = 0; done < bytes.size() && !stop;) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
            // No room until the program on the terminal reads: wait for
            // room or a stop.
            pollfd p[2] = {{master_, POLLOUT, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A JACK MIDI input ("NAME:in") and output ("NAME-out:out"; RtMidi makes a
// JACK client for each direction).  JACK carries whole messages: bytes go out a message at a time, and
// what is left of a message cut short goes out once nothing more comes.
class JackWire final : public Wire {
public:
    JackWire(const std::string& name, std::string& where)
        : in_(RtMidi::UNIX_JACK, name, 1000), out_(RtMidi::UNIX_JACK, name + "-out")
    {
        event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        in_.ignoreTypes(false, false, false);
        in_.setCallback(on_input, this);
        in_.openVirtualPort("in");
        out_.openVirtualPort("out");
        const std::string shown = shown_name(name);
        where = "JACK ports " + shown + ":in and " + shown + "-out:out (--midi jack:" + shown + ")";
    }
    ~JackWire() override { ::close(event_fd_); }
    int fd() const override { return event_fd_; }
    std::vector<std::uint8_t> read() override
    {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(event_fd_, &n, sizeof n);
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }
    void write(const std::vector<std::uint8_t>& bytes, bool idle) override
    {
        for (std::uint8_t b : bytes) {
            if (b >= 0xF0 && b < 0xF8 && b != 0xF7 && !pending_.empty()) flush();  // a new message starts
            pending_.push_back(b);
            if (b == 0xF7 || (pending_[0] < 0xF0 && complete_channel_message())) flush();
        }
        if (idle && !pending_.empty()) flush();
    }

private:
    bool complete_channel_message() const
    {
        const std::uint8_t kind = pending_[0] & 0xF0;
        return pending_.size() >= (kind == 0xC0 || kind == 0xD0 ? 2u : 3u);
    }
    void flush()
    {
        out_.sendMessage(&pending_);
        pending_.clear();
    }
    static void on_input(double, std::vector<unsigned char>* m, void* self)
    {
        auto* w = static_cast<JackWire*>(self);
        {
            std::lock_guard lock(w->mutex_);
            w->queue_.insert(w->queue_.end(), m->begin(), m->end());
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(w->event_fd_, &one, sizeof one);
    }
    RtMidiIn in_;
    RtMidiOut out_;
    int event_fd_ = -1;
    std::mutex mutex_;
    std::vector<std::uint8_t> queue_;
    std::vector<std::uint8_t> pending_;
};

std::unique_ptr<Wire> make_pty_wire(std::string& where) { return std::make_unique<PtyWire>(where); }

std::unique_ptr<Wire> make_jack_wire(const std::string& name, std::string& where)
{
    try {
        return std::make_unique<JackWire>(name, where);
    } catch (const RtMidiError& e) {
        throw std::runtime_error("cannot serve on JACK: " + e.getMessage());
    }
}

// What the options that print end with, and the line that says where the
// instrument is served: a full disk or a closed pipe behind standard output
// is a failure.
bool stdout_written()
{
    errno = 0;
    const bool failed_before = std::ferror(stdout) != 0;
    const bool ok = std::fflush(stdout) == 0 && !failed_before;
    if (ok) return true;
    const int error = errno;
    if (error) std::fprintf(stderr, "d10sim: write error: %s\n", std::strerror(error));
    else std::fprintf(stderr, "d10sim: write error\n");
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Its waits end when the next byte is due, not up to 50 us later (the
    // timer slack a process has by default).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sim::D10 d10;
    bool paced = true;
    bool verbose = false;
    std::optional<std::string> jack_name;
    int dump_after_s = -1;  // send a bulk dump by itself this long after the start
    int dump_corrupt = -1;  // this message of the dump gets a wrong checksum
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        bool ok = true;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return stdout_written() ? 0 : 1;
        } else if (a == "--version") {
            std::printf("d10sim %s\n", D10_VERSION);
            return stdout_written() ? 0 : 1;
        } else if (a == "--dump-after") {
            ok = number_arg(argc, argv, i, dump_after_s);
        } else if (a == "--dump-corrupt") {
            ok = number_arg(argc, argv, i, dump_corrupt);
        } else if (a == "--unpaced") {
            paced = false;
        } else if (a == "--silent") {
            d10.faults.silent = true;
        } else if (a == "--max-parts") {
            ok = number_arg(argc, argv, i, d10.faults.max_parts);
        } else if (a == "--cut-after") {
            ok = number_arg(argc, argv, i, d10.faults.cut_after);
        } else if (a == "--end-byte") {
            ok = number_arg(argc, argv, i, d10.faults.end_byte, 16) && d10.faults.end_byte < 256;
        } else if (a == "--noise") {
            d10.faults.realtime_noise = true;
        } else if (a == "--unasked") {
            d10.faults.unasked = true;
        } else if (a == "--bad-checksum") {
            d10.faults.bad_checksum = true;
        } else if (a == "--late") {
            ok = number_arg(argc, argv, i, d10.faults.late_ms);
        } else if (a == "--from-request") {
            ok = number_arg(argc, argv, i, d10.faults.from_request);
        } else if (a == "--protect") {
            d10.protect = true;
        } else if (a == "--bad-checksum-every") {
            ok = number_arg(argc, argv, i, d10.bad_checksum_every) && d10.bad_checksum_every > 0;
        } else if (a == "--corrupt-every") {
            ok = number_arg(argc, argv, i, d10.corrupt_every) && d10.corrupt_every > 0;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--jack") {
            jack_name = "d10sim";
            if (i + 1 < argc && argv[i + 1][0] != '-') jack_name = argv[++i];
        } else if (a == "--device-id") {
            int id = 0;
            ok = number_arg(argc, argv, i, id) && id >= 17 && id <= 32;
            if (ok) d10.set_device_id(static_cast<std::uint8_t>(id - 1));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "d10sim: bad argument '%s' (try 'd10sim --help')\n", shown_name(argv[i]).c_str());
            return 2;
        }
    }

    if (::pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "d10sim: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    std::unique_ptr<Wire> wire;
    std::string where;
    try {
        wire = jack_name ? make_jack_wire(*jack_name, where) : make_pty_wire(where);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "d10sim: %s\n", e.what());
        return 1;
    }

    std::printf("%s\n", where.c_str());
    if (!stdout_written()) return 1;
    std::fprintf(stderr, "d10sim: simulated D-10 on %s (%s, device ID %d); Ctrl+C ends it\n", where.c_str(),
                 paced ? "31,250 baud" : "unpaced", d10.device_id() + 1);

    SteadyClock clock;
    sim::SimPort port(d10, clock, paced);
    std::optional<std::int64_t> dump_at;
    if (dump_after_s >= 0) dump_at = std::int64_t{dump_after_s} * 1'000'000;
    std::size_t logged = 0;
    int oversized = 0;
    std::vector<std::uint8_t> out;
    while (!stop) {
        if (dump_at && clock.now_us() >= *dump_at) {
            port.inject(d10.bulk_dump(dump_corrupt));
            dump_at.reset();
        }
        out.clear();
        while (port.ready()) out.push_back(static_cast<std::uint8_t>(port.receive()));
        wire->write(out, !port.next_arrival_us().has_value());
        // Wait for the wire or the next byte's time, to the microsecond: a
        // wait rounded up to the millisecond would hold back the last byte
        // of every reply.
        timespec timeout{};
        bool timed = false;
        auto next = port.next_arrival_us();
        if (dump_at && (!next || *dump_at < *next)) next = dump_at;
        if (next) {
            const std::int64_t left = std::max<std::int64_t>(0, *next - clock.now_us());
            timeout = {static_cast<time_t>(left / 1'000'000), static_cast<long>(left % 1'000'000) * 1000};
            timed = true;
        }
        pollfd p[2] = {{wire->fd(), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::ppoll(p, 2, timed ? &timeout : nullptr, nullptr) > 0 && (p[0].revents & POLLIN)) {
            const auto in = wire->read();
            if (!in.empty()) port.send(in);
        }
        if (verbose) {
            for (; logged < d10.log().size(); ++logged) print_message(d10.log()[logged]);
            if (d10.oversized_messages() != oversized) {
                oversized = d10.oversized_messages();
                std::fprintf(stderr, "d10sim: %d exclusive message(s) over %zu bytes dropped (%lld bytes)\n",
                             oversized, sim::D10::MAX_MESSAGE_BYTES, static_cast<long long>(d10.oversized_bytes()));
            }
        }
    }
    return 0;
}
