/*
 * Turns the parsed arguments of the collection commands into calls on a Collection and prints what
 * comes back. add_collection_commands binds the options to the fields of one shared
 * CollectionCommands, the parser fills them, and run_collection_command then finds the subcommand
 * given, opens the collection and passes both to the matching run function. The call order is
 * therefore add, parse, run. Results go to standard output, complaints go through tool_message,
 * fail or usage_error, and the run functions return the exit status. Text taken from files is
 * passed through shown() for plain lines and through json_text() for JSON.
 */
#include "programs/collection_tool.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <tuple>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collection/categories.h"
#include "collection/found.h"
#include "collection/collection.h"
#include "collection/identity.h"
#include "collection/tone_carry.h"
#include "d10/tone_use.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "describe/describe.h"
#include "describe/show.h"
#include "port/shown_name.h"
#include "port/signals.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"

// The parser keeps references to these fields, so the object must stay at one address until
// parsing is over. Several commands bind the same field, which works because the command line
// takes at most one subcommand; a field the given command has no option for keeps its default.
struct CollectionCommands {
    std::string collection;
    CLI::App* import = nullptr;
    CLI::App* find = nullptr;
    CLI::App* dupes = nullptr;
    CLI::App* bank = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* categorise = nullptr;
    CLI::App* categories = nullptr;
    CLI::App* tag = nullptr;
    CLI::App* fav = nullptr;
    CLI::App* unfav = nullptr;
    CLI::App* hide = nullptr;
    CLI::App* unhide = nullptr;
    CLI::App* show = nullptr;  // shared with show FILE: an ID that names no file is a sound's
    // paths serves import and forget, words serves find and bank, ids serves bank and the four
    // marking commands. tag has its own list because its arguments mix ids with categories and are
    // sorted out later by run_tag.
    std::vector<std::string> paths, words, ids, categories_given, tag_args;
    bool only_fav = false, with_hidden = false;
    std::string type, in, out;
    // The list as typed; tone_slots_of parses it when bank is run, and an empty text gives an
    // empty list.
    std::string tone_slots;
    bool with_tones = false, keep_tone_numbers = false;
    // Counts for find alone: run_find sets the query's limit to 0 for dupes, and run_bank does so
    // too.
    int limit = 50;
    bool json = false;
    bool verbose = false;
    // Not bound to options here: run_collection_command copies them from show's own --plot and
    // --no-plot after parsing.
    bool show_plot = false, show_no_plot = false;
};

namespace {

// The words --type accepts in this file; query_of looks the chosen one up with memory_area_named,
// so a word added here must be known there.
const std::vector<std::string> TYPE_WORDS{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track"};

std::string shown(std::string_view name) { return shown_name(name); }

// A name without the blanks or zero bytes that pad it.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // Blanks at the front or inside stay; a name of nothing but padding comes back empty.
    return s;
}

// "tones 3fa9c1e07b22 Brass 1      4 places  /home/me/d10/old/bank2.syx 12"
std::string sound_line(const Sound& s)
{
    // The column is as wide as the names of this type can be, so that the counts line up among
    // sounds of one type.
    const int width = name_bytes(*s.area).length;
    // The name that matched, when the one shown does not hold the words.
    std::string name = shown(trimmed(s.name));
    // This may push the name past the column, in which case no blanks are added below and the
    // count simply starts further right.
    if (!s.matched_name.empty()) name += " (also '" + shown(trimmed(s.matched_name)) + "')";
    std::string head = std::string(s.area->word) + " " + shown(s.id) + " " + (s.favourite ? "*" : " ") + name;
    // The test must come before the subtraction, which is unsigned: a name of 14 bytes in a column
    // of 10 would otherwise ask for a gigantic number of blanks.
    if (static_cast<int>(name.size()) < width) head.append(static_cast<std::size_t>(width) - name.size(), ' ');
    char count[32];
    // Even the longest int, 11 characters with its sign, makes 21 characters here, so 32 bytes are
    // enough.
    std::snprintf(count, sizeof count, " %3d %-6s  ", s.place_count, s.place_count == 1 ? "place" : "places");
    // With --in, the place that matched.
    const Place& place = s.matched_place ? *s.matched_place : s.first;
    std::string line = head + count + shown(place.path) + " " + shown(place.number);
    if (!s.categories.empty()) {
        line += "  [";
        // The comma goes before each category but the first, as in [Bass, Pad].
        for (std::size_t i = 0; i < s.categories.size(); ++i) line += (i ? ", " : "") + shown(s.categories[i]);
        line += "]";
    }
    return line;
}

// The whole record of a sound, as find, dupes and show print it with --json. It reads s.places,
// which run_find therefore has to request with with_places. Strings go in unescaped, since
// json_text deals with them when the object is written.
nlohmann::json json_of(const Sound& s)
{
    nlohmann::json places = nlohmann::json::array();
    for (const auto& p : s.places) {
        nlohmann::json place{{"path", p.path}, {"number", p.number}, {"name", trimmed(p.name)}};
        // The "plays" key appears just for types whose sounds play tones, even when its list is
        // empty; for the other types it is left out.
        if (plays_tones(*s.area)) {
            nlohmann::json plays = nlohmann::json::array();
            for (const PlayedTone& t : p.plays)
                plays.push_back({{"tone", tone_text({ToneGroup::user, t.tone})}, {"id", t.id}, {"name", trimmed(t.name)}});
            place["plays"] = plays;
        }
        places.push_back(place);
    }
    nlohmann::json names = nlohmann::json::array();
    for (const auto& n : s.names) names.push_back(trimmed(n));
    return {{"type", std::string(s.area->word)}, {"id", s.id},         {"name", trimmed(s.name)},
            {"names", names},                 {"places", places}, {"categories", s.categories},
            {"favourite", s.favourite},       {"hidden", s.hidden}};
}

// The indent of -1 keeps the object on one line, which the one-object-per-line output depends on.
// Names and paths may hold bytes that are not UTF-8; with the replace handler these become the
// replacement character, where the default handler would throw.
std::string json_text(const nlohmann::json& j)
{
    return json_controls_escaped(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
std::string json_line(const Sound& s) { return json_text(json_of(s)); }

// The one place where options become a query, shared by find, dupes and bank. The callers then
// adjust limit, with_places and only_dupes for their own needs.
FindQuery query_of(const CollectionCommands& c)
{
    FindQuery q;
    // Without --type the area is null and sounds of several types can match, which is why run_bank
    // compares the types afterwards.
    q.area = c.type.empty() ? nullptr : memory_area_named(c.type);
    q.words = search_words(c.words);
    if (!c.in.empty()) q.in = {c.in};
    q.ids = c.ids;
    q.limit = c.limit;
    q.categories = c.categories_given;
    q.only_favourites = c.only_fav;
    q.with_hidden = c.with_hidden;
    return q;
}

// The rules of categories, each problem with them said as FILE:LINE: why.
CategoryRules rules_said()
{
    // The rules are returned even when some had errors, and the caller decides: run_import goes on
    // with them, run_categorise refuses.
    CategoryRules rules = load_category_rules();
    for (const auto& e : rules.errors) tool_message(shown(e));
    return rules;
}

// The sounds of the ids given, each said when it names none.
std::optional<std::vector<Sound>> sounds_of(const Collection& col, const std::vector<std::string>& ids)
{
    // The loop goes on after a bad id, so one run names them all. One bad id is still enough for
    // nullopt, so callers change nothing unless the whole list was found.
    std::vector<Sound> out;
    bool ok = true;
    for (const auto& id : ids) {
        std::string error;
        if (auto s = col.sound(id, error))
            out.push_back(std::move(*s));
        else {
            fail(id, error);
            ok = false;
        }
    }
    if (!ok) return std::nullopt;
    return out;
}

// Marks or unmarks the sounds of fav, unfav, hide and unhide, told apart by which and on. The ids
// are looked up before mark() is called, so a mistyped one leaves the other sounds as they were.
int run_mark(Collection& col, const CollectionCommands& c, Collection::Mark which, bool on)
{
    const auto sounds = sounds_of(col, c.ids);
    if (!sounds) return 1;
    const int n = col.mark(*sounds, which, on);
    const char* what = which == Collection::Mark::favourite ? (on ? "marked as favourite" : "no longer favourite")
                                                            : (on ? "hidden" : "shown again");
    std::printf("%d sound%s %s\n", n, n == 1 ? "" : "s", what);
    return 0;
}

// tag ID... +Cat -Cat
int run_tag(Collection& col, const CollectionCommands& c)
{
    std::vector<std::string> ids, add, remove;
    std::vector<std::string> args = c.tag_args;
    // The parser leaves words like -Pad, which look like options but are none of tag's, in
    // remaining(). Adding them at the end loses their place among the arguments, which does not
    // matter because each word is sorted by its first character.
    for (const auto& a : c.tag->remaining()) args.push_back(a);
    for (const auto& a : args) {
        // allow_extras lets unknown options through, so they are refused here. This must come
        // before the test for '-', which would read --foo as taking away a category named "-foo".
        if (a.rfind("--", 0) == 0) return usage_error("tag has no option " + shown(a));
        // A lone + or - has no name after it and falls through to the ids, where the lookup deals
        // with it.
        if (a.size() > 1 && (a[0] == '+' || a[0] == '-')) {
            const std::string name = a.substr(1);
            // Category lists are printed as [Bass, Pad], so a name holding one of these characters
            // could not be told from the list around it.
            if (name.find_first_of(",[]") != std::string::npos)
                return usage_error("a category's name holds no ',', '[' or ']': " + shown(a));
            (a[0] == '+' ? add : remove).push_back(name);
        } else {
            ids.push_back(a);
        }
    }
    if (ids.empty() || (add.empty() && remove.empty()))
        return usage_error("tag takes the ids of sounds and +CATEGORY or -CATEGORY");
    // The lookup of all ids comes before the first change, so an unknown id stops the command with
    // nothing tagged.
    const auto sounds = sounds_of(col, ids);
    if (!sounds) return 1;
    for (const Sound& s : *sounds) col.tag(s, add, remove);
    std::string error;
    // Each sound is fetched again because the copy in sounds was read before the tagging and still
    // has the old categories. If the second lookup finds nothing, the brackets stay empty.
    for (const Sound& s : *sounds) {
        const auto now = col.sound(s.id, error);
        std::string cats;
        if (now)
            for (const auto& k : now->categories) cats += (cats.empty() ? "" : ", ") + shown(k);
        std::printf("%s %s  [%s]\n", shown(s.id).c_str(), shown(trimmed(s.name)).c_str(), cats.c_str());
    }
    return 0;
}

int run_categorise(Collection& col)
{
    CategoryRules rules = rules_said();
    // Stops before set_rules and categorise, so faulty rules leave the sounds' categories as they
    // are.
    if (!rules.errors.empty()) {
        tool_message("not categorised: the rules above cannot be used as they are");
        return 1;
    }
    col.set_rules(std::move(rules));
    const int n = col.categorise();
    std::printf("%d sound%s changed category\n", n, n == 1 ? "" : "s");
    return 0;
}

// Loads the rules directly instead of through rules_said(), so their errors are not printed here,
// and sets them before the counts are taken.
int run_categories(Collection& col)
{
    CategoryRules rules = load_category_rules();
    col.set_rules(std::move(rules));
    for (const auto& [name, count] : col.category_counts()) std::printf("%-16s %6d\n", shown(name).c_str(), count);
    return 0;
}

// Progress on standard error while it is a terminal, at most ten times a second.
class Progress {
public:
    // Descriptor 2 is standard error. When it is not a terminal show() does nothing, shown_ stays
    // false and end() writes nothing either, so a log file gets no control characters.
    Progress() : tty_(::isatty(2) == 1) {}
    void show(const ImportCounts& n)
    {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        // The carriage return puts each count over the one before it, and no newline follows;
        // end() has to run before anything else is printed on the terminal.
        std::fprintf(stderr, "\r%d files done, %d sounds found ", n.files_read + n.skipped(), n.sounds);
        std::fflush(stderr);
    }
    void end()
    {
        // Goes back to the start of the line and erases it. Clearing shown_ makes a second call do
        // nothing, so callers need not know whether a count is on screen.
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool tty_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Imports the paths with callbacks that report progress and trouble as they occur, then prints the
// summary. An import that was cut short prints how many files were kept in place of the summary.
int run_import(Collection& col, const CollectionCommands& c)
{
    // Errors in the rules are printed but do not stop the import.
    col.set_rules(rules_said());
    Progress progress;
    ImportOptions o;
    o.progress = [&](const ImportCounts& n) { progress.show(n); };
    o.cannot_read = [&](const std::string& path, const std::string& why) {
        // The count is erased first, here and in the other callbacks, so that the message does not
        // land on the same line.
        progress.end();
        tool_message(shown(path) + ": cannot be read (" + shown(why) + ")");
    };
    o.note = [&](const std::string& path, const std::string& what) {
        progress.end();
        tool_message(shown(path) + ": " + what);
    };
    // Without --verbose the callback stays unset and skipped files show up in the counts alone.
    if (c.verbose)
        o.skipped = [&](const std::string& path, const std::string& why) {
            progress.end();
            tool_message(shown(path) + ": skipped (" + why + ")");
        };
    // Declared outside the try so that the handlers can still read files_kept after import() has
    // thrown.
    ImportCounts n;
    bool any = false;
    try {
        any = col.import(c.paths, n, o);
    } catch (const Terminated& t) {
        progress.end();
        tool_message("import stopped by signal " + std::to_string(t.signal) + "; the " + std::to_string(n.files_kept) +
                     " files read before it are kept, the one in progress is not");
        // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
        return 128 + t.signal;
    } catch (const CollectionBusy&) {
        // Just clears the count; run_collection_command catches the exception again and prints its
        // text.
        progress.end();
        throw;
    } catch (const CollectionError& e) {
        // A full disk, a folder made read-only: what was written is kept.
        progress.end();
        tool_message(shown(col.path()) + ": " + e.what() + "; import stopped, the " + std::to_string(n.files_kept) +
                     " files read before it are kept");
        return 1;
    } catch (const std::bad_alloc&) {
        // Caught here and not left to main, whose message could not say how many files were kept.
        progress.end();
        tool_message("import stopped: out of memory; the " + std::to_string(n.files_kept) +
                     " files read before it are kept, the one in progress is not");
        return 1;
    }
    progress.end();
    for (const auto& line : import_summary(n)) std::printf("%s\n", line.c_str());
    // Everything else is imported; a file or member that could not be read
    // is a failure all the same.
    return any && n.unreadable == 0 ? 0 : 1;
}

// A usage error for more search words than a search takes.
std::optional<int> too_many_words(const CollectionCommands& c)
{
    // Counts what search_words makes of the arguments, the same list query_of searches with, not
    // the arguments themselves. Exactly MAX_SEARCH_WORDS is still accepted; nullopt means go on.
    if (search_words(c.words).size() <= MAX_SEARCH_WORDS) return std::nullopt;
    return usage_error("a search takes at most " + std::to_string(MAX_SEARCH_WORDS) + " words (TEXT), not " +
                       std::to_string(search_words(c.words).size()));
}

// Runs find and dupes, which differ in the query and in the lines under each sound. No match gives
// exit status 1, so that a script can test for it.
int run_find(const Collection& col, const CollectionCommands& c, bool dupes)
{
    if (const auto status = too_many_words(c)) return *status;
    FindQuery q = query_of(c);
    // The plain line of find needs just one place and a count; the full lists are requested where
    // JSON or dupes will print them.
    q.with_places = c.json || dupes;
    q.only_dupes = dupes;
    // dupes has no --limit option, so the default of 50 would otherwise cut its list.
    if (dupes) q.limit = 0;
    const FindResult r = col.find(q);
    for (const auto& s : r.sounds) {
        // JSON already carries the places, so the indented lines of dupes are skipped.
        if (c.json) {
            std::printf("%s\n", json_line(s).c_str());
            continue;
        }
        std::printf("%s\n", sound_line(s).c_str());
        if (dupes)
            for (const auto& p : s.places)
                std::printf("    %s %s  %s\n", shown(p.path).c_str(), shown(p.number).c_str(), shown(trimmed(p.name)).c_str());
    }
    if (const auto shown_of = shown_of_found(r); !shown_of.empty()) tool_message(shown_of);
    if (r.total == 0) tool_message("no sound matches");
    return r.total ? 0 : 1;
}

// The --tone-slots given, 0-based; nullopt (a usage error said) when the
// list is not one.
std::optional<std::vector<int>> tone_slots_of(const CollectionCommands& c)
{
    if (c.tone_slots.empty()) return std::vector<int>{};
    std::string error;
    auto slots = parse_tone_slots(c.tone_slots, error);
    // The status of usage_error is dropped here; the caller sees nullopt and returns 2 itself.
    if (!slots) usage_error("--tone-slots: " + error);
    return slots;
}

// Writes the matching sounds as one bank. Everything that can rule the bank out, such as an
// unknown id, no match, mixed types or tones that cannot be carried, is settled before write_out,
// so these failures leave an existing file alone.
int run_bank(const Collection& col, const CollectionCommands& c, const std::vector<int>& tone_slots)
{
    if (const auto status = too_many_words(c)) return *status;
    // Each id names one sound, as show takes it.
    for (const auto& id : c.ids) {
        std::string error;
        if (!col.sound(id, error)) {
            fail(id, error);
            return 1;
        }
    }
    FindQuery q = query_of(c);
    // Every match is needed, first to see whether the types are mixed and then to count what does
    // not fit in the bank.
    q.limit = 0;
    const FindResult r = col.find(q);
    if (r.total == 0) {
        fail(c.out, "not written: no sound matches");
        return 1;
    }
    // The first sound sets the type; the others must point to the same MemoryArea, which is
    // compared by address.
    const MemoryArea& area = *r.sounds.front().area;
    for (const auto& s : r.sounds)
        if (s.area != &area) {
            tool_message("sounds of several types match; a bank holds one: choose it with --type");
            return 1;
        }
    FoundBank bank = bank_from_find(col, area, r);
    if (bank.left_out() > 0)
        tool_message(std::to_string(bank.matched) + " " + std::string(area.many) + " match; the first " +
                     std::to_string(bank.blocks.size()) + " are written, " + std::to_string(bank.left_out()) + " left out");
    // The sounds the bank holds, in its order.
    FindResult taken = r;
    // Cut to the sounds that were written, so that sound i of taken belongs to block i of the
    // bank. The tones carried and the warning at the end are worked out from this list, not from
    // all matches.
    taken.sounds.resize(bank.blocks.size());
    // --with-tones has no effect on a type whose sounds play no tones; the bank is then written
    // the plain way.
    const bool carry = c.with_tones && plays_tones(area);
    ToneCarry carried;
    if (carry) {
        carried = carry_bank_tones(col, taken, {tone_slots, c.keep_tone_numbers});
        if (!carried.error.empty()) {
            fail(c.out, "not written: " + carried.error);
            return 1;
        }
        // The carried blocks have to replace the old ones before records() is called, or the file
        // would hold the sounds with their former tone numbers.
        bank.blocks = carried.blocks;
    }
    const auto records = bank.records();
    // With tones the output is SysEx; run_collection_command has already refused a name that does
    // not end in .syx. Otherwise the file's name decides between SysEx and a library file.
    const auto bytes = carry ? carried_bank_sysex(area, records, carried)
                             : has_syx_extension(c.out) ? bank_sysex(area, records) : bank_library_file(area, records);
    // The reason as every d10tool writer says it: the system's, and whether
    // the previous file is kept or damaged.
    if (const int status = write_out(c.out, bytes); status != 0) return status;
    const std::size_t n = bank.blocks.size();
    std::string line = c.out + ": " + std::to_string(n) + " " + std::string(n == 1 ? area.one : area.many);
    if (carry && !carried.tones.empty())
        line += " and " + std::to_string(carried.tones.size()) + (carried.tones.size() == 1 ? " tone" : " tones");
    std::printf("%s\n", line.c_str());
    // When the tones were not carried, says how many of the written sounds depend on user tones
    // that the file lacks.
    if (!carry && plays_tones(area)) {
        if (const int playing = sounds_playing_user_tones(col, taken); playing > 0)
            tool_message(std::to_string(playing) + " of " + std::to_string(n) + " " + std::string(n == 1 ? area.one : area.many) +
                         (playing == 1 ? " plays" : " play") + " user tones; the file holds none of them (--with-tones adds them)");
    }
    return 0;
}

// show ID: every place and name of the sound, then its parameters (and a
// tone's envelopes) as show FILE prints an entry's.
int run_show(const Collection& col, const CollectionCommands& c, const std::string& id)
{
    // The id is resolved first; the parameters come from the sound's block, while what it plays is
    // looked up place by place.
    std::string error;
    const auto s = col.sound(id, error);
    if (!s) {
        fail(id, error);
        return 1;
    }
    const auto block = col.block(*s);
    if (c.json) {
        nlohmann::json j = json_of(*s);
        nlohmann::json params = nlohmann::json::array();
        // The sound's name is put into the block first, so that the parameters show the same name
        // as the heading.
        for (const ParamText& p : entry_parameters(*s->area, block_with_name(*s->area, block, s->name)))
            params.push_back({{"label", p.label}, {"value", p.value}});
        j["parameters"] = params;
        std::printf("%s\n", json_text(j).c_str());
        return 0;
    }
    std::printf("%s %s %s\n", std::string(s->area->word).c_str(), shown(s->id).c_str(), shown(trimmed(s->name)).c_str());
    for (const auto& n : s->names) std::printf("  name: %s\n", shown(trimmed(n)).c_str());
    // The tone numbers are part of the sound's data and so the same at each place; which tone has
    // that number depends on the file found there.
    const auto played = user_tones(*s->area, block);
    for (const auto& p : s->places) {
        std::printf("  place: %s %s  %s\n", shown(p.path).c_str(), shown(p.number).c_str(), shown(trimmed(p.name)).c_str());
        // The user tones it plays there, as that place's file holds them.
        for (const int n : played) {
            // n counts from 0 while the message counts from 1: for n = 4 it says the file holds no
            // tone 5.
            const std::string tone = tone_text({ToneGroup::user, n});
            const auto t = std::find_if(p.plays.begin(), p.plays.end(), [&](const PlayedTone& x) { return x.tone == n; });
            if (t == p.plays.end() && !col.file_holds_tones(p.key))
                std::printf("    plays %s: its file holds no tones\n", tone.c_str());
            else if (t == p.plays.end())
                std::printf("    plays %s: its file holds no tone %d\n", tone.c_str(), n + 1);
            else
                std::printf("    plays %s '%s' (tone %s)\n", tone.c_str(), shown(trimmed(t->name)).c_str(), shown(t->id).c_str());
        }
    }
    // A holding with this one entry at position 0 lets show_holding print it as it would an entry
    // of a file.
    Holding h;
    h.entries[area_index(*s->area)].push_back({0, block_with_name(*s->area, block, s->name)});
    ShowChoice choice;
    choice.plays = false;  // per place above: a sound alone has no file
    // --plot asks for plots even into a pipe, --no-plot leaves them out, and with neither they
    // appear when standard output is a terminal.
    choice.plots = c.show_plot || (!c.show_no_plot && ::isatty(STDOUT_FILENO));
    if (choice.plots) {
        // A program starts in the "C" locale, so without this call nl_langinfo would not report
        // the user's character set and the plots would fall back to ASCII.
        std::setlocale(LC_CTYPE, "");
        choice.glyphs = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? PlotGlyphs::unicode : PlotGlyphs::ascii;
    }
    const ShowText text = show_holding(h, choice);
    // Its first line names the entry by a number, which a sound has not.
    for (std::size_t i = 1; i < text.lines.size(); ++i) std::printf("%s\n", text.lines[i].c_str());
    return 0;
}

// An ID on show's command line, not a file's name.
bool names_a_sound(const std::string& arg)
{
    // A file that exists wins: 3fa9c1e07b22 means a sound unless something of that name can be
    // found from the current directory.
    struct stat st {};
    return is_sound_id(arg) && ::stat(arg.c_str(), &st) != 0;
}

// Paths the collection does not know are reported but do not keep the others from being forgotten;
// one of them is enough for exit status 1.
int run_forget(Collection& col, const CollectionCommands& c)
{
    std::vector<std::string> not_held;
    const int n = col.forget(c.paths, &not_held);
    for (const auto& p : not_held) tool_message(shown(p) + ": the collection holds nothing from there");
    std::printf("%d place%s forgotten\n", n, n == 1 ? "" : "s");
    return not_held.empty() ? 0 : 1;
}

}  // namespace

// Declares the commands and binds their options. It must run after show has been added, since it
// looks that command up to extend it, and before the command line is parsed.
std::shared_ptr<CollectionCommands> add_collection_commands(CLI::App& app)
{
    auto c = std::make_shared<CollectionCommands>();
    // --collection before or after the command's name
    app.fallthrough();
    // Subcommands take over the fallthrough setting when they are created, so the ones added below
    // pass --collection up to this option.
    app.add_option("--collection", c->collection,
                   "the collection's database (default: $D10_COLLECTION, else $XDG_DATA_HOME/d10/collection.db)");
    c->import = app.add_subcommand("import", "add the sounds of files, folders and archives to the collection");
    c->import->add_option("PATH", c->paths, "files and folders (.syx, .mid, library files, .zip, .lzh, .tar, .tar.gz, .7z)")
        ->required();
    c->import->add_flag("--verbose", c->verbose, "name each file skipped, with the reason");
    c->find = app.add_subcommand("find", "the sounds whose names contain every TEXT");
    c->find->add_option("TEXT", c->words, "words or parts of words of the name");
    c->find->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->find->add_option("--in", c->in, "only sounds found in a file whose path contains this");
    c->find->add_option("--limit", c->limit, "at most this many (default 50; 0 for all)")->check(CLI::Validator(
        [](std::string& v) -> std::string {
            // strtol alone would take 12x as 12, so the end pointer must have reached the end of
            // the text; an empty text would pass that test and is refused by itself. errno is
            // cleared because strtol leaves it alone on success. The upper bound keeps the value
            // within a 32-bit int. A non-empty return is the error.
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n < 0 || n > 1000000000) return "--limit takes a whole number from 0 up (0 for all)";
            return "";
        },
        "NONNEGATIVE"));
    c->find->add_flag("--json", c->json, "one JSON object per line");
    // find, dupes and bank get the same three filters on the same fields. --hidden adds the hidden
    // sounds to the result and does not restrict it to them.
    const auto filters = [&](CLI::App* a) {
        a->add_option("--category", c->categories_given, "only sounds of this category (again: of all of them)");
        a->add_flag("--fav", c->only_fav, "only the favourites");
        a->add_flag("--hidden", c->with_hidden, "hidden sounds as well");
    };
    filters(c->find);
    c->dupes = app.add_subcommand("dupes", "the sounds found in more than one place or under more than one name");
    c->dupes->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->dupes->add_flag("--json", c->json, "one JSON object per line");
    filters(c->dupes);
    c->bank = app.add_subcommand("bank", "write the matching sounds as one bank of their type");
    c->bank->add_option("TEXT", c->words, "words or parts of words of the name");
    c->bank->add_option("--ids", c->ids, "the sounds with these ids instead");
    c->bank->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->bank->add_option("--in", c->in, "only sounds found in a file whose path contains this");
    c->bank->add_option("-o", c->out, "the file to write: .syx by its name, else a library file")->required();
    // Set after both options exist, as get_option throws for an unknown name.
    c->bank->get_option("TEXT")->excludes(c->bank->get_option("--ids"));
    auto* with_tones = c->bank->add_flag("--with-tones", c->with_tones,
                                         "also write the user tones the sounds play, and renumber the sounds to them (.syx only)");
    c->bank->add_option("--tone-slots", c->tone_slots, "with --with-tones: the tone slots tones may move to (default 1-64)")
        ->needs(with_tones);
    c->bank->add_flag("--keep-tone-numbers", c->keep_tone_numbers,
                      "with --with-tones: a sound whose file holds not its tone is written as it is")
        ->needs(with_tones);
    filters(c->bank);
    c->categorise = app.add_subcommand("categorise", "apply the rules of categories again to every sound");
    c->categories = app.add_subcommand("categories", "each category with its count of sounds");
    c->tag = app.add_subcommand("tag", "give sounds categories (+Bass) or take them away (-Pad), over the rules");
    c->tag->add_option("ARG", c->tag_args, "ids of sounds, +CATEGORY, -CATEGORY")->required();
    // -CATEGORY is not an option: what is not one of tag's own stays with it.
    c->tag->allow_extras();
    // Keeps words like -Pad from being offered to d10tool's own options. As --collection is then
    // not found there after the word tag, it is added to tag itself on the next line.
    c->tag->fallthrough(false);
    c->tag->add_option("--collection", c->collection, "the collection's database");
    // The first element of each tuple is the address of the field, so the loop fills fav, unfav,
    // hide and unhide with their commands.
    for (auto [app_of, name, help] : {std::tuple{&c->fav, "fav", "mark sounds as favourites"},
                                      std::tuple{&c->unfav, "unfav", "unmark favourites"},
                                      std::tuple{&c->hide, "hide", "leave sounds out of find, dupes and bank"},
                                      std::tuple{&c->unhide, "unhide", "show hidden sounds again"}}) {
        *app_of = app.add_subcommand(name, help);
        (*app_of)->add_option("ID", c->ids, "ids of sounds (or unique beginnings of them)")->required();
    }
    c->forget = app.add_subcommand("forget", "remove from the collection what was found under these paths");
    c->forget->add_option("PATH", c->paths, "files, folders, archives or ARCHIVE!/member")->required();
    try {
        c->show = app.get_subcommand("show");
        // show was created before fallthrough was switched on for the app, so it has to be set
        // here by hand.
        c->show->fallthrough();
        c->show->add_flag("--json", c->json, "with an ID: one JSON object with its places and parameters");
    } catch (const CLI::OptionNotFound&) {
        // A program without a show command leaves this null, and run_collection_command tests it
        // before use.
        c->show = nullptr;
    }
    return c;
}

// Finds the command that was parsed and runs it; nullopt tells the caller to try its other
// commands. A new command has to be added both to the list below and to the calls in the try
// block, whose last line runs forget for whatever is left.
std::optional<int> run_collection_command(CollectionCommands& c)
{
    CLI::App* given = nullptr;
    for (CLI::App* a : {c.import, c.find, c.dupes, c.bank, c.forget, c.categorise, c.categories, c.tag, c.fav, c.unfav,
                        c.hide, c.unhide})
        if (a->parsed()) given = a;
    std::string id;
    if (c.show && c.show->parsed()) {
        id = c.show->get_option("FILE")->as<std::string>();
        if (!names_a_sound(id)) {
            // With a file's name show belongs to the caller, but --json was added for sounds and
            // is refused for files.
            if (!c.json) return std::nullopt;  // show FILE
            return usage_error("show --json takes the ID of a sound in the collection");
        }
        given = c.show;
        c.show_plot = c.show->get_option("--plot")->as<bool>();
        c.show_no_plot = c.show->get_option("--no-plot")->as<bool>();
    }
    if (!given) return std::nullopt;
    std::vector<int> tone_slots;
    // The bank options are checked before the collection is opened, so a usage error does not
    // depend on the database.
    if (given == c.bank) {
        const auto slots = tone_slots_of(c);
        if (!slots) return 2;
        tone_slots = *slots;
        if (c.with_tones && !has_syx_extension(c.out))
            return usage_error("--with-tones writes a .syx file (a library file holds one type): " + c.out);
    }
    const std::string path = collection_path(c.collection);
    try {
        // import alone asks for the collection to be created; the other commands open an existing
        // one.
        Collection col(path, given == c.import ? Collection::Open::create : Collection::Open::existing);
        if (given == c.import) return run_import(col, c);
        if (given == c.categorise) return run_categorise(col);
        if (given == c.categories) return run_categories(col);
        if (given == c.tag) return run_tag(col, c);
        if (given == c.fav) return run_mark(col, c, Collection::Mark::favourite, true);
        if (given == c.unfav) return run_mark(col, c, Collection::Mark::favourite, false);
        if (given == c.hide) return run_mark(col, c, Collection::Mark::hidden, true);
        if (given == c.unhide) return run_mark(col, c, Collection::Mark::hidden, false);
        if (given == c.find) return run_find(col, c, false);
        if (given == c.dupes) return run_find(col, c, true);
        if (given == c.bank) return run_bank(col, c, tone_slots);
        if (given == c.show) return run_show(col, c, id);
        return run_forget(col, c);
    } catch (const CollectionBusy& e) {
        tool_message(e.what());
        return 1;
    } catch (const CollectionError& e) {
        // These messages are printed by themselves; other errors are reported with the
        // collection's path in front.
        if (std::string_view(e.what()) == NO_COLLECTION || path.empty()) {
            tool_message(e.what());
            return 1;
        }
        fail(path, e.what());
        return 1;
    }
}
