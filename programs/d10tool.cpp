// d10tool: lists, converts, backs up and restores the D-10's data from the
// shell.  Files are library files, .syx and .mid; the instrument is reached
// through the same ports as the three programs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "port/shown_name.h"
#include "port/signals.h"
#include "programs/collection_tool.h"
#include "programs/command_table.h"
#include "programs/ports.h"
#include "programs/program.h"
#include "programs/serve.h"
#include "programs/show.h"
#include "programs/tool.h"
#include "programs/tool_commands.h"

// Declares the options, parses, then runs the one command given. The options write into local
// variables by reference, so these must be declared in main and outlive both the parsing and the
// lambdas of the command table.
int main(int argc, char** argv)
{
    CLI::App app{"Lists, converts, backs up and restores Roland D-10 data: library files, .syx and .mid.", "d10tool"};
    app.set_version_flag("--version", std::string("d10tool ") + PROGRAM_VERSION);
    // None is allowed because --list-midi works without a command; a command line with neither is
    // refused at the end of main.
    app.require_subcommand(0, 1);
    bool list_midi = false;
    bool names = false;
    auto* list_midi_flag = app.add_flag("--list-midi", list_midi, "list the MIDI ports that --midi takes");
    app.add_flag("--names", names, "with --list-midi: only the --midi values, one a line")->needs(list_midi_flag);
    // Like in, out and unit, these are bound by several commands at once, which cannot clash
    // because one command at most is parsed.
    std::string midi, type;
    // The number as the user gives it, 17 to 32; device_id_of_unit turns it into the device id
    // before the commands run.
    int unit = 17;
    std::vector<std::string> files;
    std::string in, out;
    // Unlike the words for --type in the collection commands, this list includes system.
    const std::vector<std::string> words{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track", "system"};
    auto* list = app.add_subcommand("list", "list the entries each file holds");
    list->add_option("FILE", files, "library files, .syx or .mid")->required();
    bool partial = false;
    auto* convert = app.add_subcommand("convert", "convert IN to OUT: .syx or .mid by OUT's name, else a library file");
    convert->add_option("IN", in, "any readable file")->required();
    convert->add_option("OUT", out, "the file to write")->required();
    convert->add_option("--type", type, "the data type to take")->check(CLI::IsMember(words));
    convert->add_flag("--partial", partial, "succeed also when some of IN's data cannot be taken");
    auto* backup = app.add_subcommand("backup", "read all six memory areas of the instrument into a .syx file");
    backup->add_option("OUT", out, "the .syx file to write")->required();
    backup->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    backup->add_option("--device-id", unit, "the instrument's unit number")->check(CLI::Range(17, 32));
    auto* restore = app.add_subcommand("restore", "send what a file holds to the instrument's memory");
    restore->add_option("IN", in, "a backup, .syx, .mid or library file")->required();
    restore->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    restore->add_option("--device-id", unit, "the instrument's unit number")->check(CLI::Range(17, 32));
    restore->add_option("--type", type, "send only this data type")->check(CLI::IsMember(words));
    restore->add_flag("--partial", partial, "succeed also when some of IN's data cannot be sent");
    InstrumentCommands checks;
    // Takes restore as well as app, so it must follow the creation of that command.
    checks.add(app, *restore, words);
    auto* receive = app.add_subcommand("receive", "wait for a bulk dump started on the instrument, into a .syx file");
    receive->add_option("OUT", out, "the .syx file to write")->required();
    receive->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    int wait_s = 60;
    receive->add_option("--wait", wait_s, "seconds to wait for the first message (default 60)")->check(CLI::Range(1, 86400));
    bool keep_partial = false;
    receive->add_flag("--keep-partial", keep_partial, "write what arrived whole also when the dump is incomplete");
    std::string topic;
    auto* help = app.add_subcommand("help", "show the help of d10tool or of one command");
    help->add_option("COMMAND", topic, "the command");
    // The error text can repeat what was typed, so it goes through shown_name before it reaches
    // the terminal.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "d10tool: " + shown_name(e.what()) + "\nTry 'd10tool --help' for more information.\n";
    });
    ShowArgs show_args;
    auto* show = add_show_command(app, show_args, words);
    // Has to come after add_show_command, because it looks show up to let it take the ID of a
    // sound.
    const auto collection = add_collection_commands(app);
    ServeArgs serve_args;
    // Added after the collection commands, which declare the --collection option that serve reads
    // in the table below.
    auto* serve = add_serve_command(app, serve_args);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before the one for ParseError, or asking for help would end with status 2.
        return close_stdout(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return close_stdout(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        // Through stdio without a flush of its own, so that close_stdout
        // sees why a full standard output failed.
        std::printf("%s\n", e.what());
        return close_stdout(0);
    } catch (const CLI::ParseError& e) {
        // exit() prints the message, but its own code is dropped so that a bad command line ends
        // with 2 whatever the error was.
        app.exit(e);
        return 2;
    }
    install_termination_handlers();
    try {
        if (help->parsed()) {
            const CLI::App* about = &app;
            if (!topic.empty()) {
                try {
                    // Throws for a name that is no command, which becomes a usage error and not a
                    // failure of the program.
                    about = app.get_subcommand(topic);
                } catch (const CLI::OptionNotFound&) {
                    return usage_error("no command '" + topic + "'");
                }
            }
            // As --help shows it (App::help would show the help command's own).
            const std::string usage = topic.empty() ? "d10tool" : "d10tool " + topic;
            std::fputs(app.get_formatter()->make_help(about, usage, CLI::AppFormatMode::Normal).c_str(), stdout);
            return close_stdout(0);
        }
        // The collection commands are tried first; nullopt, also for show with a file's name,
        // passes control on to --list-midi and the table.
        if (const auto status = run_collection_command(*collection)) return close_stdout(*status);
        if (list_midi) {
            names ? print_midi_names(stdout) : print_midi_ports(stdout);
            return close_stdout(0);
        }
        const auto device = static_cast<std::uint8_t>(device_id_of_unit(unit));
        // Building the table runs nothing: the lambdas refer to the variables above, and just the
        // one whose command was parsed is called.
        const ToolCommand commands[] = {
            {list, [&] { return cmd_list(files); }},
            {convert, [&] { return cmd_convert(in, out, type, partial); }},
            {show, [&] { return cmd_show(show_args); }},
            {serve, [&] { return cmd_serve(serve_args, app.get_option("--collection")->as<std::string>()); }},
            {backup, [&] { return cmd_backup(out, midi, device); }},
            {restore,
             [&] {
                 // Type, device and partial are parsed into variables shared with other commands,
                 // so they are copied over here, when their values are known.
                 checks.restore.type = type;
                 checks.restore.device = device;
                 checks.restore.partial = partial;
                 return cmd_restore(in, midi, checks.restore);
             }},
            {checks.verify, [&] { return checks.run(); }},
            {checks.send, [&] { return checks.run(); }},
            {checks.detect, [&] { return checks.run(); }},
            {checks.diff, [&] { return checks.run(); }},
            {receive, [&] { return cmd_receive(out, midi, wait_s, keep_partial); }},
        };
        if (const auto status = run_given_command(commands)) return close_stdout(*status);
        return usage_error("a command is required");
    } catch (const Terminated& t) {
        // Starts a new line, so that the message does not join one left unfinished. An interrupted
        // import does not get here, as run_import catches the signal itself and reports what it
        // kept.
        std::fputc('\n', stderr);
        tool_message("stopped by signal " + std::to_string(t.signal) + "; nothing was written");
        return 128 + t.signal;
    } catch (const std::bad_alloc&) {
        // Each command says what it kept before this reaches here.
        tool_message("out of memory: the command was stopped");
        return 1;
    }
}
