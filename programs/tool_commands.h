// d10tool's commands that find the instrument and check what reached it:
// detect, verify, diff and send, and restore's choices (--only, --to, --dry-run, --verify), on the
// command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "programs/tool.h"

struct InstrumentCommands {
    CLI::App* verify = nullptr;
    CLI::App* send = nullptr;
    CLI::App* detect = nullptr;
    CLI::App* diff = nullptr;
    std::string other;
    RestoreOptions restore;
    std::string file, midi;
    int gap_ms = 20;
    bool all = false;  // diff --all
    int unit = 17;  // verify's and diff's --device-id
    // Adds verify, diff, detect and send to app, and restore's choices to its restore.
    void add(CLI::App& app, CLI::App& restore_command, const std::vector<std::string>& words);
    // The exit status of the command given, or -1 when it is none of these.
    int run();
};
