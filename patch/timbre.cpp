#include <algorithm>
#include <cstdio>

#include "d10/d10.h"
#include "editor/editor.h"
#include "patch/patch.h"

namespace {
constexpr int BLOCK = 8;
constexpr std::uint32_t EDIT_ADDRESS = 0x030000;
constexpr BankLayout LAYOUT{0x050000, 0x0008, BLOCK, true};

// The parameters of record bytes 20 to 26; byte 27 is carried unchanged.
constexpr std::array<const char*, 7> NAMES{"tonegroup", "tonenum", "keyshift", "finetune",
                                           "bendrange", "assignmode", "reverbsw"};

constexpr std::array<ParamEntry, 12> PARAMS{
    param_row("tonegroup", 8, 45, disp_tone_group, 0, 3),
    param_row("tonenum", 8, 46, disp_tone_number, 0, 63),
    param_row("keyshift", 9, 45, disp_key_shift, 0, 48),
    param_row("finetune", 10, 45, disp_signed50, 0, 100),
    param_row("bendrange", 11, 45, disp_bend_range, 0, 24),
    param_row("assignmode", 12, 45, disp_assign_mode, 0, 3),
    param_row("reverbsw", 13, 45, disp_on_off, 0, 1),
    AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
    PARAM_END,
};

constexpr std::array<LabelEntry, 8> LABELS{{
    {8, 25, "Tone Select"},
    {9, 25, "Key Shift"},
    {10, 25, "Fine Tune"},
    {11, 25, "Bender Range"},
    {12, 25, "Assign Mode"},
    {13, 25, "Reverb Switch"},
    {AUDITION_ROW, 1, AUDITION_LABEL},
    LABEL_END,
}};

void from_record(Session& s, ConstRecord record)
{
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        param_set(s, NAMES[i], static_cast<std::int8_t>(record[RECORD_PREFIX + i]));
}

void to_record(Session& s, Record record)
{
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        record[RECORD_PREFIX + i] = static_cast<std::uint8_t>(param_get(s, NAMES[i]) & 0xFF);
}

void edit_send(Session& s, ConstRecord record) { sysex_send_data(s, EDIT_ADDRESS, record.subspan(RECORD_PREFIX, BLOCK)); }

int store_single(Session& s, std::int16_t index, ConstRecord record)
{
    return sysex_send_data(s, sysex_entry_address(LAYOUT, index), record.subspan(RECORD_PREFIX, BLOCK)) ? 0 : 1;
}
int store_bulk(Session& s, ConstRecord bank) { return sysex_store_bank(s, LAYOUT, bank, "\nA: "); }
int fetch_bulk(Session& s, Record bank) { return sysex_fetch_bank(s, LAYOUT, bank, "\nA: "); }

// A timbre has no name of its own; it is shown by its tone.
void name_set(Record, const char*) {}
}  // namespace

const char* timbre_name_get(ConstRecord record)
{
    static char buf[8];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) return "   ";
    // Each formatter has its own buffer, so both texts are valid together.
    std::snprintf(buf, sizeof buf, "%s%s", disp_tone_group(static_cast<std::int8_t>(block[0])),
                  disp_tone_number(static_cast<std::int8_t>(block[1])));
    return buf;
}

constinit const DataType TIMBRE_TYPE{
    "Timbres ", PARAMS,    LABELS,    128,          28,         1,               242,
    from_record, to_record, edit_send, store_single, store_bulk, fetch_bulk,      timbre_name_get,
    name_set,   patch_number_text, patch_number_index,
};
