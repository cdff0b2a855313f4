#include "programs/tool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "d10/library_file.h"
#include "d10/syx.h"
#include "patch/patch.h"
#include "port/files.h"
#include "port/signals.h"
#include "programs/ports.h"
#include "programs/program.h"
#include "programs/tool.h"
#include "rhythm/rhythm.h"
#include "tone/tone.h"

namespace {


// The data type of each memory area, for its numbers, names and file byte.
const DataType& type_of(const MemoryArea& area)
{
    static const std::array<const DataType*, MEMORY_AREAS.size()> types{
        &TONE_TYPES[0], &PATCH_TYPE, &TIMBRE_TYPE, &RHYTHM_SETUP_TYPE, &RHYTHM_PATTERN_TYPE, &RHYTHM_TRACK_TYPE};
    return *types[static_cast<std::size_t>(&area - MEMORY_AREAS.data())];
}

std::size_t area_index(const MemoryArea& area) { return static_cast<std::size_t>(&area - MEMORY_AREAS.data()); }

struct Entry {
    int index;
    Bytes block;
};

// What a file holds, by memory area.
struct Holding {
    std::string format;
    std::array<std::vector<Entry>, MEMORY_AREAS.size()> entries;
    std::array<std::optional<Bytes>, MEMORY_AREAS.size()> edit;  // sent to the edit area
    SysexScan scan;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> other;
    bool empty() const
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].empty() || edit[i]) return false;
        return true;
    }
    std::string areas_held() const
    {
        std::string out;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].empty() || edit[i]) out += (out.empty() ? "" : ", ") + std::string(MEMORY_AREAS[i].word);
        return out;
    }
};

std::string hex_address(std::uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X", (a >> 16) & 0x7F, (a >> 8) & 0x7F, a & 0x7F);
    return buf;
}

// Reads a whole file of any format into what it holds; false with the reason.
bool load(const std::string& path, Holding& out, std::string& error)
{
    Bytes bytes;
    switch (read_file_start(path, MAX_FILE_BYTES + 1, bytes)) {
    case FileResult::ok: break;
    case FileResult::cannot_read: error = "cannot be read"; return false;
    default: error = "cannot be opened (missing, not a regular file, or no permission)"; return false;
    }
    if (bytes.size() > MAX_FILE_BYTES) {
        error = "is larger than any file of this instrument";
        return false;
    }
    const FileFormat format = detect_file_format(bytes);
    if (format == FileFormat::library) {
        for (const auto& area : MEMORY_AREAS) {
            const DataType& t = type_of(area);
            if (bytes.empty() || bytes[0] != (t.file_id & 0xFF)) continue;
            Bytes bank(static_cast<std::size_t>(t.entry_count) * static_cast<std::size_t>(t.entry_size), 0);
            const auto r = library_file_decode(bytes, static_cast<std::uint8_t>(t.file_id & 0xFF),
                                               static_cast<std::size_t>(t.entry_size), bank);
            out.format = "library file of " + std::string(area.many);
            if (r.status == LibraryFileRead::cut_short)
                out.format += ", cut short: " + std::to_string(r.entries_read) + " of " + std::to_string(t.entry_count) +
                              " entries read";
            for (int k = 0; k < t.entry_count; ++k) {
                const auto rec = std::span(bank).subspan(static_cast<std::size_t>(k * t.entry_size), static_cast<std::size_t>(t.entry_size));
                const auto block = rec.subspan(RECORD_PREFIX, static_cast<std::size_t>(area.layout.block_size));
                if (std::any_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; }))
                    out.entries[area_index(area)].push_back({k, Bytes(block.begin(), block.end())});
            }
            return true;
        }
        error = bytes.empty() ? "is empty" : "is not a D-10 file (neither SysEx, MIDI nor a library file)";
        return false;
    }
    SysexFile file = read_sysex_file(bytes);
    if (!file.error.empty()) {
        error = "cannot be read: " + file.error;
        return false;
    }
    out.format = format == FileFormat::smf ? "Standard MIDI File" : "SysEx file";
    out.format += ", " + std::to_string(file.scan.data_sets.size()) + " data set message" +
                  (file.scan.data_sets.size() == 1 ? "" : "s");
    for (const auto& area : MEMORY_AREAS) {
        for (const auto& [k, block] : image_entries(file.image, area))
            out.entries[area_index(area)].push_back({k, Bytes(block.begin(), block.end())});
        if (const auto e = image_edit_entry(file.image, area)) out.edit[area_index(area)] = Bytes(e->begin(), e->end());
    }
    out.scan = std::move(file.scan);
    out.other = file.image.other_ranges();
    return true;
}

std::string entry_line(const MemoryArea& area, int k, const Bytes& block, bool edit)
{
    const DataType& t = type_of(area);
    Bytes record(RECORD_PREFIX, 0);
    record.insert(record.end(), block.begin(), block.end());
    record.resize(static_cast<std::size_t>(t.entry_size), 0);
    std::string name = t.name_get(record);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const std::string number = edit ? "edit" : (t.number_text ? t.number_text(static_cast<std::int16_t>(k))
                                                              : std::to_string(k + 1));
    return std::string(area.word) + " " + number + " " + name;
}

void fail(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "d10tool: %s: %s\n", file.c_str(), reason.c_str());
}

}  // namespace

int cmd_list(const std::vector<std::string>& files)
{
    int status = 0;
    for (const auto& f : files) {
        Holding h;
        std::string error;
        if (!load(f, h, error)) {
            fail(f, error);
            status = 1;
            continue;
        }
        std::printf("%s: %s\n", f.c_str(), h.format.c_str());
        for (const auto& area : MEMORY_AREAS) {
            const auto i = area_index(area);
            for (const auto& e : h.entries[i]) std::printf("%s\n", entry_line(area, e.index, e.block, false).c_str());
            if (h.edit[i]) std::printf("%s\n", entry_line(area, 0, *h.edit[i], true).c_str());
        }
        for (std::size_t r = 0; r < h.scan.skipped.size(); ++r)
            if (h.scan.skipped[r]) std::printf("skipped %d: %s\n", h.scan.skipped[r], SKIP_REASON_TEXT[r]);
        for (const auto& [first, last] : h.other)
            std::printf("other addresses: %s to %s\n", hex_address(first).c_str(), hex_address(last).c_str());
        if (h.empty()) {
            fail(f, "no D-10 data");
            status = 1;
        }
    }
    return status;
}

namespace {

// The areas a command works on: the one --type names, or all.
std::vector<const MemoryArea*> chosen_areas(const std::string& type)
{
    std::vector<const MemoryArea*> out;
    for (const auto& area : MEMORY_AREAS)
        if (type.empty() || area.word == type) out.push_back(&area);
    return out;
}

int write_out(const std::string& out, const Bytes& bytes)
{
    switch (write_whole_file(out, bytes)) {
    case FileResult::ok: return 0;
    case FileResult::cannot_write: fail(out, "cannot be written (the previous file is kept)"); return 1;
    default: fail(out, "cannot be opened for writing (not a regular file, or no permission)"); return 1;
    }
}

}  // namespace

int cmd_convert(const std::string& in, const std::string& out, const std::string& type)
{
    Holding h;
    std::string error;
    if (!load(in, h, error)) {
        fail(in, error);
        return 1;
    }
    if (h.empty()) {
        fail(in, "no D-10 data");
        return 1;
    }
    if (has_syx_extension(out)) {
        Bytes bytes;
        for (const MemoryArea* area : chosen_areas(type)) {
            const auto i = area_index(*area);
            for (const auto& e : h.entries[i]) {
                const auto m = entry_messages(*area, e.index, e.block);
                bytes.insert(bytes.end(), m.begin(), m.end());
            }
            if (h.edit[i]) {
                const auto m = sysex_data_message(area->layout.edit_address, *h.edit[i]);
                bytes.insert(bytes.end(), m.begin(), m.end());
            }
        }
        if (bytes.empty()) {
            fail(in, "holds no " + type + " (it holds " + h.areas_held() + ")");
            return 1;
        }
        return write_out(out, bytes);
    }
    // A library file holds one data type.
    const MemoryArea* area = nullptr;
    if (!type.empty()) {
        area = memory_area_named(type);
        if (h.entries[area_index(*area)].empty() && !h.edit[area_index(*area)]) {
            fail(in, "holds no " + type + " (it holds " + h.areas_held() + ")");
            return 1;
        }
    } else {
        for (const auto& a : MEMORY_AREAS) {
            if (h.entries[area_index(a)].empty() && !h.edit[area_index(a)]) continue;
            if (area) {
                fail(in, "holds " + h.areas_held() + "; a library file holds one type: choose it with --type");
                return 1;
            }
            area = &a;
        }
    }
    const DataType& t = type_of(*area);
    const auto size = static_cast<std::size_t>(t.entry_size);
    Bytes bank(static_cast<std::size_t>(t.entry_count) * size, 0);
    auto put = [&](int k, const Bytes& block) {
        std::copy(block.begin(), block.end(), bank.begin() + static_cast<std::ptrdiff_t>(k * size + RECORD_PREFIX));
    };
    if (h.edit[area_index(*area)]) put(0, *h.edit[area_index(*area)]);  // as "r" puts it with the cursor on the synth side
    for (const auto& e : h.entries[area_index(*area)]) put(e.index, e.block);
    return write_out(out, library_file_encode(static_cast<std::uint8_t>(t.file_id & 0xFF), bank));
}

namespace {

// Progress on standard error: a bar that redraws itself on a terminal, one
// line an area otherwise.
class Progress {
public:
    explicit Progress(std::int64_t total_wire_us) : tty_(::isatty(2) == 1), left_us_(total_wire_us) {}
    StepFn fn()
    {
        return [this](const MemoryArea& area, int done, int total, std::int64_t wire_us) { step(area, done, total, wire_us); };
    }
    void step(const MemoryArea& area, int done, int total, std::int64_t wire_us)
    {
        left_us_ -= wire_us;
        if (tty_) {
            const int width = 30;
            const int filled = total ? done * width / total : width;
            std::fprintf(stderr, "\r%-13s [%-*s] %3d/%-3d  %3lld s left ", std::string(area.word).c_str(), width,
                         std::string(static_cast<std::size_t>(filled), '#').c_str(), done, total,
                         static_cast<long long>((std::max<std::int64_t>(left_us_, 0) + 999'999) / 1'000'000));
            if (done == total) std::fprintf(stderr, "\n");
        } else if (done == total) {
            std::fprintf(stderr, "%s: %d of %d\n", std::string(area.word).c_str(), done, total);
        }
        std::fflush(stderr);
    }

private:
    bool tty_;
    std::int64_t left_us_;
};

// A data set message of n data bytes on the wire, with the instrument's gap
// after it.
std::int64_t send_wire_us(std::size_t n)
{
    return static_cast<std::int64_t>(n + 10) * MIDI_BYTE_US + SYSEX_SEND_GAP_MS * 1000;
}

// The bytes of a request and its reply on the wire.
std::int64_t fetch_wire_us(std::size_t data)
{
    const std::size_t parts = (data + 255) / 256;
    return static_cast<std::int64_t>(13 + data + 10 * parts) * MIDI_BYTE_US;
}

struct Instrument {
    SteadyClock clock;
    sim::D10 d10;
    std::unique_ptr<MidiPort> port;
    std::optional<Link> link;
    bool open(const std::string& midi)
    {
        std::string error;
        port = open_midi_port(chosen_midi_name(midi), "d10tool", clock, d10, error);
        if (!port) {
            std::fprintf(stderr, "d10tool: %s\n", error.c_str());
            return false;
        }
        link.emplace(*port, clock);
        return true;
    }
};

// Why a backup or restore stopped, and where.
std::string where_failed(const MemoryArea& area, int entry)
{
    return std::string(area.word) + " entry " + type_of(area).number_text(static_cast<std::int16_t>(entry));
}

}  // namespace

std::int64_t backup_wire_us()
{
    std::int64_t total = 0;
    for (const auto& area : MEMORY_AREAS)
        total += area.contiguous() ? fetch_wire_us(area.span_bytes())
                                   : area.entry_count * fetch_wire_us(static_cast<std::size_t>(area.layout.block_size));
    return total;
}

Result backup_image(Link& link, MemoryImage& image, const StepFn& step)
{
    for (const auto& area : MEMORY_AREAS) {
        const auto block = static_cast<std::size_t>(area.layout.block_size);
        auto failed = [&](int entry, const Result& r) {
            return Result::failure(where_failed(area, entry) + ": " + r.reason, r.from_port);
        };
        if (!area.contiguous()) {  // tones: one request each, as their slots have gaps
            for (int k = 0; k < area.entry_count; ++k) {
                Bytes data(block, 0);
                link.port.flush_input();
                if (const Result r = sysex_fetch_block(link, sysex_entry_address(area.layout, k), data); !r)
                    return failed(k, r);
                image.write(sysex_entry_address(area.layout, k), data);
                step(area, k + 1, area.entry_count, fetch_wire_us(block));
            }
            continue;
        }
        // The whole area with one request, in parts of 256; the reply gets
        // 5 s plus the time its bytes take on the wire.
        Bytes data(area.span_bytes(), 0);
        link.port.flush_input();
        std::size_t received = 0;
        const Result r = sysex_fetch_block(
            link, area.layout.base, data, SYSEX_REPLY_TIMEOUT_MS + (fetch_wire_us(data.size()) + 999) / 1000,
            [&](std::size_t now_received) {
                const auto part = now_received - received;
                received = now_received;
                const int done = static_cast<int>(std::min<std::size_t>(received / block, static_cast<std::size_t>(area.entry_count)));
                step(area, done, area.entry_count, static_cast<std::int64_t>(part + 10) * MIDI_BYTE_US);
            });
        if (!r) return failed(static_cast<int>(received / block), r);
        image.write(area.layout.base, data);
    }
    return Result::success();
}

std::vector<RestoreStep> restore_plan(const MemoryImage& image, const std::string& type)
{
    std::vector<RestoreStep> plan;
    for (const MemoryArea* area : chosen_areas(type))
        for (const auto& [address, data] : area_blocks(image, *area)) plan.push_back({area, address, data});
    return plan;
}

Result restore_image(Link& link, std::span<const RestoreStep> plan, const StepFn& step)
{
    std::array<int, MEMORY_AREAS.size()> total{}, done{};
    for (const auto& p : plan) ++total[area_index(*p.area)];
    for (const auto& p : plan) {
        if (const Result r = sysex_send_data(link, p.address, p.data); !r)
            return Result::failure(std::string(p.area->word) + " at address " + hex_address(p.address) + ": " + r.reason,
                                   r.from_port);
        const auto i = area_index(*p.area);
        step(*p.area, ++done[i], total[i], send_wire_us(p.data.size()));
    }
    // Done when the last byte has left on the wire.
    link.clock.sleep_until_us(link.port.wire_idle_us());
    return Result::success();
}

int cmd_backup(const std::string& out, const std::string& midi, std::uint8_t device)
{
    Instrument inst;
    if (!inst.open(midi)) return 1;
    inst.link->device = device;
    Progress progress(backup_wire_us());
    MemoryImage image;
    if (const Result r = backup_image(*inst.link, image, progress.fn()); !r) {
        std::fprintf(stderr, "\nd10tool: backup failed at %s\n", r.reason.c_str());
        return 1;
    }
    Bytes bytes;
    for (const auto& area : MEMORY_AREAS)
        for (const auto& [address, data] : area_blocks(image, area)) {
            const auto m = sysex_data_message(address, data);
            bytes.insert(bytes.end(), m.begin(), m.end());
        }
    return write_out(out, bytes);
}

int cmd_restore(const std::string& in, const std::string& midi, const std::string& type, std::uint8_t device)
{
    Holding h;
    std::string error;
    if (!load(in, h, error)) {
        fail(in, error);
        return 1;
    }
    MemoryImage image;
    for (const MemoryArea* area : chosen_areas(type))
        for (const auto& e : h.entries[area_index(*area)]) image.write(sysex_entry_address(area->layout, e.index), e.block);
    const auto plan = restore_plan(image, type);
    if (plan.empty()) {
        fail(in, type.empty() ? "no D-10 data" : "holds no " + type);
        return 1;
    }
    std::int64_t total = 0;
    for (const auto& p : plan) total += send_wire_us(p.data.size());
    Instrument inst;
    if (!inst.open(midi)) return 1;
    inst.link->device = device;
    Progress progress(total);
    if (const Result r = restore_image(*inst.link, plan, progress.fn()); !r) {
        std::fprintf(stderr, "\nd10tool: restore failed at %s\n", r.reason.c_str());
        return 1;
    }
    return 0;
}



bool receive_dump(MidiPort& port, Clock& clock, std::int64_t first_deadline_us, Bytes& got,
                  const std::function<void(const Bytes&)>& show)
{
    std::int64_t quiet_until = first_deadline_us;
    std::int64_t shown_us = 0;
    for (;;) {
        bool came = false;
        while (port.ready()) {
            got.push_back(static_cast<std::uint8_t>(port.receive()));
            came = true;
        }
        const std::int64_t now = clock.now_us();
        if (came) quiet_until = now + DUMP_QUIET_US;
        if (came && now - shown_us >= 200'000) {
            show(got);
            shown_us = now;
        }
        if (port.failed()) return !got.empty();
        if (now >= quiet_until) break;
        port.wait_until_us(quiet_until);
    }
    if (!got.empty()) show(got);
    return !got.empty();
}

std::string dump_progress(const MemoryImage& image)
{
    std::string out;
    for (const auto& area : MEMORY_AREAS) {
        const auto n = image_entries(image, area).size();
        if (n == 0) continue;
        out += (out.empty() ? "" : ", ") + std::string(area.word) + " " + std::to_string(n) + "/" +
               std::to_string(area.entry_count);
    }
    return out.empty() ? "no whole entry yet" : out;
}

int cmd_receive(const std::string& out, const std::string& midi, int wait_s)
{
    Instrument inst;
    if (!inst.open(midi)) return 1;
    const bool tty = ::isatty(2) == 1;
    std::fprintf(stderr, "d10tool: waiting up to %d s for a bulk dump (start it on the instrument's panel)\n", wait_s);
    Bytes got;
    std::int64_t printed_us = -1'000'000;
    const bool any = receive_dump(*inst.port, inst.clock, inst.clock.now_us() + std::int64_t{wait_s} * 1'000'000, got,
                                  [&](const Bytes& so_far) {
                                      const auto f = read_sysex_file(so_far);
                                      const std::string text = dump_progress(f.image);
                                      if (tty) {
                                          std::fprintf(stderr, "\r%-78s", text.c_str());
                                      } else if (inst.clock.now_us() - printed_us >= 1'000'000) {
                                          std::fprintf(stderr, "%s\n", text.c_str());  // a line a second
                                          printed_us = inst.clock.now_us();
                                      }
                                  });
    if (tty) std::fprintf(stderr, "\n");
    if (inst.port->failed()) {
        std::fprintf(stderr, "d10tool: %s\n", inst.port->error().text.c_str());
        if (!any) return 1;
    }
    if (!any) {
        std::fprintf(stderr, "d10tool: nothing arrived in %d s; no file written\n", wait_s);
        return 1;
    }
    const auto file = read_sysex_file(got);
    Bytes bytes;
    for (const auto& m : file.scan.data_sets) {
        const auto msg = sysex_data_message(m.address, m.data, m.device);
        bytes.insert(bytes.end(), msg.begin(), msg.end());
    }
    if (const auto skipped = file.scan.skipped_text(); !skipped.empty())
        std::fprintf(stderr, "d10tool: %s\n", skipped.c_str());
    if (bytes.empty()) {
        fail(out, "not written: no data set message arrived whole");
        return 1;
    }
    std::fprintf(stderr, "d10tool: %zu data set messages: %s\n", file.scan.data_sets.size(), dump_progress(file.image).c_str());
    return write_out(out, bytes);
}
