// d10tool serve: the collection and the instrument in a browser on this
// machine.  Only the arguments and the start and end; the server is server/.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

struct ServeArgs {
    std::string midi;
    int port = 8710;
    bool open = false;
    int unit = 17;
};

CLI::App* add_serve_command(CLI::App& app, ServeArgs& args);
// Serves until Ctrl+C or SIGTERM: 0 then, 1 when the collection or the port
// cannot be used or no port is free (each said).
int cmd_serve(const ServeArgs& args, const std::string& collection_option);
