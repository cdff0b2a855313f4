// d10tool's commands on the collection: import, find, show, dupes, bank and
// forget, and --collection FILE.  Only their arguments and printing; the
// collection itself is collection/.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

struct CollectionCommands;

// Adds --collection and the commands to app (after show FILE, which then
// also takes the ID of a sound, and --json with it).
std::shared_ptr<CollectionCommands> add_collection_commands(CLI::App& app);
// The exit status of the collection command on the command line, or
// nullopt when none of them was given.
std::optional<int> run_collection_command(CollectionCommands& c);
