/*
 * Reads chosen slots of the instrument into a MemoryImage and compares them with the blocks
 * expected there. expected_entries turns a Selection into slots, read_entries fetches them, and
 * verify_entries judges the image that results. by_area gives the estimate and the reading the
 * same sorted slots, so both split them into the same requests. The comparison needs the image
 * filled first, and an image read before a restore if it is to tell ignored data from wrong data.
 */
#include "transfer/verify.h"

#include <algorithm>
#include <map>

#include "transfer/area_types.h"

namespace {

// The slots of one area, lowest index first.
std::map<const MemoryArea*, std::vector<int>> by_area(std::span<const ExpectedEntry> slots)
{
    // An area appears only if it has a slot, so its list is never empty and front() and back() can
    // be used. Slots 5, 3, 5 become 3, 5.
    std::map<const MemoryArea*, std::vector<int>> out;
    for (const auto& s : slots) out[s.area].push_back(s.index);
    for (auto& [area, v] : out) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }
    return out;
}

// An entry that was not read whole is never the same, and neither is one of another length.
bool same(std::optional<std::span<const std::uint8_t>> got, std::span<const std::uint8_t> want)
{
    return got && std::equal(got->begin(), got->end(), want.begin(), want.end());
}

}  // namespace

// The blocks are spans into s.entries, so the Selection must outlive the result and keep its
// entries unchanged.
std::vector<ExpectedEntry> expected_entries(const Selection& s)
{
    std::vector<ExpectedEntry> out;
    for (const auto& e : s.entries) out.push_back({e.area, e.to, e.block});
    return out;
}

// A contiguous area is charged for the slots between the wanted ones too: slots 3 and 10 cost one
// request of 8 blocks.
std::int64_t read_wire_us(std::span<const ExpectedEntry> slots)
{
    std::int64_t total = 0;
    for (const auto& [area, v] : by_area(slots)) {
        const auto block = static_cast<std::size_t>(area->layout.block_size);
        if (!area->contiguous())
            total += static_cast<std::int64_t>(v.size()) * fetch_wire_us(block);
        else
            total += fetch_wire_us(static_cast<std::size_t>(v.back() - v.front() + 1) * block);
    }
    return total;
}

TransferResult read_entries(Link& link, std::span<const ExpectedEntry> slots, MemoryImage& image, const StepFn& step)
{
    TransferResult out;
    const auto areas = by_area(slots);
    for (const auto& [area, v] : areas) out.total[area_index(*area)] = static_cast<int>(v.size());
    // Walks the table rather than the map, whose keys are pointers, so the areas come in table
    // order.
    for (const auto& area : MEMORY_AREAS) {
        const auto found = areas.find(&area);
        if (found == areas.end()) continue;
        const auto& wanted = found->second;
        const auto i = area_index(area);
        const auto block = static_cast<std::size_t>(area.layout.block_size);
        const int total = static_cast<int>(wanted.size());
        auto failed = [&](int k, const Result& r) {
            static_cast<Result&>(out) = Result::failure(
                std::string(area.word) + " entry " + entry_number_text(area, k) + ": " + r.reason, r.from_port);
            return out;
        };
        if (!area.contiguous()) {
            for (int k : wanted) {
                std::vector<std::uint8_t> data(block, 0);
                link.port.flush_input();
                if (const Result r = sysex_fetch_block_again(link, sysex_entry_address(area.layout, k), data, out.asked_again); !r)
                    return failed(k, r);
                image.write(sysex_entry_address(area.layout, k), data);
                step(area, ++out.done[i], total, fetch_wire_us(block));
            }
            continue;
        }
        // One request from the first slot to the last; the reply gets 5 s
        // plus the time its bytes take on the wire.
        const int first = wanted.front();
        // Slots between the wanted ones are read and written to image as well, but are not counted
        // as progress.
        std::vector<std::uint8_t> data(static_cast<std::size_t>(wanted.back() - first + 1) * block, 0);
        link.port.flush_input();
        std::size_t received = 0;
        // Counts the wanted slots whose last byte is within the bytes received. For slots 3 and 5,
        // two blocks complete only slot 3, giving 1; the third block completes slot 5, giving 2.
        auto done_by = [&](std::size_t bytes) {
            return static_cast<int>(std::count_if(wanted.begin(), wanted.end(), [&](int k) {
                return static_cast<std::size_t>(k - first + 1) * block <= bytes;
            }));
        };
        const Result r = sysex_fetch_block_again(
            link, sysex_entry_address(area.layout, first), data, out.asked_again,
            SYSEX_REPLY_TIMEOUT_MS + (fetch_wire_us(data.size()) + 999) / 1000, [&](std::size_t now_received) {
                const auto part = now_received - received;
                received = now_received;
                out.done[i] = done_by(received);
                step(area, out.done[i], total, static_cast<std::int64_t>(part + 10) * MIDI_BYTE_US);
            });
        if (!r) {
            out.done[i] = done_by(received);
            // Names the entry at which the reply stopped, counted from the first slot: first 3
            // with two and a half blocks received gives index 5, which may be a slot between the
            // wanted ones.
            return failed(first + static_cast<int>(received / block), r);
        }
        image.write(sysex_entry_address(area.layout, first), data);
        out.done[i] = total;
    }
    return out;
}

// Going area by area keeps the lines of an area together, with its summary last, whatever the
// order of expected.
Verification verify_entries(std::span<const ExpectedEntry> expected, const MemoryImage& instrument,
                            const MemoryImage* before)
{
    Verification v;
    std::vector<ReadBackEntry> judged;
    for (const auto& area : MEMORY_AREAS) {
        int total = 0, match = 0;
        for (const auto& e : expected) {
            if (e.area != &area) continue;
            ++total;
            const auto address = sysex_entry_address(area.layout, e.index);
            const auto got = instrument.complete(address, e.block.size());
            // Matching entries are collected too, as the judgement on kept data needs each entry
            // as sent, as it was and as it reads now.
            if (before) judged.push_back({e.block, before->complete(address, e.block.size()), got});
            if (same(got, e.block)) {
                ++match;
                continue;
            }
            ++v.differing;
            // Copies the blocks, so the result does not depend on the images or the Selection.
            // lines.size() is the index of the line pushed just below, so this must come before
            // that push.
            DifferingEntry d{&area, e.index, {e.block.begin(), e.block.end()}, std::nullopt, v.lines.size()};
            if (got) d.instrument.emplace(got->begin(), got->end());
            v.entries.push_back(std::move(d));
            v.lines.push_back(std::string(area.word) + " " + entry_number_text(area, e.index) +
                              " differs: instrument has '" + (got ? entry_name(area, *got) : std::string()) +
                              "', the file '" + entry_name(area, e.block) + "'");
        }
        // Areas with nothing expected get no line. One entry reads "1 of 1 tone matches", several
        // read "63 of 64 tones match".
        if (total > 0)
            v.lines.push_back(std::to_string(match) + " of " + std::to_string(total) + " " +
                              std::string(total == 1 ? area.one : area.many) + " match" + (total == 1 ? "es" : ""));
    }
    // Without before there is nothing to compare against, and kept_old stays false.
    v.kept_old = before && judge_read_back(judged) == ReadBack::kept_old;
    return v;
}
