#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d10/d10.h"
#include "editor/editor.h"
#include "rhythm/rhythm.h"

namespace {
constexpr int BLOCK = 4;
constexpr std::uint32_t EDIT_ADDRESS = 0x030110;
constexpr BankLayout LAYOUT{0x090000, 0x0004, BLOCK, false};
constexpr std::array<const char*, BLOCK> NAMES{"tone", "level", "pan", "reverbsw"};

constexpr std::array<ParamEntry, 9> PARAMS{
    param_row("tone", 8, 41, disp_rhythm_tone, 0, 127),
    param_row("level", 9, 41, disp_level, 0, 100),
    param_row("pan", 10, 41, disp_pan, 0, 14),
    param_row("reverbsw", 11, 41, disp_on_off, 0, 1),
    AUDITION_ROWS[0], AUDITION_ROWS[1], AUDITION_ROWS[2], AUDITION_ROWS[3],
    PARAM_END,
};

constexpr std::array<LabelEntry, 6> LABELS{{
    {8, 25, "Tone Select"},
    {9, 25, "Level"},
    {10, 25, "Pan"},
    {11, 25, "Reverb Switch"},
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

// Every key's entry goes to the same edit area.
void edit_send(Session& s, ConstRecord record) { sysex_send_data(s, EDIT_ADDRESS, record.subspan(RECORD_PREFIX, BLOCK)); }

int store_single(Session& s, std::int16_t index, ConstRecord record)
{
    return sysex_send_data(s, sysex_entry_address(LAYOUT, index), record.subspan(RECORD_PREFIX, BLOCK)) ? 0 : 1;
}

int store_bulk(Session& s, ConstRecord bank) { return sysex_store_bank(s, LAYOUT, bank, "\n"); }
int fetch_bulk(Session& s, Record bank) { return sysex_fetch_bank(s, LAYOUT, bank, "\n"); }
}  // namespace

const char* rhythm_setup_number_text(std::int16_t index)
{
    static char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", index + 1);
    return buf;
}

std::int16_t rhythm_setup_number_index(int number)
{
    // The librarian rejects what lies outside the bank; a number too large
    // for an index must not wrap into it.
    return number >= -32767 && number <= 32767 ? static_cast<std::int16_t>(number - 1) : std::int16_t{-1};
}

const char* rhythm_setup_name_get(ConstRecord record)
{
    static char buf[4];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) return "   ";
    std::snprintf(buf, sizeof buf, "%s", disp_rhythm_tone(static_cast<std::int8_t>(block[0])));
    return buf;
}

void rhythm_ignore_record(Session&, ConstRecord) {}
void rhythm_ignore_record_out(Session&, Record) {}
void rhythm_ignore_name(Record, const char*) {}

constinit const DataType RHYTHM_SETUP_TYPE{
    "Rhythm Setup ", PARAMS,       LABELS,     85,           24,
    1,               244,          from_record, to_record,   edit_send,
    store_single,    store_bulk,   fetch_bulk, rhythm_setup_name_get,
    rhythm_ignore_name, rhythm_setup_number_text, rhythm_setup_number_index,
};
