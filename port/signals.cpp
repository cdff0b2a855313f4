#include "port/signals.h"

#include <atomic>
#include <csignal>

namespace {
// The one program-wide flag a signal handler may touch.
std::atomic<int> pending_signal{0};

extern "C" void on_signal(int sig) { pending_signal.store(sig); }
}  // namespace

void install_termination_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
    // A write beyond the file size limit then fails as one to a full disk
    // does, and the writer cleans up after itself.
    std::signal(SIGXFSZ, SIG_IGN);
}

void throw_if_terminating()
{
    if (int sig = pending_signal.load()) throw Terminated(sig);
}
