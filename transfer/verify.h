// What the instrument holds in the slots a file or a restore names: read
// with as few requests as a backup uses, and compared entry by entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "d10/syx.h"
#include "transfer/selection.h"
#include "transfer/transfer.h"

// A slot of the instrument's memory and the block expected there.
struct ExpectedEntry {
    const MemoryArea* area;
    int index;
    std::span<const std::uint8_t> block;
};
std::vector<ExpectedEntry> expected_entries(const Selection& s);

// The wire time of reading the slots.
std::int64_t read_wire_us(std::span<const ExpectedEntry> slots);
// Reads the slots' entries from the instrument into image: tones one
// request each, every other area one request from its first slot to its
// last.  Progress counts entries; a failure names the area and the entry.
TransferResult read_entries(Link& link, std::span<const ExpectedEntry> slots, MemoryImage& image, const StepFn& step);

// An entry that read back otherwise than expected: its slot, the block
// expected and what the instrument holds (nullopt: not read whole).
struct DifferingEntry {
    const MemoryArea* area;
    int index;
    std::vector<std::uint8_t> expected;
    std::optional<std::vector<std::uint8_t>> instrument;
    std::size_t line;  // its line in Verification::lines
};

struct Verification {
    // One line per entry that differs ("tones 12 differs: instrument has
    // 'Brass 1', the file 'Brass 2'"), then "63 of 64 tones match" for each
    // area.
    std::vector<std::string> lines;
    int differing = 0;
    std::vector<DifferingEntry> entries;  // each that differs, in the order of lines
    // Every entry that would change reads back as it was before, none as
    // sent: the instrument ignored the data sets.
    bool kept_old = false;
    bool all_match() const { return differing == 0; }
};
// Compares what the instrument holds with the expected blocks; before,
// when given, is what it held ahead of a restore.
Verification verify_entries(std::span<const ExpectedEntry> expected, const MemoryImage& instrument,
                            const MemoryImage* before = nullptr);

// The restore's diagnosis when the instrument kept its old data.
inline constexpr const char* KEPT_OLD_TEXT =
    "the instrument kept its old data: is memory protection on? (switch it off on the instrument)";
