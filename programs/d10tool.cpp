// d10tool: lists, converts, backs up and restores the D-10's data from the
// shell.  Files are library files, .syx and .mid; the instrument is reached
// through the same ports as the three programs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "port/signals.h"
#include "programs/ports.h"
#include "programs/program.h"
#include "programs/tool.h"
#include "programs/tool_commands.h"

int main(int argc, char** argv)
{
    CLI::App app{"Lists, converts, backs up and restores Roland D-10 data: library files, .syx and .mid.", "d10tool"};
    app.set_version_flag("--version", std::string("d10tool ") + PROGRAM_VERSION);
    app.require_subcommand(0, 1);
    bool list_midi = false;
    app.add_flag("--list-midi", list_midi, "list the MIDI ports that --midi takes");
    std::string midi, type;
    int unit = 17;
    std::vector<std::string> files;
    std::string in, out;
    const std::vector<std::string> words{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track"};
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
    checks.add(app, *restore, words);
    auto* receive = app.add_subcommand("receive", "wait for a bulk dump started on the instrument, into a .syx file");
    receive->add_option("OUT", out, "the .syx file to write")->required();
    receive->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    int wait_s = 60;
    receive->add_option("--wait", wait_s, "seconds to wait for the first message (default 60)")->check(CLI::Range(1, 86400));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    install_termination_handlers();
    try {
        if (list_midi) {
            print_midi_ports(stdout);
            return 0;
        }
        if (list->parsed()) return cmd_list(files);
        if (convert->parsed()) return cmd_convert(in, out, type, partial);
        const auto device = static_cast<std::uint8_t>(device_id_of_unit(unit));
        if (backup->parsed()) return cmd_backup(out, midi, device);
        if (restore->parsed()) {
            checks.restore.type = type;
            checks.restore.device = device;
            checks.restore.partial = partial;
            return cmd_restore(in, midi, checks.restore);
        }
        if (const int status = checks.run(); status >= 0) return status;
        if (receive->parsed()) return cmd_receive(out, midi, wait_s);
        std::fprintf(stderr, "%s", app.help().c_str());
        return 2;
    } catch (const Terminated& t) {
        std::fprintf(stderr, "\nd10tool: stopped by signal %d; nothing was written\n", t.signal);
        return 128 + t.signal;
    }
}
