/*
 * Holds the commands that list, convert, back up and receive instrument data, and the helpers for
 * messages, loading and writing they share. Files come in through load, which fills a Holding, and
 * go out through write_out. Messages go to standard error and listings to standard output, whose
 * closing can still turn a status into a failure. The transfer commands check the output name and
 * file before they open the instrument, and each command returns its exit status.
 */
#include "programs/tool.h"
#include "programs/tool_parts.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d10/holding.h"
#include "port/files.h"
#include "port/shown_name.h"
#include "port/signals.h"
#include "programs/ports.h"
#include "programs/program.h"
#include "transfer/area_types.h"

void tool_message(const std::string& text)
{
    // A line of its own whatever it holds: names from outside (files,
    // entries, ports) cannot steer the terminal.
    std::string_view line = text;
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::fprintf(stderr, "d10tool: %s\n", shown_name(line).c_str());
}

// Gives back 2, the status for wrong usage, so that a caller can say the error and return in one
// step.
int usage_error(const std::string& text)
{
    tool_message(text);
    std::fprintf(stderr, "Try 'd10tool --help' for more information.\n");
    return 2;
}

std::string no_answer_text(const std::string& port)
{
    return "no answer from the instrument on " + port +
           ": check both MIDI cables, that it is on, and its unit number (--device-id, 17 unless changed)";
}

// Passes the command's own status through when all output went out; a write error replaces it with
// 1. Standard output is closed afterwards, so nothing may print to it after this call.
int close_stdout(int status)
{
    // As coreutils does: a full disk or a closed pipe behind standard output
    // is a failure, found at the latest when the buffer goes out or the
    // stream closes.
    const bool failed_before = std::ferror(stdout) != 0;
    // Cleared so that a failure without a reason shows as 0 and gets the plain message, not the
    // text of some older error.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int error = errno;
    bool ok = flushed && !failed_before;
    if (std::fclose(stdout) != 0) {
        // The reason from the flush is kept over that from fclose, unless the flush gave none.
        if (ok || error == 0) error = errno;
        ok = false;
    }
    if (ok) return status;
    tool_message(error ? "write error: " + std::string(std::strerror(error)) : "write error");
    return 1;
}

namespace {

// "library file of tones", "SysEx file, 3 data set messages": the first
// line of a listing.
std::string format_text(const Holding& h)
{
    // Reads through the library's area pointer, so call this only for a holding that load
    // accepted.
    if (h.format == FileFormat::library) return "library file of " + std::string(h.library.area->many);
    return std::string(h.format == FileFormat::smf ? "Standard MIDI File" : "SysEx file") + ", " +
           std::to_string(h.data_sets) + " data set message" + (h.data_sets == 1 ? "" : "s");
}

}  // namespace

// False with the reason in error. When the file cannot be read or is too large, out is left as it
// was; when its contents are refused, out has already been replaced.
bool load(const std::string& path, Holding& out, std::string& error)
{
    Bytes bytes;
    int why = 0;
    // One byte more than the limit is asked for: a file of exactly MAX_FILE_BYTES passes, and a
    // longer one shows itself by that extra byte without being read whole.
    if (read_file_start(path, MAX_FILE_BYTES + 1, bytes, &why) != FileResult::ok) {
        error = file_error_text(why);
        return false;
    }
    if (bytes.size() > MAX_FILE_BYTES) {
        error = "is larger than any file of this instrument";
        return false;
    }
    out = read_holding(bytes, path);
    error = out.error;
    return error.empty();
}


void fail(const std::string& file, const std::string& reason)
{
    tool_message(file + ": " + reason);
}

// A bad file does not stop the listing: its reason is said, the next file follows, and the status
// stays 1 from then on.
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
        std::printf("%s: %s\n", shown_name(f).c_str(), format_text(h).c_str());
        // Areas come in the order of MEMORY_AREAS, each with its numbered entries first and then
        // its edit area, which has no number and passes 0 with the flag set.
        for (const auto& area : MEMORY_AREAS) {
            const auto i = area_index(area);
            for (const auto& e : h.entries[i]) std::printf("%s\n", entry_line(area, e.index, e.block, false).c_str());
            if (h.edit[i]) std::printf("%s\n", entry_line(area, 0, *h.edit[i], true).c_str());
        }
        // What was left out belongs to the listing here and goes to standard output;
        // report_left_out says the same on standard error for commands that write files.
        for (const auto& line : h.left_out_lines()) std::printf("%s\n", shown_name(line).c_str());
        if (const auto cut = h.cut_short_text(); !cut.empty()) std::printf("%s\n", shown_name(cut).c_str());
        // The heading is already printed by now, so an empty file shows its format and then the
        // error.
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
    if (const auto cut = h.cut_short_text(); !cut.empty()) tool_message(cut);
}

// Exit status 1 unless partial: something the file meant for the
// instrument's memory was left out of what the command did.
int left_out_status(const std::string& in, const Holding& h, bool partial, const std::string& what)
{
    // Only what was meant for the instrument's memory counts; other lines from report_left_out do
    // not change the status.
    if (!h.memory_left_out() || partial) return 0;
    fail(in, "not everything it holds was " + what + " (--partial accepts that)");
    return 1;
}

// Says its own failure and returns 0 or 1, so a caller passes the status on without another
// message.
int write_out(const std::string& out, const Bytes& bytes)
{
    const WriteOutcome o = write_file_outcome(out, bytes);
    switch (o.result) {
    case FileResult::ok: return 0;
    case FileResult::cannot_write:
        // The system's error text is added only when there is an error number to explain.
        fail(out, write_failure_reason(o) + (o.error ? ": " + std::string(std::strerror(o.error)) : ""));
        return 1;
    default: fail(out, file_error_text(o.error)); return 1;
    }
}

// Loads in, turns what it holds into the format that out's name asks for, and writes it. The data
// is chosen and built before the file is touched, so a wrong --type leaves out as it was.
int cmd_convert(const std::string& in, const std::string& out, const std::string& type, bool partial)
{
    Holding h;
    std::string error;
    if (!load(in, h, error)) {
        fail(in, error);
        return 1;
    }
    if (h.empty()) {
        // Said before the error, as the parts left out may explain why nothing remained.
        report_left_out(in, h);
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
        // A MIDI file carries the same SysEx bytes, wrapped, so both formats share the choice of
        // areas above.
        if (format == FileFormat::smf) bytes = sysex_smf(bytes);
    } else {
        // A library file holds one data type.
        if (!type.empty()) {
            // The result is used at once through the pointer, so type must be a word that
            // memory_area_named knows.
            area = memory_area_named(type);
            if (!h.holds(*area)) {
                fail(in, "holds no " + type + " (it holds " + h.areas_held() + ")");
                return 1;
            }
        } else {
            // An empty holding has already returned, so what remains to tell apart is one type,
            // which is taken unasked, and several, where the user must choose.
            bool several = false;
            area = h.only_area(&several);
            if (several) {
                fail(in, "holds " + h.areas_held() + "; a library file holds one type: choose it with --type");
                return 1;
            }
        }
        bytes = holding_library_file(h, *area);
    }
    // The reports below speak of a file that was written, so a failed write returns before them.
    if (const int status = write_out(out, bytes); status != 0) return status;
    report_left_out(in, h);
    // area is null for SysEx and MIDI files; this loss concerns library files alone.
    if (area && h.edit_gives_way(*area)) fail(in, "1 " + std::string(area->one) + " for the edit area not written");
    // The file stays written even when this gives 1.
    return left_out_status(in, h, partial, "written to '" + out + "'");
}

namespace {

// backup and receive write SysEx, so the name must say so; checked before
// any transfer.
bool syx_name(const std::string& out)
{
    if (has_syx_extension(out)) return true;
    // The status usage_error gives is not used here: the callers return 2 themselves when this is
    // false.
    usage_error(out + ": this command writes SysEx: give a name ending in .syx");
    return false;
}

// The output can be created: checked before a transfer, whose result would
// otherwise be lost.
bool output_ok(const std::string& out)
{
    const std::string problem = output_file_problem(out);
    if (problem.empty()) return true;
    fail(out, problem);
    return false;
}

}  // namespace

// Reads the instrument's memory into an image and writes it as SysEx. The file is written only
// after the whole transfer succeeded, so a failed backup writes nothing.
int cmd_backup(const std::string& out, const std::string& midi, std::uint8_t device)
{
    if (!syx_name(out)) return 2;
    if (!output_ok(out)) return 1;
    Instrument inst;
    if (const int status = inst.open(midi, device); status != 0) return status;
    Progress progress(backup_wire_us());
    MemoryImage image;
    const TransferResult r = backup_image(*inst.link, image, progress.fn());
    if (!r) {
        // The progress display may have left the cursor within a row of the terminal; the message
        // needs a new one.
        if (::isatty(2) == 1) std::fprintf(stderr, "\n");
        tool_message("backup failed at " + r.reason);
        // The hint about cables and unit number fits only an instrument that stayed silent, not a
        // port that failed. It hangs on the word "Timeout" in the reason, so a change of that
        // wording would lose it.
        if (!r.from_port && r.reason.find("Timeout") != std::string::npos) tool_message(no_answer_text(inst.port->name()));
        say_asked_again(r.asked_again);
        return 1;
    }
    // The status is kept while the repeated requests are told, so that a failed write still
    // decides the result.
    const int status = write_out(out, image_sysex(image));
    say_asked_again(r.asked_again);
    return status;
}

// Waits for a dump started on the instrument and writes the data set messages that arrived whole.
// Status 0 needs a complete dump and a good write; an incomplete one ends with 1 even when it is
// kept.
int cmd_receive(const std::string& out, const std::string& midi, int wait_s, bool keep_partial)
{
    if (!syx_name(out)) return 2;
    if (!output_ok(out)) return 1;
    Instrument inst;
    if (const int status = inst.open(midi); status != 0) return status;
    const bool tty = ::isatty(2) == 1;
    winsize ws{};
    // Falls back to 80 when the width is unknown. A width of 1 is refused too, since the row is
    // printed one column short: 100 columns give text cut or padded to 99.
    const int columns = tty && ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
    tool_message("waiting up to " + std::to_string(wait_s) + " s for a bulk dump (start it on the instrument's panel)");
    DumpDecoder dump;
    // One second before zero, so that the first report passes the one-second test even if the
    // clock starts at 0.
    std::int64_t printed_us = -1'000'000;
    // The deadline is a time on inst.clock, not a duration. wait_s is widened before it is
    // multiplied: 3000 s are 3,000,000,000 us, more than a 32-bit int holds.
    const DumpReceipt receipt = receive_dump(*inst.port, inst.clock, inst.clock.now_us() + std::int64_t{wait_s} * 1'000'000,
                                             dump, [&](const DumpDecoder& so_far) {
                                                 const std::string text = "d10tool: " + dump_progress(so_far.image());
                                                 if (tty) {
                                                     // Within one row, so that \r redraws it.
                                                     std::fprintf(stderr, "\r%-*.*s", columns - 1, columns - 1, text.c_str());
                                                 } else if (inst.clock.now_us() - printed_us >= 1'000'000) {
                                                     std::fprintf(stderr, "%s\n", text.c_str());  // a line a second
                                                     printed_us = inst.clock.now_us();
                                                 }
                                             });
    // Leaves the row that \r kept redrawing, so that the next message does not write over it.
    if (tty && receipt.arrived) std::fprintf(stderr, "\n");
    if (receipt.device_failed) tool_message(inst.port->error().text);
    if (!receipt.arrived) {
        // A failed port has given its own reason above, so silence is not blamed as well.
        if (!receipt.device_failed) tool_message("nothing arrived in " + std::to_string(wait_s) + " s; no file written");
        return 1;
    }
    const auto& scan = dump.scan();
    if (const auto skipped = scan.skipped_text(); !skipped.empty()) tool_message(skipped);
    if (dump.dropped_bytes())
        tool_message(std::to_string(dump.dropped_bytes()) + " bytes past the " + std::to_string(DUMP_MAX_BYTES) +
                     " bytes a dump can take were dropped");
    const DumpOutcome o = dump_outcome(dump, receipt, keep_partial);
    if (o.verdict == DumpVerdict::no_data_set) {
        fail(out, "not written: no data set message arrived whole");
        return 1;
    }
    // Reached when the verdict is another one but the scan still holds no message; what is missing
    // is then said before the refusal.
    if (scan.data_sets.empty()) {
        for (const auto& line : o.missing) tool_message(line);
        fail(out, "not written: no data set message arrived whole");
        return 1;
    }
    // Built from the messages the scan accepted, not from the raw input, so stray bytes do not
    // reach the file.
    const Bytes bytes = data_sets_sysex(scan.data_sets);
    tool_message(std::to_string(scan.data_sets.size()) + (scan.data_sets.size() == 1 ? " data set message: " : " data set messages: ") +
                 dump_progress(dump.image()));
    if (o.verdict == DumpVerdict::complete) return write_out(out, bytes);
    for (const auto& line : o.missing) tool_message(line);
    // dump_outcome has weighed keep_partial already; o.write is its answer.
    if (!o.write) {
        fail(out, "not written: the dump is incomplete (--keep-partial writes what arrived whole)");
        return 1;
    }
    // write_out's status is not needed: it says its own failure, and an incomplete dump gives 1
    // either way.
    write_out(out, bytes);
    return 1;
}
