// d10tool's restore, verify and send: arguments and printing; the choice of
// entries, the read-back and the comparison are transfer/'s.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compare/compare.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/files.h"
#include "port/signals.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"
#include "transfer/area_types.h"
#include "transfer/selection.h"
#include "transfer/verify.h"
#include "transfer/workflows.h"

namespace {

// The file's entries that options choose; 2 for options that do not fit
// the file, 1 for a file that cannot be used (each said).
int choose(const std::string& in, const RestoreOptions& o, Holding& h, Selection& s)
{
    // Loads the file, settles which type the numbers of --only and --to belong to, parses them
    // against that type's area and leaves the result in s. h is filled as well, because the
    // callers need it later to say what was left out.
    std::string error;
    if (!load(in, h, error)) {
        fail(in, error);
        return 1;
    }
    SelectOptions so{o.type, std::nullopt, std::nullopt};
    // Null when no type was given; the block below then takes the area from the file, but only if
    // numbers have to be read.
    const MemoryArea* area = o.type.empty() ? nullptr : memory_area_named(o.type);
    if ((o.only || o.to) && !area) {
        // Numbers belong to one type: the one the file holds.
        bool several = false;
        area = h.only_area(&several);
        if (several) {
            fail(in, "holds " + h.areas_held() + "; --only and --to need --type");
            return 2;
        }
        if (!area) {
            fail(in, "no D-10 data");
            return 1;
        }
        // The selection must use the same type the numbers are parsed for, so the type found in
        // the file is passed on as if --type had named it.
        so.type = std::string(area->word);
    }
    if (o.only) {
        // area is not null here or at --to: the block above has either set it or returned.
        so.only = parse_entry_list(*area, *o.only, error);
        if (!so.only) {
            return usage_error("--only: " + error);
        }
    }
    if (o.to) {
        const int k = parse_entry_number(*area, *o.to);
        if (k < 0) {
            return usage_error("--to: '" + *o.to + "' is not a number of the " + std::string(area->many));
        }
        // Only the first slot is kept; the entries after it follow from there when the selection
        // is made.
        so.to = k;
    }
    auto chosen = select_entries(h, so, error);
    if (!chosen) {
        fail(in, error);
        return 2;
    }
    s = std::move(*chosen);
    // A selection can succeed and still be empty. What the file held instead is said first, then
    // the reason: only edit data, no data at all, or none of the type asked for.
    if (s.entries.empty()) {
        report_left_out(in, h);
        const auto edit = edit_left_lines(s);
        for (const auto& line : edit) fail(in, line);
        fail(in, !edit.empty() ? "holds no entry of the memory" : so.type.empty() ? "no D-10 data" : "holds no " + so.type);
        return 1;
    }
    return 0;
}

// Declared ahead so that cmd_restore can come first; the body is in the second unnamed namespace
// below, which is the same namespace.
int restore_said(const std::string& in, const RestoreOptions& o, const Holding& h, const Selection& s,
                 const Instrument& inst, const RestoreOutcome& r);

}  // namespace

// Short form for callers without entry choices: only, to, dry_run and verify keep their defaults,
// so everything of the type is sent and no read-back is asked for.
int cmd_restore(const std::string& in, const std::string& midi, const std::string& type, std::uint8_t device,
                bool partial)
{
    RestoreOptions o;
    o.type = type;
    o.device = device;
    o.partial = partial;
    return cmd_restore(in, midi, o);
}

// Chooses the entries before any port is opened, so a bad file or option ends the command without
// touching the instrument. After that it either lists what would happen or sends, and leaves the
// wording of the outcome to restore_said.
int cmd_restore(const std::string& in, const std::string& midi, const RestoreOptions& o)
{
    Holding h;
    Selection s;
    if (const int status = choose(in, o, h, s); status != 0) return status;
    // Said, not refused: the sounds go out as they are.
    if (const std::string unheld = unheld_tones_line(s, h); !unheld.empty()) tool_message(unheld);
    Instrument inst;
    // Asked before opening because a dry run also works without a port, whereas open would report
    // the missing name as a usage error.
    const bool with_port = !named_port(midi).empty();
    if (o.dry_run) {
        // What the file would send, and with a port what it would overwrite.
        if (with_port)
            if (const int status = inst.open(midi, o.device); status != 0) return status;
        PhaseProgress progress;
        // A null link means there is no instrument to read: the lines then carry no old names and
        // show just the slot and the new name.
        const DryRun d = dry_run(with_port ? &*inst.link : nullptr, s, progress.fn());
        if (!d.read) {
            transfer_failed(inst, "reading the instrument failed", d.read);
            say_asked_again(d.read.asked_again);
            return 1;
        }
        for (const auto& line : d.lines) {
            const std::string old = line.old_name ? "'" + *line.old_name + "' " : "";
            std::printf("%s %s %s<- '%s'\n", std::string(line.area->word).c_str(),
                        entry_number_text(*line.area, line.to).c_str(), old.c_str(), line.new_name.c_str());
        }
        for (const auto& line : edit_left_lines(s)) fail(in, line);
        say_asked_again(d.read.asked_again);
        return 0;
    }
    // A real restore needs the port, so here open itself reports a missing name and gives 2.
    if (const int status = inst.open(midi, o.device); status != 0) return status;
    PhaseProgress progress;
    const RestoreOutcome r = restore_selection(*inst.link, s, o.verify, progress.fn());
    // The status is kept while the count of repeated requests is printed, so that this stays the
    // last line.
    const int status = restore_said(in, o, h, s, inst, r);
    say_asked_again(r.asked_again);
    return status;
}

namespace {

// What a restore's outcome says, and its exit status.
int restore_said(const std::string& in, const RestoreOptions& o, const Holding& h, const Selection& s,
                 const Instrument& inst, const RestoreOutcome& r)
{
    // This first switch takes the outcomes where the sending did not finish. They return before
    // the report of left-out data, which speaks of what was sent.
    switch (r.verdict) {
    case RestoreVerdict::reading_failed: return transfer_failed(inst, "reading the instrument failed", r.read);
    case RestoreVerdict::sending_failed:
        if (r.signal) {
            if (::isatty(2) == 1) std::fprintf(stderr, "\n");
            tool_message("restore " + r.sent.reason);
        } else {
            transfer_failed(inst, "restore failed", r.sent);
        }
        for (const auto& line : stopped_lines(s, r.plan, r.sent)) tool_message(line);
        // 128 plus the signal number is the shell's convention: an interrupt, signal 2, gives 130.
        return r.signal ? 128 + r.signal : 1;
    default: break;
    }
    report_left_out(in, h);
    for (const auto& line : edit_left_lines(s)) fail(in, line);
    // Used only when the restore itself went well; the failing verdicts below return their own
    // status instead.
    int status = left_out_status(in, h, o.partial, "sent to the instrument's memory");
    switch (r.verdict) {
    case RestoreVerdict::read_back_stopped:
        // Every entry was sent: only their check was stopped.
        if (::isatty(2) == 1) std::fprintf(stderr, "\n");
        tool_message("the restore is complete; reading it back stopped by signal " + std::to_string(r.signal));
        return 128 + r.signal;
    case RestoreVerdict::read_back_failed: return transfer_failed(inst, "reading back failed", r.read);
    case RestoreVerdict::kept_old: tool_message(KEPT_OLD_TEXT); return 1;
    case RestoreVerdict::differs:
        // This verdict can come without --verify too; the heading then explains why comparison
        // lines appear that nobody asked for.
        if (!o.verify) tool_message("the instrument holds other data than was sent:");
        for (const auto& line : verification_lines(r.verification)) std::printf("%s\n", line.c_str());
        return 1;
    default: break;
    }
    if (o.verify)
        for (const auto& line : verification_lines(r.verification)) std::printf("%s\n", line.c_str());
    return status;
}

}  // namespace

// Uses restore's choice of entries with just the type set, so both commands take the same entries
// from a file. Exit status 0 needs every compared entry to match.
int cmd_verify(const std::string& in, const std::string& midi, const std::string& type, std::uint8_t device)
{
    Holding h;
    Selection s;
    RestoreOptions o;
    o.type = type;
    if (const int status = choose(in, o, h, s); status != 0) return status;
    Instrument inst;
    if (const int status = inst.open(midi, device); status != 0) return status;
    PhaseProgress progress;
    const VerifyOutcome v = verify_selection(*inst.link, s, progress.fn());
    if (!v.read) {
        transfer_failed(inst, "reading the instrument failed", v.read);
        say_asked_again(v.read.asked_again);
        return 1;
    }
    for (const auto& line : verification_lines(v.verification)) std::printf("%s\n", line.c_str());
    // The lines are worded for restore, so the text from " is not sent" onwards is cut off and
    // replaced: "X is not sent" becomes "X is not compared". Without that phrase find gives npos
    // and the whole line is kept.
    for (const auto& line : edit_left_lines(s)) fail(in, line.substr(0, line.find(" is not sent")) + " is not compared");
    say_asked_again(v.read.asked_again);
    return v.verification.all_match() ? 0 : 1;
}

// Checks the file completely before opening the port, then sends the messages one by one, paced by
// the port's estimate of when the wire falls idle. sent counts the messages handed over and feeds
// both the progress and the text after a stop.
int cmd_send(const std::string& in, const std::string& midi, int gap_ms)
{
    Bytes bytes;
    // Asking for one byte more than the limit tells a file of exactly MAX_FILE_BYTES, which is
    // accepted, from a longer one.
    switch (read_file_start(in, MAX_FILE_BYTES + 1, bytes)) {
    case FileResult::ok: break;
    case FileResult::cannot_read: fail(in, "cannot be read"); return 1;
    default: fail(in, "cannot be opened (missing, not a regular file, or no permission)"); return 1;
    }
    if (bytes.size() > MAX_FILE_BYTES) {
        fail(in, "is larger than any file of this instrument");
        return 1;
    }
    const MessagesToSend to_send = messages_to_send(bytes);
    if (to_send.format == FileFormat::library) {
        fail(in, "is a library file, not SysEx: send it with 'd10tool restore'");
        return 1;
    }
    if (!to_send.error.empty()) {
        fail(in, to_send.error);
        return 1;
    }
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::size_t k = 0; k < to_send.messages.size(); ++k) messages.push_back(to_send.messages[k]);
    if (messages.empty()) {
        fail(in, "holds no SysEx message");
        return 1;
    }
    Instrument inst;
    if (const int status = inst.open(midi); status != 0) return status;
    std::int64_t total_us = 0;
    // Time on the wire plus the gap, in microseconds: with the default gap of 20 each message adds
    // 20,000 to its bytes' time.
    for (const auto& m : messages) total_us += static_cast<std::int64_t>(m.size()) * MIDI_BYTE_US + gap_ms * 1000LL;
    Progress progress(total_us);
    // Progress wants a memory area but prints only its word, so this one exists to show
    // "messages".
    static constexpr MemoryArea messages_area{"messages", "message", "messages", TRACK_LAYOUT, 1};
    std::int64_t next_us = 0;
    int sent = 0;
    auto how_far = [&] { return std::to_string(sent) + " of " + std::to_string(messages.size()) + " messages sent"; };
    try {
        for (const auto& m : messages) {
            throw_if_terminating();  // also when no wait came since the signal
            if (inst.clock.now_us() < next_us) inst.clock.sleep_until_us(next_us);
            if (!inst.port->send(std::span<const std::uint8_t>(m)) || inst.port->failed()) {
                if (::isatty(2) == 1) std::fprintf(stderr, "\n");
                tool_message(inst.port->error().text);
                tool_message(how_far());
                return 1;
            }
            // The gap counts from the moment the wire is idle, not from the return of send, so a
            // long message does not use up its own pause.
            next_us = inst.port->wire_idle_us() + gap_ms * 1000LL;
            ++sent;
            // The same amount as in total_us, so the time left reaches 0 with the last message.
            progress.step(messages_area, sent, static_cast<int>(messages.size()),
                          static_cast<std::int64_t>(m.size()) * MIDI_BYTE_US + gap_ms * 1000LL);
        }
        // Waits for the last bytes to go out before inst, and the port with it, is destroyed on
        // return. A signal here is still caught below, with all messages counted as sent.
        inst.clock.sleep_until_us(inst.port->wire_idle_us());
    } catch (const Terminated& t) {
        // The messages before went out: say so, as a stopped restore does.
        if (::isatty(2) == 1) std::fprintf(stderr, "\n");
        tool_message("send stopped by signal " + std::to_string(t.signal));
        tool_message(how_far());
        return 128 + t.signal;
    }
    tool_message(std::to_string(sent) + (sent == 1 ? " message sent" : " messages sent"));
    return 0;
}
