// MIDI over a device file: an ALSA raw MIDI node (/dev/snd/midiC1D0), an OSS
// node (/dev/midi1) or a terminal such as a pseudo-terminal (/dev/pts/7),
// which is put into raw mode while the port holds it and given back its
// settings when the port lets it go.  A terminal that is some process's
// controlling terminal (a shell's, say) is refused.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/midi_port.h"

// Output that the device does not take within this bound counts as a failure.
inline constexpr int MIDI_WRITE_TIMEOUT_MS = 2000;

class RawMidiPort final : public MidiPort {
public:
    // Opens the device or throws OpenError.
    RawMidiPort(std::string path, Clock& clock);
    ~RawMidiPort() override;

    struct OpenError {
        std::string message;  // device, reason and a hint, one line
        bool busy = false;    // another program holds the device
        std::string card_name;  // the sound card's name, when known
    };

    bool ready() override;
    int receive() override;
    bool wait_until_us(std::int64_t deadline_us) override;
    std::string name() const override { return path_; }

protected:
    bool write_bytes(std::span<const std::uint8_t> bytes) override;

private:
    void close_device();  // a terminal's settings restored first
    bool reopen();
    void lose(const char* what, int err);
    void lose_at_end();
    void remember_identity();
    bool same_device() const;  // fd_ is the device first opened
    void fill(int timeout_ms);

    struct Identity {
        dev_t rdev;
        ino_t ino;
        std::int64_t ctime_s, ctime_ns;
    };
    std::string path_;
    int fd_ = -1;
    std::optional<Identity> identity_;
    std::optional<termios> saved_;  // a terminal's settings before it was made raw
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
};

// The controlling terminal of a process, from the text of its /proc/PID/stat:
// the tty_nr field (the seventh, counted after the name in parentheses that
// may itself hold blanks and parentheses), in the kernel's encoding of a
// device number.  nullopt when the text has no such field.  Pure.
std::optional<std::uint32_t> stat_tty_nr(std::string_view stat);
// A device number in the encoding of tty_nr.
std::uint32_t tty_nr_of(dev_t rdev);

// "hw:1,0" names /dev/snd/midiC1D0; "sim" and paths pass unchanged.
std::string resolve_midi_name(const std::string& name);
// The raw MIDI device nodes found on this machine, sorted.
std::vector<std::string> list_midi_devices();
