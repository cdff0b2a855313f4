// The entry point shared by the three programs: command line, MIDI port,
// terminal, and the librarian run.
#pragma once

#include <span>

#include "core/core.h"

// The project's version, as the build states it.
inline constexpr const char* PROGRAM_VERSION = D10_VERSION;

// Returns the process exit status: 0 after "q", 2 for a usage error, 1 when
// the MIDI device cannot be opened or something fatal happened.
int program_main(int argc, char** argv, const char* program, std::span<const DataType> types, BankSharing sharing);
