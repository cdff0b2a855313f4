// Runs a real program in a pseudo-terminal and reads its screen through a
// terminal emulator (libvterm), as a user would see it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

class PtyScreen {
public:
    PtyScreen(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}, int rows = 25,
              int cols = 80);
    ~PtyScreen();
    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    void send(const std::string& keys);
    // Reads output until the screen contains text (or the time runs out).
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_for_row(int row, const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the program to end; its exit status, or -1 on a time-out.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string row(int r);  // trailing blanks removed
    std::string screen();
    void signal(int sig);
    void resize(int rows, int cols);

    // The terminal's state after the program ended.
    bool canonical_and_echo() const { return canonical_echo_; }
    // Ctrl+C and Ctrl+\ send their signals again, as before the program ran.
    bool signal_keys_restored() const { return signal_keys_; }
    bool alternate_screen() const { return altscreen_; }
    bool cursor_visible() const { return cursor_visible_; }
    const std::string& raw_output() const { return raw_; }

    int prop(int which, int value);

private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int master_ = -1;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_, cols_;
    bool canonical_echo_ = false;
    bool signal_keys_ = false;
    bool altscreen_ = false;
    bool cursor_visible_ = true;
    int status_ = -1;
    std::string raw_;
};
