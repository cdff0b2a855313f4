// v10azavo: the D-10's 128 patches, 128 timbres and its system area.
#include <array>

#include "programs/program.h"
#include "patch/patch.h"
#include "system/system.h"

namespace {
// The rows are constant-initialised, so copying them here is safe at start-up.
const std::array<DataType, 3> E_ARRAY{PATCH_TYPE, TIMBRE_TYPE, SYSTEM_TYPE};
}  // namespace

int main(int argc, char** argv)
{
    return program_main(argc, argv, "v10azavo", E_ARRAY, BankSharing::per_type);
}
