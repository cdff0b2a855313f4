// d10sim: serves the simulated D-10 on a new pseudo-terminal, for the
// programs' --midi option.  Prints the terminal's path on the first line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "port/clock.h"
#include "sim/sim.h"

namespace {

volatile std::sig_atomic_t stop = 0;
extern "C" void on_stop(int) { stop = 1; }

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: d10sim [options]\n"
                 "Serves the simulated Roland D-10 on a new pseudo-terminal and prints its path.\n"
                 "Give that path to a program: d10orev --midi /dev/pts/N\n\n"
                 "  --unpaced          send replies at once (default: 31,250 baud)\n"
                 "  --silent           answer no request\n"
                 "  --cut-after N      stop each reply after N data bytes\n"
                 "  --max-parts N      send only the first N parts (of 256 data bytes) of a reply\n"
                 "  --end-byte HEX     end each reply part with this byte instead of F7\n"
                 "  --noise            interleave FE and F8 bytes in every reply\n"
                 "  --bad-checksum     send wrong checksums\n"
                 "  --unasked          send stray bytes and a message nobody asked for before each reply\n"
                 "  --late MS          start each reply MS milliseconds late\n"
                 "  --from-request N   apply the faults from request N on (0 = first)\n"
                 "  --verbose          print every message received on standard error\n");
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

}  // namespace

int main(int argc, char** argv)
{
    sim::D10 d10;
    bool paced = true;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        bool ok = true;
        if (a == "--help") {
            usage(stdout);
            return 0;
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
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "d10sim: bad argument '%s' (try 'd10sim --help')\n", argv[i]);
            return 2;
        }
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "d10sim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string path = ::ptsname(master);
    // Holding the other end open keeps the terminal alive while programs
    // come and go; raw mode passes every byte through unchanged.
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
        std::fprintf(stderr, "d10sim: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "d10sim: simulated D-10 on %s (%s); Ctrl+C ends it\n", path.c_str(),
                 paced ? "31,250 baud" : "unpaced");

    SteadyClock clock;
    sim::SimPort port(d10, clock, paced);
    std::size_t logged = 0;
    int oversized = 0;
    std::vector<std::uint8_t> out;
    while (!stop) {
        out.clear();
        while (port.ready()) out.push_back(static_cast<std::uint8_t>(port.receive()));
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(master, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        int timeout = -1;
        if (auto next = port.next_arrival_us()) {
            const std::int64_t left = *next - clock.now_us();
            timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, timeout) > 0 && (p.revents & POLLIN)) {
            std::uint8_t buf[1024];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) port.send({buf, static_cast<std::size_t>(n)});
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
    ::close(slave);
    ::close(master);
    return 0;
}
