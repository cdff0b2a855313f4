// Inside the collection: the row per sound that find reads (its shown name,
// its count of places and names, its first place, its categories), the
// distinct names under their trigram index and the categories found by the
// rules, made again from a sound's places whenever they change.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collection/categories.h"
#include "collection/db.h"

struct PlaceRow {
    std::string path;  // as shown: ARCHIVE!/member for a member
    int index = 0;     // the entry's (EDIT_INDEX after the numbered ones)
    std::string number;
    std::string name;
    std::int64_t key = 0;  // the place's own in the database
};

// Most often first; on a tie, the one met first in path order.  The places
// are put in path order.
std::vector<std::string> names_by_count(std::vector<PlaceRow>& places);

// What a sound's summary rows are made of: its names by names_by_count,
// its count of places and the first of them in path order.
struct SoundShape {
    std::vector<std::string> names;
    std::int64_t places = 0;
    std::string first_path, first_number;
    int first_index = 0;
};

class SummaryWriter {
public:
    SummaryWriter(sqlite3* h, const CategoryRules* rules);
    // The sound's rows from these places (all it has); none: the sound is
    // gone, and its rows, tags and marks with it.  new_sound: it has no tags
    // or marks, and these places are its old ones and more.
    void write(std::int64_t sound, std::int64_t type, const std::string& sid, std::vector<PlaceRow> places,
               bool new_sound = false);
    // The same from the shape of all its places (at least one).
    void write(std::int64_t sound, std::int64_t type, const std::string& sid, SoundShape shape, bool new_sound);
    // The same, its places read from the database; false when the sound is gone.
    bool refresh(std::int64_t sound);
    // Writes the rows made since the last flush (in the order of their
    // keys); before the transaction that made them is committed, and before
    // they are read.
    void flush();
    // Forgets the rows not written (their transaction was rolled back).
    void discard()
    {
        name_rows_.clear();
        cat_rows_.clear();
        sum_rows_.clear();
        queued_.clear();
        upsert_.discard();
        add_sound_name_.discard();
        add_cat_.discard();
    }
    // The rules the categories come from (none: no categories).
    const CategoryRules* rules() const { return rules_; }
    // The categories of a name, found elsewhere by the same rules.
    void learn(std::string name, std::vector<std::size_t> categories) { name_cats_.try_emplace(std::move(name), std::move(categories)); }
    // Another writer may have changed the names, or the rules changed:
    // forget what is known.
    void forget_known()
    {
        name_ids_.clear();
        name_cats_.clear();
    }

private:
    std::int64_t name_id(const std::string& name);
    const std::vector<std::size_t>& categories_of(const std::string& name);
    sqlite3* h_;
    const CategoryRules* rules_;
    db::Stmt places_of_, sound_of_, tags_of_;
    db::Rows<11> upsert_;
    db::Stmt drop_summary_, drop_names_, drop_cats_, drop_tags_, name_of_, add_name_;
    db::Rows<5> add_sound_name_;
    db::Stmt hidden_of_;
    db::Rows<2> add_cat_;
    struct NameRow {
        std::int64_t name, sound, type, hidden, shown;
    };
    struct CatRow {
        std::string category;
        std::int64_t sound;
    };
    struct SumRow {
        std::int64_t sound, type;
        std::string sid, name;
        std::int64_t places, names;
        std::string first_path, first_number;
        std::int64_t first_index;
        std::string categories;
    };
    std::vector<NameRow> name_rows_;
    std::vector<CatRow> cat_rows_;
    std::vector<SumRow> sum_rows_;
    std::unordered_set<std::int64_t> queued_;
    std::unordered_map<std::string, std::int64_t> name_ids_;
    std::unordered_map<std::string, std::vector<std::size_t>> name_cats_;
};
