#include "programs/collection_tool.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collection/found.h"
#include "collection/collection.h"
#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "describe/describe.h"
#include "describe/show.h"
#include "port/shown_name.h"
#include "port/signals.h"
#include "programs/tool.h"
#include "programs/tool_parts.h"

struct CollectionCommands {
    std::string collection;
    CLI::App* import = nullptr;
    CLI::App* find = nullptr;
    CLI::App* dupes = nullptr;
    CLI::App* bank = nullptr;
    CLI::App* forget = nullptr;
    CLI::App* show = nullptr;  // shared with show FILE: an ID that names no file is a sound's
    std::vector<std::string> paths, words, ids;
    std::string type, in, out;
    int limit = 50;
    bool json = false;
    bool show_plot = false, show_no_plot = false;
};

namespace {

const std::vector<std::string> TYPE_WORDS{"tones", "patches", "timbres", "rhythm-setup", "patterns", "track"};

std::string shown(std::string_view name) { return shown_name(name); }

// A name without the blanks or zero bytes that pad it.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// "tones 3fa9c1e07b22 Brass 1      4 places  /home/me/d10/old/bank2.syx 12"
std::string sound_line(const Sound& s)
{
    const int width = name_bytes(*s.area).length;
    char head[160];
    std::snprintf(head, sizeof head, "%s %s %-*s %3d %-6s  ", std::string(s.area->word).c_str(), shown(s.id).c_str(), width,
                  shown(trimmed(s.name)).c_str(), s.place_count, s.place_count == 1 ? "place" : "places");
    std::string line = std::string(head) + shown(s.first.path) + " " + shown(s.first.number);
    return line;
}

nlohmann::json json_of(const Sound& s)
{
    nlohmann::json places = nlohmann::json::array();
    for (const auto& p : s.places) places.push_back({{"path", p.path}, {"number", p.number}, {"name", trimmed(p.name)}});
    nlohmann::json names = nlohmann::json::array();
    for (const auto& n : s.names) names.push_back(trimmed(n));
    return {{"type", std::string(s.area->word)}, {"id", s.id}, {"name", trimmed(s.name)}, {"names", names}, {"places", places}};
}

std::string json_text(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string json_line(const Sound& s) { return json_text(json_of(s)); }

FindQuery query_of(const CollectionCommands& c)
{
    FindQuery q;
    q.area = c.type.empty() ? nullptr : memory_area_named(c.type);
    q.words = c.words;
    if (!c.in.empty()) q.in = {c.in};
    q.ids = c.ids;
    q.limit = c.limit;
    return q;
}

// Progress on standard error while it is a terminal, at most ten times a second.
class Progress {
public:
    Progress() : tty_(::isatty(2) == 1) {}
    void show(const ImportCounts& n)
    {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        std::fprintf(stderr, "\r%d files done, %d sounds found ", n.files_read + n.skipped(), n.sounds);
        std::fflush(stderr);
    }
    void end()
    {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    bool tty_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

int run_import(Collection& col, const CollectionCommands& c)
{
    Progress progress;
    ImportOptions o;
    o.progress = [&](const ImportCounts& n) { progress.show(n); };
    o.cannot_read = [&](const std::string& path, const std::string& why) {
        progress.end();
        tool_message(path + ": cannot be read (" + why + ")");
    };
    ImportCounts n;
    bool any = false;
    try {
        any = col.import(c.paths, n, o);
    } catch (const Terminated& t) {
        progress.end();
        tool_message("import stopped by signal " + std::to_string(t.signal) + "; the " + std::to_string(n.files_read) +
                     " files read before it are kept, the one in progress is not");
        return 128 + t.signal;
    }
    progress.end();
    for (const auto& line : import_summary(n)) std::printf("%s\n", line.c_str());
    return any ? 0 : 1;
}

int run_find(const Collection& col, const CollectionCommands& c, bool dupes)
{
    FindQuery q = query_of(c);
    q.with_places = c.json || dupes;
    q.only_dupes = dupes;
    if (dupes) q.limit = 0;
    const FindResult r = col.find(q);
    for (const auto& s : r.sounds) {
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

int run_bank(const Collection& col, const CollectionCommands& c)
{
    FindQuery q = query_of(c);
    q.limit = 0;
    const FindResult r = col.find(q);
    if (r.total == 0) {
        fail(c.out, "not written: no sound matches");
        return 1;
    }
    const MemoryArea& area = *r.sounds.front().area;
    for (const auto& s : r.sounds)
        if (s.area != &area) {
            tool_message("sounds of several types match; a bank holds one: choose it with --type");
            return 1;
        }
    const FoundBank bank = bank_from_find(col, area, r);
    if (bank.left_out() > 0)
        tool_message(std::to_string(bank.matched) + " " + std::string(area.many) + " match; the first " +
                     std::to_string(bank.blocks.size()) + " are written, " + std::to_string(bank.left_out()) + " left out");
    const auto records = bank.records();
    const auto bytes = has_syx_extension(c.out) ? bank_sysex(area, records) : bank_library_file(area, records);
    // The reason as every d10tool writer says it: the system's, and whether
    // the previous file is kept or damaged.
    if (const int status = write_out(c.out, bytes); status != 0) return status;
    std::printf("%s: %zu %s\n", c.out.c_str(), bank.blocks.size(),
                std::string(bank.blocks.size() == 1 ? area.one : area.many).c_str());
    return 0;
}

// show ID: every place and name of the sound, then its parameters (and a
// tone's envelopes) as show FILE prints an entry's.
int run_show(const Collection& col, const CollectionCommands& c, const std::string& id)
{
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
        for (const ParamText& p : entry_parameters(*s->area, block_with_name(*s->area, block, s->name)))
            params.push_back({{"label", p.label}, {"value", p.value}});
        j["parameters"] = params;
        std::printf("%s\n", json_text(j).c_str());
        return 0;
    }
    std::printf("%s %s %s\n", std::string(s->area->word).c_str(), shown(s->id).c_str(), shown(trimmed(s->name)).c_str());
    for (const auto& n : s->names) std::printf("  name: %s\n", shown(trimmed(n)).c_str());
    for (const auto& p : s->places)
        std::printf("  place: %s %s  %s\n", shown(p.path).c_str(), shown(p.number).c_str(), shown(trimmed(p.name)).c_str());
    Holding h;
    h.entries[area_index(*s->area)].push_back({0, block_with_name(*s->area, block, s->name)});
    ShowChoice choice;
    choice.plots = c.show_plot || (!c.show_no_plot && ::isatty(STDOUT_FILENO));
    if (choice.plots) {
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
    struct stat st {};
    return is_sound_id(arg) && ::stat(arg.c_str(), &st) != 0;
}

int run_forget(Collection& col, const CollectionCommands& c)
{
    const int n = col.forget(c.paths);
    std::printf("%d place%s forgotten\n", n, n == 1 ? "" : "s");
    return 0;
}

}  // namespace

std::shared_ptr<CollectionCommands> add_collection_commands(CLI::App& app)
{
    auto c = std::make_shared<CollectionCommands>();
    // --collection before or after the command's name
    app.fallthrough();
    app.add_option("--collection", c->collection,
                   "the collection's database (default: $D10_COLLECTION, else $XDG_DATA_HOME/d10/collection.db)");
    c->import = app.add_subcommand("import", "add the sounds of files, folders and archives to the collection");
    c->import->add_option("PATH", c->paths, "files and folders (.syx, .mid, library files, .zip, .lzh, .tar, .tar.gz, .7z)")
        ->required();
    c->find = app.add_subcommand("find", "the sounds whose names contain every TEXT");
    c->find->add_option("TEXT", c->words, "words or parts of words of the name");
    c->find->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->find->add_option("--in", c->in, "only sounds found in a file whose path contains this");
    c->find->add_option("--limit", c->limit, "at most this many (default 50; 0 for all)")->check(CLI::NonNegativeNumber);
    c->find->add_flag("--json", c->json, "one JSON object per line");
    c->dupes = app.add_subcommand("dupes", "the sounds found in more than one place or under more than one name");
    c->dupes->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->dupes->add_flag("--json", c->json, "one JSON object per line");
    c->bank = app.add_subcommand("bank", "write the matching sounds as one bank of their type");
    c->bank->add_option("TEXT", c->words, "words or parts of words of the name");
    c->bank->add_option("--ids", c->ids, "the sounds with these ids instead");
    c->bank->add_option("--type", c->type, "only this data type")->check(CLI::IsMember(TYPE_WORDS));
    c->bank->add_option("--in", c->in, "only sounds found in a file whose path contains this");
    c->bank->add_option("-o", c->out, "the file to write: .syx by its name, else a library file")->required();
    c->bank->get_option("TEXT")->excludes(c->bank->get_option("--ids"));
    c->forget = app.add_subcommand("forget", "remove from the collection what was found under these paths");
    c->forget->add_option("PATH", c->paths, "files, folders, archives or ARCHIVE!/member")->required();
    try {
        c->show = app.get_subcommand("show");
        c->show->fallthrough();
        c->show->add_flag("--json", c->json, "with an ID: one JSON object with its places and parameters");
    } catch (const CLI::OptionNotFound&) {
        c->show = nullptr;
    }
    return c;
}

std::optional<int> run_collection_command(CollectionCommands& c)
{
    CLI::App* given = nullptr;
    for (CLI::App* a : {c.import, c.find, c.dupes, c.bank, c.forget})
        if (a->parsed()) given = a;
    std::string id;
    if (c.show && c.show->parsed()) {
        id = c.show->get_option("FILE")->as<std::string>();
        if (!names_a_sound(id)) {
            if (!c.json) return std::nullopt;  // show FILE
            return usage_error("show --json takes the ID of a sound in the collection");
        }
        given = c.show;
        c.show_plot = c.show->get_option("--plot")->as<bool>();
        c.show_no_plot = c.show->get_option("--no-plot")->as<bool>();
    }
    if (!given) return std::nullopt;
    const std::string path = collection_path(c.collection);
    try {
        Collection col(path, given == c.import ? Collection::Open::create : Collection::Open::existing);
        if (given == c.import) return run_import(col, c);
        if (given == c.find) return run_find(col, c, false);
        if (given == c.dupes) return run_find(col, c, true);
        if (given == c.bank) return run_bank(col, c);
        if (given == c.show) return run_show(col, c, id);
        return run_forget(col, c);
    } catch (const CollectionError& e) {
        if (std::string_view(e.what()) == NO_COLLECTION || path.empty()) {
            tool_message(e.what());
            return 1;
        }
        fail(path, e.what());
        return 1;
    }
}
