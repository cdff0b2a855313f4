/*
 * Serves a collection, and an instrument if a port is named, to a browser until a termination
 * signal comes. cmd_serve blocks those signals first, then opens the collection, the port and the
 * server in that order, each failure ending the command. The server runs on a thread of its own
 * while the calling thread waits in sigwait, then stops the server and joins the thread. PageApi
 * and PageServer work on objects local to cmd_serve, which therefore must outlive them.
 */
#include "programs/serve.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "collection/collection.h"
#include "port/shown_name.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"
#include "server/rules.h"
#include "server/server.h"

// POSIX leaves this declaration to the program; the child gets this environment.
extern char** environ;

namespace {

// The address in the owner's browser; false when xdg-open could not start.
bool open_in_browser(const std::string& address)
{
    // argv takes pointers to writable characters, so both words are copied into strings that live
    // through the call.
    std::string program = "xdg-open";
    std::string arg = address;
    char* argv[] = {program.data(), arg.data(), nullptr};
    // Not with this program's signals blocked: the browser it starts must
    // hear its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the mask set above would be ignored and the child would inherit the
    // blocked signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // Searches PATH, and returns the error number instead of setting errno.
    const int spawned = ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An xdg-open that started but was killed or ended with another status also counts as a
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

CLI::App* add_serve_command(CLI::App& app, ServeArgs& args)
{
    // The options are bound to the fields of args and filled when app parses, so args must still
    // exist then.
    auto* serve = app.add_subcommand("serve", "serve the collection and the instrument to a browser on this machine");
    serve->add_option("--midi", args.midi, "the MIDI port for listen and send (default: $D10_MIDI; none: no instrument)");
    serve->add_option("--port", args.port, "the TCP port on 127.0.0.1 (default 8710, else the next free one)")
        ->check(CLI::Range(1024, 65535));
    serve->add_option("--device-id", args.unit, "the instrument's unit number")->check(CLI::Range(17, 32));
    serve->add_flag("--open", args.open, "open the page with xdg-open");
    return serve;
}

int cmd_serve(const ServeArgs& args, const std::string& collection_option)
{
    // The termination signals are taken by this thread alone, waiting for
    // them: blocked before any thread starts (the MIDI port's, the
    // server's), so that none of those runs their handler instead.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // A new thread inherits the mask of the thread that starts it, so this must stay ahead of
    // whatever may start one.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    const std::string path = collection_path(collection_option);
    std::unique_ptr<Collection> col;
    try {
        col = std::make_unique<Collection>(path, Collection::Open::existing);
    } catch (const CollectionError& e) {
        // These messages stand alone: the first is complete without a file name, and an empty path
        // would leave nothing before the colon.
        if (std::string_view(e.what()) == NO_COLLECTION || path.empty())
            tool_message(e.what());
        else
            fail(path, e.what());
        return 1;
    }
    Instrument inst;
    InstrumentLink link;
    if (!named_port(args.midi).empty()) {
        if (const int status = inst.open(args.midi, static_cast<std::uint8_t>(device_id_of_unit(args.unit))); status != 0)
            return status;
        // Borrowed pointers: inst owns the port and the clock, and is declared before api and
        // server so that it outlives them.
        link.port = inst.port.get();
        link.clock = &inst.clock;
        link.device = inst.link->device;
        link.name = shown_name(inst.port->name());
    }
    const std::string token = make_token();
    if (token.empty()) {
        tool_message("the system's random generator gave no token; not served");
        return 1;
    }
    PageApi api(*col, link);
    PageServer server(api, token);
    // Gives the port really bound, which may be a later one than asked for, or 0 when none was
    // free.
    const int port = server.bind(args.port);
    if (port == 0) {
        tool_message("no free port on 127.0.0.1 from " + std::to_string(args.port) + " to " +
                     std::to_string(args.port + SERVE_PORT_TRIES - 1) + "; not served");
        return 1;
    }
    if (port != args.port) tool_message("port " + std::to_string(args.port) + " is taken; serving on " + std::to_string(port));
    if (!link.port) tool_message("no MIDI port given: the page browses the collection; listen and send need --midi PORT");
    std::printf("Serving %s on this machine; open:\n    %s\nCtrl+C ends it.\n", path.c_str(), server.address().c_str());
    // Into a pipe or a file, standard output is buffered in full, and the address would stay
    // unseen while the program waits.
    std::fflush(stdout);
    std::thread serving([&server] { server.run(); });
    // A termination signal that comes while xdg-open runs stays pending, and sigwait takes it
    // afterwards.
    if (args.open && !open_in_browser(server.address()))
        tool_message("xdg-open could not open the page: open the address above in a browser");
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    // run() uses server by reference, and destroying a thread that was not joined would end the
    // program.
    serving.join();
    std::printf("stopped by signal %d; the server has ended\n", signal);
    return 0;
}
