#include <algorithm>
#include <cstdio>

#include "core/block_type.h"
#include "d10/d10.h"
#include "d10/memory_map.h"
#include "patch/patch.h"

namespace {
constexpr int BLOCK = 8;
constexpr const BankLayout& LAYOUT = TIMBRE_LAYOUT;
static_assert(LAYOUT.block_size == BLOCK);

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

using Conversions = ByteCopy<NAMES>;

// Tone group and number stand side by side under one label.
constexpr std::array<StopName, 2> STOPS{{{"tonegroup", "group"}, {"tonenum", "number"}}};
constexpr FormNaming NAMING{{}, STOPS, {}};

// A timbre has no name of its own; it is shown by its tone.
void name_set(Record, const char*) {}
}  // namespace

const char* timbre_name_get(ConstRecord record)
{
    static char buf[8];
    const auto block = record.subspan(RECORD_PREFIX, BLOCK);
    if (all_zero(block)) return "   ";
    // Each formatter has its own buffer, so both texts are valid together.
    std::snprintf(buf, sizeof buf, "%s%s", disp_tone_group(static_cast<std::int8_t>(block[0])),
                  disp_tone_number(static_cast<std::int8_t>(block[1])));
    return buf;
}

constexpr DataType TIMBRE_TYPE = block_type<LAYOUT>({
    .title = "Timbres ",
    .params = PARAMS,
    .labels = LABELS,
    .entry_count = 128,
    .name_length = 1,
    .file_id = 242,
    .params_from_record = Conversions::from_record,
    .params_to_record = Conversions::to_record,
    .name_get = timbre_name_get,
    .name_set = name_set,
    .number_text = patch_number_text,
    .number_index = patch_number_index,
    .naming = &NAMING,
});
static_assert(TIMBRE_TYPE.entry_size == 28);
