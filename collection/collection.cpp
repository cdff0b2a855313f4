#include "collection/collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "collection/db.h"
#include "collection/identity.h"
#include "collection/store.h"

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
};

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

}  // namespace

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
    const int flags = SQLITE_OPEN_READWRITE | (mode == Open::create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw CollectionError("cannot be opened: " + why);
    }
    try {
        // A file from elsewhere is data, not code: no triggers or views of
        // its own may run functions, and no write may damage its structure.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_busy_timeout(db_, 10000);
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
                sqlite3_finalize(s);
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
        read_version();
        // WAL: readers beside one writer, and a writer that never shows half an import.
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        db::exec(db_, "PRAGMA synchronous=NORMAL");
        // An import touches pages all over the indexes of random ids: keep
        // them in memory (64 MiB), and copy the log into the database less often.
        db::exec(db_, "PRAGMA cache_size=-65536");
        // No memory-mapped reads: a database file that another program cuts
        // short would end this one with SIGBUS instead of an error.
        db::exec(db_, "PRAGMA wal_autocheckpoint=16384");
        // Temporary tables and indexes in memory, not in a temporary file.
        db::exec(db_, "PRAGMA temp_store=MEMORY");
        if (version < COLLECTION_SCHEMA) {
            db::Transaction t(db_);
            read_version();  // again, now that no other program can write
            for (int v = version; v < COLLECTION_SCHEMA; ++v) db::exec(db_, UPGRADES[static_cast<std::size_t>(v)]);
            db::exec(db_, ("PRAGMA user_version=" + std::to_string(COLLECTION_SCHEMA)).c_str());
            t.commit();
        }
        db::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS gone(id INTEGER PRIMARY KEY)");
        st_ = std::make_unique<Statements>(db_);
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

FindResult Collection::find(const FindQuery& q) const
{
    std::string sql =
        "SELECT s.id, s.type, s.sid, p.name, f.path, p.member, p.number, p.idx"
        " FROM sounds s JOIN places p ON p.sound = s.id JOIN files f ON f.id = p.file WHERE 1";
    std::vector<std::string> binds;
    if (q.area) {
        sql += " AND s.type = ?";
        binds.push_back(std::to_string(area_index(*q.area)));
    }
    if (!q.words.empty()) {
        std::string match;
        std::vector<std::string> short_words;
        for (const auto& w : q.words) {
            if (w.size() >= TRIGRAM)
                match += (match.empty() ? "" : " ") + fts_phrase(w);
            else
                short_words.push_back(lower(w));
        }
        if (!match.empty()) {
            sql += " AND s.id IN (SELECT p2.sound FROM place_names n JOIN places p2 ON p2.id = n.rowid"
                   " WHERE place_names MATCH ?";
            binds.push_back(match);
        } else {
            sql += " AND s.id IN (SELECT p2.sound FROM places p2 WHERE 1";
        }
        for (const auto& w : short_words) {
            sql += " AND instr(lower(p2.name), ?) > 0";
            binds.push_back(w);
        }
        sql += ")";
    }
    if (!q.in.empty()) {
        sql += " AND s.id IN (SELECT p3.sound FROM places p3 JOIN files f3 ON f3.id = p3.file WHERE 1";
        for (const auto& t : q.in) {
            sql += " AND instr(lower(f3.path || CASE WHEN p3.member = '' THEN '' ELSE '!/' || p3.member END), ?) > 0";
            binds.push_back(lower(t));
        }
        sql += ")";
    }
    if (!q.ids.empty()) {
        sql += " AND (0";
        for (const auto& id : q.ids) {
            sql += " OR (s.sid >= ? AND s.sid < ?)";
            binds.push_back(lower(id));
            binds.push_back(lower(id) + "g");
        }
        sql += ")";
    }
    sql += " ORDER BY s.id";
    db::Stmt s(db_, sql);
    for (std::size_t i = 0; i < binds.size(); ++i) s.bind(static_cast<int>(i + 1), binds[i]);

    struct Gathered {
        Sound sound;
        std::vector<std::pair<Place, int>> places;  // with the entry index, for the order
    };
    std::vector<Gathered> all;
    while (s.step()) {
        const std::int64_t key = s.i64(0);
        if (all.empty() || all.back().sound.key != key) {
            all.emplace_back();
            all.back().sound.key = key;
            all.back().sound.area = &area_at(s.i64(1));
            all.back().sound.id = s.text(2);
        }
        const int idx = static_cast<int>(s.i64(7));
        all.back().places.push_back({Place{place_path(s.text(4), s.text(5)), s.text(6), s.text(3)}, idx});
    }

    FindResult r;
    for (auto& g : all) {
        std::sort(g.places.begin(), g.places.end(), [](const auto& a, const auto& b) {
            if (a.first.path != b.first.path) return a.first.path < b.first.path;
            // an edit-area entry after the numbered ones
            return static_cast<unsigned>(a.second) < static_cast<unsigned>(b.second);
        });
        // Names by how often they occur; on a tie, the one met first.
        std::vector<std::pair<std::string, int>> counts;
        for (const auto& [p, idx] : g.places) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == p.name; });
            if (it == counts.end())
                counts.emplace_back(p.name, 1);
            else
                ++it->second;
        }
        std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        Sound& snd = g.sound;
        snd.place_count = static_cast<int>(g.places.size());
        if (q.only_dupes && snd.place_count < 2 && counts.size() < 2) continue;
        snd.name = counts.front().first;
        snd.first = g.places.front().first;
        snd.first_index = g.places.front().second;
        if (q.with_places) {
            for (const auto& c : counts) snd.names.push_back(c.first);
            for (auto& p : g.places) snd.places.push_back(std::move(p.first));
        }
        r.sounds.push_back(std::move(snd));
    }
    // By type, then name (in any case, trailing blanks aside), then for the
    // types without names by their first place.
    std::vector<std::string> keys;
    keys.reserve(r.sounds.size());
    for (const auto& snd : r.sounds) keys.push_back(lower(trimmed(snd.name)));
    std::vector<std::size_t> order(r.sounds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Sound& a = r.sounds[i];
        const Sound& b = r.sounds[j];
        if (a.area != b.area) return a.area < b.area;
        if (keys[i] != keys[j]) return keys[i] < keys[j];
        if (a.name != b.name) return a.name < b.name;
        if (a.first.path != b.first.path) return a.first.path < b.first.path;
        if (a.first_index != b.first_index) return static_cast<unsigned>(a.first_index) < static_cast<unsigned>(b.first_index);
        return a.id < b.id;
    });
    std::vector<Sound> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(r.sounds[i]));
    r.sounds = std::move(sorted);
    r.total = static_cast<int>(r.sounds.size());
    if (q.limit > 0 && r.sounds.size() > static_cast<std::size_t>(q.limit)) r.sounds.resize(static_cast<std::size_t>(q.limit));
    return r;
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

std::vector<std::uint8_t> Collection::block(const Sound& snd) const
{
    db::Stmt s(db_, "SELECT type, block FROM sounds WHERE id = ?");
    s.bind(1, snd.key);
    if (!s.step()) throw CollectionError("changed while it was read: the sound " + snd.id + " is gone");
    const MemoryArea& area = area_at(s.i64(0));
    auto b = s.blob(1);
    if (b.size() != static_cast<std::size_t>(area.layout.block_size))
        throw CollectionError("is damaged: the sound " + snd.id + " has " + std::to_string(b.size()) + " bytes, not " +
                              std::to_string(area.layout.block_size));
    return b;
}

int Collection::forget(const std::vector<std::string>& paths)
{
    db::Transaction t(db_);
    db::exec(db_, "CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)");
    db::exec(db_, "DELETE FROM doomed");
    db::Stmt files(db_,
                   "INSERT OR IGNORE INTO doomed SELECT p.id FROM places p JOIN files f ON f.id = p.file"
                   " WHERE f.path = ?1 OR substr(f.path, 1, length(?1) + 1) = ?1 || '/'");
    db::Stmt drop_files(db_, "DELETE FROM files WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
    db::Stmt members(db_,
                     "INSERT OR IGNORE INTO doomed SELECT p.id FROM places p JOIN files f ON f.id = p.file"
                     " WHERE f.path = ?1 AND (p.member = ?2 OR substr(p.member, 1, length(?2) + 1) = ?2 || '/'"
                     " OR substr(p.member, 1, length(?2) + 2) = ?2 || '!/')");
    // The archive is read again on its next import, so that what was
    // forgotten of it can come back.
    db::Stmt reread(db_, "UPDATE files SET mtime_ns = -1 WHERE path = ?1");
    for (const auto& given : paths) {
        const std::string p = absolute_path(given);
        const auto bang = p.find("!/");
        if (bang == std::string::npos) {
            const std::string root = p == "/" ? "" : p;
            files.bind(1, root).run();
            drop_files.bind(1, root).run();
        } else {
            std::string member = p.substr(bang + 2);
            while (!member.empty() && member.back() == '/') member.pop_back();
            members.bind(1, p.substr(0, bang)).bind(2, member).run();
            reread.bind(1, p.substr(0, bang)).run();
        }
    }
    db::Stmt n(db_, "SELECT count(*) FROM doomed");
    n.step();
    const int removed = static_cast<int>(n.i64(0));
    db::exec(db_, "DELETE FROM place_names WHERE rowid IN (SELECT id FROM doomed)");
    db::exec(db_, "DELETE FROM places WHERE id IN (SELECT id FROM doomed)");
    db::exec(db_, "DELETE FROM places WHERE file NOT IN (SELECT id FROM files)");
    db::exec(db_, "DELETE FROM sounds WHERE NOT EXISTS (SELECT 1 FROM places WHERE sound = sounds.id)");
    t.commit();
    return removed;
}

std::vector<std::vector<std::uint8_t>> bank_blocks(const Collection& c, const FindResult& r)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& s : r.sounds) out.push_back(block_with_name(*s.area, c.block(s), s.name));
    return out;
}
