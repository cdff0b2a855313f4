// Termination requests (SIGTERM, SIGHUP, SIGINT) turn into an exception at
// the next wait, so that every device and the terminal are restored by their
// destructors on the way out.
#pragma once

#include <stdexcept>

struct Terminated : std::runtime_error {
    explicit Terminated(int sig) : std::runtime_error("terminated by signal"), signal(sig) {}
    int signal;
};

// Installs the handlers (without SA_RESTART, so blocking waits return), and
// ignores SIGXFSZ, so that a write past the file size limit fails with EFBIG.
void install_termination_handlers();
// Throws Terminated when a termination signal has arrived.
void throw_if_terminating();
