#include "programs/program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "port/signals.h"
#include "port/terminal.h"
#include "programs/ports.h"

namespace {

void usage(const char* program, std::FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [--midi DEVICE] [--list-midi] [--help] [--version]\n"
                 "Librarian and editor for the Roland D-10.\n\n"
                 "  --midi DEVICE  the MIDI port: 'sim' (the built-in simulated D-10), a device\n"
                 "                 file such as /dev/snd/midiC1D0, /dev/midi1 or /dev/pts/7,\n"
                 "                 or hw:C,D for /dev/snd/midiC<C>D<D>.  Default: $D10_MIDI,\n"
                 "                 else 'sim'.\n"
                 "  --list-midi    list the raw MIDI devices found, and 'sim'\n"
                 "  --help         show this text\n"
                 "  --version      show the version\n",
                 program);
}

}  // namespace

int program_main(int argc, char** argv, const char* program, std::span<const DataType> types, BankSharing sharing)
{
    std::string device;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(program, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", program, PROGRAM_VERSION);
            return 0;
        }
        if (a == "--list-midi") {
            print_midi_ports(stdout);
            return 0;
        }
        if (a == "--midi") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s: option '--midi' needs a DEVICE (try '%s --help')\n", program, program);
                return 2;
            }
            device = argv[++i];
        } else if (a.starts_with("--midi=")) {
            device = a.substr(7);
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s' (try '%s --help')\n", program, argv[i], program);
            return 2;
        }
    }
    device = chosen_midi_name(device);

    try {
        SteadyClock clock;
        sim::D10 d10;
        std::string error;
        const std::unique_ptr<MidiPort> midi = open_midi_port(device, clock, d10, error);
        if (!midi) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return 1;
        }
        install_termination_handlers();
        TerminalConsole console;
        Session session(console, *midi, clock, types, sharing);
        run_librarian(session);
        return 0;
    } catch (const Terminated& t) {
        return 128 + t.signal;
    } catch (const std::bad_alloc&) {
        std::printf("*** Whoops *** alloc has failed?!?  No more memory!\n");
        std::fflush(stdout);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
