// The collection: every sound found in the owner's files and archives, kept
// in one SQLite database file with the places it was found and the names it
// has there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collection/contents.h"
#include "collection/categories.h"
#include "d10/memory_map.h"

struct sqlite3;

// A database that cannot be used (not a database, damaged, made by a newer
// version, not a collection): what() is the reason, to print after the
// file's name.
struct CollectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Another program holds the collection: what() is the whole message.
struct CollectionBusy : CollectionError {
    using CollectionError::CollectionError;
};

// The schema version this system writes; older ones are upgraded in place.
inline constexpr int COLLECTION_SCHEMA = 4;

// The database file: the one given (--collection), else $D10_COLLECTION,
// else $XDG_DATA_HOME/d10/collection.db, else ~/.local/share/d10/collection.db.
// Empty when none can be made (no HOME).
std::string collection_path(const std::string& given);

// A user tone a patch, timbre or rhythm key plays, as the same file (or
// archive member) holds it at that number.
struct PlayedTone {
    int tone = 0;            // its number in the tone memory, 0-based (I17: 16)
    std::string id;          // the tone sound's id
    std::string name;        // its name there
    std::int64_t sound = 0;  // the database's own key of the tone sound
};

// One place a sound was found.
struct Place {
    std::string path;    // absolute; a member of an archive as ARCHIVE!/member
    std::string number;  // as the librarian shows it, or "edit"
    std::string name;    // its name there, its bytes as they are (empty for the types without names)
    std::int64_t key = 0;  // the database's own
    // The user tones it plays that its file holds, by tone number (only
    // with places).
    std::vector<PlayedTone> plays;
};

struct Sound {
    const MemoryArea* area = nullptr;
    std::string id;
    std::int64_t key = 0;  // the database's own, for block()
    std::string name;      // the name it has most often (the first place's on a tie)
    int place_count = 0;
    Place first;                     // in path order
    int first_index = 0;             // its entry's index (EDIT_INDEX for an edit-area entry)
    std::vector<std::string> names;  // every name it has, most often first (only with places)
    // With words: the name that holds them when name does not (else empty).
    std::string matched_name;
    // With in: the first place whose path holds the texts.
    std::optional<Place> matched_place;
    std::vector<Place> places;       // every place, in path order (only when asked for)
    std::vector<std::string> categories;  // by name
    bool favourite = false;
    bool hidden = false;
};

struct FindQuery {
    const MemoryArea* area = nullptr;  // null: every type
    // Words one of the sound's names must all contain (case-insensitive);
    // none: every sound.
    std::vector<std::string> words;
    // Texts the path of one of its places must all contain.
    std::vector<std::string> in;
    // Ids (or unique beginnings of them) to take; none: not a condition.
    std::vector<std::string> ids;
    // Categories the sound must all have (any case); none: not a condition.
    std::vector<std::string> categories;
    int limit = 50;  // 0: all
    int offset = 0;  // the matches before these, in find's order, left out (with a limit)
    bool with_places = false;
    bool only_dupes = false;   // more than one place or more than one name
    bool only_favourites = false;
    bool with_hidden = false;  // hidden sounds are left out unless asked for (or named by ids)
};

// A search's words as given, those that are blank (only spaces) dropped.
std::vector<std::string> search_words(const std::vector<std::string>& given);
// The words a search takes at most.
inline constexpr std::size_t MAX_SEARCH_WORDS = 64;

struct FindResult {
    std::vector<Sound> sounds;  // by type, then name, then id; at most limit
    int total = 0;              // all that match
};

// What an import saw, counted as it goes.
struct ImportCounts {
    int files_read = 0;   // files (and archive members) that held D-10 data
    int sounds = 0;       // entries found in them
    int new_sounds = 0;   // sounds the collection did not have before
    int no_data = 0;      // files read that hold no D-10 data
    int unreadable = 0;   // cannot be read (or are not regular files)
    int unchanged = 0;    // same size and modification time as at their last import
    int files_kept = 0;   // of files_read, those whose batch was written
    int system_areas = 0;  // system areas in the files read: no sounds, left out
    int skipped() const { return no_data + unreadable + unchanged; }
};

// "1234 files read, 5678 sounds (901 new), 12 files skipped", then one line
// per reason with its count, and what the files held that is no sound ("1
// system area skipped (no sound)").
std::vector<std::string> import_summary(const ImportCounts& c);

struct ImportOptions {
    // After each file (or archive) and every few entries: for progress.
    std::function<void(const ImportCounts&)> progress;
    // Before each entry of a file read is taken into the batch (tests stop
    // an import here).
    std::function<void()> before_entry;
    // A path that cannot be read: its name (as given) and why.
    std::function<void(const std::string&, const std::string&)> cannot_read;
    // A path read in part or left out: its name and a whole phrase ("is
    // larger than any file of this instrument", "damaged after member 4: the
    // 4 before it are kept", "2 GiB of members left unread (...)").
    std::function<void(const std::string&, const std::string&)> note;
    // A file or member skipped for holding no D-10 data or being unchanged:
    // its name and why (for a verbose listing).
    std::function<void(const std::string&, const std::string&)> skipped;
    // The bounds of reading an archive (tests make them small).
    ReadLimits limits;
    // Files are read into a batch for about this long (or up to a bound of
    // entries), then written as one transaction (0: each file its own); a
    // stopped import writes the files read whole before the one in progress,
    // a crash loses at most the last batch.
    int commit_every_ms = 500;
};

class Collection {
public:
    enum class Open { create, existing };
    // Opens (or, with create, makes with its folder) the database at path.
    // Throws CollectionError; with existing and no file there, the reason is
    // NO_COLLECTION.
    Collection(const std::string& path, Open mode);
    ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    const std::string& path() const { return path_; }

    // Imports files and folders (recursively) and the archives among them.
    // Each file, and each archive with its members, is stored whole or not
    // at all: a stopped import (an exception, a signal through
    // throw_if_terminating) keeps the files before it and nothing of the one
    // in progress.  Returns false when no path could be read.
    bool import(const std::vector<std::string>& paths, ImportCounts& counts, const ImportOptions& options = {});
    // The sounds a query finds.
    FindResult find(const FindQuery& q) const;
    // For a program that answers many searches (the page's server): find's
    // order of every sound is kept in memory, made now and again whenever
    // the collection has changed, and a search by words, type, categories
    // and favourites takes its page and count from it without sorting.
    void keep_order();
    // Marks (on) or unmarks the sounds as favourites or hidden; how many changed.
    enum class Mark { favourite, hidden };
    int mark(const std::vector<Sound>& sounds, Mark which, bool on);
    // The owner's own categories of a sound, over the rules: added (+) or
    // taken away (-), kept through categorise.
    void tag(const Sound& s, const std::vector<std::string>& add, const std::vector<std::string>& remove);
    // The rules of categories used from now on (by import and categorise).
    void set_rules(CategoryRules rules);
    const CategoryRules& rules() const { return rules_; }
    // Applies the rules again to every sound; how many sounds' categories changed.
    int categorise();
    // Each category with its count of sounds (hidden ones left out), by name.
    std::vector<std::pair<std::string, int>> category_counts() const;
    // The schema the file had when opened, if it was upgraded (else 0).
    int upgraded_from() const { return upgraded_from_; }
    // The sound whose id is or begins with id (at least 4 hex digits), with
    // its places; nullopt with the reason in error.
    std::optional<Sound> sound(std::string_view id, std::string& error) const;
    // The instrument's bytes of a sound (as first found).
    std::vector<std::uint8_t> block(const Sound& s) const;
    // Removes the places under each path (a file, a folder, an archive or a
    // member of one) and the sounds left without a place; the number of
    // places removed.  not_held: the paths under which it holds nothing.
    int forget(const std::vector<std::string>& paths, std::vector<std::string>* not_held = nullptr);
    // The user tones a place plays that its file holds, by tone number, and
    // whether its file (or archive member) holds any tone.
    std::vector<PlayedTone> played_tones(std::int64_t place) const;
    // The key of the place find shows for the sound (its first); 0 when gone.
    std::int64_t first_place(const Sound& s) const;
    bool file_holds_tones(std::int64_t place) const;
    // The instrument's bytes of a sound by its key.
    std::vector<std::uint8_t> block_of(std::int64_t sound) const;
    // Counts, for tests and messages.
    int sound_count() const;
    int place_count() const;

    // Internal: the database handle.
    struct Statements;
    // Internal: find's order kept in memory.
    struct Order;

private:
    // The order kept, made again first when the collection has changed;
    // null when not kept (or it cannot be made).  Within a read snapshot.
    const Order* current_order() const;
    std::string path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> st_;
    bool keep_order_ = false;
    mutable std::unique_ptr<Order> order_;
    CategoryRules rules_;
    int upgraded_from_ = 0;
};

// The reason when the collection does not exist yet.
inline constexpr const char* NO_COLLECTION = "No collection yet: run 'd10tool import FOLDER' first";

// For a bank of one type from a search: the matching sounds' blocks, each
// with the name find shows, in find's order.
std::vector<std::vector<std::uint8_t>> bank_blocks(const Collection& c, const FindResult& r);
