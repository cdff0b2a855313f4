// What a restore sends: the entries of a file chosen by type and number, at
// the slots they go to, and what is left aside (the edit-area sounds).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d10/holding.h"
#include "d10/syx.h"
#include "transfer/transfer.h"

// One entry to be sent: where it came from in the file (from = -1 for the
// area's edit-area entry) and the slot it goes to.
struct ChosenEntry {
    const MemoryArea* area;
    int from;
    int to;
    std::vector<std::uint8_t> block;
};

struct Selection {
    std::vector<ChosenEntry> entries;  // by area, then target slot
    // By area: an edit-area entry the file holds that is not sent.
    std::array<bool, MEMORY_AREAS.size()> edit_left{};
    MemoryImage image;  // the entries laid at their target slots
    // The messages that send them, as a restore of the image sends them.
    std::vector<RestoreStep> plan() const;
};

// "72 patches play user tones the file does not hold: the instrument's own
// tones 01 to 64 will play" when entries sent play user tones at numbers
// where the file (h) holds no tone; empty otherwise.
std::string unheld_tones_line(const Selection& s, const Holding& h);

// Entry numbers as the librarian shows them, one or a range each, separated
// by commas ("1-8,12", "011-018"), as indexes in the area, in the order
// given, without repeats; nullopt with the reason when a number is not one
// of the area's or a range runs backwards.
std::optional<std::vector<int>> parse_entry_list(const MemoryArea& area, std::string_view text, std::string& error);
// A single entry number as the librarian shows it; -1 when it is none.
int parse_entry_number(const MemoryArea& area, std::string_view text);

struct SelectOptions {
    std::string type;                     // the one area (its word), or empty: all
    std::optional<std::vector<int>> only;  // entry indexes of that area
    std::optional<int> to;                 // target index of the first entry
};
// The entries a restore of the holding sends.  With to, the chosen entries
// (or, when the file holds none of the area, its edit-area entry) go to to,
// to + 1, ... in their order.  Empty with the reason when options do not
// fit the file (an entry it does not hold, slots past the area's end).
std::optional<Selection> select_entries(const Holding& h, const SelectOptions& options, std::string& error);

// "1 tone for the edit area is not sent (use --to N to store it)", one for
// each area whose edit-area entry is left aside.
std::vector<std::string> edit_left_lines(const Selection& s);

// Entry indexes as number ranges the librarian shows: "01 to 08, 12".
std::string number_ranges(const MemoryArea& area, const std::vector<int>& indexes);

// How far a stopped restore got, one line for the area it stopped in
// ("stopped after 50 of 64 tones: tones 01 to 50 were sent, 51 to 64 were
// not") and one naming the areas it never reached.
std::vector<std::string> stopped_lines(const Selection& s, std::span<const RestoreStep> plan, const TransferResult& r);
