// The reader of one reply part: a pure decoder that takes the bytes as they
// arrive and says when the part is complete or why it failed.  It knows no
// port, clock or screen; the receive loop around it does the waiting.
//
// It waits for the data set message (DT1, Roland, D-10, any device ID) at
// the address the part must have: bytes before an F0 and whole messages for
// other addresses, makers, models or commands are skipped.  Within the
// message it looks for exactly dest.size() data bytes, the checksum, and the
// end byte F7; the real-time bytes FE and F8 are skipped anywhere, and one
// of them where the end byte belongs ends the message as F7 does.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class ReadStatus { more, done, failed };

// The reason of a reply whose checksum is wrong.
inline constexpr const char* CHECKSUM_ERROR_TEXT = "Checksum error";

class ReplyReader {
public:
    ReplyReader(std::uint32_t address, std::span<std::uint8_t> dest) : address_(address), dest_(dest) {}

    ReadStatus feed(std::uint8_t b);
    // Why the part failed (after failed).
    const std::string& reason() const { return reason_; }
    // What a time-out now would be reported as: the phase waited for.
    const char* timeout_reason() const;
    // Data bytes stored into dest so far.
    std::size_t stored() const { return stored_; }

private:
    enum Phase { HEADER, DATA, CHECKSUM, END, FINISHED };
    std::uint32_t address_;
    std::span<std::uint8_t> dest_;
    Phase phase_ = HEADER;
    int header_count_ = 0;  // header bytes matched so far; 0: waiting for F0
    std::size_t stored_ = 0;
    unsigned sum_ = 0;  // address and data bytes, for the checksum
    std::string reason_;
};
