// Standard SysEx files: raw System Exclusive messages one after another
// (.syx), and Standard MIDI Files (.mid) whose SysEx events carry them.
// A file's data set messages for the D-10 (Roland 41h, model 16h, any
// device ID) are laid into a memory image by address, which the data types
// then cut into entries.  Pure: bytes in, results out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d10/memory_map.h"

enum class FileFormat { sysex, smf, library };
// A file is read whole, up to a size far beyond any file of this instrument.
inline constexpr std::size_t MAX_FILE_BYTES = 32u << 20;
// True when name ends in ".syx", in any case: such a name is written as SysEx.
bool has_syx_extension(std::string_view name);
// By content: SysEx when the first byte that is not a real-time byte (F8 to
// FF), CR, LF or F7 (the end of a message cut off before the file began) is
// F0; "MThd" first a Standard MIDI File; anything else the library format
// (whose first byte is a type byte, F1 to F7).
FileFormat detect_file_format(std::span<const std::uint8_t> bytes);

// Why a message of a file was not taken.
// not_in_event: in a Standard MIDI File, SysEx in an escape packet that
// continues no message, or bytes after the last chunk.
enum class SkipReason { other_maker, other_model, not_data_set, cut_short, bad_checksum, not_in_event };
inline constexpr std::array<const char*, 6> SKIP_REASON_TEXT{"other maker", "other model",  "not a data set",
                                                             "cut short",   "bad checksum", "not in a SysEx event"};

struct DataSetMessage {
    std::uint8_t device;
    std::uint32_t address;  // 7-bit form
    std::span<const std::uint8_t> data;  // a view into its scan's data_bytes
};

// The data of every data set lives in one buffer of the scan, so a file of
// many small messages costs no allocation for each: a scan is moved, never
// copied (a copy's views would point into the original).
struct SysexScan {
    SysexScan() = default;
    SysexScan(SysexScan&&) = default;
    SysexScan& operator=(SysexScan&&) = default;
    SysexScan(const SysexScan&) = delete;
    SysexScan& operator=(const SysexScan&) = delete;
    std::vector<std::uint8_t> data_bytes;  // every data set's data, one after another
    std::vector<DataSetMessage> data_sets;
    std::array<int, SKIP_REASON_TEXT.size()> skipped{};  // by SkipReason
    int total_skipped() const;
    // "3 messages skipped (bad checksum)", "5 messages skipped (3 bad
    // checksum, 2 cut short)"; empty when none was.
    std::string skipped_text() const;
};

// "1 tone", "64 tones".
std::string count_text(int n, const MemoryArea& area);

// The messages of raw SysEx bytes.  Real-time bytes (F8 to FF) inside a
// message are skipped; bytes outside messages are ignored; a message that
// another status byte or the end of the bytes cuts off is cut_short.
SysexScan scan_sysex(std::span<const std::uint8_t> bytes);

// The same reading, of bytes fed in pieces as they arrive (a dump from the
// instrument): after the pieces and finish(), scan() is what scan_sysex
// gives for all of them joined.  Each byte is looked at once; only the
// message under way is kept besides the scan.  At most max_bytes are taken
// in all (the scan's buffers are sized for them, so its views never move);
// bytes past them are not looked at.  on_skip, when set, sees each message
// not taken, from its F0 up to where it ended or was cut off, with the
// reason.
class SysexScanner {
public:
    explicit SysexScanner(std::size_t max_bytes);
    std::function<void(SkipReason, std::span<const std::uint8_t>)> on_skip;
    void feed(std::span<const std::uint8_t> bytes);
    // The end of the bytes: a message under way is cut short.
    void finish();
    const SysexScan& scan() const { return out_; }
    // The scan, moved out (its views stay valid); the scanner is done.
    SysexScan take() { return std::move(out_); }

private:
    void skip(SkipReason r);
    std::size_t max_, fed_ = 0;
    SysexScan out_;
    std::vector<std::uint8_t> m_;
    bool inside_ = false;
};

// The SysEx messages of a Standard MIDI File (format 0 or 1), each with its
// F0, continuation packets joined to the message they continue.  Other
// events are skipped.  error says why when the file's structure is broken
// (then nothing of it is used).  Bytes after the last chunk that make no
// chunk of their own, and escape packets with SysEx in them that continue
// no message, are counted in not_in_event.
// The messages are kept one after another in one buffer, with where each
// ends, so a file of many tiny events costs no allocation for each.
class SysexMessages {
public:
    void push_back(const std::vector<std::uint8_t>& m)
    {
        bytes_.insert(bytes_.end(), m.begin(), m.end());
        ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    }
    void clear()
    {
        bytes_.clear();
        ends_.clear();
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // A copy of message i.
    std::vector<std::uint8_t> operator[](std::size_t i) const
    {
        const std::uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return {bytes_.begin() + begin, bytes_.begin() + ends_[i]};
    }
    // Every message, one after another.
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> ends_;  // a file is far below 4 GiB
};
struct SmfSysex {
    SysexMessages messages;
    int not_in_event = 0;
    std::string error;  // empty: read whole
};
SmfSysex smf_sysex_messages(std::span<const std::uint8_t> bytes);

// The messages d10tool send sends of a file, as they stand: of SysEx every
// complete exclusive message (F0 to F7; real-time bytes inside it, F8 to
// FF, are part of it as they came), of a Standard MIDI File its SysEx
// events; of a library file none (format says why).  Pure.
struct MessagesToSend {
    FileFormat format = FileFormat::sysex;
    SysexMessages messages;
    std::string error;  // an SMF whose structure is broken
};
MessagesToSend messages_to_send(std::span<const std::uint8_t> bytes);

// Instrument memory as a file wrote it: which bytes it wrote, and what.
class MemoryImage {
public:
    MemoryImage();
    // Lays data at address (7-bit form) and on; bytes outside the areas and
    // their edit areas go to other_ranges.
    void write(std::uint32_t address, std::span<const std::uint8_t> data);
    // The n bytes at address, when every one of them was written.
    std::optional<std::span<const std::uint8_t>> complete(std::uint32_t address, std::size_t n) const;
    bool any_written(std::uint32_t address, std::size_t n) const;
    // Written addresses outside every area: (first, last) in 7-bit form.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> other_ranges() const;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> written_;  // 1 where written: scanned a block at a time
    std::vector<std::pair<std::uint32_t, std::uint32_t>> other_;  // linear, merged
};

// A whole SysEx or SMF file, read before anything is changed.
struct SysexFile {
    FileFormat format = FileFormat::sysex;
    SysexScan scan;       // the data sets and what was skipped
    MemoryImage image;    // every data set laid by address
    std::string error;    // an SMF whose structure is broken
};
SysexFile read_sysex_file(std::span<const std::uint8_t> bytes);

// The entries of an area that the image holds whole, as (index, block).
std::vector<std::pair<int, std::span<const std::uint8_t>>> image_entries(const MemoryImage& image,
                                                                         const MemoryArea& area);
// The block a file sent to the area's edit area, when it sent all of it.
std::optional<std::span<const std::uint8_t>> image_edit_entry(const MemoryImage& image, const MemoryArea& area);

// Data set messages for entry k of the area: one message where the block
// fits in 256 data bytes (as the bulk upload sends it), else parts of 256
// at addresses 0x0200 apart.
std::vector<std::uint8_t> entry_messages(const MemoryArea& area, int k, std::span<const std::uint8_t> block,
                                         std::uint8_t device = DEVICE_ID);
// What the image holds of the area as the data of as few messages of at
// most 256 data bytes as its runs of whole entries allow (a contiguous
// area's run goes out in 256-byte blocks across entry bounds): (address,
// data) of each, in address order.
std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>> area_blocks(const MemoryImage& image,
                                                                                 const MemoryArea& area);
