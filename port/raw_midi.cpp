/*
 * Reads and writes a MIDI character device through a non-blocking descriptor, with poll doing the
 * waiting. Construction opens the node, turns down a terminal in use, sets raw mode and records
 * the device's identity. Input passes through one buffer that fill() loads and receive() empties.
 * A failure is recorded in the base class and the descriptor closed; once that error is cleared,
 * the next read or write goes through reopen(), which repeats the checks and wants the same
 * device. The free functions at the end read terminal numbers and find device nodes.
 */
#include "port/raw_midi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <regex>

#include "port/signals.h"

namespace {
std::string open_message(const std::string& path, int err)
{
    std::string msg = "cannot open MIDI device '" + path + "': " + std::strerror(err);
    if (err == EACCES || err == EPERM)
        msg += " (hint: add your user to the 'audio' group, then log in again)";
    else if (err == ENOENT)
        msg += " (hint: --list-midi shows the devices found; 'sim' is the simulated D-10)";
    else if (err == EBUSY)
        msg += " (hint: another program, such as a sound server, is using it; --list-midi shows its sequencer ports)";
    return msg;
}

int open_plain(const std::string& path, int& err)
{
    // O_NOCTTY keeps a terminal opened here from becoming our own controlling terminal, which
    // terminal_in_use() would then find. O_NONBLOCK lets the poll loops keep their deadlines.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) err = errno;
    return fd;
}

// A terminal is put into raw mode, or refused when that cannot be done (its
// XON/XOFF handling would swallow 0x11, the request command byte, and its
// line editing other bytes).  saved gets its settings before.  False with err
// set; nothing changed.
bool make_raw(int fd, std::optional<termios>& saved, int& err)
{
    saved.reset();
    if (!isatty(fd)) return true;
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        const termios before = t;
        ::cfmakeraw(&t);
        if (::tcsetattr(fd, TCSANOW, &t) == 0) {
            // Set only once the change has been made, so close_device() puts settings back only
            // where they were altered.
            saved = before;
            return true;
        }
    }
    err = errno;
    return false;
}

// Whether some process has the terminal rdev as its controlling terminal
// (what ps shows in its TTY column).
bool controlling_terminal_of_any(dev_t rdev)
{
    const std::uint32_t wanted = tty_nr_of(rdev);
    bool found = false;
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            // Process directories are the entries of /proc that begin with a digit.
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "re");
            if (!f) continue;  // gone meanwhile
            char buf[1024];
            const std::size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            // The terminal number is an early field of the line, so the start of it that fits in
            // buf is enough.
            const auto tty = stat_tty_nr(std::string_view(buf, n));
            if (tty && *tty == wanted) {
                found = true;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

// The name ALSA gives the card of /dev/snd/midiC<c>D<d>, as its sequencer
// ports are named after it.
std::string card_name_of(const std::string& path)
{
    const auto pos = path.find("/dev/snd/midiC");
    if (pos != 0) return {};
    // The prefix is 14 characters long, so "/dev/snd/midiC1D0" gives "1" and the name is read from
    // /proc/asound/card1/id.
    const std::string card = path.substr(14, path.find('D', 14) - 14);
    std::FILE* f = std::fopen(("/proc/asound/card" + card + "/id").c_str(), "r");
    if (!f) return {};
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    std::string id = got ? buf : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// A terminal that some process uses: one that is a controlling terminal, or
// a name for whichever one is (/dev/tty, the opener's own; /dev/console and
// /dev/tty0, the console's).
bool terminal_in_use(int fd)
{
    struct stat dev{};
    if (!::isatty(fd) || ::fstat(fd, &dev) != 0) return false;
    const dev_t r = dev.st_rdev;
    // These numbers stand for whichever terminal is behind them, so comparing them with the
    // processes' terminal numbers would not settle the matter.
    if (r == makedev(5, 0) || r == makedev(5, 1) || r == makedev(4, 0)) return true;
    return controlling_terminal_of_any(r);
}

bool is_pseudo_terminal(dev_t rdev)
{
    // Unix 98 pseudo-terminal slaves have the majors 136 to 143.
    return major(rdev) >= 136 && major(rdev) <= 143;
}

}  // namespace

RawMidiPort::RawMidiPort(std::string path, Clock& clock) : MidiPort(clock), path_(std::move(path))
{
    struct stat st{};
    // Checked before the open, so that a plain file or a pipe is never opened. When stat itself
    // fails, the open below reports the reason.
    if (::stat(path_.c_str(), &st) == 0 && !S_ISCHR(st.st_mode))
        throw OpenError{"cannot use '" + path_ + "' as a MIDI device: not a character device", false, {}};
    int err = 0;
    fd_ = open_plain(path_, err);
    if (fd_ < 0) throw OpenError{open_message(path_, err), err == EBUSY, card_name_of(path_)};
    // This comes before make_raw(), so a terminal in use never has its settings changed. The
    // destructor does not run when a constructor throws, so each refusal from here on closes the
    // descriptor itself.
    if (terminal_in_use(fd_)) {
        ::close(fd_);
        fd_ = -1;
        throw OpenError{"'" + path_ + "' is a terminal in use, not a MIDI device", false, {}};
    }
    if (!make_raw(fd_, saved_, err)) {
        ::close(fd_);
        fd_ = -1;
        throw OpenError{"cannot use MIDI device '" + path_ + "': raw mode cannot be set: " + std::strerror(err), false, {}};
    }
    remember_identity();
}

// Does nothing when already closed, so the destructor can follow lose(). The settings go back
// before the close, while the descriptor still reaches the device.
void RawMidiPort::close_device()
{
    if (fd_ < 0) return;
    if (saved_) ::tcsetattr(fd_, TCSANOW, &*saved_);  // fails harmlessly on a device that is gone
    saved_.reset();
    ::close(fd_);
    fd_ = -1;
}

// Called from the constructor only, so every reopen is compared with the device first opened, not
// with the one before.
void RawMidiPort::remember_identity()
{
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return;
    identity_ = Identity{st.st_rdev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool RawMidiPort::same_device() const
{
    if (!identity_) return true;
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || st.st_rdev != identity_->rdev) return false;
    // A pseudo-terminal's number is given to the next one made, which may
    // be somebody's shell: only the very same terminal is taken again.
    if (is_pseudo_terminal(st.st_rdev))
        return st.st_ino == identity_->ino && st.st_ctim.tv_sec == identity_->ctime_s &&
               st.st_ctim.tv_nsec == identity_->ctime_ns;
    // For other devices the device number alone decides: one plugged in again under the same
    // number is accepted though its node has a new inode and time.
    return true;
}

RawMidiPort::~RawMidiPort() { close_device(); }

// Records the failure, then closes the device and drops unread input, so ready() turns false at
// once. err is passed by value, so the calls made while closing cannot change the reason.
void RawMidiPort::lose(const char* what, int err)
{
    fail(port_error_kind(err), "MIDI device " + path_ + " " + what + ": " + std::strerror(err));
    close_device();
    in_.clear();
    in_pos_ = 0;
}

void RawMidiPort::lose_at_end()
{
    // fail() keeps the first failure, so this text stands and the one lose() passes for EIO is
    // dropped; lose() is still needed for the closing.
    fail(PortError::Kind::gone, "MIDI device " + path_ + " failed on input: end of file (the device is gone)");
    lose("failed on input", EIO);
}

bool RawMidiPort::reopen()
{
    if (fd_ >= 0) return true;
    if (failed()) return false;  // the failure has not been reported yet
    int err = 0;
    fd_ = open_plain(path_, err);
    if (fd_ < 0) {
        fail(port_error_kind(err), open_message(path_, err));
        return false;
    }
    // Nothing is changed on a device that is no longer the one first opened.
    if (!same_device()) {
        ::close(fd_);
        fd_ = -1;
        fail(PortError::Kind::different_device,
             "MIDI device " + path_ + " is now a different device; not taken over (restart with --midi to use it)");
        return false;
    }
    // Even the same device may have become some process's terminal since it was first opened, so
    // this is asked again before raw mode is set.
    if (terminal_in_use(fd_)) {
        ::close(fd_);
        fd_ = -1;
        fail(PortError::Kind::different_device, "'" + path_ + "' is a terminal in use, not a MIDI device");
        return false;
    }
    if (!make_raw(fd_, saved_, err)) {
        ::close(fd_);
        fd_ = -1;
        fail(port_error_kind(err), "MIDI device " + path_ + ": raw mode cannot be set: " + std::strerror(err));
        return false;
    }
    return true;
}

bool RawMidiPort::write_bytes(std::span<const std::uint8_t> bytes)
{
    if (!reopen()) return false;
    // One deadline covers the whole span, and partial progress does not extend it. It is looked at
    // only when a write takes nothing.
    const std::int64_t deadline = clock().clock_ms() + MIDI_WRITE_TIMEOUT_MS;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN, EINTR and a write of zero bytes go on to the wait below; every other error ends
        // the port.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lose("failed on output", errno);
            return false;
        }
        throw_if_terminating();
        const auto left = static_cast<int>(std::min<std::int64_t>(deadline - clock().clock_ms(), MIDI_WRITE_TIMEOUT_MS));
        if (left <= 0) {
            lose("did not take output", ETIMEDOUT);
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        // A poll that times out or is interrupted goes round again: the write gets one more try
        // before the deadline check gives up.
        int r = ::poll(&p, 1, left);
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            lose("failed on output", EIO);
            return false;
        }
    }
    return true;
}

void RawMidiPort::fill(int timeout_ms)
{
    // Reads only when the buffer is used up, so the assign below never overwrites bytes not yet
    // received.
    if (in_pos_ < in_.size() || !reopen()) return;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) {
        if (errno != EINTR) {
            lose("failed on input", errno);  // never retried at once, which would spin
            return;
        }
        throw_if_terminating();
        return;
    }
    if (r == 0) return;
    std::uint8_t buf[4096];
    // The read comes before the error flags are looked at, so bytes that arrived ahead of a
    // hang-up are still delivered; the flags count only when the read had nothing to give.
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        in_.assign(buf, buf + n);
        in_pos_ = 0;
    } else if (n == 0) {
        lose_at_end();
    } else if (errno != EAGAIN && errno != EINTR) {
        lose("failed on input", errno);
    } else if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        lose("failed on input", EIO);
    }
}

bool RawMidiPort::ready()
{
    fill(0);
    return in_pos_ < in_.size();
}

int RawMidiPort::receive()
{
    // ready() refills the buffer when needed, so callers need not ask first. Bytes widen to 0 to
    // 255, which leaves -1 free for "none".
    if (!ready()) return -1;
    return in_[in_pos_++];
}

bool RawMidiPort::wait_until_us(std::int64_t deadline_us)
{
    for (;;) {
        // A signal that came while no wait was under way ends this one.
        throw_if_terminating();
        if (ready()) return true;
        // ready() has already tried to reopen, so a closed descriptor here means a failure; going
        // on would spin until the deadline.
        if (fd_ < 0) return false;
        std::int64_t left = deadline_us - clock().now_us();
        if (left <= 0) return false;
        // Rounded up to whole milliseconds: 1500 us waits 2 ms, and 400 us waits 1 ms where
        // rounding down would poll with 0 and spin.
        fill(static_cast<int>((left + 999) / 1000));
    }
}

// The command name may itself hold spaces and brackets, so counting starts after the last ')'. In
// "7 (a) b) S 1 7 7 34816 0" field 3 is "S" and field 7 gives 34816.
std::optional<std::uint32_t> stat_tty_nr(std::string_view stat)
{
    // pid (comm) state ppid pgrp session tty_nr ...
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 3; field <= 7; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest = rest.substr(start);
        // With no further space find() gives npos, and the minimum makes the field end with the
        // text.
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == 7) {
            std::int64_t v = 0;
            const auto* first = rest.data();
            const auto r = std::from_chars(first, first + end, v);
            // The whole field must be a number that fits 32 bits; "12x" stops short of the end and
            // is refused.
            if (r.ec != std::errc{} || r.ptr != first + end || v < 0 || v > 0xFFFFFFFF) return std::nullopt;
            return static_cast<std::uint32_t>(v);
        }
        rest = rest.substr(end);
    }
    return std::nullopt;
}

std::uint32_t tty_nr_of(dev_t rdev)
{
    const auto ma = static_cast<std::uint32_t>(major(rdev)), mi = static_cast<std::uint32_t>(minor(rdev));
    // The minor's low 8 bits stay at the bottom, the major starts at bit 8 and the rest of the
    // minor at bit 20: major 136, minor 300 gives 0x10882C.
    return (mi & 0xFF) | (ma << 8) | ((mi & ~0xFFu) << 12);
}

std::string resolve_midi_name(const std::string& name)
{
    static const std::regex hw(R"(hw:(\d+),(\d+))");
    std::smatch m;
    // The whole name must match: "hw:1,0" becomes "/dev/snd/midiC1D0", while "hw:1,0,0" or a path
    // comes back unchanged.
    if (std::regex_match(name, m, hw)) return "/dev/snd/midiC" + m[1].str() + "D" + m[2].str();
    return name;
}

std::vector<std::string> list_midi_devices()
{
    std::vector<std::string> found;
    auto scan = [&](const std::string& dir, auto pred) {
        // A directory that cannot be opened adds nothing and is no error.
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (pred(std::string_view(e->d_name))) found.push_back(dir + "/" + e->d_name);
            ::closedir(d);
        }
    };
    scan("/dev/snd", [](std::string_view n) { return n.starts_with("midiC"); });
    scan("/dev", [](std::string_view n) { return n.starts_with("midi") || n.starts_with("amidi"); });
    // readdir gives no useful order. The sort is by text, so midiC10D0 comes before midiC2D0.
    std::sort(found.begin(), found.end());
    return found;
}
