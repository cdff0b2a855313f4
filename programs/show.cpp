/*
 * Prints the entries of one file as text, with envelope pictures where wanted. add_show_command
 * declares the arguments and lets the parser turn away bad ones; cmd_show then loads the file, has
 * show_holding make the lines, and either prints them or says why there are none.
 */
#include "programs/show.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "d10/holding.h"
#include "describe/show.h"
#include "port/shown_name.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"

namespace {

// Says what failed with file, and gives the exit status 1.
int failed(const std::string& file, const std::string& reason)
{
    fail(file, reason);
    return 1;
}

// Braille where the user's locale is UTF-8.
PlotGlyphs locale_glyphs()
{
    // A program starts in the "C" locale, so the user's must be taken up before nl_langinfo is
    // asked. Only LC_CTYPE changes; number formatting stays as it was.
    std::setlocale(LC_CTYPE, "");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? PlotGlyphs::unicode : PlotGlyphs::ascii;
}

}  // namespace

CLI::App* add_show_command(CLI::App& app, ShowArgs& args, const std::vector<std::string>& type_words)
{
    auto* show = app.add_subcommand("show", "print the entries a file holds with their parameters and envelopes");
    show->add_option("FILE", args.file, "library file, .syx or .mid")->required();
    // The validator accepts by returning an empty text; anything else is the error shown.
    show->add_option("NUMBER", args.number, "only this entry, numbered as the librarian shows it, or 'edit'")
        ->check(CLI::Validator([](std::string& s) { return show_number_valid(s) ? "" : "not an entry number: " + s; },
                               "NUMBER"));
    show->add_option("--type", args.type, "only this data type")->check(CLI::IsMember(type_words));
    // Giving both --plot and --no-plot is a parse error, so cmd_show need not rank them.
    auto* plot = show->add_flag("--plot", args.plot, "print the envelope pictures also when not on a terminal");
    show->add_flag("--no-plot", args.no_plot, "leave the envelope pictures out")->excludes(plot);
    return show;
}

int cmd_show(const ShowArgs& args)
{
    Holding h;
    if (std::string error; !load(args.file, h, error)) return failed(args.file, error);

    ShowChoice choice{args.type, args.number, false, PlotGlyphs::ascii};
    // With neither flag the pictures appear on a terminal and are left out of a pipe or a file.
    choice.plots = args.plot || (!args.no_plot && ::isatty(STDOUT_FILENO));
    if (choice.plots) choice.glyphs = locale_glyphs();
    const ShowText text = show_holding(h, choice);
    // From the widest reason to the narrowest: nothing in the file, nothing of the type, then not
    // this entry. NUMBER 12 without --type gives "holds no entry 12".
    if (text.entries == 0) {
        if (h.empty()) return failed(args.file, "no D-10 data");
        if (args.number.empty()) return failed(args.file, "holds no " + args.type);
        const std::string entry = args.number == "edit" ? "edit-area entry" : "entry " + args.number;
        return failed(args.file, "holds no " + entry + (args.type.empty() ? "" : " of " + args.type));
    }
    // A failed write is found and said once, when standard output closes; an
    // entry's name from the file cannot steer the terminal.
    for (const std::string& line : text.lines) std::fputs((shown_name(line) + "\n").c_str(), stdout);
    return 0;
}
