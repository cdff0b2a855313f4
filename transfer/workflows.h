// The workflows of a front end on the instrument (d10tool's restore,
// --dry-run, verify and diff against @PORT; the page in the browser): each
// one call on a link, giving a result value that the front end prints or
// shows.  They decide; the front ends only say what they got.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d10/holding.h"
#include "transfer/selection.h"
#include "transfer/transfer.h"
#include "transfer/verify.h"

// What a step of a workflow does, for its progress: reading the
// instrument's memory, sending to it, or reading back what was sent.
enum class Phase { reading, sending, checking };
inline constexpr std::string_view phase_word(Phase p)
{
    return p == Phase::reading ? "reading" : p == Phase::sending ? "sending" : "checking";
}
// Called as each phase starts, with its wire time; gives the callback that
// hears its steps (entries done of total, by area).  May be empty.
using PhaseFn = std::function<StepFn(Phase, std::int64_t wire_us)>;

// The instrument's memory as a file's contents: every entry of the areas
// type names (its word; empty: all six), read with as few requests as a
// backup uses.  name names the holding in messages ("@sim").
struct MemoryRead {
    TransferResult result;  // a failure names the area and the entry
    Holding holding;        // when result is ok
};
MemoryRead read_memory(Link& link, const std::string& type, std::string_view name, const PhaseFn& phases = {});

// What a restore of the selection would overwrite: for each entry, its
// slot, the name it sends and, read from the instrument, the name the slot
// holds now.
struct DryRunLine {
    const MemoryArea* area;
    int to;
    std::optional<std::string> old_name;  // without a link, or a slot not read whole: none
    std::string new_name;
};
struct DryRun {
    TransferResult read;  // the failure of reading the slots
    std::vector<DryRunLine> lines;
};
// With link null nothing goes on any wire and no old name is known.
DryRun dry_run(Link* link, const Selection& s, const PhaseFn& phases = {});

// The instrument's slots compared with the selection's entries.
struct VerifyOutcome {
    TransferResult read;  // the failure of reading them
    Verification verification;
};
VerifyOutcome verify_selection(Link& link, const Selection& s, const PhaseFn& phases = {});

// A restore of the selection: the slots read before (with verify all of
// them, else the last entry's alone), the entries sent, then read back
// (with verify all of them, else the last entry alone) and judged by the
// one read-back rule.  Without verify the one entry's reads are not given
// to phases (one request each).
enum class RestoreVerdict {
    reading_failed,     // reading the slots before sending failed: nothing was sent
    sending_failed,     // sending stopped (a failure or a signal): sent says how far
    read_back_failed,   // every entry was sent; reading them back failed
    read_back_stopped,  // every entry was sent; a signal stopped their read-back
    kept_old,           // the instrument ignored the data sets (memory protection)
    differs,            // some entry read back with other data
    matches,            // every entry read back checked as sent
};
struct RestoreOutcome {
    RestoreVerdict verdict = RestoreVerdict::matches;
    std::vector<RestoreStep> plan;  // the messages the restore sends
    TransferResult sent;            // how far the sending got (messages, by area)
    TransferResult read;            // the failing read, before or back
    int signal = 0;                 // the signal that stopped it, else 0
    // What the read-back found: with verify every entry, else the last one.
    Verification verification;
    int asked_again = 0;  // replies with a bad checksum asked for again, in all reads
};
RestoreOutcome restore_selection(Link& link, const Selection& s, bool verify, const PhaseFn& phases = {});

// The entry a restore without --verify reads back: the last one it sends.
// nullopt for an empty selection.
std::optional<ExpectedEntry> read_back_entry(const Selection& s);
