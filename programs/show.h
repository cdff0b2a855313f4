// d10tool show FILE [NUMBER]: the entries a file holds with their parameters
// as the edit screens show them, and the envelope pictures of its tones.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct ShowArgs {
    std::string file;
    std::string number;
    std::string type;
    bool plot = false;
    bool no_plot = false;
};

// Adds the subcommand to app; its options fill args.
CLI::App* add_show_command(CLI::App& app, ShowArgs& args, const std::vector<std::string>& type_words);
// Exit status: 0 shown, 1 the file cannot be read or holds no such entry
// (with the reason on standard error), as the other commands.
int cmd_show(const ShowArgs& args);
