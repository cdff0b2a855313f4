/*
 * Moves the instrument's memory in and out in three ways that share the MEMORY_AREAS table, whose
 * index also picks the slot in done and total. A backup requests blocks and lays them in an image,
 * and a restore turns an image into a plan of messages and sends them in order. A dump the
 * instrument starts itself runs through receive_dump, which feeds a DumpDecoder until the line
 * goes quiet. The decoder's scanner yields data sets for the image and reports skipped messages
 * for the loss counts. dump_outcome then judges both, so it must come after receive_dump has
 * finished the decoder.
 */
#include "transfer/transfer.h"

#include <algorithm>
#include <cstdio>

#include "port/signals.h"
#include "transfer/area_types.h"

namespace {

// A data set message of n data bytes on the wire, with the instrument's gap
// after it.
std::int64_t send_wire_us(std::size_t n)
{
    return static_cast<std::int64_t>(n + 10) * MIDI_BYTE_US + SYSEX_SEND_GAP_MS * 1000;
}

// Why a backup stopped, and where.
std::string where_failed(const MemoryArea& area, int entry)
{
    return std::string(area.word) + " entry " + area_type(area).number_text(static_cast<std::int16_t>(entry));
}

// Prints the packed address as its three 7-bit bytes: 0x040B00 becomes "04 0B 00".
std::string hex_address(std::uint32_t a)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X", (a >> 16) & 0x7F, (a >> 8) & 0x7F, a & 0x7F);
    return buf;
}

}  // namespace

// Rounds the parts up, so 256 data bytes make one part and 257 make two. For 256 that is 13 + 256
// + 10 = 279 bytes, or 89,280 us at 320 us a byte.
std::int64_t fetch_wire_us(std::size_t data)
{
    const std::size_t parts = (data + 255) / 256;
    return static_cast<std::int64_t>(13 + data + 10 * parts) * MIDI_BYTE_US;
}

// The pointers lead into MEMORY_AREAS itself, and other code compares areas by address, so a
// copied MemoryArea would not match. A word that names no area gives an empty list, not an error.
std::vector<const MemoryArea*> chosen_areas(const std::string& type)
{
    std::vector<const MemoryArea*> out;
    for (const auto& area : MEMORY_AREAS)
        if (type.empty() || area.word == type) out.push_back(&area);
    return out;
}

// Follows the same split as backup_image: one request for a contiguous area, one for each entry
// otherwise. The two must change together or the estimate drifts from the transfer.
std::int64_t backup_wire_us()
{
    std::int64_t total = 0;
    for (const auto& area : MEMORY_AREAS)
        total += area.contiguous() ? fetch_wire_us(area.span_bytes())
                                   : area.entry_count * fetch_wire_us(static_cast<std::size_t>(area.layout.block_size));
    return total;
}

TransferResult backup_image(Link& link, MemoryImage& image, const StepFn& step)
{
    TransferResult out;
    for (const auto& area : MEMORY_AREAS) out.total[area_index(area)] = area.entry_count;
    // The first failure ends the backup. Areas read before it stay in image and in done.
    for (const auto& area : MEMORY_AREAS) {
        const auto i = area_index(area);
        const auto block = static_cast<std::size_t>(area.layout.block_size);
        auto failed = [&](int entry, const Result& r) {
            // Assigns only the Result part of out, so the counts in done, total and asked_again
            // survive the failure.
            static_cast<Result&>(out) = Result::failure(where_failed(area, entry) + ": " + r.reason, r.from_port);
            return out;
        };
        if (!area.contiguous()) {  // tones: one request each, as their slots have gaps
            for (int k = 0; k < area.entry_count; ++k) {
                std::vector<std::uint8_t> data(block, 0);
                // Input left over from before must not be taken for the reply to this request.
                link.port.flush_input();
                if (const Result r = sysex_fetch_block_again(link, sysex_entry_address(area.layout, k), data, out.asked_again); !r)
                    return failed(k, r);
                image.write(sysex_entry_address(area.layout, k), data);
                out.done[i] = k + 1;
                step(area, k + 1, area.entry_count, fetch_wire_us(block));
            }
            continue;
        }
        // The whole area with one request, in parts of 256; the reply gets
        // 5 s plus the time its bytes take on the wire.
        std::vector<std::uint8_t> data(area.span_bytes(), 0);
        link.port.flush_input();
        std::size_t received = 0;
        // The wire time is rounded up to whole milliseconds: 89,280 us adds 90 ms to the base
        // timeout.
        const Result r = sysex_fetch_block_again(
            link, area.layout.base, data, out.asked_again, SYSEX_REPLY_TIMEOUT_MS + (fetch_wire_us(data.size()) + 999) / 1000,
            [&](std::size_t now_received) {
                // The callback gets the running total of bytes, while step wants the time of this
                // part alone, hence the difference.
                const auto part = now_received - received;
                received = now_received;
                // The division counts only entries that are whole so far: with blocks of 100
                // bytes, 256 received bytes make 2 entries done.
                const int done = static_cast<int>(std::min<std::size_t>(received / block, static_cast<std::size_t>(area.entry_count)));
                step(area, done, area.entry_count, static_cast<std::int64_t>(part + 10) * MIDI_BYTE_US);
            });
        if (!r) {
            // The entry that was under way is the one named: with 2 whole entries received, index
            // 2 failed. The image gets nothing of this area, as the write below is not reached.
            out.done[i] = static_cast<int>(received / block);
            return failed(static_cast<int>(received / block), r);
        }
        image.write(area.layout.base, data);
        out.done[i] = area.entry_count;
    }
    return out;
}

// The steps hold spans, not copies, so the bytes they point to must outlive the plan and stay
// unchanged until it is sent.
std::vector<RestoreStep> restore_plan(const MemoryImage& image, const std::string& type)
{
    std::vector<RestoreStep> plan;
    for (const MemoryArea* area : chosen_areas(type))
        for (const auto& [address, data] : area_blocks(image, *area)) plan.push_back({area, address, data});
    return plan;
}

std::int64_t restore_wire_us(std::span<const RestoreStep> plan)
{
    std::int64_t total = 0;
    for (const auto& p : plan) total += send_wire_us(p.data.size());
    return total;
}

TransferResult restore_image(Link& link, std::span<const RestoreStep> plan, const StepFn& step)
{
    TransferResult out;
    for (const auto& p : plan) ++out.total[area_index(*p.area)];
    // The final wait is inside the try as well: a signal there reports a failure although done
    // already equals total.
    try {
        for (const auto& p : plan) {
            // A signal that came while no wait was under way is seen here.
            throw_if_terminating();
            // done grows only after a message succeeds, so on failure it counts the messages
            // before this one, and the rest of the plan is not sent.
            if (const Result r = sysex_send_data(link, p.address, p.data); !r) {
                static_cast<Result&>(out) = Result::failure(
                    std::string(p.area->word) + " at address " + hex_address(p.address) + ": " + r.reason, r.from_port);
                return out;
            }
            const auto i = area_index(*p.area);
            step(*p.area, ++out.done[i], out.total[i], send_wire_us(p.data.size()));
        }
        // Done when the last byte has left on the wire.
        link.clock.sleep_until_us(link.port.wire_idle_us());
    } catch (const Terminated& t) {
        // The message in flight counts as not sent.
        static_cast<Result&>(out) = Result::failure("stopped by signal " + std::to_string(t.signal));
        out.signal = t.signal;
    }
    return out;
}

// The callback keeps this, so the decoder must stay where it was built; that is why copying is
// deleted.
DumpDecoder::DumpDecoder() : scanner_(DUMP_MAX_BYTES)
{
    scanner_.on_skip = [this](SkipReason reason, std::span<const std::uint8_t> m) { dropped_message(reason, m); };
}

void DumpDecoder::dropped_message(SkipReason reason, std::span<const std::uint8_t> m)
{
    // Only the instrument's own data sets are lost parts of the dump.
    if (reason != SkipReason::cut_short && reason != SkipReason::bad_checksum) return;
    // Byte 2, the device number, is not checked. Five bytes are enough to recognise the message,
    // even when it was cut before its address.
    if (m.size() < 5 || m[1] != ROLAND_ID || m[3] != D10_MODEL_ID || m[4] != CMD_DT1) return;
    // The index one past the last area stands for "no known area" and is the extra row of lost_.
    std::size_t where = MEMORY_AREAS.size();
    if (m.size() >= 8 && m[5] < 0x80 && m[6] < 0x80 && m[7] < 0x80) {
        // The comparison uses linear addresses, because 7-bit address bytes leave gaps in the
        // packed form and an offset in bytes could not be added to it.
        const std::uint32_t lin = sysex_linear((std::uint32_t{m[5]} << 16) | (std::uint32_t{m[6]} << 8) | m[7]);
        for (const auto& area : MEMORY_AREAS) {
            const std::uint32_t base = sysex_linear(area.layout.base);
            if (lin >= base && lin < base + area.span_bytes()) where = area_index(area);
        }
    }
    ++lost_[where][static_cast<std::size_t>(reason)];
}

// Example: for F0 41 F8 10 the scanner gets F0 41, then 10; F8 is left out and kept_ grows by 3.
bool DumpDecoder::feed(std::span<const std::uint8_t> bytes)
{
    bool activity = false;
    std::size_t start = 0;
    // Runs of kept bytes go to the scanner whole; real-time bytes between
    // them are left out (the scanner would skip them too).
    auto pass = [&](std::size_t end) {
        // Two left-out bytes in a row give an empty run, which is not passed on.
        if (end > start) scanner_.feed(bytes.subspan(start, end - start));
    };
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const bool realtime = bytes[k] >= 0xF8;
        if (!realtime && kept_ < DUMP_MAX_BYTES) {
            ++kept_;
            activity = true;
            continue;
        }
        pass(k);
        start = k + 1;
        // Bytes past the limit do not set activity, so an endless stream cannot keep receive_dump
        // waiting: its quiet time runs on from the last kept byte.
        if (!realtime) ++dropped_;
    }
    pass(bytes.size());
    const auto& sets = scanner_.scan().data_sets;
    // laid_ carries over between calls, so each data set is written once, in the order it arrived,
    // however the bytes were split into chunks.
    for (; laid_ < sets.size(); ++laid_) image_.write(sets[laid_].address, sets[laid_].data);
    return activity;
}

// Must run before missing() is asked for the final state, or a message still under way is not
// counted as lost.
void DumpDecoder::finish() { scanner_.finish(); }

namespace {

// "1 message dropped: bad checksum", "3 messages dropped: 2 bad checksum, 1 cut short".
std::string dropped_text(const std::array<int, SKIP_REASON_TEXT.size()>& by_reason)
{
    int total = 0;
    std::string reasons;
    for (std::size_t r = 0; r < by_reason.size(); ++r) {
        if (!by_reason[r]) continue;
        total += by_reason[r];
        reasons += std::string(reasons.empty() ? "" : ", ") + std::to_string(by_reason[r]) + " " + SKIP_REASON_TEXT[r];
    }
    if (!total) return "";
    // With a single reason its count equals the total, so the leading number is cut off: "3 bad
    // checksum" becomes "bad checksum". With several reasons each keeps its own.
    if (std::count_if(by_reason.begin(), by_reason.end(), [](int n) { return n > 0; }) == 1)
        reasons = reasons.substr(reasons.find(' ') + 1);
    return std::to_string(total) + (total == 1 ? " message" : " messages") + " dropped: " + reasons;
}

}  // namespace

std::vector<std::string> DumpDecoder::missing() const
{
    std::vector<std::string> out;
    for (const auto& area : MEMORY_AREAS) {
        const auto i = area_index(area);
        const int whole = static_cast<int>(image_entries(image_, area).size());
        const std::string dropped = dropped_text(lost_[i]);
        // An area counts as started when a byte of it was written or a message addressed to it was
        // lost. Untouched areas are not reported, so a dump of one area can be complete.
        const bool started = !dropped.empty() || image_.any_written(area.layout.base, area.span_bytes());
        // An area that is whole in the end gets no line even if messages for it were dropped.
        if (!started || whole == area.entry_count) continue;
        out.push_back(std::string(area.word) + ": " + std::to_string(whole) + " of " + std::to_string(area.entry_count) +
                      "; " + std::to_string(area.entry_count - whole) + " missing" +
                      (dropped.empty() ? "" : " (" + dropped + ")"));
    }
    if (const std::string dropped = dropped_text(lost_.back()); !dropped.empty()) out.push_back(dropped);
    return out;
}

DumpReceipt receive_dump(MidiPort& port, Clock& clock, std::int64_t first_deadline_us, DumpDecoder& dump,
                         const std::function<void(const DumpDecoder&)>& show)
{
    DumpReceipt out;
    // Until the first byte of the dump, this holds the deadline for its start; after that each
    // activity moves it to DUMP_QUIET_US from now.
    std::int64_t quiet_until = first_deadline_us;
    std::int64_t shown_us = 0;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        chunk.clear();
        while (port.ready() && chunk.size() < 4096) chunk.push_back(static_cast<std::uint8_t>(port.receive()));
        const bool came = dump.feed(chunk);
        const std::int64_t now = clock.now_us();
        if (came) {
            out.arrived = true;
            quiet_until = now + DUMP_QUIET_US;
            if (now - shown_us >= 200'000) {
                show(dump);
                shown_us = now;
            }
        }
        // Checked after the feed, so that bytes read before the port failed still count.
        if (port.failed()) {
            out.device_failed = true;
            break;
        }
        if (now >= quiet_until) break;
        if (chunk.size() < 4096) port.wait_until_us(quiet_until);  // else more is waiting
    }
    // Runs on both ways out of the loop and ahead of the last show, which then sees the final
    // state.
    dump.finish();
    if (out.arrived) show(dump);
    return out;
}

std::string dump_progress(const MemoryImage& image)
{
    std::string out;
    for (const auto& area : MEMORY_AREAS) {
        const auto n = image_entries(image, area).size();
        // An area with only parts of entries is left out too, as image_entries is taken to give
        // whole ones.
        if (n == 0) continue;
        out += (out.empty() ? "" : ", ") + std::string(area.word) + " " + std::to_string(n) + "/" +
               std::to_string(area.entry_count);
    }
    return out.empty() ? "no whole entry yet" : out;
}

DumpOutcome dump_outcome(const DumpDecoder& dump, const DumpReceipt& receipt, bool keep_partial)
{
    DumpOutcome out;
    if (!receipt.arrived) return out;
    out.missing = dump.missing();
    const bool any = !dump.scan().data_sets.empty();
    // Nothing was decoded and no message of the instrument was lost either, so the bytes were
    // something else.
    if (!any && out.missing.empty()) {
        out.verdict = DumpVerdict::no_data_set;
        return out;
    }
    // A dump whose every message was dropped is incomplete too: it says
    // what it started and has nothing to write.
    const bool whole = any && out.missing.empty() && !receipt.device_failed;
    // A port failure makes the dump incomplete even when no entry is missing, since more might
    // have followed.
    out.verdict = whole ? DumpVerdict::complete : DumpVerdict::incomplete;
    out.write = any && (whole || keep_partial);
    return out;
}
