/*
 * Combines the reading, sending and comparing steps into whole commands that report progress by
 * phase. Each one builds its slots, asks phase_steps for a callback with the expected wire time,
 * and stops with what it has when a transfer fails. restore_selection depends on its order: it
 * reads the slots, sends the plan, then reads the same slots again and compares all three states.
 */
#include "transfer/workflows.h"

#include <algorithm>
#include <map>

#include "port/signals.h"
#include "transfer/area_types.h"

namespace {

// Returns a callable function in every case, since the transfers call step without testing it:
// both a missing phases and an empty function it returns are replaced by one that does nothing.
StepFn phase_steps(const PhaseFn& phases, Phase p, std::int64_t wire_us)
{
    StepFn fn = phases ? phases(p, wire_us) : StepFn{};
    if (!fn) fn = [](const MemoryArea&, int, int, std::int64_t) {};
    return fn;
}

// Restore's progress counts entries: the message done completes the
// entries of its area whose last byte it carried.  restore_image hears one
// step for each message of the plan, in its order.
StepFn entry_steps(const Selection& s, std::span<const RestoreStep> plan, StepFn step)
{
    std::map<const MemoryArea*, std::vector<std::uint32_t>> ends;  // linear end of each entry, by area
    for (const auto& e : s.entries)
        ends[e.area].push_back(sysex_linear(sysex_entry_address(e.area->layout, e.to)) +
                               static_cast<std::uint32_t>(e.block.size()));
    std::vector<int> done_after;  // entries of its area done after each message
    std::vector<int> totals;
    for (const auto& p : plan) {
        // Example: entries ending at 100, 200 and 300 and a first message ending at 256 give 2
        // done; the next, ending at 300, gives 3. This counts every entry that ends at or below
        // the message, so it relies on rising addresses within an area.
        const auto& v = ends[p.area];
        const auto end = sysex_linear(p.address) + static_cast<std::uint32_t>(p.data.size());
        done_after.push_back(static_cast<int>(std::count_if(v.begin(), v.end(), [&](std::uint32_t x) { return x <= end; })));
        totals.push_back(static_cast<int>(v.size()));
    }
    // The counts passed in are ignored because they are of messages. k moves on with each call, so
    // the function serves one run of one plan.
    return [done_after = std::move(done_after), totals = std::move(totals), step = std::move(step),
            k = std::size_t{0}](const MemoryArea& area, int, int, std::int64_t wire_us) mutable {
        if (k >= done_after.size()) return;
        step(area, done_after[k], totals[k], wire_us);
        ++k;
    };
}

}  // namespace

MemoryRead read_memory(Link& link, const std::string& type, std::string_view name, const PhaseFn& phases)
{
    std::vector<ExpectedEntry> slots;
    // The expected blocks stay empty, as read_entries uses only the area and the index.
    for (const MemoryArea* area : chosen_areas(type))
        for (int k = 0; k < area->entry_count; ++k) slots.push_back({area, k, {}});
    MemoryRead out;
    MemoryImage image;
    out.result = read_entries(link, slots, image, phase_steps(phases, Phase::reading, read_wire_us(slots)));
    // The holding is built only from a complete read; after a failure out carries just the result.
    if (out.result) out.holding = read_holding(image_sysex(image), name);
    return out;
}

// A null link means no instrument is asked, and the lines then carry only the new names.
DryRun dry_run(Link* link, const Selection& s, const PhaseFn& phases)
{
    DryRun out;
    MemoryImage before;
    if (link) {
        const auto slots = expected_entries(s);
        const TransferResult r = read_entries(*link, slots, before, phase_steps(phases, Phase::reading, read_wire_us(slots)));
        if (!r) {
            out.read = r;
            return out;
        }
    }
    for (const auto& e : s.entries) {
        DryRunLine line{e.area, e.to, std::nullopt, entry_name(*e.area, e.block)};
        if (link) {
            const auto old = before.complete(sysex_entry_address(e.area->layout, e.to), e.block.size());
            // An empty old name means the entry was not read whole, whereas nullopt means nothing
            // was read at all.
            line.old_name = old ? entry_name(*e.area, *old) : std::string();
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

VerifyOutcome verify_selection(Link& link, const Selection& s, const PhaseFn& phases)
{
    VerifyOutcome out;
    const auto slots = expected_entries(s);
    MemoryImage got;
    out.read = read_entries(link, slots, got, phase_steps(phases, Phase::reading, read_wire_us(slots)));
    if (out.read) out.verification = verify_entries(slots, got);
    return out;
}

// Takes the last entry of the selection. Its block is a span into s, which must outlive it.
std::optional<ExpectedEntry> read_back_entry(const Selection& s)
{
    if (s.entries.empty()) return std::nullopt;
    const auto& e = s.entries.back();
    return ExpectedEntry{e.area, e.to, e.block};
}

RestoreOutcome restore_selection(Link& link, const Selection& s, bool verify, const PhaseFn& phases)
{
    RestoreOutcome out;
    out.plan = s.plan();
    std::vector<ExpectedEntry> slots = expected_entries(s);
    if (!verify) {
        // One slot stands for the whole selection here, so the verdict then speaks for that entry
        // alone.
        slots.clear();
        if (const auto last = read_back_entry(s)) slots.push_back(*last);
    }
    // Without verify, the one entry's reads are one request each, not shown.
    const PhaseFn reads = verify ? phases : PhaseFn{};
    MemoryImage before;
    // The slots' old contents, so that the read-back tells ignored data
    // sets from other data.
    out.read = read_entries(link, slots, before, phase_steps(reads, Phase::reading, read_wire_us(slots)));
    out.asked_again = out.read.asked_again;
    if (!out.read) {
        out.verdict = RestoreVerdict::reading_failed;
        return out;
    }
    // Reached only after the old contents were read, as sending overwrites them. A signal during
    // that first read is not caught here and goes on to the caller.
    out.sent = restore_image(link, out.plan, entry_steps(s, out.plan, phase_steps(phases, Phase::sending, restore_wire_us(out.plan))));
    if (!out.sent) {
        // Also covers a stop by signal, which a nonzero signal tells apart from a failure on the
        // link.
        out.verdict = RestoreVerdict::sending_failed;
        out.signal = out.sent.signal;
        return out;
    }
    MemoryImage after;
    // By now everything is sent, so a signal here gets its own verdict instead of passing to the
    // caller. out.read still holds the result of the first read.
    try {
        out.read = read_entries(link, slots, after, phase_steps(reads, Phase::checking, read_wire_us(slots)));
    } catch (const Terminated& t) {
        out.verdict = RestoreVerdict::read_back_stopped;
        out.signal = t.signal;
        return out;
    }
    // out.read was overwritten by the second read, so the sum is kept apart: 2 and 1 repeats give
    // 3.
    out.asked_again += out.read.asked_again;
    if (!out.read) {
        out.verdict = RestoreVerdict::read_back_failed;
        return out;
    }
    out.verification = verify_entries(slots, after, &before);
    // kept_old is tested first, because entries that kept their old data differ as well and would
    // otherwise be reported only as differs.
    out.verdict = out.verification.kept_old        ? RestoreVerdict::kept_old
                  : out.verification.all_match()   ? RestoreVerdict::matches
                                                   : RestoreVerdict::differs;
    return out;
}
