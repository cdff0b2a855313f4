// d10rhythm: the D-10's rhythm setup, rhythm patterns and rhythm track.
#include "programs/program.h"
#include "rhythm/rhythm.h"

namespace {
// The rows are constant-initialised, so copying them here is safe at start-up.
const std::array<DataType, 3> E_ARRAY{RHYTHM_SETUP_TYPE, RHYTHM_PATTERN_TYPE, RHYTHM_TRACK_TYPE};
}  // namespace

int main(int argc, char** argv)
{
    return program_main(argc, argv, "d10rhythm", E_ARRAY, BankSharing::per_type);
}
