#include "transfer/area_types.h"

#include <array>

#include "patch/patch.h"
#include "rhythm/rhythm.h"
#include "tone/tone.h"

const DataType& area_type(const MemoryArea& area)
{
    static const std::array<const DataType*, MEMORY_AREAS.size()> types{
        &TONE_TYPES[0], &PATCH_TYPE, &TIMBRE_TYPE, &RHYTHM_SETUP_TYPE, &RHYTHM_PATTERN_TYPE, &RHYTHM_TRACK_TYPE};
    return *types[area_index(area)];
}
