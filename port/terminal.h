// The terminal through ncurses.  The only place in the system that includes
// curses.  Constructing it takes over the terminal; destroying it restores
// the terminal, on every way out.
#pragma once

#include <array>
#include <deque>
#include <stdexcept>

#include "port/console.h"

struct screen;  // ncurses' SCREEN

// The terminal went away or its input ended: the program cannot go on.
struct TerminalLost : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TerminalConsole final : public Console {
public:
    // Throws std::runtime_error naming the terminal type when it cannot be used.
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void flush_output() override;
    int get_key() override;
    bool take_interrupt() override;

private:
    bool large_enough() const;
    void repaint();
    // One key; -1 when none is waiting and wait is false.
    int read_key(bool wait);
    void wait_for_input();

    struct screen* screen_ = nullptr;
    // What the last repaint handed curses for each cell (a code point).
    std::array<std::array<char32_t, SCREEN_COLS>, SCREEN_ROWS> handed_{};
    bool handed_valid_ = false;
    bool input_seen_ = false;   // poll said input was there, not read yet
    bool curses_empty_ = false;  // the last read through curses found no key
    std::deque<int> pending_;  // keys typed during a transfer
};
