// d10tool's subcommands as one table: each its parsed command line and the
// function that runs it, so that a new command is one entry (its options
// are added where its App is made) and one run function.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <span>

struct ToolCommand {
    CLI::App* app;
    std::function<int()> run;  // the exit status
};

// Runs the command of the table that was given on the command line; nullopt
// when none of them was.
inline std::optional<int> run_given_command(std::span<const ToolCommand> table)
{
    for (const auto& c : table)
        if (c.app && c.app->parsed()) return c.run();
    return std::nullopt;
}
