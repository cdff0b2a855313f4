#include "programs/tool.h"
#include "programs/tool_parts.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d10/holding.h"
#include "port/files.h"
#include "port/signals.h"
#include "programs/ports.h"
#include "programs/program.h"
#include "transfer/area_types.h"

namespace {

// "library file of tones", "SysEx file, 3 data set messages": the first
// line of a listing.
std::string format_text(const Holding& h)
{
    if (h.format == FileFormat::library) return "library file of " + std::string(h.library.area->many);
    return std::string(h.format == FileFormat::smf ? "Standard MIDI File" : "SysEx file") + ", " +
           std::to_string(h.data_sets) + " data set message" + (h.data_sets == 1 ? "" : "s");
}

}  // namespace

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
    out = read_holding(bytes, path);
    error = out.error;
    return error.empty();
}

namespace {

std::string entry_line(const MemoryArea& area, int k, const Bytes& block, bool edit)
{
    const DataType& t = area_type(area);
    Bytes record(RECORD_PREFIX, 0);
    record.insert(record.end(), block.begin(), block.end());
    record.resize(static_cast<std::size_t>(t.entry_size), 0);
    std::string name = t.name_get(record);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const std::string number = edit ? "edit" : (t.number_text ? t.number_text(static_cast<std::int16_t>(k))
                                                              : std::to_string(k + 1));
    return std::string(area.word) + " " + number + " " + name;
}

}  // namespace

void fail(const std::string& file, const std::string& reason)
{
    std::fprintf(stderr, "d10tool: %s: %s\n", file.c_str(), reason.c_str());
}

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
        std::printf("%s: %s\n", f.c_str(), format_text(h).c_str());
        for (const auto& area : MEMORY_AREAS) {
            const auto i = area_index(area);
            for (const auto& e : h.entries[i]) std::printf("%s\n", entry_line(area, e.index, e.block, false).c_str());
            if (h.edit[i]) std::printf("%s\n", entry_line(area, 0, *h.edit[i], true).c_str());
        }
        for (const auto& line : h.left_out_lines()) std::printf("%s\n", line.c_str());
        if (h.empty()) {
            fail(f, "no D-10 data");
            status = 1;
        }
    }
    return status;
}

void report_left_out(const std::string& in, const Holding& h)
{
    for (const auto& line : h.left_out_lines()) fail(in, line);
}

// Exit status 1 unless partial: something the file meant for the
// instrument's memory was left out of what the command did.
int left_out_status(const std::string& in, const Holding& h, bool partial, const std::string& what)
{
    if (!h.memory_left_out() || partial) return 0;
    fail(in, "not everything it holds was " + what + " (--partial accepts that)");
    return 1;
}

int write_out(const std::string& out, const Bytes& bytes)
{
    switch (write_whole_file(out, bytes)) {
    case FileResult::ok: return 0;
    case FileResult::cannot_write: fail(out, "cannot be written (the previous file is kept)"); return 1;
    default: fail(out, "cannot be opened for writing (not a regular file, or no permission)"); return 1;
    }
}

int cmd_convert(const std::string& in, const std::string& out, const std::string& type, bool partial)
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
    const FileFormat format = output_format(out);
    Bytes bytes;
    const MemoryArea* area = nullptr;  // of a library file
    if (format != FileFormat::library) {
        bytes = holding_sysex(h, chosen_areas(type));
        if (bytes.empty()) {
            fail(in, "holds no " + type + " (it holds " + h.areas_held() + ")");
            return 1;
        }
        if (format == FileFormat::smf) bytes = sysex_smf(bytes);
    } else {
        // A library file holds one data type.
        if (!type.empty()) {
            area = memory_area_named(type);
            if (!h.holds(*area)) {
                fail(in, "holds no " + type + " (it holds " + h.areas_held() + ")");
                return 1;
            }
        } else {
            for (const auto& a : MEMORY_AREAS) {
                if (!h.holds(a)) continue;
                if (area) {
                    fail(in, "holds " + h.areas_held() + "; a library file holds one type: choose it with --type");
                    return 1;
                }
                area = &a;
            }
        }
        bytes = holding_library_file(h, *area);
    }
    if (const int status = write_out(out, bytes); status != 0) return status;
    report_left_out(in, h);
    if (area && h.edit_gives_way(*area)) fail(in, "1 " + std::string(area->one) + " for the edit area not written");
    return left_out_status(in, h, partial, "written to '" + out + "'");
}

namespace {

// backup and receive write SysEx, so the name must say so; checked before
// any transfer.
bool syx_name(const std::string& out)
{
    if (has_syx_extension(out)) return true;
    fail(out, "this command writes SysEx: give a name ending in .syx");
    return false;
}

}  // namespace

int cmd_backup(const std::string& out, const std::string& midi, std::uint8_t device)
{
    if (!syx_name(out)) return 2;
    Instrument inst;
    if (const int status = inst.open(midi, device); status != 0) return status;
    Progress progress(backup_wire_us());
    MemoryImage image;
    if (const Result r = backup_image(*inst.link, image, progress.fn()); !r) {
        std::fprintf(stderr, "\nd10tool: backup failed at %s\n", r.reason.c_str());
        return 1;
    }
    return write_out(out, image_sysex(image));
}

int cmd_receive(const std::string& out, const std::string& midi, int wait_s)
{
    if (!syx_name(out)) return 2;
    Instrument inst;
    if (const int status = inst.open(midi); status != 0) return status;
    const bool tty = ::isatty(2) == 1;
    std::fprintf(stderr, "d10tool: waiting up to %d s for a bulk dump (start it on the instrument's panel)\n", wait_s);
    Bytes got;
    std::int64_t printed_us = -1'000'000;
    const DumpReceipt receipt = receive_dump(*inst.port, inst.clock, inst.clock.now_us() + std::int64_t{wait_s} * 1'000'000, got,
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
    const bool any = receipt.arrived;
    if (receipt.device_failed) {
        std::fprintf(stderr, "d10tool: %s\n", inst.port->error().text.c_str());
        if (!any) return 1;
    }
    if (!any) {
        std::fprintf(stderr, "d10tool: nothing arrived in %d s; no file written\n", wait_s);
        return 1;
    }
    const auto file = read_sysex_file(got);
    const Bytes bytes = data_sets_sysex(file.scan.data_sets);
    if (const auto skipped = file.scan.skipped_text(); !skipped.empty())
        std::fprintf(stderr, "d10tool: %s\n", skipped.c_str());
    if (bytes.empty()) {
        fail(out, "not written: no data set message arrived whole");
        return 1;
    }
    std::fprintf(stderr, "d10tool: %zu data set messages: %s\n", file.scan.data_sets.size(), dump_progress(file.image).c_str());
    return write_out(out, bytes);
}
