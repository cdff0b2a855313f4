// The terminal through ncurses.  The only place in the system that includes
// curses.  Constructing it takes over the terminal; destroying it restores
// the terminal, on every way out.
#pragma once

#include "port/console.h"

class TerminalConsole final : public Console {
public:
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void flush_output() override;
    int get_key() override;

private:
    bool large_enough() const;
    void repaint();
};
