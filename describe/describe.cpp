/*
 * Turns the raw bytes of an entry into the text and envelope values its edit screens show. A block
 * is first laid behind a zeroed record prefix, then the data type's own conversion fills a
 * parameter table from that record, and the filled rows are rendered as text or handed to the
 * envelope code. The area picks which screens take part, and results are gathered in screen order.
 */
#include "describe/describe.h"

#include <algorithm>
#include <cstring>

#include "patch/patch.h"
#include "rhythm/rhythm.h"
#include "tone/tone.h"

namespace {

// A console that nothing is drawn to: the record conversions name only
// parameters their own tables hold, so they never print.
class QuietConsole final : public Console {
public:
    void flush_output() override {}
    int get_key() override { return key::none; }
    bool take_interrupt() override { return false; }
};

// Compares the text, not the pointer, so name must not be null; the caller tests for a null name
// first.
bool is_audition(const char* name)
{
    return std::any_of(AUDITION_ROWS.begin(), AUDITION_ROWS.end(),
                       [name](const ParamEntry& a) { return std::strcmp(a.name, name) == 0; });
}

}  // namespace

std::vector<ParamText> entry_parameters(const DataType& type, ConstRecord record)
{
    // A copy of the type's rows, since the conversion writes this record's values into them.
    std::vector<ParamEntry> rows(type.params.begin(), type.params.end());
    QuietConsole console;
    ParamTable table{rows, console};
    type.params_from_record(table, record);
    std::vector<ParamText> out;
    for (const ParamEntry& p : rows) {
        // A row without a name ends the table, whatever follows it.
        if (!p.name) break;
        if (is_audition(p.name)) continue;
        out.push_back({p.name, param_label(type.labels, p, type.naming), param_value_text(p), p.value});
    }
    return out;
}

std::span<const DataType> edit_screens(const MemoryArea& area)
{
    // Indexed like MEMORY_AREAS. Slot 0 stays null because tones return TONE_TYPES before the
    // array is read.
    static const std::array<const DataType*, MEMORY_AREAS.size()> single{
        nullptr, &PATCH_TYPE, &TIMBRE_TYPE, &RHYTHM_SETUP_TYPE, &RHYTHM_PATTERN_TYPE, &RHYTHM_TRACK_TYPE};
    // The index comes from the address, so area must be an element of MEMORY_AREAS itself, not a
    // copy of one.
    const auto i = static_cast<std::size_t>(&area - MEMORY_AREAS.data());
    if (i == 0) return TONE_TYPES;
    return {single[i], 1};
}

namespace {
// The record of a block: the librarian's prefix (zeros), the block, zeros.
std::vector<std::uint8_t> record_of(const DataType& t, std::span<const std::uint8_t> block)
{
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.entry_size), 0);
    // A block too long for the record is cut to fit. The subtraction is unsigned, so entry_size
    // must be at least RECORD_PREFIX.
    std::copy_n(block.begin(), std::min(block.size(), record.size() - RECORD_PREFIX), record.begin() + RECORD_PREFIX);
    return record;
}
}  // namespace

std::vector<ParamText> entry_parameters(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    const auto screens = edit_screens(area);
    // One record, sized by the first screen, serves all the screens, so they must agree on the
    // record's layout.
    const auto record = record_of(screens[0], block);
    std::vector<ParamText> out;
    // A row whose name an earlier screen already gave is dropped, so the first screen's version
    // stands.
    for (const DataType& t : screens)
        for (ParamText& p : entry_parameters(t, record))
            if (std::none_of(out.begin(), out.end(), [&p](const ParamText& q) { return q.name == p.name; }))
                out.push_back(std::move(p));
    return out;
}

std::vector<ScreenEnvelopes> entry_envelopes(const MemoryArea& area, std::span<const std::uint8_t> block)
{
    std::vector<ScreenEnvelopes> out;
    for (const DataType& t : edit_screens(area)) {
        if (!t.envelope) continue;
        const auto record = record_of(t, block);
        std::vector<ParamEntry> rows(t.params.begin(), t.params.end());
        QuietConsole console;
        ParamTable table{rows, console};
        t.params_from_record(table, record);
        out.push_back({t.envelope, envelope_values(*t.envelope, rows)});
    }
    return out;
}
