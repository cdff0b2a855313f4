/*
 * Decodes one reply part as a state machine: header match, data, checksum, end byte, finished. The
 * caller feeds bytes until the answer is no longer more. The running sum starts with the address
 * bytes of the header and is judged in the checksum phase. A header mismatch only restarts the
 * search, while a wrong checksum or end byte is final.
 */
#include "d10/reply.h"

#include <cstdio>

#include "d10/message.h"

namespace {
constexpr int HEADER_BYTES = 8;
bool is_realtime_filler(std::uint8_t b) { return b == 0xFE || b == 0xF8; }
}  // namespace

const char* ReplyReader::timeout_reason() const
{
    switch (phase_) {
    case DATA: return "Timeout reading data!";
    case CHECKSUM: return "Timeout reading checksum";
    case END: return "Timeout reading EOX";
    default: return "Timeout waiting for header";
    }
}

ReadStatus ReplyReader::feed(std::uint8_t b)
{
    // These phases come before the real-time filter, since in END an FE or F8 must complete the
    // part. A finished reader repeats its verdict, read from whether a reason was set.
    switch (phase_) {
    case FINISHED: return reason_.empty() ? ReadStatus::done : ReadStatus::failed;
    case END:
        if (b == 0xF7 || is_realtime_filler(b)) {
            phase_ = FINISHED;
            return ReadStatus::done;
        }
        {
            char text[32];
            std::snprintf(text, sizeof text, "EOX not received (%X)\n", static_cast<unsigned>(b));
            reason_ = text;
        }
        phase_ = FINISHED;
        return ReadStatus::failed;
    default: break;
    }
    if (is_realtime_filler(b)) return ReadStatus::more;
    switch (phase_) {
    case HEADER: {
        if (b == 0xF0) {  // a new message starts, whatever came before
            header_count_ = 1;
            sum_ = 0;
            return ReadStatus::more;
        }
        if (header_count_ == 0) return ReadStatus::more;  // not inside a message
        const std::uint8_t expected[HEADER_BYTES] = {0xF0,
                                                     ROLAND_ID,
                                                     0,  // any device ID
                                                     D10_MODEL_ID,
                                                     CMD_DT1,
                                                     static_cast<std::uint8_t>((address_ >> 16) & 0x7F),
                                                     static_cast<std::uint8_t>((address_ >> 8) & 0x7F),
                                                     static_cast<std::uint8_t>(address_ & 0x7F)};
        // Index 2 is the device ID, so the 0 in the table is not compared.
        const bool any = header_count_ == 2;
        if (b >= 0x80 || (!any && b != expected[header_count_])) {
            header_count_ = 0;  // someone else's message: skip to the next F0
            return ReadStatus::more;
        }
        // Indexes 5 to 7 are the address, the first bytes the checksum covers.
        if (header_count_ >= 5) sum_ += b;
        // An empty dest must skip DATA, which stores a byte before it tests for the end.
        if (++header_count_ == HEADER_BYTES) phase_ = dest_.empty() ? CHECKSUM : DATA;
        return ReadStatus::more;
    }
    case DATA:
        dest_[stored_++] = b;
        sum_ += b & 0x7Fu;
        if (stored_ == dest_.size()) phase_ = CHECKSUM;
        return ReadStatus::more;
    case CHECKSUM:
        // Address, data and checksum must add up to a multiple of 128: a sum of 0x7E needs 0x02.
        if (((sum_ + b) & 0x7Fu) != 0) {
            reason_ = CHECKSUM_ERROR_TEXT;
            phase_ = FINISHED;
            return ReadStatus::failed;
        }
        phase_ = END;
        return ReadStatus::more;
    default: return ReadStatus::more;
    }
}
