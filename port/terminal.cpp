#include "port/terminal.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/keys.h"
#include "port/signals.h"

static_assert(term_code::error == ERR && term_code::first_key == KEY_MIN && term_code::backspace == KEY_BACKSPACE &&
              term_code::enter == KEY_ENTER && term_code::resize == KEY_RESIZE);

namespace {
// Rows 0 to 23 are all that any screen of the system draws on.
constexpr int NEEDED_ROWS = 24;
}  // namespace

TerminalConsole::TerminalConsole()
{
    // The terminal's character set, for the pictures that may go beyond
    // ASCII; the other categories (numbers, messages) stay those of C.
    std::setlocale(LC_CTYPE, "");
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    set_escdelay(25);  // a lone Esc is a key of its own, seen at once
    const char* type = std::getenv("TERM");
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_)
        throw std::runtime_error(std::string("cannot use the terminal type '") + (type ? type : "") +
                                 "' (check TERM)");
    set_term(screen_);
    cbreak();
    noecho();
    nonl();  // Enter is 13 and Ctrl+J is 10
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // A refresh writes everything it has without looking for typed keys
    // first (a poll of the keyboard in every progress mark otherwise).
    typeahead(-1);
    scrollok(stdscr, FALSE);
    // Ctrl+C and Ctrl+\ arrive as keys (they stop a transfer) rather than as
    // signals that would end the program and lose every bank; Ctrl+Z still
    // suspends.  The terminal's own settings come back with endwin.
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_cc[VINTR] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
        def_prog_mode();  // kept when ncurses resumes after Ctrl+Z
    }
}

TerminalConsole::~TerminalConsole()
{
    endwin();
    delscreen(screen_);
    std::fflush(stdout);
}

bool TerminalConsole::large_enough() const { return LINES >= NEEDED_ROWS && COLS >= SCREEN_COLS; }

void TerminalConsole::repaint()
{
    if (!large_enough()) {
        handed_valid_ = false;  // the screen's cells are drawn anew when it is large enough again
        erase();
        const std::string text = "This screen needs at least " + std::to_string(SCREEN_COLS) + " columns and " +
                                 std::to_string(NEEDED_ROWS) + " rows; the terminal has " + std::to_string(COLS) +
                                 " and " + std::to_string(LINES) +
                                 ".  Please make it larger.  Keys are ignored until it is large enough.";
        int r = 0;
        for (const auto& line : wrap_words(text, COLS)) {
            if (r >= LINES) break;
            mvaddnstr(r++, 0, line.c_str(), COLS);
        }
        refresh();
        return;
    }
    const int rows = LINES < SCREEN_ROWS ? LINES : SCREEN_ROWS;
    // Only the cells that changed since the last repaint go to curses (a
    // progress mark changes one); curses sends the terminal what differs.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            char32_t shown = glyphs_[r][c];
            if (shown == 0 || !unicode_) {
                const auto ch = static_cast<unsigned char>(cells_[r][c]);
                shown = (ch < 32 || ch > 126) ? U' ' : ch;
            }
            char32_t& before = handed_[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            if (handed_valid_ && before == shown) continue;
            before = shown;
            if (shown >= 0x80) {
                const wchar_t w[2] = {static_cast<wchar_t>(shown), L'\0'};
                cchar_t cc;
                setcchar(&cc, w, A_NORMAL, 0, nullptr);
                mvadd_wch(r, c, &cc);
            } else {
                mvaddch(r, c, static_cast<chtype>(shown));
            }
        }
    }
    handed_valid_ = rows == SCREEN_ROWS;
    int r = row_ < 0 ? 0 : (row_ >= rows ? rows - 1 : row_);
    int c = col_ < 0 ? 0 : (col_ >= SCREEN_COLS ? SCREEN_COLS - 1 : col_);
    move(r, c);
    refresh();
}

void TerminalConsole::flush_output() { repaint(); }

void TerminalConsole::wait_for_input()
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) return;  // a signal: the caller looks at it
        throw TerminalLost(std::string("terminal input failed: ") + std::strerror(errno));
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) throw TerminalLost("the terminal went away");
    input_seen_ = true;
}

int TerminalConsole::read_key(bool wait)
{
    for (;;) {
        throw_if_terminating();
        const int ch = getch();
        curses_empty_ = ch == ERR;
        if (ch == ERR) {
            // Input said to be there but none to read: the input has ended
            // (a file or /dev/null at its end), which no wait can change.
            if (input_seen_) throw TerminalLost("terminal input ended");
            if (!wait) return -1;
            wait_for_input();
            continue;
        }
        input_seen_ = false;
        if (ch == KEY_RESIZE) {  // not a key: the screen is redrawn as it stands
            clearok(curscr, TRUE);
            handed_valid_ = false;
            repaint();
            continue;
        }
        if (!large_enough()) continue;  // dropped, as the small-screen message says
        return decode_key(ch);
    }
}

int TerminalConsole::get_key()
{
    if (!pending_.empty()) {
        const int k = pending_.front();
        pending_.pop_front();
        return k;
    }
    return read_key(true);
}

bool TerminalConsole::take_interrupt()
{
    // Asked before every request of a transfer: when curses holds no key
    // read ahead and nothing is typed, one poll of the terminal and no read
    // through curses (which would refresh the screen first).
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (curses_empty_ && ::poll(&p, 1, 0) == 0) return false;
    bool hit = false;
    for (int k; (k = read_key(false)) >= 0;) {
        if (key::is_interrupt(k))
            hit = true;
        else
            pending_.push_back(k);
    }
    return hit;
}
