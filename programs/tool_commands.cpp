/*
 * Binds the command-line options of the instrument commands to one shared set of fields and then
 * starts the command that was parsed. add has to run before the command line is parsed, and run
 * after it, because run reads the subcommand pointers that add sets. verify, diff and send write
 * their first argument to the same field, and verify and diff share the type field with restore's
 * choices. detect is carried out here; the other three are handed to their cmd_ functions.
 */
#include "programs/tool_commands.h"

#include "port/clock.h"
#include "port/shown_name.h"
#include "programs/ports.h"

namespace {

// Every port asked at once; a line for each instrument that answered.
int cmd_detect()
{
    SteadyClock clock;
    const Detection d = detect_instruments("d10tool", clock);
    bool any = false;
    for (const auto& p : d.probes) {
        // One answering port is enough for exit status 0, even when others could not be opened.
        any = any || !p.units.empty();
        // probe_lines takes a range of probes; passing them one at a time keeps p.opened at hand,
        // which decides the stream for each line.
        const PortProbe one[] = {p};
        // Answers on standard output; ports that could not be asked on
        // standard error.
        for (const auto& line : probe_lines(one)) {
            if (p.opened)
                std::printf("%s\n", shown_name(line).c_str());
            else
                tool_message(line);
        }
    }
    if (any) return 0;
    tool_message(none_answered_text(d.probes));
    return 1;
}

}  // namespace

void InstrumentCommands::add(CLI::App& app, CLI::App& r, const std::vector<std::string>& words)
{
    // only and to are optionals: they stay unset unless the option is given, and the choice of
    // entries tests for just that.
    r.add_option("--only", restore.only, "only these entries, as the librarian numbers them: 1-8,12 or 011-018");
    r.add_option("--to", restore.to, "send the (first) entry to this slot, the others following");
    r.add_flag("--dry-run", restore.dry_run, "send nothing; say what would be overwritten");
    r.add_flag("--verify", restore.verify, "read the entries back and compare them with the file");
    verify = app.add_subcommand("verify", "compare the instrument's entries with a file's");
    verify->add_option("FILE", file, "a backup, .syx, .mid or library file")->required();
    verify->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    verify->add_option("--device-id", unit, "the instrument's unit number")->check(CLI::Range(17, 32));
    verify->add_option("--type", restore.type, "compare only this data type")->check(CLI::IsMember(words));
    diff = app.add_subcommand("diff", "compare two files, or a file and the instrument (@PORT), parameter by parameter");
    diff->add_option("A", file, "a file, or @PORT for the instrument's memory")->required();
    diff->add_option("B", other, "a file, or @PORT")->required();
    diff->add_option("--device-id", unit, "the instrument's unit number")->check(CLI::Range(17, 32));
    diff->add_option("--type", restore.type, "compare only this data type")->check(CLI::IsMember(words));
    diff->add_flag("--all", all, "list the entries of a type only one side holds, one by one");
    detect = app.add_subcommand("detect", "ask every MIDI port whether an instrument answers, and as which unit");
    send = app.add_subcommand("send", "send every SysEx message of a file as it stands");
    send->add_option("FILE", file, "a .syx file")->required();
    send->add_option("--midi", midi, "the MIDI port (default: $D10_MIDI)");
    send->add_option("--gap", gap_ms, "milliseconds after each message (default 20)")->check(CLI::Range(0, 10000));
}

int InstrumentCommands::run()
{
    // Without --device-id unit keeps its default of 17, so there is a unit to convert whichever
    // command was given.
    const auto device = static_cast<std::uint8_t>(device_id_of_unit(unit));
    if (verify->parsed()) return cmd_verify(file, midi, restore.type, device);
    if (send->parsed()) return cmd_send(file, midi, gap_ms);
    if (detect->parsed()) return cmd_detect();
    if (diff->parsed()) return cmd_diff(file, other, restore.type, device, all);
    // Not an exit status: it tells the caller to look for the command elsewhere.
    return -1;
}
