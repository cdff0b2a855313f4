/*
 * Turns file bytes into an image of the instrument's memory, and the image back into data to send.
 * A read tells the format, pulls the messages out of a Standard MIDI File if it is one, scans them
 * for data sets while counting the rest by reason, and writes each data set into the image. The
 * image flags which bytes were set, so entries and blocks are cut from it only where they are
 * complete. Inside the image addresses are linear; its callers use the 7-bit form. A separate path
 * collects whole messages for sending, whatever their maker.
 */
#include "d10/syx.h"

#include <algorithm>
#include <cstring>

namespace {

// Every address the image keeps: the areas and their edit areas, linear.
struct Range {
    std::uint32_t first, end;
};
// Two ranges per area. An area without an edit area gets 0 to 0, which holds no address because
// the end is exclusive.
constexpr auto KNOWN = [] {
    std::array<Range, 2 * MEMORY_AREAS.size()> r{};
    std::size_t n = 0;
    for (const auto& a : MEMORY_AREAS) {
        r[n++] = {sysex_linear(a.layout.base), sysex_linear(a.layout.base) + a.span_bytes()};
        const std::uint32_t edit = a.layout.edit_address ? sysex_linear(a.layout.edit_address) : 0;
        r[n++] = {edit, a.layout.edit_address ? edit + static_cast<std::uint32_t>(a.layout.block_size) : 0};
    }
    return r;
}();
// The image runs from 0 to the highest end, so the gaps between areas take up room too; known
// keeps data out of them.
constexpr std::uint32_t IMAGE_SIZE = [] {
    std::uint32_t top = 0;
    for (const auto& r : KNOWN) top = std::max(top, r.end);
    return top;
}();
// 0x10 x 16384 + 50 = 262194 bytes: the system area is the topmost one.
static_assert(IMAGE_SIZE == 0x100000 / 0x10000 * 16384 + 50);

bool known(std::uint32_t lin)
{
    return std::any_of(KNOWN.begin(), KNOWN.end(), [lin](const Range& r) { return lin >= r.first && lin < r.end; });
}

// The order of the tests matters. A field is read only once the length allows it, and a short
// message from another maker counts as other_maker, not as cut_short.
void classify(std::vector<std::uint8_t>& m, SysexScan& out)
{
    auto skip = [&out](SkipReason r) { ++out.skipped[static_cast<std::size_t>(r)]; };
    // m runs from F0 to F7 inclusive.
    if (m.size() < 3) return skip(SkipReason::cut_short);
    if (m[1] != ROLAND_ID) return skip(SkipReason::other_maker);
    if (m.size() < 6) return skip(SkipReason::cut_short);
    if (m[3] != D10_MODEL_ID) return skip(SkipReason::other_model);
    if (m[4] != CMD_DT1) return skip(SkipReason::not_data_set);
    // Ten bytes are the least: eight up to the address, the checksum and F7. Such a message
    // carries no data and still passes.
    if (m.size() < 10) return skip(SkipReason::cut_short);
    unsigned sum = 0;
    // Runs from the first address byte through the checksum and leaves out F7. Address 10 00 00
    // with the data byte 40 needs the checksum 30, as 10 + 40 + 30 is hex 80.
    for (std::size_t i = 5; i + 1 < m.size(); ++i) sum += m[i];
    if ((sum & 0x7F) != 0) return skip(SkipReason::bad_checksum);
    const std::uint32_t address = (std::uint32_t{m[5]} << 16) | (std::uint32_t{m[6]} << 8) | m[7];
    // data_bytes holds room for every byte scanned, so it never moves and
    // earlier views stay valid.
    const std::size_t at = out.data_bytes.size();
    out.data_bytes.insert(out.data_bytes.end(), m.begin() + 8, m.end() - 2);
    // Taken after the insert, the tail from at on is just the data of this message.
    out.data_sets.push_back({m[2], address, std::span<const std::uint8_t>(out.data_bytes).subspan(at)});
}

// A reader over bytes that never reads past their end.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
    bool at_end() const { return pos_ >= b_.size(); }
    std::size_t left() const { return b_.size() - pos_; }
    bool byte(std::uint8_t& out)
    {
        if (at_end()) return false;
        out = b_[pos_++];
        return true;
    }
    bool peek(std::uint8_t& out) const
    {
        if (at_end()) return false;
        out = b_[pos_];
        return true;
    }
    bool be(int n, std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < n; ++i) {
            std::uint8_t v;
            if (!byte(v)) return false;
            out = (out << 8) | v;
        }
        return true;
    }
    // A variable-length quantity: at most four bytes.
    bool vlq(std::uint32_t& out)
    {
        // 81 00 gives 128. A fourth byte that still has its top bit set makes the quantity fail.
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t v;
            if (!byte(v)) return false;
            out = (out << 7) | (v & 0x7Fu);
            if (!(v & 0x80)) return true;
        }
        return false;
    }
    bool take(std::size_t n, std::span<const std::uint8_t>& out)
    {
        // Nothing is consumed when fewer than n bytes are left, whereas be and vlq have used up
        // the bytes they read before they fail.
        if (n > left()) return false;
        out = b_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

// Walks the events of one track and keeps the SysEx. Other events must still be parsed, since the
// length of each one tells where the next starts. On false, smf.error holds the reason.
bool read_track(std::span<const std::uint8_t> track, SmfSysex& smf)
{
    auto& out = smf.messages;
    auto& error = smf.error;
    Cursor c(track);
    // The last channel status, or 0 when there is none to repeat.
    std::uint8_t running = 0;
    std::vector<std::uint8_t> pending;  // an F0 packet waiting for its continuation
    while (!c.at_end()) {
        std::uint32_t delta = 0;
        std::uint8_t status = 0;
        // The status is only peeked at, because under running status this byte is already the
        // first data byte and must stay unread.
        if (!c.vlq(delta) || !c.peek(status)) return error = "cut short in a track", false;
        if (status >= 0x80) {
            c.byte(status);
        } else if (running) {
            status = running;
        } else {
            return error = "data byte without a status in a track", false;
        }
        if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            // SysEx and meta events end running status, so a data byte right after one is an
            // error.
            running = 0;
            std::uint8_t type = 0;
            if (status == 0xFF && !c.byte(type)) return error = "cut short in a track", false;
            std::uint32_t len = 0;
            std::span<const std::uint8_t> data;
            if (!c.vlq(len) || !c.take(len, data)) return error = "cut short in a track", false;
            if (status == 0xF0) {
                if (!pending.empty()) out.push_back(std::move(pending));  // never continued
                pending = {0xF0};
                pending.insert(pending.end(), data.begin(), data.end());
            } else if (status == 0xF7 && !pending.empty()) {
                pending.insert(pending.end(), data.begin(), data.end());
            } else {
                // A meta event, or an escape packet of other bytes (real-time
                // or common messages); SysEx escaped that way (a packet with
                // a start or an end of SysEx in it) is not taken.
                if (status == 0xF7 &&
                    std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xF0 || b == 0xF7; }))
                    ++smf.not_in_event;
                // Leaves an open message as it is across a meta event, and keeps the test below
                // from calling back() on an empty vector.
                continue;
            }
            // pending holds at least its F0 here. Without a closing F7 it stays open for the next
            // packet.
            if (pending.back() == 0xF7) out.push_back(std::exchange(pending, {}));
            continue;
        }
        if (status >= 0xF0) return error = "unknown event in a track", false;
        running = status;
        // Program change (Cn) and channel pressure (Dn) have one data byte, the other channel
        // messages two.
        const std::size_t n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        std::span<const std::uint8_t> data;
        if (!c.take(n, data)) return error = "cut short in a track", false;
    }
    // A message still open at the end of the track is handed on without its F7, so the scan can
    // count it.
    if (!pending.empty()) out.push_back(std::move(pending));
    return true;
}

}  // namespace

bool has_syx_extension(std::string_view name)
{
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    // Setting bit 0x20 turns an ASCII capital into its small letter, so .SYX matches as well.
    return tail[0] == '.' && (tail[1] | 0x20) == 's' && (tail[2] | 0x20) == 'y' && (tail[3] | 0x20) == 'x';
}

FileFormat detect_file_format(std::span<const std::uint8_t> bytes)
{
    // An F7 before the first F0 is the end of a message cut off before the
    // file began, not the type byte of a system library file.
    const auto first = std::find_if(bytes.begin(), bytes.end(),
                                    [](std::uint8_t b) { return b < 0xF8 && b != '\r' && b != '\n' && b != 0xF7; });
    // Line ends and real-time bytes in front do not matter: 0D 0A F0 is still SysEx.
    if (first != bytes.end() && *first == 0xF0) return FileFormat::sysex;
    if (bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd')
        return FileFormat::smf;
    // The answer for whatever is left, an empty file included.
    return FileFormat::library;
}

int SysexScan::total_skipped() const
{
    int n = 0;
    for (int k : skipped) n += k;
    return n;
}

std::string SysexScan::skipped_text() const
{
    const int total = total_skipped();
    if (total == 0) return {};
    std::string reasons;
    int kinds = 0;
    // Counts per reason appear only when there are several kinds: three of one kind give "3
    // messages skipped (x)", a mix gives "3 messages skipped (2 x, 1 y)".
    for (std::size_t i = 0; i < skipped.size(); ++i) kinds += skipped[i] != 0;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        if (skipped[i] == 0) continue;
        if (!reasons.empty()) reasons += ", ";
        if (kinds > 1) reasons += std::to_string(skipped[i]) + " ";
        reasons += SKIP_REASON_TEXT[i];
    }
    return std::to_string(total) + (total == 1 ? " message" : " messages") + " skipped (" + reasons + ")";
}

std::string count_text(int n, const MemoryArea& area)
{
    return std::to_string(n) + " " + std::string(n == 1 ? area.one : area.many);
}

SysexScan scan_sysex(std::span<const std::uint8_t> bytes)
{
    SysexScanner scanner(bytes.size());
    scanner.feed(bytes);
    scanner.finish();
    return scanner.take();
}

SysexScanner::SysexScanner(std::size_t max_bytes) : max_(max_bytes)
{
    // Room for the most that the bytes can hold (a data set is at least 10
    // bytes), so neither buffer is copied while it grows and the views into
    // data_bytes stay valid; pages never touched cost no memory.
    out_.data_bytes.reserve(max_bytes);
    out_.data_sets.reserve(max_bytes / 10);
}

void SysexScanner::skip(SkipReason r)
{
    ++out_.skipped[static_cast<std::size_t>(r)];
    if (on_skip) on_skip(r, m_);
}

void SysexScanner::feed(std::span<const std::uint8_t> bytes)
{
    // Bytes beyond max_bytes are dropped, over all calls together. Taking more could outgrow the
    // reserved buffer and move the data that earlier views point to.
    bytes = bytes.first(std::min(bytes.size(), max_ - fed_));
    fed_ += bytes.size();
    for (std::uint8_t b : bytes) {
        if (!inside_) {
            if (b == 0xF0) {
                inside_ = true;
                m_.assign(1, b);
            }
            continue;
        }
        if (b >= 0xF8) continue;  // real-time bytes may come anywhere
        if (b == 0xF7) {
            m_.push_back(b);
            // classify only raises a counter, so the counters from before are kept to find the
            // reason that on_skip must hear.
            const auto skipped = out_.skipped;
            classify(m_, out_);
            for (std::size_t r = 0; r < skipped.size(); ++r)
                if (out_.skipped[r] != skipped[r] && on_skip) on_skip(static_cast<SkipReason>(r), m_);
            inside_ = false;
        } else if (b >= 0x80) {
            // Any other status byte breaks the message off. It is reported before m_ is
            // overwritten, so on_skip sees the bytes that were cut. If the byte is F0 it opens the
            // next message, otherwise the scanner waits for one.
            skip(SkipReason::cut_short);
            inside_ = b == 0xF0;
            m_.assign(1, b);
        } else {
            m_.push_back(b);
        }
    }
}

// Call this after the last feed: a message still open is counted as cut short only here, since
// until then more bytes could complete it.
void SysexScanner::finish()
{
    if (inside_) skip(SkipReason::cut_short);
    inside_ = false;
    m_.clear();
}

SmfSysex smf_sysex_messages(std::span<const std::uint8_t> bytes)
{
    SmfSysex out;
    Cursor c(bytes);
    std::span<const std::uint8_t> id, header;
    std::uint32_t len = 0;
    // A header longer than six bytes is accepted and taken whole, so the first chunk is found
    // after it.
    if (!c.take(4, id) || !std::equal(id.begin(), id.end(), "MThd") || !c.be(4, len) || len < 6 ||
        !c.take(len, header)) {
        out.error = "no Standard MIDI File header";
        return out;
    }
    const unsigned format = (header[0] << 8) | header[1];
    if (format > 1) {
        out.error = "Standard MIDI File format " + std::to_string(format) + " is not read";
        return out;
    }
    while (!c.at_end()) {
        std::span<const std::uint8_t> chunk, head;
        // A copy looks at the chunk's type without moving c, and takes fewer than four bytes near
        // the end. The comparison below covers only the bytes it got, so a file ending in "MT"
        // counts as a track cut short.
        Cursor probe = c;
        probe.take(std::min<std::size_t>(4, probe.left()), head);
        if (!c.take(4, id) || !c.be(4, len) || !c.take(len, chunk)) {
            // A track cut short, even inside its chunk header, breaks the file.
            if (std::equal(head.begin(), head.end(), "MTrk")) {
                out.error = "cut short";
                out.messages.clear();
                return out;
            }
            // Bytes after the last chunk that make no chunk of their own.
            ++out.not_in_event;
            return out;
        }
        // Chunks of other types are stepped over. A broken track also discards the messages of the
        // tracks before it, while the error set by read_track stays.
        if (std::equal(id.begin(), id.end(), "MTrk") && !read_track(chunk, out)) {
            out.messages.clear();
            return out;
        }
    }
    return out;
}

// The two arrays run in parallel, so a zero that was sent can be told from a byte that was not
// set.
MemoryImage::MemoryImage() : bytes_(IMAGE_SIZE, 0), written_(IMAGE_SIZE, 0) {}

void MemoryImage::write(std::uint32_t address, std::span<const std::uint8_t> data)
{
    constexpr std::uint32_t TOP = sysex_linear(0x7F7F7F);  // bytes beyond it address nothing
    std::uint32_t lin = sysex_linear(address);
    // Each byte is placed on its own, since one data set may start inside a known area and run out
    // of it.
    for (std::uint8_t b : data) {
        if (lin > TOP) break;
        if (lin < IMAGE_SIZE && known(lin)) {
            bytes_[lin] = b;
            written_[lin] = 1;
        } else if (!other_.empty() && other_.back().second + 1 == lin) {
            // Both ends are inclusive, so unknown bytes at 10, 11 and 12 grow one range from 10 to
            // 12. Only the latest range is looked at; overlaps with older ones are merged in
            // other_ranges.
            other_.back().second = lin;
        } else if (other_.empty() || lin < other_.back().first || lin > other_.back().second) {
            other_.emplace_back(lin, lin);
        }
        ++lin;
    }
}

std::optional<std::span<const std::uint8_t>> MemoryImage::complete(std::uint32_t address, std::size_t n) const
{
    const std::uint32_t lin = sysex_linear(address);
    // Subtracting from IMAGE_SIZE instead of adding n to lin keeps a huge n from wrapping round.
    // The first test must come first, or the subtraction itself would wrap.
    if (lin > IMAGE_SIZE || n > IMAGE_SIZE - lin) return std::nullopt;
    // A single 0 flag means a byte was not written, which is enough to refuse the stretch.
    if (std::memchr(written_.data() + lin, 0, n)) return std::nullopt;
    // The view points into this image, which must outlive it.
    return std::span<const std::uint8_t>(bytes_).subspan(lin, n);
}

bool MemoryImage::any_written(std::uint32_t address, std::size_t n) const
{
    const std::uint32_t lin = sysex_linear(address);
    if (lin >= IMAGE_SIZE) return false;
    // Clips a stretch that runs past the image, where complete would refuse it.
    return std::memchr(written_.data() + lin, 1, std::min<std::size_t>(n, IMAGE_SIZE - lin)) != nullptr;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> MemoryImage::other_ranges() const
{
    auto sorted = other_;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& [first, last] : sorted) {
        // Ranges that touch are joined like those that overlap: 10 to 12 and 13 to 15 become 10 to
        // 15. The + 1 is done on the linear value, since in 7-bit form 0x7F is followed by 0x0100.
        // Sorting first makes it enough to compare with the last range.
        if (!out.empty() && first <= sysex_linear(out.back().second) + 1) {
            out.back().second = std::max(out.back().second, sysex_address_of(last));
            continue;
        }
        out.emplace_back(sysex_address_of(first), sysex_address_of(last));
    }
    return out;
}

SysexFile read_sysex_file(std::span<const std::uint8_t> bytes)
{
    SysexFile f;
    f.format = detect_file_format(bytes);
    if (f.format == FileFormat::smf) {
        auto smf = smf_sysex_messages(bytes);
        f.error = std::move(smf.error);
        // Each message starts with F0, which ends one before it that lacks
        // its F7 as cut short.
        f.scan = scan_sysex(smf.messages.bytes());
        f.scan.skipped[static_cast<std::size_t>(SkipReason::not_in_event)] += smf.not_in_event;
    } else {
        f.scan = scan_sysex(bytes);
    }
    // Written in file order, so where two data sets cover the same byte the later one stays.
    for (const auto& m : f.scan.data_sets) f.image.write(m.address, m.data);
    return f;
}

std::vector<std::pair<int, std::span<const std::uint8_t>>> image_entries(const MemoryImage& image,
                                                                         const MemoryArea& area)
{
    std::vector<std::pair<int, std::span<const std::uint8_t>>> out;
    // An entry that lacks even one byte is left out, so the numbers in the result can have gaps.
    for (int k = 0; k < area.entry_count; ++k)
        if (auto block = image.complete(sysex_entry_address(area.layout, k), static_cast<std::size_t>(area.layout.block_size)))
            out.emplace_back(k, *block);
    return out;
}

std::optional<std::span<const std::uint8_t>> image_edit_entry(const MemoryImage& image, const MemoryArea& area)
{
    // Address 0 stands for a type without an edit area.
    if (area.layout.edit_address == 0) return std::nullopt;
    return image.complete(area.layout.edit_address, static_cast<std::size_t>(area.layout.block_size));
}

std::vector<std::uint8_t> entry_messages(const MemoryArea& area, int k, std::span<const std::uint8_t> block,
                                         std::uint8_t device)
{
    std::vector<std::uint8_t> out;
    std::uint32_t address = sysex_entry_address(area.layout, k);
    // Splits the block as sysex_send_block does, so 300 bytes become messages of 256 and 44, the
    // second one 0x0200 further on.
    for (std::size_t off = 0; off < block.size(); off += 256) {
        const auto m = sysex_data_message(address, block.subspan(off, std::min<std::size_t>(256, block.size() - off)), device);
        out.insert(out.end(), m.begin(), m.end());
        address = sysex_address_advance(address, 0x0200);
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>> area_blocks(const MemoryImage& image,
                                                                                 const MemoryArea& area)
{
    std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>> out;
    const auto entries = image_entries(image, area);
    const auto block = static_cast<std::size_t>(area.layout.block_size);
    for (std::size_t i = 0; i < entries.size();) {
        // A run of consecutive entries: one stretch of memory when the area
        // is contiguous, else each entry alone.
        std::size_t j = i + 1;
        if (area.contiguous())
            while (j < entries.size() && entries[j].first == entries[j - 1].first + 1) ++j;
        // Linear, so that plain byte offsets can be added below before going back to the 7-bit
        // form.
        const std::uint32_t first = sysex_linear(sysex_entry_address(area.layout, entries[i].first));
        const std::size_t n = (j - i) * block;
        // A run is cut every 256 bytes from its start, regardless of where entries begin: three
        // adjoining entries of 100 bytes come out as blocks of 256 and 44.
        if (const auto run = image.complete(sysex_address_of(first), n))
            for (std::size_t off = 0; off < n; off += 256)
                out.emplace_back(sysex_address_of(first + static_cast<std::uint32_t>(off)),
                                 run->subspan(off, std::min<std::size_t>(256, n - off)));
        // The next run starts at the first entry that did not join this one.
        i = j;
    }
    return out;
}

MessagesToSend messages_to_send(std::span<const std::uint8_t> bytes)
{
    MessagesToSend out;
    out.format = detect_file_format(bytes);
    // A library file starts with its type byte; other bytes that are not
    // SysEx first are searched for messages all the same.
    if (out.format == FileFormat::library && !bytes.empty() && bytes[0] >= 0xF1 && bytes[0] <= 0xF6) return out;
    // Whatever else looked like a library is reported as SysEx from here on, even if the search
    // finds no message.
    if (out.format == FileFormat::library) out.format = FileFormat::sysex;
    if (out.format == FileFormat::smf) {
        SmfSysex smf = smf_sysex_messages(bytes);
        out.messages = std::move(smf.messages);
        out.error = std::move(smf.error);
        return out;
    }
    std::vector<std::uint8_t> m;
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] != 0xF0) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < bytes.size() && (bytes[j] < 0x80 || bytes[j] >= 0xF8)) ++j;
        // Only a message that reaches its F7 is kept. Real-time bytes inside it stay in the copy,
        // unlike in SysexScanner, which drops them.
        if (j < bytes.size() && bytes[j] == 0xF7) {
            m.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(j + 1));
            out.messages.push_back(m);
            ++j;
        }
        // When another status byte ended the search, j rests on it, so an F0 there opens the next
        // message and the broken one is dropped.
        i = j;
    }
    return out;
}
