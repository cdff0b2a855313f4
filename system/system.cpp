/*
 * Presents the instrument's system area as a data type with a single entry. A table of form rows
 * is tied by index to a table of byte offsets, and loading a record into the form and writing it
 * back both walk that pair, so the order of the two tables must agree. Sending goes through three
 * operations that replace the general block ones, because the partial reserves have a limit on
 * their sum that no single row can check. The finished type is put together at compile time from
 * the tables, the converters and these operations.
 */
#include "system/system.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "d10/system_area.h"

namespace {
constexpr const BankLayout& LAYOUT = SYSTEM_LAYOUT;
// Ops works from the layout while the sending code below uses SYSTEM_ADDRESS and SYSTEM_SIZE
// directly, so the two descriptions must agree or offsets and addresses would drift apart.
static_assert(LAYOUT.block_size == SYSTEM_SIZE && LAYOUT.base == SYSTEM_ADDRESS);
using Ops = BlockOps<LAYOUT>;

// The first 39 rows must keep the order of OFFSETS, which finds a value's byte by row index. Part
// n stands at column 24 + 6 * (n - 1), so part 3 is at 36, with R in the ninth place at 72. Each
// reserve row allows the whole SYSTEM_MAX_RESERVE by itself: two parts at 20 both fit their rows,
// and only the total of 40 is refused, on sending.
constexpr std::array<ParamEntry, 44> PARAMS{
    param_row("mastertune", 2, 41, disp_master_tune, 0, 127),
    param_row("reverbmode", 3, 41, disp_reverb_type, 0, 8),
    param_row("reverbtime", 4, 41, disp_reverb_time, 0, 7),
    param_row("reverblevel", 5, 41, disp_reverb_level, 0, 7),
    param_row("reserve1", 10, 24, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve2", 10, 30, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve3", 10, 36, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve4", 10, 42, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve5", 10, 48, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve6", 10, 54, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve7", 10, 60, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserve8", 10, 66, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("reserveR", 10, 72, disp_partial_reserve, 0, SYSTEM_MAX_RESERVE),
    param_row("channel1", 11, 24, disp_part_channel, 0, 16),
    param_row("channel2", 11, 30, disp_part_channel, 0, 16),
    param_row("channel3", 11, 36, disp_part_channel, 0, 16),
    param_row("channel4", 11, 42, disp_part_channel, 0, 16),
    param_row("channel5", 11, 48, disp_part_channel, 0, 16),
    param_row("channel6", 11, 54, disp_part_channel, 0, 16),
    param_row("channel7", 11, 60, disp_part_channel, 0, 16),
    param_row("channel8", 11, 66, disp_part_channel, 0, 16),
    param_row("channelR", 11, 72, disp_part_channel, 0, 16),
    param_row("level1", 12, 24, disp_level, 0, 100),
    param_row("level2", 12, 30, disp_level, 0, 100),
    param_row("level3", 12, 36, disp_level, 0, 100),
    param_row("level4", 12, 42, disp_level, 0, 100),
    param_row("level5", 12, 48, disp_level, 0, 100),
    param_row("level6", 12, 54, disp_level, 0, 100),
    param_row("level7", 12, 60, disp_level, 0, 100),
    param_row("level8", 12, 66, disp_level, 0, 100),
    param_row("levelR", 12, 72, disp_level, 0, 100),
    param_row("pan1", 13, 24, disp_pan, 0, 14),
    param_row("pan2", 13, 30, disp_pan, 0, 14),
    param_row("pan3", 13, 36, disp_pan, 0, 14),
    param_row("pan4", 13, 42, disp_pan, 0, 14),
    param_row("pan5", 13, 48, disp_pan, 0, 14),
    param_row("pan6", 13, 54, disp_pan, 0, 14),
    param_row("pan7", 13, 60, disp_pan, 0, 14),
    param_row("pan8", 13, 66, disp_pan, 0, 14),
    AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
    PARAM_END,
};

// Each parameter's byte in the area, in the table's order.
constexpr std::array<int, 39> OFFSETS = [] {
    std::array<int, 39> o{};
    o[0] = system_offset::master_tune;
    o[1] = system_offset::reverb_mode;
    o[2] = system_offset::reverb_time;
    o[3] = system_offset::reverb_level;
    // Each group takes nine slots, so the groups start at 4, 13 and 22. With i = 2, slots 6, 15
    // and 24 get the third part's reserve, channel and level, matching rows reserve3, channel3 and
    // level3.
    for (int i = 0; i < SYSTEM_PARTS; ++i) {
        o[static_cast<std::size_t>(4 + i)] = system_offset::reserve + i;
        o[static_cast<std::size_t>(13 + i)] = system_offset::channel + i;
        o[static_cast<std::size_t>(22 + i)] = system_offset::level + i;
    }
    // Pan has eight values, with none for the rhythm part, and fills the last slots, 31 to 38.
    for (int i = 0; i < 8; ++i) o[static_cast<std::size_t>(31 + i)] = system_offset::pan + i;
    return o;
}();
// 39 stored values, 4 audition rows and the end marker make the 44 rows.
static_assert(OFFSETS.size() + AUDITION_ROWS.size() + 1 == PARAMS.size());
// Pins the first row of each group and the last stored row, so a row inserted or moved across a
// group stops the build instead of sending a value to another parameter's byte.
static_assert(std::string_view(PARAMS[4].name) == "reserve1" && std::string_view(PARAMS[13].name) == "channel1" &&
              std::string_view(PARAMS[22].name) == "level1" && std::string_view(PARAMS[31].name) == "pan1" &&
              std::string_view(PARAMS[38].name) == "pan8");

// The part numbers start at column 24 and are six apart, so each heads its column of values in
// PARAMS.
constexpr std::array<LabelEntry, 13> LABELS{{
    {2, 25, "Master Tune"},
    {3, 25, "Reverb Mode"},
    {4, 25, "Reverb Time"},
    {5, 25, "Reverb Level"},
    {8, 9, "PART"},
    {8, 24, "1     2     3     4     5     6     7     8     R"},
    {9, 24, "--    --    --    --    --    --    --    --    --"},
    {10, 7, "Partial Reserve"},
    {11, 7, "MIDI Channel"},
    {12, 7, "Output Level"},
    {13, 7, "Pan"},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

// The parts' labels given whole: "Part 3 MIDI channel", "Rhythm part pan".
constexpr std::array<StopName, 35> WHOLE{{
    {"reserve1", "Part 1 partial reserve"},
    {"reserve2", "Part 2 partial reserve"},
    {"reserve3", "Part 3 partial reserve"},
    {"reserve4", "Part 4 partial reserve"},
    {"reserve5", "Part 5 partial reserve"},
    {"reserve6", "Part 6 partial reserve"},
    {"reserve7", "Part 7 partial reserve"},
    {"reserve8", "Part 8 partial reserve"},
    {"reserveR", "Rhythm part partial reserve"},
    {"channel1", "Part 1 MIDI channel"},
    {"channel2", "Part 2 MIDI channel"},
    {"channel3", "Part 3 MIDI channel"},
    {"channel4", "Part 4 MIDI channel"},
    {"channel5", "Part 5 MIDI channel"},
    {"channel6", "Part 6 MIDI channel"},
    {"channel7", "Part 7 MIDI channel"},
    {"channel8", "Part 8 MIDI channel"},
    {"channelR", "Rhythm part MIDI channel"},
    {"level1", "Part 1 output level"},
    {"level2", "Part 2 output level"},
    {"level3", "Part 3 output level"},
    {"level4", "Part 4 output level"},
    {"level5", "Part 5 output level"},
    {"level6", "Part 6 output level"},
    {"level7", "Part 7 output level"},
    {"level8", "Part 8 output level"},
    {"levelR", "Rhythm part output level"},
    {"pan1", "Part 1 pan"},
    {"pan2", "Part 2 pan"},
    {"pan3", "Part 3 pan"},
    {"pan4", "Part 4 pan"},
    {"pan5", "Part 5 pan"},
    {"pan6", "Part 6 pan"},
    {"pan7", "Part 7 pan"},
    {"pan8", "Part 8 pan"},
}};
// The keys in WHOLE are row names from PARAMS, so renaming a part's row means changing both. The
// four rows for tune and reverb have no entry there.
constexpr FormNaming NAMING{{}, {}, WHOLE};

void from_record(ParamTable& t, ConstRecord record)
{
    // Stops after the stored values: the audition rows and the end marker have no byte in the
    // record and keep what they hold.
    for (std::size_t i = 0; i < OFFSETS.size(); ++i)
        t.rows[i].value = static_cast<std::int8_t>(record[RECORD_PREFIX + static_cast<std::size_t>(OFFSETS[i])]);
}

// Bytes 16 to 20 of the area are never touched.
void to_record(ParamTable& t, Record record)
{
    for (std::size_t i = 0; i < OFFSETS.size(); ++i)
        record[RECORD_PREFIX + static_cast<std::size_t>(OFFSETS[i])] = static_cast<std::uint8_t>(t.rows[i].value & 0xFF);
}

bool is_reserve(int offset) { return offset >= system_offset::reserve && offset < system_offset::reserve + SYSTEM_PARTS; }

// The area value by value, each parameter's byte as a data set of its own,
// the reserves left out: the instrument takes them only as a block whose
// total is at most 32.
Result send_values(Session& s, ConstRecord block)
{
    // Stops at the first failure, and the values sent before it stay sent. Bytes of the area that
    // no parameter names are not sent this way.
    for (int off : OFFSETS)
        if (!is_reserve(off))
            if (Result r = sysex_send_data(s.link, SYSTEM_ADDRESS + static_cast<std::uint32_t>(off),
                                           block.subspan(static_cast<std::size_t>(off), 1));
                !r)
                return r;
    return Result::success();
}

// Sends after where it differs from before, each changed value as its own
// data set and the reserves as their block; before empty: all of after, as
// one data set (value by value, without the reserves, when they total more
// than the instrument takes).  A change that takes the reserves past 32 is
// refused, nothing sent.
Result edit_change(Session& s, ConstRecord before, ConstRecord after)
{
    const ConstRecord a = Ops::block(after);
    // Must come before the comparison below, which needs a full block on both sides. A total of
    // exactly 32 still goes as one data set; 33 goes value by value.
    if (before.empty()) {
        if (system_reserve_total(a) > SYSTEM_MAX_RESERVE) return send_values(s, a);
        return sysex_send_data(s.link, SYSTEM_ADDRESS, a);
    }
    const ConstRecord b = Ops::block(before);
    const bool reserve_changed = !std::equal(a.begin() + system_offset::reserve,
                                             a.begin() + system_offset::reserve + SYSTEM_PARTS,
                                             b.begin() + system_offset::reserve);
    // Tests the total only when a reserve changed, so an area already over the limit can still
    // have its tune or levels edited. The refusal is given the total before the edit.
    if (reserve_changed && system_reserve_total(a) > SYSTEM_MAX_RESERVE)
        return Result::failure(system_reserve_form_refusal(system_reserve_total(b)));
    bool reserve_sent = false;
    for (int off = 0; off < SYSTEM_SIZE; ++off) {
        const auto i = static_cast<std::size_t>(off);
        // The first changed reserve sends the block for all of them, so later ones are skipped. If
        // reserves 1 and 2 go from 4 and 5 to 6 and 3, the first sends both and the second is
        // passed over.
        if (a[i] == b[i] || (is_reserve(off) && reserve_sent)) continue;
        reserve_sent = reserve_sent || is_reserve(off);
        const SystemSpan span = system_change_span(off);
        // A failure here leaves the earlier changes of this call already sent.
        if (Result r = sysex_send_data(s.link, SYSTEM_ADDRESS + static_cast<std::uint32_t>(span.offset),
                                       a.subspan(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.count)));
            !r)
            return r;
    }
    return Result::success();
}

// An upload: one data set, refused when the reserves total more than the
// instrument takes.
Result store_single(Session& s, std::int16_t index, ConstRecord record)
{
    // Checked before anything is sent, so a refused upload leaves the instrument as it was.
    if (const int total = system_reserve_total(Ops::block(record)); total > SYSTEM_MAX_RESERVE)
        return Result::failure(system_reserve_refusal(total));
    return Ops::store_single(s, index, record);
}
// The bank holds one entry, so the whole bank is record 0 and gets the same check on the reserves.
Result store_bulk(Session& s, ConstRecord bank) { return store_single(s, 0, bank); }

constexpr DataType with_system_ops(DataType t)
{
    // Works on its own copy of the type and replaces just these three operations; the rest stay as
    // block_type set them.
    t.store_single = store_single;
    t.store_bulk = store_bulk;
    t.edit_change = edit_change;
    return t;
}
}  // namespace

const char* system_number_text(std::int16_t index) { return index == 0 ? "01" : "??"; }
// The inverse of system_number_text: number 1 is index 0, and any other number gives -1.
std::int16_t system_number_index(int number) { return number == 1 ? 0 : -1; }

const char* system_name_get(ConstRecord record)
{
    // The text lives in one shared buffer, so a caller that needs it past the next call must copy
    // it.
    static char buf[32];
    const auto block = Ops::block(record);
    if (all_zero(block)) return "               ";
    std::snprintf(buf, sizeof buf, "%s %s", disp_reverb_type(block[system_offset::reverb_mode]),
                  disp_master_tune(block[system_offset::master_tune]));
    return buf;
}

// The extern declaration in the header gives this constant external linkage; without it, constexpr
// would keep it private to this translation unit.
constexpr DataType SYSTEM_TYPE = with_system_ops(block_type<LAYOUT>({
    .title = "System ",
    .params = PARAMS,
    .labels = LABELS,
    .entry_count = 1,
    .name_length = 1,
    .file_id = 247,
    .params_from_record = from_record,
    .params_to_record = to_record,
    .name_get = system_name_get,
    .name_set = ignore_name,
    .number_text = system_number_text,
    .number_index = system_number_index,
    .naming = &NAMING,
}));
// The size is not set above but comes out of block_type, so a layout change that alters the record
// stops the build here.
static_assert(SYSTEM_TYPE.entry_size == 70);
