/*
 * Runs a librarian program from its arguments to its exit status. program_main reads the arguments
 * in order, and the options that only print end the run there, through close_stdout. Otherwise it
 * settles the port name, opens the port, and builds a Session over console, port and clock for
 * run_librarian. Failures before the session are told on standard error with a status; what is
 * thrown later is turned into a status by the handlers at the end.
 */
#include "programs/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "collection/collection.h"
#include "port/shown_name.h"
#include "port/signals.h"
#include "port/terminal.h"
#include "programs/ports.h"

namespace {

void usage(const char* program, std::FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [--midi DEVICE] [--device-id N] [--verify] [--collection FILE]\n"
                 "       [--list-midi [--names]] [--help] [--version]\n"
                 "Librarian and editor for the Roland D-10.\n\n"
                 "  --midi DEVICE  the MIDI port: 'sim' (the built-in simulated D-10), a device\n"
                 "                 file such as /dev/snd/midiC1D0, /dev/midi1 or /dev/pts/7,\n"
                 "                 hw:C,D for /dev/snd/midiC<C>D<D>, alsa:NAME for an ALSA\n"
                 "                 sequencer port or jack:NAME for a JACK MIDI port (NAME or a\n"
                 "                 unique part of it), or 'auto' for the one port where an\n"
                 "                 instrument answers.  Default: $D10_MIDI, else 'sim'.\n"
                 "  --device-id N  the instrument's unit number, 17 to 32 (default 17)\n"
                 "  --collection FILE\n"
                 "                 the collection that '/' searches (default: $D10_COLLECTION,\n"
                 "                 else $XDG_DATA_HOME/d10/collection.db)\n"
                 "  --verify       read the whole bank back after its upload and compare it\n"
                 "  --list-midi    list every port that --midi takes\n"
                 "  --names        with --list-midi: only the --midi values, one a line\n"
                 "  --help         show this text\n"
                 "  --version      show the version\n",
                 program);
}

// What the options that print (--help, --version, --list-midi) end with: a
// full disk or a closed pipe behind standard output is a failure.
int close_stdout(const char* program)
{
    // Cleared so that a value left by some earlier call is not reported as the write error.
    errno = 0;
    // fflush tells only of what was still buffered; ferror also finds a write that failed earlier,
    // whose errno may be gone by now.
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = errno;
    if (std::fclose(stdout) != 0) {
        // The first failure's reason is kept; the one from fclose counts only when nothing failed
        // before it or no reason was known.
        if (ok || error == 0) error = errno;
        ok = false;
    }
    if (ok) return 0;
    if (error) std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
    else std::fprintf(stderr, "%s: write error\n", program);
    return 1;
}

// The value of the option name when argv[i] (a) is it, as "--name VALUE"
// (i then moves past the value) or "--name=VALUE": nullopt when a is another
// argument, an empty optional inside when the value is missing.
std::optional<std::optional<std::string>> option_value(std::string_view a, std::string_view name, int& i, int argc,
                                                       char** argv)
{
    // As the last argument, "--midi" gives an outer optional that is set and an inner one that is
    // empty, which the caller reads as a missing value rather than as another option.
    if (a == name) return i + 1 < argc ? std::optional<std::string>(argv[++i]) : std::nullopt;
    // For "--midi=sim" the name has 6 characters, a[6] is '=' and the value starts at 7. "--midi="
    // gives an empty string, not a missing value, and "--midix" does not match.
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=')
        return std::optional<std::string>(std::string(a.substr(name.size() + 1)));
    return std::nullopt;
}

// Gives the usage status 2 back, so that a caller can return the call itself.
int value_missing(const char* program, const char* option, const char* what)
{
    std::fprintf(stderr, "%s: option '%s' needs %s (try '%s --help')\n", program, option, what, program);
    return 2;
}

}  // namespace

int program_main(int argc, char** argv, const char* program, std::span<const DataType> types, BankSharing sharing)
{
    std::string device;
    std::string collection;
    int device_id = DEVICE_ID;
    bool list_midi = false, names = false;
    bool verify = false;  // read the whole bank back after its upload
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Acts at once: arguments after it are not looked at, while a bad one before it has
        // already ended the run.
        if (a == "--help" || a == "-h") {
            usage(program, stdout);
            return close_stdout(program);
        }
        if (a == "--version") {
            std::printf("%s %s\n", program, PROGRAM_VERSION);
            return close_stdout(program);
        }
        if (a == "--list-midi") {
            list_midi = true;
        } else if (a == "--names") {
            names = true;
        } else if (const auto v = option_value(a, "--midi", i, argc, argv)) {
            if (!*v) return value_missing(program, "--midi", "a DEVICE");
            device = **v;
        } else if (const auto v = option_value(a, "--collection", i, argc, argv)) {
            if (!*v) return value_missing(program, "--collection", "a FILE");
            collection = **v;
        } else if (a == "--verify") {
            verify = true;
        } else if (const auto v = option_value(a, "--device-id", i, argc, argv)) {
            // A missing value becomes an empty string here, so it ends in the same message as a
            // value that is no number.
            const std::string value = v->value_or("");
            char* end = nullptr;
            const long unit = std::strtol(value.c_str(), &end, 10);
            // The whole value must be digits strtol accepts: "17" leaves end at the closing null,
            // "17a" leaves it at 'a' and gives -1.
            device_id = value.empty() || *end ? -1 : device_id_of_unit(static_cast<int>(unit));
            if (device_id < 0) return value_missing(program, "--device-id", "a unit number from 17 to 32");
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s' (try '%s --help')\n", program, shown_name(argv[i]).c_str(), program);
            return 2;
        }
    }
    // Checked after the loop, so that --names may stand before or after --list-midi.
    if (names && !list_midi) {
        std::fprintf(stderr, "%s: option '--names' goes with '--list-midi' (try '%s --help')\n", program, program);
        return 2;
    }
    if (list_midi) {
        names ? print_midi_names(stdout) : print_midi_ports(stdout);
        return close_stdout(program);
    }
    device = chosen_midi_name(device);

    try {
        // Clock and simulated instrument are declared before the port that is given them by
        // reference, so they are destroyed after it.
        SteadyClock clock;
        sim::D10 d10;
        std::string error;
        int unit = 0;
        // "auto" is handled here and not in open_midi_port, because the search also reports a unit
        // number.
        const std::unique_ptr<MidiPort> midi = device == "auto" ? open_auto_port(program, clock, unit, error)
                                                                : open_midi_port(device, program, clock, d10, error);
        if (!midi) {
            std::fprintf(stderr, "%s: %s\n", program, shown_name(error).c_str());
            // A failed "auto" search ends with 2, a named port that does not open with 1.
            return device == "auto" ? 2 : 1;
        }
        // A unit found by the search takes the place of --device-id; 0 means that none was
        // reported, and the option or the default stays.
        if (unit) device_id = device_id_of_unit(unit);
        install_termination_handlers();
        TerminalConsole console;
        Session session(console, *midi, clock, types, sharing);
        session.link.device = static_cast<std::uint8_t>(device_id);
        session.collection = collection_path(collection);
        session.verify_bank_uploads = verify;
        run_librarian(session);
        return 0;
    } catch (const Terminated& t) {
        // Session, console and port are already destroyed when this runs. The status follows the
        // shell's custom: SIGTERM, 15, gives 143.
        return 128 + t.signal;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one to be reached. The text is fixed and needs no string built.
        std::printf("*** Whoops *** alloc has failed?!?  No more memory!\n");
        std::fflush(stdout);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
