/*
 * Starts a program on a pseudo-terminal and feeds what it writes to a libvterm screen, which the
 * tests then search as text. Output is read only inside the calls that send keys or wait, so the
 * screen stands still between them. wait_exit reaps the program and records its status and the
 * terminal modes it left; the destructor goes by that status.
 */
#include "tests/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <stdexcept>

namespace {
int on_settermprop(VTermProp prop, VTermValue* val, void* user)
{
    // Read as a boolean whatever the property is; prop uses the value only for two that are
    // boolean.
    return static_cast<PtyScreen*>(user)->prop(prop, val->boolean);
}
const VTermScreenCallbacks CALLBACKS = [] {
    VTermScreenCallbacks cb{};
    cb.settermprop = on_settermprop;
    return cb;
}();
}  // namespace

int PtyScreen::prop(int which, int value)
{
    if (which == VTERM_PROP_ALTSCREEN) altscreen_ = value != 0;
    if (which == VTERM_PROP_CURSORVISIBLE) cursor_visible_ = value != 0;
    return 1;
}

PtyScreen::PtyScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env, int rows, int cols)
    : rows_(rows), cols_(cols)
{
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        ::setenv("TERM", "xterm", 1);
        // Set after TERM, so env can replace it. putenv keeps the pointer, and the strings live in
        // the child's copy of memory until execv.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &CALLBACKS, this);
    // Without this libvterm ignores a program's switch to the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

PtyScreen::~PtyScreen()
{
    // Still -1 means wait_exit has not reaped the program. Once reaped, its pid may belong to
    // another process and must not be killed.
    if (status_ == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (vt_) vterm_free(vt_);
}

void PtyScreen::pump(int timeout_ms)
{
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
        raw_.append(buf, static_cast<std::size_t>(n));
        vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
    }
}

void PtyScreen::send(const std::string& keys)
{
    for (char c : keys) {
        // One key at a time, as typed, so that an Esc stays a key of its own.
        [[maybe_unused]] auto n = ::write(master_, &c, 1);
        // The pause after Esc lets the program take it as a lone key, not as the start of a
        // sequence; it also reads the reply meanwhile.
        pump(c == '\x1b' ? 80 : 5);
    }
}

std::string PtyScreen::row(int r)
{
    std::string out;
    for (int c = 0; c < cols_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        const uint32_t ch = cell.chars[0];
        // One character per cell keeps columns aligned: an empty cell is a blank, anything beyond
        // ASCII a '?'.
        out += ch == 0 ? ' ' : (ch < 128 ? static_cast<char>(ch) : '?');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string PtyScreen::screen()
{
    std::string out;
    for (int r = 0; r < rows_; ++r) out += row(r) + "\n";
    return out;
}

bool PtyScreen::wait_for(const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Looked for before any reading, so text already on the screen matches at once, even if left
    // from an earlier step.
    while (screen().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(20);
    }
    return true;
}

bool PtyScreen::wait_for_row(int r, const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (row(r).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(20);
    }
    return true;
}

int PtyScreen::wait_exit(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        // Polled without blocking, because a program whose output nobody reads could stall on a
        // full terminal and never exit.
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            while (true) {  // drain what the program wrote last
                pollfd p{master_, POLLIN, 0};
                // Ends after 50 ms of silence, or on a hang-up with nothing left to read.
                if (::poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) break;
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break;
                raw_.append(buf, static_cast<std::size_t>(n));
                vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
            }
            termios t{};
            // The master sees the same line settings the program changed, so this tells whether it
            // put them back.
            if (::tcgetattr(master_, &t) == 0) {
                canonical_echo_ = (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
                signal_keys_ = (t.c_lflag & ISIG) && t.c_cc[VINTR] == 3 && t.c_cc[VQUIT] == 28;
            }
            // As a shell reports it: exit(3) gives 3, death by SIGTERM (15) gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        // status_ stays -1 here, so the destructor still kills the program.
        if (std::chrono::steady_clock::now() > end) return -1;
        pump(20);
    }
}

void PtyScreen::signal(int sig) { ::kill(pid_, sig); }

void PtyScreen::resize(int rows, int cols)
{
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &ws);
    // The emulator must follow the pty's new size before the program, signalled last, redraws for
    // it.
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    ::kill(pid_, SIGWINCH);
}
