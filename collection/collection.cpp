#include "collection/collection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <tuple>

#include "collection/db.h"
#include "collection/identity.h"
#include "collection/store.h"
#include "collection/summary.h"
#include "d10/tone_use.h"

namespace {

// Each step makes a database of one version from the one before.
constexpr std::array<const char*, COLLECTION_SCHEMA> UPGRADES{
    // 0 -> 1
    "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, held INTEGER NOT NULL);"
    "CREATE TABLE sounds(id INTEGER PRIMARY KEY, type INTEGER NOT NULL, hash BLOB NOT NULL UNIQUE,"
    " sid TEXT NOT NULL, block BLOB NOT NULL);"
    "CREATE INDEX sounds_sid ON sounds(sid);"
    "CREATE TABLE places(id INTEGER PRIMARY KEY, sound INTEGER NOT NULL, file INTEGER NOT NULL,"
    " member TEXT NOT NULL, idx INTEGER NOT NULL, number TEXT NOT NULL, name TEXT NOT NULL);"
    // covering: a sound's places are read from the index alone
    "CREATE INDEX places_sound ON places(sound, file, member, idx, number, name);"
    "CREATE INDEX places_file ON places(file);"
    "CREATE VIRTUAL TABLE place_names USING fts5(name, tokenize='trigram');",
    // 1 -> 2: a row per sound with what find shows, the distinct names under
    // the trigram index (not every place's), categories, the owner's tags
    // and marks.  The summary rows are made from the places after this step.
    "CREATE TABLE summary(sound INTEGER PRIMARY KEY, type INTEGER NOT NULL, sid TEXT NOT NULL, name TEXT NOT NULL,"
    " sort_key TEXT NOT NULL, places INTEGER NOT NULL, names INTEGER NOT NULL, first_path TEXT NOT NULL,"
    " first_number TEXT NOT NULL, first_index INTEGER NOT NULL, categories TEXT NOT NULL,"
    " fav INTEGER NOT NULL DEFAULT 0, hidden INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE names(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE VIRTUAL TABLE name_words USING fts5(name, content='names', content_rowid='id', tokenize='trigram');"
    // with what find needs to choose and count its page without the summary rows
    "CREATE TABLE sound_names(name INTEGER NOT NULL, sound INTEGER NOT NULL, type INTEGER NOT NULL,"
    " hidden INTEGER NOT NULL, shown INTEGER NOT NULL, PRIMARY KEY(name, sound)) WITHOUT ROWID;"
    "CREATE INDEX sound_names_sound ON sound_names(sound);"
    "CREATE TABLE sound_categories(category TEXT NOT NULL COLLATE NOCASE, sound INTEGER NOT NULL,"
    " PRIMARY KEY(category, sound)) WITHOUT ROWID;"
    "CREATE INDEX sound_categories_sound ON sound_categories(sound);"
    "CREATE TABLE tags(sound INTEGER NOT NULL, category TEXT NOT NULL COLLATE NOCASE, given INTEGER NOT NULL,"
    " PRIMARY KEY(sound, category)) WITHOUT ROWID;"
    "DROP TABLE place_names;",
    // 2 -> 3: the tones each place plays, as its file holds them
    // (record_all_plays fills it from what the collection holds)
    "CREATE INDEX places_at ON places(file, member, idx);"
    "CREATE TABLE plays(place INTEGER NOT NULL, tone INTEGER NOT NULL, tone_place INTEGER NOT NULL,"
    " PRIMARY KEY(place, tone)) WITHOUT ROWID;"
    "CREATE INDEX plays_tone ON plays(tone_place);",
    // 3 -> 4: find's order over the summary rows (a page, and the count of
    // all, read from the index); an id is looked up through the sounds'
    // hash, and a file's places through places_at, which begins with it.
    // A sound's places are found by their sound alone (an index half the
    // size, built in half the time, at the end of a first import).
    "DROP INDEX IF EXISTS sounds_sid; DROP INDEX IF EXISTS places_file; DROP INDEX IF EXISTS places_sound;"
    "CREATE INDEX places_sound ON places(sound);"
    "CREATE INDEX IF NOT EXISTS summary_order ON summary(hidden, type, sort_key);",
};
constexpr int PLAYS_SCHEMA = 3;

// The plays of every place of the sounds that play tones: each user tone
// looked up at its number in the place's own file through places_at.
void record_all_plays(sqlite3* h)
{
    db::Stmt places(h,
                    "SELECT p.id, p.file, p.member, s.type, s.block FROM places p JOIN sounds s ON s.id = p.sound"
                    " WHERE s.type IN (1, 2, 3)");
    db::Stmt tone_at(h,
                     "SELECT t.id FROM places t JOIN sounds ts ON ts.id = t.sound"
                     " WHERE t.file = ? AND t.member = ? AND t.idx = ? AND ts.type = 0");
    db::Stmt add(h, "INSERT OR IGNORE INTO plays(place, tone, tone_place) VALUES (?, ?, ?)");
    while (places.step()) {
        const auto type = places.i64(3);
        if (type < 0 || type >= static_cast<std::int64_t>(MEMORY_AREAS.size())) continue;
        const auto block = places.blob(4);
        for (const int n : user_tones(MEMORY_AREAS[static_cast<std::size_t>(type)], block)) {
            tone_at.bind(1, places.i64(1)).bind(2, places.text(2)).bind(3, static_cast<std::int64_t>(n));
            const bool held = tone_at.step();
            const std::int64_t tone_place = held ? tone_at.i64(0) : 0;
            tone_at.reset();
            if (held) add.bind(1, places.i64(0)).bind(2, static_cast<std::int64_t>(n)).bind(3, tone_place).run();
        }
    }
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// An FTS5 phrase of the word: in double quotes, its own doubled.
std::string fts_phrase(std::string_view word)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Whether text holds every one of the words, in any case (the name without
// its padding).
bool holds_all(std::string_view text, const std::vector<std::string>& words)
{
    const std::string t = lower(trimmed(std::string(text)));
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return t.find(lower(w)) != std::string::npos; });
}

// Trigram matching needs three characters; shorter words are looked for
// in the names directly.
constexpr std::size_t TRIGRAM = 3;

const MemoryArea& area_at(std::int64_t type)
{
    if (type < 0 || type >= static_cast<std::int64_t>(MEMORY_AREAS.size()))
        throw CollectionError("is damaged: a sound of an unknown type");
    return MEMORY_AREAS[static_cast<std::size_t>(type)];
}

std::string place_path(const std::string& file, const std::string& member)
{
    return member.empty() ? file : file + "!/" + member;
}

std::string absolute_path(const std::string& p)
{
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    if (ec) a = p;
    std::string s = a.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// A path as the path of a file: URI, its special characters escaped.
std::string uri_path(const std::string& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : absolute_path(path)) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The schema version of the database at path as a reader alone sees it
// (a reader needs no folder it can write); -1 when it cannot be read.
int version_read_only(const std::string& path)
{
    // Immutable: no lock and no log, so no file beside it is made or needed.
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char HEX[] = "0123456789abcdef";
            uri += '%';
            uri += HEX[static_cast<unsigned char>(c) >> 4];
            uri += HEX[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    sqlite3* h = nullptr;
    int version = -1;
    if (sqlite3_open_v2(uri.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            version = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return version;
}

std::string older_text(int version, const std::string& why)
{
    return "was made by an older version of this system (schema " + std::to_string(version) +
           ") and cannot be upgraded here (" + why + "): not changed";
}

// A read transaction for its lifetime, unless one is open already.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* h) : h_(sqlite3_get_autocommit(h) ? h : nullptr)
    {
        if (h_) db::exec(h_, "BEGIN");
    }
    ~ReadSnapshot()
    {
        if (h_) sqlite3_exec(h_, "COMMIT", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* h_;
};

}  // namespace

std::vector<std::string> search_words(const std::vector<std::string>& given)
{
    std::vector<std::string> out;
    for (const auto& w : given)
        if (w.find_first_not_of(" \t") != std::string::npos) out.push_back(w);
    return out;
}

std::string collection_path(const std::string& given)
{
    if (!given.empty()) return given;
    if (const char* e = std::getenv("D10_COLLECTION"); e && *e) return e;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::string(x) + "/d10/collection.db";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/d10/collection.db";
    return {};
}

std::vector<std::string> import_summary(const ImportCounts& c)
{
    std::vector<std::string> out{std::to_string(c.files_read) + " files read, " + std::to_string(c.sounds) + " sounds (" +
                                 std::to_string(c.new_sounds) + " new), " + std::to_string(c.skipped()) + " files skipped"};
    if (c.no_data) out.push_back(std::to_string(c.no_data) + " hold no D-10 data");
    if (c.unreadable) out.push_back(std::to_string(c.unreadable) + " cannot be read");
    if (c.unchanged) out.push_back(std::to_string(c.unchanged) + " unchanged");
    if (c.system_areas)
        out.push_back(std::to_string(c.system_areas) + (c.system_areas == 1 ? " system area" : " system areas") +
                      " skipped (no sound)");
    return out;
}

Collection::Collection(const std::string& path, Open mode) : path_(path)
{
    if (path.empty()) throw CollectionError("no place for the collection: set HOME, XDG_DATA_HOME or D10_COLLECTION");
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && mode == Open::existing) throw CollectionError(NO_COLLECTION);
    if (exists && !S_ISREG(st.st_mode)) throw CollectionError("is not a regular file");
    if (!exists) {
        std::error_code ec;
        const auto folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    }
    // No count of SQLite's memory in use (a lock at every allocation of an
    // import); set before SQLite starts, else it stays as it is.
    static const int memstatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)memstatus;
    // What a statement of many rows changes is kept, to be undone should it
    // fail half-way, in memory up to 4 MiB (past 64 KiB it went to a
    // temporary file: 44,000 writes in a first import of 5,000 files);
    // a larger one, such as the removal of a large archive's places, still
    // goes to a file.
    static const int spill = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, 4 << 20);
    (void)spill;
    // Reading where the folder cannot be written: the log's index is kept
    // in memory, so reading still works.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const bool read_only = mode == Open::existing && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (mode == Open::create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    // With no log beside it, no program can be writing it (the log cannot
    // be made there): it is read as a file that does not change.
    struct stat wal {};
    const bool immutable = read_only && ::stat((path + "-wal").c_str(), &wal) != 0;
    const std::string name = immutable ? "file:" + uri_path(path) + "?immutable=1" : path;
    if (sqlite3_open_v2(name.c_str(), &db_, flags | (immutable ? SQLITE_OPEN_URI : 0), nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        if (!exists && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0)
            throw CollectionError("cannot be written: its folder is read-only");
        throw CollectionError("cannot be opened: " + why);
    }
    try {
        // A file from elsewhere is data, not code: no triggers or views of
        // its own may run functions, and no write may damage its structure.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // An import waits for another's batch to be written; a reading
        // command waits for nothing (only a program that holds the whole
        // file makes it wait), so it says at once that the collection is busy.
        sqlite3_busy_timeout(db_, mode == Open::create ? 10000 : 250);
        // The version and whether it holds anything, read as one snapshot:
        // another program may be making the collection at this moment.
        int version = 0;
        int tables = 0;
        const auto read_version = [&] {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db_, "SELECT user_version, (SELECT count(*) FROM sqlite_schema) FROM pragma_user_version",
                                   -1, &s, nullptr) != SQLITE_OK ||
                sqlite3_step(s) != SQLITE_ROW) {
                const std::string why = sqlite3_errmsg(db_);
                const int code = sqlite3_extended_errcode(db_);
                sqlite3_finalize(s);
                if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED) db::fail_with(db_, code, "", why);
                throw CollectionError("is not a collection (" + why + ")");
            }
            version = sqlite3_column_int(s, 0);
            tables = sqlite3_column_int(s, 1);
            sqlite3_finalize(s);
            if (version > COLLECTION_SCHEMA)
                throw CollectionError("was made by a newer version of this system (schema " + std::to_string(version) +
                                      "; this one reads up to " + std::to_string(COLLECTION_SCHEMA) + "): not changed");
            if (version == 0 && tables > 0) throw CollectionError("is an SQLite database but not a collection: not changed");
            if (version < 0) throw CollectionError("is not a collection (schema " + std::to_string(version) + ")");
        };
        try {
            read_version();
        } catch (const CollectionError&) {
            // An older collection in a folder this program cannot write
            // cannot be read here at all (its log needs the folder): say so.
            if (const int old = version_read_only(path); old > 0 && old < COLLECTION_SCHEMA)
                throw CollectionError(older_text(old, "its folder cannot be written"));
            throw;
        }
        // Reading commands never make or change the file.
        if (mode == Open::existing && version == 0) throw CollectionError(NO_COLLECTION);
        // WAL: readers beside one writer, and a writer that never shows half
        // an import (a collection made here is so already).
        if (mode == Open::create) sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        db::exec(db_, "PRAGMA synchronous=NORMAL");
        // An import touches pages all over the indexes of random ids: keep
        // them in memory (64 MiB), and copy the log into the database less
        // often.  No memory-mapped reads: a database file that another
        // program cuts short would end this one with SIGBUS instead of an error.
        db::exec(db_, "PRAGMA cache_size=-65536");
        db::exec(db_, "PRAGMA wal_autocheckpoint=16384");
        // A sort larger than the cache (of the indexes a first import builds
        // at its end) is sorted in parts on a few threads, then merged.
        // Temporary tables and sorts stay in SQLite's cache, and in a
        // temporary file past it (as SQLite keeps them by default), so the
        // sort of an index over millions of places holds a bounded part in memory.
        db::exec(db_, ("PRAGMA threads=" + std::to_string(std::clamp(std::thread::hardware_concurrency(), 1u, 5u) - 1)).c_str());
        if (version < COLLECTION_SCHEMA) {
            // SQLite's code of the failure, kept from before the rollback.
            int rc = SQLITE_OK;
            std::string why;
            try {
                db::Transaction t(db_);
                try {
                    read_version();  // again, now that no other program can write
                    for (int v = version; v < COLLECTION_SCHEMA; ++v) {
                        db::exec(db_, UPGRADES[static_cast<std::size_t>(v)]);
                        if (v + 1 == PLAYS_SCHEMA) record_all_plays(db_);
                    }
                    if (version == 1) {
                        // The summary rows, names and categories (by the rules there
                        // are, if they can be used) of the sounds there.
                        CategoryRules rules = load_category_rules();
                        if (!rules.errors.empty()) rules = {};
                        SummaryWriter w(db_, &rules);
                        db::Stmt all(db_, "SELECT id FROM sounds");
                        while (all.step()) w.refresh(all.i64(0));
                        w.flush();
                    }
                    db::exec(db_, ("PRAGMA user_version=" + std::to_string(COLLECTION_SCHEMA)).c_str());
                    t.commit();
                    if (version > 0) upgraded_from_ = version;
                } catch (const CollectionError&) {
                    rc = sqlite3_errcode(db_);
                    why = sqlite3_errmsg(db_);
                    throw;
                }
            } catch (const CollectionError&) {
                // Rolled back: the file is as it was.
                if (rc == SQLITE_OK) {
                    rc = sqlite3_errcode(db_);
                    why = sqlite3_errmsg(db_);
                }
                rc &= 0xFF;
                if (version > 0 && (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM)) {
                    // Read where it stands, in a folder that takes no new file.
                    const std::string folder = std::filesystem::path(path).parent_path().string();
                    if (::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) why = "its folder cannot be written";
                    throw CollectionError(older_text(version, why));
                }
                throw;
            }
        }
        {
            // An import cut short before it built its indexes.
            db::Stmt n(db_, std::string("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN ") +
                                DEFERRED_INDEX_NAMES);
            n.step();
            const bool missing = n.i64(0) < static_cast<std::int64_t>(DEFERRED_INDEXES.size());
            n.reset();
            if (missing) {
                db::Transaction t(db_);
                make_deferred_indexes(db_);
                t.commit();
            }
        }
        db::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS gone(id INTEGER PRIMARY KEY)");
        st_ = std::make_unique<Statements>(db_, &rules_);
    } catch (...) {
        st_.reset();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Collection::~Collection()
{
    st_.reset();
    sqlite3_close(db_);
}

int Collection::sound_count() const
{
    db::Stmt s(db_, "SELECT count(*) FROM sounds");
    s.step();
    return static_cast<int>(s.i64(0));
}

int Collection::place_count() const
{
    db::Stmt s(db_, "SELECT count(*) FROM places");
    s.step();
    return static_cast<int>(s.i64(0));
}

// Find's order of every sound (hidden ones too), with what a search of the
// page chooses by, indexed by the sound's key; made from one snapshot.
struct Collection::Order {
    static constexpr std::uint8_t KNOWN = 1, HIDDEN = 2, FAVOURITE = 4;
    static constexpr int TYPE_SHIFT = 3;
    std::int64_t data_version = -1;  // of the snapshot it was made from
    std::int64_t changes = -1;       // this connection's count of changed rows then
    std::vector<std::int64_t> sounds;  // in find's order
    std::vector<std::uint8_t> flags;   // by key: KNOWN, HIDDEN, FAVOURITE, the type above TYPE_SHIFT
    // By name id: its sounds are name_sounds[name_start[id] .. name_start[id + 1]).
    std::vector<std::uint32_t> name_start;
    std::vector<std::int64_t> name_sounds;
    bool usable = true;  // false: it cannot be made for this database (until it changes)
};

namespace {

// Keys far beyond the count of rows (a database made elsewhere) would make
// the tables by key too large: no order is kept for it.
bool keys_fit(std::int64_t max_key, std::size_t rows)
{
    return max_key >= 0 && max_key <= static_cast<std::int64_t>(4 * rows + 1'000'000);
}

// version: the collection's data version now.
std::unique_ptr<Collection::Order> make_order(sqlite3* h, std::int64_t version)
{
    using Order = Collection::Order;
    auto o = std::make_unique<Order>();
    o->data_version = version;
    o->changes = sqlite3_total_changes64(h);
    const auto unusable = [&] {
        o->usable = false;
        o->sounds.clear();
        o->flags.clear();
        return std::move(o);
    };
    // Each distinct text (the sort keys, the names, the first paths) once,
    // by a number that is its rank among its kind: the sort compares numbers.
    struct Texts {
        std::deque<std::string> kept;
        std::unordered_map<std::string_view, std::uint32_t> number;
        std::uint32_t last = 0;
        std::uint32_t of(std::string_view t)
        {
            // Sounds made from one file follow one another: often the same.
            if (!kept.empty() && kept[last] == t) return last;
            if (const auto it = number.find(t); it != number.end()) return last = it->second;
            kept.emplace_back(t);
            return last = number.emplace(kept.back(), static_cast<std::uint32_t>(kept.size() - 1)).first->second;
        }
        // rank[number]: its place among them all in text order
        std::vector<std::uint32_t> ranks() const
        {
            std::vector<std::uint32_t> by_text(kept.size());
            for (std::size_t i = 0; i < by_text.size(); ++i) by_text[i] = static_cast<std::uint32_t>(i);
            std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return kept[a] < kept[b]; });
            std::vector<std::uint32_t> rank(kept.size());
            for (std::size_t i = 0; i < by_text.size(); ++i) rank[by_text[i]] = static_cast<std::uint32_t>(i);
            return rank;
        }
    };
    Texts sort_keys, names, paths;
    std::vector<std::uint32_t> key_of_name;  // by name number: the sort key's number with it first
    struct Row {
        // find's ORDER BY (type, sort_key, name, first_path, first_index,
        // sid) as numbers: the type and the ranks of the sort key and the
        // name, then the rank of the path and the entry's index.
        std::uint64_t high, low;
        std::uint32_t at;  // in sids
        std::uint8_t flags;
        std::int64_t sound;
    };
    std::vector<Row> rows;
    std::vector<std::string> sids;
    std::int64_t max_key = 0;
    {
        db::Stmt top(h, "SELECT max(sound) FROM summary");
        if (top.step() && top.i64(0) > 0 && keys_fit(top.i64(0), 0)) {
            rows.reserve(static_cast<std::size_t>(top.i64(0)));
            sids.reserve(static_cast<std::size_t>(top.i64(0)));
        }
    }
    constexpr std::int64_t RANKS = std::int64_t{1} << 24;
    {
        db::Stmt s(h, "SELECT sound, type, sort_key, name, first_path, first_index, sid, hidden, fav FROM summary");
        while (s.step()) {
            const std::int64_t sound = s.i64(0), type = s.i64(1), index = s.i64(5);
            if (sound < 0 || type < 0 || type >= 31 || index < 0 || index > 0xFFFFFFFF || sids.size() >= RANKS)
                return unusable();
            // A name has one sort key (made from it): looked up once.
            const std::uint32_t name = names.of(s.text_view(3));
            const std::string_view key = s.text_view(2);
            if (name >= key_of_name.size()) key_of_name.push_back(sort_keys.of(key));
            const std::uint32_t sort_key =
                sort_keys.kept[key_of_name[name]] == key ? key_of_name[name] : sort_keys.of(key);
            const std::uint32_t path = paths.of(s.text_view(4));
            rows.push_back({static_cast<std::uint64_t>(type) << 48 | std::uint64_t{sort_key} << 24 | name,
                            std::uint64_t{path} << 32 | static_cast<std::uint64_t>(index),
                            static_cast<std::uint32_t>(sids.size()),
                            static_cast<std::uint8_t>(Order::KNOWN | (s.i64(7) != 0 ? Order::HIDDEN : 0) |
                                                      (s.i64(8) != 0 ? Order::FAVOURITE : 0) |
                                                      type << Order::TYPE_SHIFT),
                            sound});
            sids.push_back(s.text(6));
            max_key = std::max(max_key, sound);
        }
    }
    if (!keys_fit(max_key, rows.size())) return unusable();
    const auto sort_key_rank = sort_keys.ranks(), name_rank = names.ranks(), path_rank = paths.ranks();
    for (Row& row : rows) {
        const auto type = row.high >> 48;
        row.high = type << 48 | std::uint64_t{sort_key_rank[row.high >> 24 & (RANKS - 1)]} << 24 |
                   name_rank[row.high & (RANKS - 1)];
        row.low = std::uint64_t{path_rank[row.low >> 32]} << 32 | (row.low & 0xFFFFFFFF);
    }
    // The sid, and the key last so that the order is one order.
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        if (sids[a.at] != sids[b.at]) return sids[a.at] < sids[b.at];
        return a.sound < b.sound;
    });
    o->flags.assign(static_cast<std::size_t>(max_key) + 1, 0);
    o->sounds.reserve(rows.size());
    for (const Row& row : rows) {
        o->sounds.push_back(row.sound);
        o->flags[static_cast<std::size_t>(row.sound)] = row.flags;
    }
    // The names' sounds, by the names' ids: counted, then put in place.
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    std::int64_t max_name = -1;
    {
        db::Stmt s(h, "SELECT name, sound FROM sound_names");
        while (s.step()) {
            const std::int64_t name = s.i64(0), sound = s.i64(1);
            if (name < 0 || sound < 0 || sound > max_key) continue;  // no summary row: never found
            pairs.emplace_back(name, sound);
            max_name = std::max(max_name, name);
        }
    }
    if (!keys_fit(max_name, pairs.size())) return unusable();
    o->name_start.assign(static_cast<std::size_t>(max_name + 2), 0);
    for (const auto& p : pairs) ++o->name_start[static_cast<std::size_t>(p.first) + 1];
    for (std::size_t i = 1; i < o->name_start.size(); ++i) o->name_start[i] += o->name_start[i - 1];
    o->name_sounds.resize(pairs.size());
    std::vector<std::uint32_t> next(o->name_start.begin(), o->name_start.end() - 1);
    for (const auto& p : pairs) o->name_sounds[next[static_cast<std::size_t>(p.first)]++] = p.second;
    return o;
}

}  // namespace

void Collection::keep_order()
{
    keep_order_ = true;
    ReadSnapshot snapshot(db_);
    current_order();
}

const Collection::Order* Collection::current_order() const
{
    if (!keep_order_) return nullptr;
    // Another program's commit changes the data version; this one's own
    // writes, its count of changed rows.
    const std::int64_t version = st_->data_version();
    if (!order_ || order_->data_version != version || order_->changes != sqlite3_total_changes64(db_))
        order_ = make_order(db_, version);
    return order_->usable ? order_.get() : nullptr;
}

FindResult Collection::find(const FindQuery& q) const
{
    // One snapshot for every statement (and one lock, not one each).
    ReadSnapshot snapshot(db_);
    std::string where = " WHERE 1";
    std::vector<std::string> binds;
    if (q.area) {
        where += " AND s.type = ?";
        binds.push_back(std::to_string(area_index(*q.area)));
    }
    std::string name_match_sql;
    std::vector<std::string> name_binds;
    if (!q.words.empty()) {
        // The distinct names that hold every word, then their sounds.
        std::string match;
        std::vector<std::string> short_words;
        for (const auto& w : search_words(q.words)) {
            // A word with a blank in it is matched against the name
            // without its padding, which the index of names holds.
            if (w.size() >= TRIGRAM && w.find(' ') == std::string::npos)
                match += (match.empty() ? "" : " ") + fts_phrase(w);
            else
                short_words.push_back(lower(w));
        }
        if (!match.empty()) {
            name_match_sql = "SELECT w.rowid FROM name_words w WHERE name_words MATCH ?";
            name_binds.push_back(match);
            for (const auto& w : short_words) {
                name_match_sql += " AND instr(lower(rtrim(w.name, ' ' || char(0))), ?) > 0";
                name_binds.push_back(w);
            }
        } else {
            name_match_sql = "SELECT n.id FROM names n WHERE 1";
            for (const auto& w : short_words) {
                name_match_sql += " AND instr(lower(rtrim(n.name, ' ' || char(0))), ?) > 0";
                name_binds.push_back(w);
            }
        }
        where += " AND s.sound IN (SELECT sn.sound FROM sound_names sn WHERE sn.name IN (" + name_match_sql + "))";
        binds.insert(binds.end(), name_binds.begin(), name_binds.end());
    }
    if (!q.in.empty()) {
        where += " AND s.sound IN (SELECT p3.sound FROM places p3 JOIN files f3 ON f3.id = p3.file WHERE 1";
        for (const auto& t : q.in) {
            where += " AND instr(lower(f3.path || CASE WHEN p3.member = '' THEN '' ELSE '!/' || p3.member END), ?) > 0";
            binds.push_back(lower(t));
        }
        where += ")";
    }
    if (!q.ids.empty()) {
        where += " AND (0";
        for (const auto& id : q.ids) {
            // Through the hashes' index; the bounds are hex made here.
            const auto range = id_hash_range(id);
            if (!range) continue;
            where += " OR s.sound IN (SELECT id FROM sounds WHERE hash >= X'" + range->low + "'" +
                     (range->high.empty() ? "" : " AND hash < X'" + range->high + "'") + ")";
        }
        where += ")";
    }
    for (const auto& c : q.categories) {
        where += " AND s.sound IN (SELECT c.sound FROM sound_categories c WHERE c.category = ?)";
        binds.push_back(c);
    }
    // Sounds named by their ids are taken hidden or not.
    if (!q.with_hidden && q.ids.empty()) where += " AND s.hidden = 0";
    if (q.only_favourites) where += " AND s.fav = 1";
    if (q.only_dupes) where += " AND (s.places > 1 OR s.names > 1)";
    // By type, then name (in any case, trailing blanks aside), then for the
    // types without names by their first place.
    static constexpr const char* COLUMNS =
        "SELECT s.sound, s.type, s.sid, s.name, s.places, s.first_path, s.first_number, s.first_index, s.categories,"
        " s.fav, s.hidden, s.sort_key FROM summary s";
    static constexpr const char* ORDER = " ORDER BY s.type, s.sort_key, s.name, s.first_path, s.first_index, s.sid";
    std::vector<std::string> sort_keys;
    const auto take = [&](db::Stmt& s, FindResult& r) {
        Sound snd;
        snd.key = s.i64(0);
        snd.area = &area_at(s.i64(1));
        snd.id = s.text(2);
        snd.name = s.text(3);
        snd.place_count = static_cast<int>(s.i64(4));
        snd.first = Place{s.text(5), s.text(6), {}, 0, {}};
        snd.first_index = static_cast<int>(static_cast<unsigned>(s.i64(7)));
        const std::string cats = s.text(8);
        for (std::size_t at = 0; at < cats.size();) {
            const std::size_t end = std::min(cats.find(", ", at), cats.size());
            snd.categories.push_back(cats.substr(at, end - at));
            at = end + 2;
        }
        snd.favourite = s.i64(9) != 0;
        snd.hidden = s.i64(10) != 0;
        sort_keys.push_back(s.text(11));
        r.sounds.push_back(std::move(snd));
    };
    FindResult r;
    const bool by_names_alone = !q.words.empty() && q.in.empty() && q.ids.empty() && q.categories.empty() &&
                                !q.only_favourites && !q.only_dupes && q.limit > 0;
    // Each condition met raises a sound's stage by one, once and in turn:
    // a sound that meets them all has reached the last.
    constexpr std::size_t MAX_STAGES = 255;
    const Order* order = q.in.empty() && q.ids.empty() && !q.only_dupes && q.categories.size() < MAX_STAGES
                             ? current_order()
                             : nullptr;
    if (order) {
        std::vector<std::uint8_t> stage(order->flags.size(), 0);
        std::uint8_t stages = 0;
        if (!q.words.empty()) {
            // The sounds of the names that hold the words (a sound with
            // several of them is taken once).
            db::Stmt m(db_, name_match_sql);
            for (std::size_t i = 0; i < name_binds.size(); ++i) m.bind(static_cast<int>(i + 1), name_binds[i]);
            while (m.step()) {
                const std::int64_t name = m.i64(0);
                if (name < 0 || static_cast<std::size_t>(name) + 1 >= order->name_start.size()) continue;
                const auto from = order->name_sounds.begin() + order->name_start[static_cast<std::size_t>(name)];
                const auto to = order->name_sounds.begin() + order->name_start[static_cast<std::size_t>(name) + 1];
                for (auto it = from; it != to; ++it) stage[static_cast<std::size_t>(*it)] = 1;
            }
            stages = 1;
        }
        db::Stmt in_category(db_, "SELECT sound FROM sound_categories WHERE category = ?");
        for (const auto& c : q.categories) {
            in_category.bind(1, c);
            while (in_category.step()) {
                const std::int64_t sound = in_category.i64(0);
                if (sound >= 0 && static_cast<std::size_t>(sound) < stage.size() &&
                    stage[static_cast<std::size_t>(sound)] == stages)
                    stage[static_cast<std::size_t>(sound)] = static_cast<std::uint8_t>(stages + 1);
            }
            in_category.reset();
            ++stages;
        }
        const auto type =
            q.area ? static_cast<std::uint8_t>(area_index(*q.area) << Order::TYPE_SHIFT | Order::KNOWN) : std::uint8_t{0};
        const std::uint8_t mask = static_cast<std::uint8_t>((q.area ? 0xFF << Order::TYPE_SHIFT | Order::KNOWN : 0) |
                                                            (q.with_hidden ? 0 : Order::HIDDEN) |
                                                            (q.only_favourites ? Order::FAVOURITE : 0));
        const std::uint8_t wanted = static_cast<std::uint8_t>(type | (q.only_favourites ? Order::FAVOURITE : 0));
        const auto offset = static_cast<std::size_t>(std::max(0, q.offset));
        const std::size_t limit = q.limit > 0 ? static_cast<std::size_t>(q.limit) : order->sounds.size();
        std::vector<std::int64_t> page;
        std::size_t total = 0;
        for (const std::int64_t sound : order->sounds) {
            const auto k = static_cast<std::size_t>(sound);
            if (stage[k] != stages || (order->flags[k] & mask) != wanted) continue;
            if (total >= offset && page.size() < limit) page.push_back(sound);
            ++total;
        }
        r.total = static_cast<int>(total);
        db::Stmt one(db_, std::string(COLUMNS) + " WHERE s.sound = ?");
        for (const std::int64_t sound : page) {
            if (one.bind(1, sound).step()) take(one, r);
            one.reset();
        }
    } else if (by_names_alone) {
        // The matches and their count from the names' index alone, grouped by
        // the name each is shown with; the summary rows read only for the
        // groups that make the page.
        std::string names_sql = "SELECT sn.sound, sn.type, sn.shown FROM sound_names sn WHERE sn.name IN (" + name_match_sql + ")";
        std::vector<std::string> names_binds = name_binds;
        if (q.area) {
            names_sql += " AND sn.type = ?";
            names_binds.push_back(std::to_string(area_index(*q.area)));
        }
        if (!q.with_hidden) names_sql += " AND sn.hidden = 0";
        db::Stmt m(db_, names_sql);
        for (std::size_t i = 0; i < names_binds.size(); ++i) m.bind(static_cast<int>(i + 1), names_binds[i]);
        // (type, shown) -> sounds
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> groups;
        std::unordered_set<std::int64_t> seen;
        while (m.step())
            if (seen.insert(m.i64(0)).second) groups[m.i64(1) << 40 | m.i64(2)].push_back(m.i64(0));
        r.total = static_cast<int>(seen.size());
        struct Group {
            std::int64_t type;
            std::string key, name;
            const std::vector<std::int64_t>* sounds;
        };
        std::vector<Group> order;
        // Many names are read in one pass over them all.
        std::unordered_map<std::int64_t, std::string> names;
        if (groups.size() > 64) {
            db::Stmt all(db_, "SELECT id, name FROM names");
            while (all.step()) names.emplace(all.i64(0), all.text(1));
        }
        db::Stmt name_of(db_, "SELECT name FROM names WHERE id = ?");
        for (const auto& [k, sounds] : groups) {
            const std::int64_t shown = k & ((std::int64_t{1} << 40) - 1);
            std::string name;
            if (auto it = names.find(shown); it != names.end()) {
                name = it->second;
            } else if (name_of.bind(1, shown).step()) {
                name = name_of.text(0);
            }
            name_of.reset();
            order.push_back({k >> 40, lower(name), name, &sounds});
            while (!order.back().key.empty() && (order.back().key.back() == ' ' || order.back().key.back() == '\0'))
                order.back().key.pop_back();
        }
        std::sort(order.begin(), order.end(), [](const Group& a, const Group& b) {
            return std::tie(a.type, a.key, a.name) < std::tie(b.type, b.key, b.name);
        });
        db::Stmt one(db_, std::string(COLUMNS) + " WHERE s.sound = ?");
        // Groups wholly before the offset are only counted.
        const auto offset = static_cast<std::size_t>(std::max(0, q.offset));
        std::size_t taken = 0, passed = 0;
        for (const Group& g : order) {
            if (taken >= offset + static_cast<std::size_t>(q.limit)) break;
            if (taken + g.sounds->size() <= offset) {
                taken += g.sounds->size();
                passed = taken;
                continue;
            }
            for (std::int64_t sound : *g.sounds) {
                if (one.bind(1, sound).step()) take(one, r);
                one.reset();
            }
            taken += g.sounds->size();
        }
        std::vector<std::size_t> idx(r.sounds.size());
        for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        const auto key_of = [&](std::size_t i) {
            const Sound& x = r.sounds[i];
            return std::tie(x.area, sort_keys[i], x.name, x.first.path);
        };
        std::sort(idx.begin(), idx.end(), [&](std::size_t i, std::size_t j) {
            if (key_of(i) != key_of(j)) return key_of(i) < key_of(j);
            const Sound &a = r.sounds[i], &b = r.sounds[j];
            if (a.first_index != b.first_index) return static_cast<unsigned>(a.first_index) < static_cast<unsigned>(b.first_index);
            return a.id < b.id;
        });
        std::vector<Sound> sorted;
        for (std::size_t i = offset - passed; i < idx.size() && sorted.size() < static_cast<std::size_t>(q.limit); ++i)
            sorted.push_back(std::move(r.sounds[idx[i]]));
        r.sounds = std::move(sorted);
    } else {
        std::string sql = COLUMNS + where + ORDER;
        if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit) + " OFFSET " + std::to_string(std::max(0, q.offset));
        db::Stmt s(db_, sql);
        for (std::size_t i = 0; i < binds.size(); ++i) s.bind(static_cast<int>(i + 1), binds[i]);
        while (s.step()) take(s, r);
        r.total = static_cast<int>(r.sounds.size());
        if (q.limit > 0 && (r.total == q.limit || q.offset > 0)) {
            // Only a full page, or one after others, needs the count of all.
            db::Stmt n(db_, "SELECT count(*) FROM summary s" + where);
            for (std::size_t i = 0; i < binds.size(); ++i) n.bind(static_cast<int>(i + 1), binds[i]);
            n.step();
            r.total = static_cast<int>(n.i64(0));
        }
    }
    // The name that holds the words when the one shown does not, and with
    // texts to look for in paths, the first place whose path holds them:
    // read only for the sounds shown.
    const std::vector<std::string> words = search_words(q.words);
    if (!words.empty() || !q.in.empty()) {
        db::Stmt p(db_,
                   "SELECT f.path, p.member, p.idx, p.number, p.name FROM places p JOIN files f ON f.id = p.file"
                   " WHERE p.sound = ?");
        for (Sound& snd : r.sounds) {
            const bool name_shown = words.empty() || holds_all(snd.name, words);
            if (name_shown && q.in.empty()) continue;
            std::vector<PlaceRow> rows;
            p.bind(1, snd.key);
            while (p.step()) rows.push_back({place_path(p.text(0), p.text(1)), static_cast<int>(p.i64(2)), p.text(3), p.text(4)});
            p.reset();
            if (!name_shown)
                for (const auto& n : names_by_count(rows))
                    if (holds_all(n, words)) {
                        snd.matched_name = n;
                        break;
                    }
            if (!q.in.empty()) {
                std::sort(rows.begin(), rows.end(), [](const PlaceRow& a, const PlaceRow& b) {
                    if (a.path != b.path) return a.path < b.path;
                    return static_cast<unsigned>(a.index) < static_cast<unsigned>(b.index);
                });
                for (const auto& row : rows)
                    if (holds_all(row.path, q.in)) {
                        snd.matched_place = Place{row.path, row.number, row.name, 0, {}};
                        break;
                    }
            }
        }
    }
    if (q.with_places) {
        db::Stmt p(db_,
                   "SELECT f.path, p.member, p.idx, p.number, p.name, p.id FROM places p JOIN files f ON f.id = p.file"
                   " WHERE p.sound = ?");
        for (Sound& snd : r.sounds) {
            std::vector<PlaceRow> rows;
            p.bind(1, snd.key);
            while (p.step())
                rows.push_back({place_path(p.text(0), p.text(1)), static_cast<int>(p.i64(2)), p.text(3), p.text(4), p.i64(5)});
            p.reset();
            snd.names = names_by_count(rows);
            for (auto& row : rows) {
                snd.places.push_back({std::move(row.path), std::move(row.number), std::move(row.name), row.key, {}});
                if (plays_tones(*snd.area)) snd.places.back().plays = played_tones(row.key);
            }
            if (!snd.places.empty()) snd.first.name = snd.places.front().name;
        }
    }
    return r;
}

int Collection::mark(const std::vector<Sound>& sounds, Mark which, bool on)
{
    db::Transaction t(db_);
    db::Stmt u(db_, which == Mark::favourite ? "UPDATE summary SET fav = ?1 WHERE sound = ?2 AND fav <> ?1"
                                             : "UPDATE summary SET hidden = ?1 WHERE sound = ?2 AND hidden <> ?1");
    db::Stmt names(db_, "UPDATE sound_names SET hidden = ?1 WHERE sound = ?2");
    // The order kept stays current: a mark changes no sound's place in it.
    const bool order_current = order_ && order_->usable && order_->data_version == st_->data_version() &&
                               order_->changes == sqlite3_total_changes64(db_);
    int changed = 0;
    for (const Sound& snd : sounds) {
        u.bind(1, on ? 1 : 0).bind(2, snd.key).run();
        changed += sqlite3_changes(db_);
        if (which == Mark::hidden) names.bind(1, on ? 1 : 0).bind(2, snd.key).run();
    }
    t.commit();
    if (order_current) {
        const std::uint8_t bit = which == Mark::favourite ? Order::FAVOURITE : Order::HIDDEN;
        for (const Sound& snd : sounds) {
            if (snd.key < 0 || static_cast<std::size_t>(snd.key) >= order_->flags.size()) continue;
            auto& f = order_->flags[static_cast<std::size_t>(snd.key)];
            if (!(f & Order::KNOWN)) continue;
            f = static_cast<std::uint8_t>(on ? f | bit : f & ~bit);
        }
        order_->changes = sqlite3_total_changes64(db_);
    } else {
        order_.reset();
    }
    return changed;
}

void Collection::tag(const Sound& snd, const std::vector<std::string>& add, const std::vector<std::string>& remove)
{
    db::Transaction t(db_);
    st_->summary.discard();
    db::Stmt put(db_, "INSERT INTO tags(sound, category, given) VALUES (?, ?, ?) ON CONFLICT(sound, category) DO UPDATE"
                      " SET category = excluded.category, given = excluded.given");
    for (const auto& c : add) put.bind(1, snd.key).bind(2, c).bind(3, 1).run();
    for (const auto& c : remove) put.bind(1, snd.key).bind(2, c).bind(3, 0).run();
    st_->summary.refresh(snd.key);
    st_->summary.flush();
    t.commit();
}

void Collection::set_rules(CategoryRules rules)
{
    rules_ = std::move(rules);
    st_->summary.forget_known();
}

int Collection::categorise()
{
    db::Transaction t(db_);
    st_->summary.discard();
    std::map<std::int64_t, std::string> before;
    {
        db::Stmt all(db_, "SELECT sound, categories FROM summary");
        while (all.step()) before.emplace(all.i64(0), all.text(1));
    }
    st_->summary.forget_known();
    for (const auto& [sound, cats] : before) st_->summary.refresh(sound);
    st_->summary.flush();
    int changed = 0;
    db::Stmt now(db_, "SELECT sound, categories FROM summary");
    while (now.step()) {
        auto it = before.find(now.i64(0));
        if (it == before.end() || it->second != now.text(1)) ++changed;
    }
    t.commit();
    return changed;
}

std::vector<std::pair<std::string, int>> Collection::category_counts() const
{
    std::vector<std::pair<std::string, int>> out;
    // Every sound counted from the categories' own index, less the hidden
    // ones (few, found through the index of find's order): no summary row
    // read for each.
    ReadSnapshot snapshot(db_);
    std::map<std::string, std::int64_t> hidden;
    db::Stmt h(db_,
               "SELECT min(c.category), count(*) FROM summary s JOIN sound_categories c ON c.sound = s.sound"
               " WHERE s.hidden = 1 GROUP BY c.category");
    while (h.step()) hidden[lower(h.text_view(0))] += h.i64(1);
    db::Stmt s(db_, "SELECT min(category), count(*) FROM sound_categories GROUP BY category");
    while (s.step()) {
        std::int64_t n = s.i64(1);
        if (const auto it = hidden.find(lower(s.text_view(0))); it != hidden.end()) n -= it->second;
        if (n > 0) out.emplace_back(s.text(0), static_cast<int>(n));
    }
    // The rules' categories that no sound has yet, with none.
    for (const auto& rule : rules_.rules)
        if (std::none_of(out.begin(), out.end(), [&](const auto& c) { return lower(c.first) == lower(rule.name); }))
            out.emplace_back(rule.name, 0);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    return out;
}

std::optional<Sound> Collection::sound(std::string_view id, std::string& error) const
{
    if (!is_sound_id(id)) {
        error = "'" + std::string(id) + "' is not an id (4 to 12 hex digits)";
        return std::nullopt;
    }
    FindQuery q;
    q.ids = {std::string(id)};
    q.limit = 2;
    q.with_places = true;
    q.with_hidden = true;
    FindResult r = find(q);
    if (r.total == 0) {
        error = "no sound has the id " + lower(id);
        return std::nullopt;
    }
    if (r.total > 1) {
        error = "the id " + lower(id) + " is the beginning of several sounds' ids: give more digits";
        return std::nullopt;
    }
    return std::move(r.sounds.front());
}

std::vector<PlayedTone> Collection::played_tones(std::int64_t place) const
{
    db::Stmt s(db_,
               "SELECT pl.tone, ts.sid, t.name, ts.id FROM plays pl JOIN places t ON t.id = pl.tone_place"
               " JOIN sounds ts ON ts.id = t.sound WHERE pl.place = ? ORDER BY pl.tone");
    s.bind(1, place);
    std::vector<PlayedTone> out;
    while (s.step()) out.push_back({static_cast<int>(s.i64(0)), s.text(1), s.text(2), s.i64(3)});
    return out;
}

std::int64_t Collection::first_place(const Sound& snd) const
{
    db::Stmt s(db_,
               "SELECT p.id FROM places p JOIN files f ON f.id = p.file WHERE p.sound = ?1 AND p.idx = ?2"
               " AND f.path || CASE WHEN p.member = '' THEN '' ELSE '!/' || p.member END = ?3");
    s.bind(1, snd.key).bind(2, static_cast<std::int64_t>(snd.first_index)).bind(3, snd.first.path);
    return s.step() ? s.i64(0) : 0;
}

bool Collection::file_holds_tones(std::int64_t place) const
{
    db::Stmt s(db_,
               "SELECT EXISTS(SELECT 1 FROM places p JOIN places t ON t.file = p.file AND t.member = p.member"
               " JOIN sounds ts ON ts.id = t.sound WHERE p.id = ? AND ts.type = 0 AND t.idx >= 0)");
    s.bind(1, place);
    return s.step() && s.i64(0) != 0;
}

std::vector<std::uint8_t> Collection::block(const Sound& snd) const
{
    db::Stmt s(db_, "SELECT type, block, sid FROM sounds WHERE id = ?");
    s.bind(1, snd.key);
    if (!s.step()) throw CollectionError("changed while it was read: the sound " + snd.id + " is gone");
    const MemoryArea& area = area_at(s.i64(0));
    auto b = s.blob(1);
    if (b.size() != static_cast<std::size_t>(area.layout.block_size))
        throw CollectionError("is damaged: the sound " + s.text(2) + " has " + std::to_string(b.size()) + " bytes, not " +
                              std::to_string(area.layout.block_size));
    return b;
}

std::vector<std::uint8_t> Collection::block_of(std::int64_t sound) const
{
    Sound s;
    s.key = sound;
    s.id = "of key " + std::to_string(sound);
    return block(s);
}

int Collection::forget(const std::vector<std::string>& paths, std::vector<std::string>* not_held)
{
    db::Transaction t(db_);
    st_->summary.discard();
    db::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)");
    db::exec(db_, "DELETE FROM doomed");
    const char* under_path = "(f.path = ?1 OR substr(f.path, 1, length(?1) + 1) = ?1 || '/')";
    const char* member_of = "(p.member = ?2 OR substr(p.member, 1, length(?2) + 1) = ?2 || '/'"
                            " OR substr(p.member, 1, length(?2) + 2) = ?2 || '!/')";
    db::Stmt held_files(db_, std::string("SELECT count(*) FROM files f WHERE ") + under_path);
    db::Stmt files(db_, std::string("INSERT OR IGNORE INTO doomed SELECT p.id FROM places p JOIN files f ON f.id = p.file WHERE ") +
                            under_path);
    db::Stmt drop_files(db_, "DELETE FROM files WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
    db::Stmt is_file(db_, "SELECT 1 FROM files WHERE path = ?");
    db::Stmt held_members(db_, std::string("SELECT count(*) FROM places p JOIN files f ON f.id = p.file WHERE f.path = ?1 AND ") +
                                   member_of);
    db::Stmt members(db_, std::string("INSERT OR IGNORE INTO doomed SELECT p.id FROM places p JOIN files f ON f.id = p.file"
                                      " WHERE f.path = ?1 AND ") + member_of);
    // The archive is read again on its next import, so that what was
    // forgotten of it can come back.
    db::Stmt reread(db_, "UPDATE files SET mtime_ns = -1 WHERE path = ?1");
    const auto count = [](db::Stmt& s) {
        s.step();
        const std::int64_t n = s.i64(0);
        s.reset();
        return n;
    };
    for (const auto& given : paths) {
        // ARCHIVE!/member: split at the first "!/" after a file the
        // collection holds; only the part on disk is normalised, and the
        // member is matched as stored (it may hold "..", "//" or begin
        // with "/").  A folder named "dir!" is a folder.
        std::optional<std::pair<std::string, std::string>> split;
        for (auto bang = given.find("!/"); bang != std::string::npos && !split; bang = given.find("!/", bang + 1)) {
            const std::string archive = absolute_path(given.substr(0, bang));
            if (is_file.bind(1, archive).step()) split.emplace(archive, given.substr(bang + 2));
            is_file.reset();
        }
        std::int64_t held = 0;
        if (!split) {
            const std::string p = absolute_path(given);
            const std::string root = p == "/" ? "" : p;
            held = count(held_files.bind(1, root));
            files.bind(1, root).run();
            drop_files.bind(1, root).run();
        } else {
            auto& [archive, member] = *split;
            while (!member.empty() && member.back() == '/') member.pop_back();
            held = count(held_members.bind(1, archive).bind(2, member));
            members.bind(1, archive).bind(2, member).run();
            if (held) reread.bind(1, archive).run();
        }
        if (!held && not_held) not_held->push_back(given);
    }
    db::Stmt n(db_, "SELECT count(*) FROM doomed");
    n.step();
    const int removed = static_cast<int>(n.i64(0));
    db::exec(db_, "DELETE FROM plays WHERE place IN (SELECT id FROM doomed) OR tone_place IN (SELECT id FROM doomed)");
    std::vector<std::int64_t> touched;
    {
        db::Stmt t2(db_,
                    "SELECT DISTINCT sound FROM places WHERE id IN (SELECT id FROM doomed)"
                    " OR file NOT IN (SELECT id FROM files)");
        while (t2.step()) touched.push_back(t2.i64(0));
    }
    db::exec(db_, "DELETE FROM places WHERE id IN (SELECT id FROM doomed)");
    db::exec(db_, "DELETE FROM places WHERE file NOT IN (SELECT id FROM files)");
    db::exec(db_, "DELETE FROM plays WHERE NOT EXISTS (SELECT 1 FROM places WHERE id = plays.place)"
                  " OR NOT EXISTS (SELECT 1 FROM places WHERE id = plays.tone_place)");
    db::exec(db_, "DELETE FROM sounds WHERE NOT EXISTS (SELECT 1 FROM places WHERE sound = sounds.id)");
    for (std::int64_t sound : touched) st_->summary.refresh(sound);
    st_->summary.flush();
    t.commit();
    return removed;
}

std::vector<std::vector<std::uint8_t>> bank_blocks(const Collection& c, const FindResult& r)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& s : r.sounds) out.push_back(block_with_name(*s.area, c.block(s), s.name));
    return out;
}
