#include "port/terminal.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "port/signals.h"

namespace {
// Rows 0 to 23 are all that any screen of the system draws on.
constexpr int NEEDED_ROWS = 24;
}

TerminalConsole::TerminalConsole()
{
    set_escdelay(25);  // a lone Esc is a key of its own, seen at once
    if (!initscr()) throw std::runtime_error("cannot start the terminal");
    cbreak();
    noecho();
    nonl();  // Enter is 13 and Ctrl+J is 10
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    scrollok(stdscr, FALSE);
}

TerminalConsole::~TerminalConsole()
{
    endwin();
    std::fflush(stdout);
}

bool TerminalConsole::large_enough() const { return LINES >= NEEDED_ROWS && COLS >= SCREEN_COLS; }

void TerminalConsole::repaint()
{
    if (!large_enough()) {
        erase();
        mvprintw(0, 0, "This screen needs at least %d columns and %d rows;", SCREEN_COLS, NEEDED_ROWS);
        mvprintw(1, 0, "the terminal has %d and %d.  Please make it larger.", COLS, LINES);
        refresh();
        return;
    }
    const int rows = LINES < SCREEN_ROWS ? LINES : SCREEN_ROWS;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            auto ch = static_cast<unsigned char>(cells_[r][c]);
            mvaddch(r, c, (ch < 32 || ch > 126) ? ' ' : ch);
        }
    }
    int r = row_ < 0 ? 0 : (row_ >= rows ? rows - 1 : row_);
    int c = col_ < 0 ? 0 : (col_ >= SCREEN_COLS ? SCREEN_COLS - 1 : col_);
    move(r, c);
    refresh();
}

void TerminalConsole::flush_output() { repaint(); }

int TerminalConsole::get_key()
{
    for (;;) {
        throw_if_terminating();
        int ch = getch();
        if (ch == ERR) {
            pollfd p{STDIN_FILENO, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) throw std::runtime_error("terminal input failed");
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) throw Terminated(1);  // the terminal went away
            continue;
        }
        if (ch == KEY_RESIZE) {  // not a key: the screen is redrawn as it stands
            clearok(curscr, TRUE);
            repaint();
            continue;
        }
        if (!large_enough()) continue;  // keys wait until the whole screen can be seen
        if (ch == KEY_BACKSPACE) return key::backspace;
        if (ch == KEY_ENTER) return key::enter;
        if (ch >= KEY_MIN) return key::none;
        return ch & 0x7F;
    }
}
