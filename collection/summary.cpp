/*
 * Turns the places of a sound into the rows that searches read: one summary row, one row per
 * distinct non-empty name and one per category. Places are first boiled down to a shape (names by
 * frequency, count, first place), and the shape is then turned into rows held in memory. Old name
 * and category rows are deleted at once, while the new ones wait in the queues until a flush sorts
 * and writes them. Ids and categories of names are cached across sounds, so a repeated name costs
 * one lookup.
 */
#include "collection/summary.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "collection/identity.h"

namespace {

// Trailing spaces and NULs go first, then case, so "Grand Piano  " and "grand piano" get the same
// key. A name made only of padding becomes the empty key.
std::string sort_key(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_category(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<std::string> names_by_count(std::vector<PlaceRow>& places)
{
    // Comparing indexes as unsigned puts negative ones last: -1 becomes 4294967295, after 0, 1, 2
    // within the same path.
    std::sort(places.begin(), places.end(), [](const PlaceRow& a, const PlaceRow& b) {
        if (a.path != b.path) return a.path < b.path;
        return static_cast<unsigned>(a.index) < static_cast<unsigned>(b.index);
    });
    std::vector<std::pair<std::string, int>> counts;
    for (const auto& p : places) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == p.name; });
        if (it == counts.end())
            counts.emplace_back(p.name, 1);
        else
            ++it->second;
    }
    // The sort must be stable to keep path order between equal counts: names met as A, B, B, C
    // come out as B, A, C.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (auto& c : counts) out.push_back(std::move(c.first));
    return out;
}

// Both the database handle and the rules are kept as pointers, so they must outlive the writer.
// The update part of the summary upsert leaves out the hidden column, so a mark already set
// survives a rewrite.
SummaryWriter::SummaryWriter(sqlite3* h, const CategoryRules* rules)
    : h_(h),
      rules_(rules),
      places_of_(h,
                 "SELECT f.path, p.member, p.idx, p.number, p.name FROM places p JOIN files f ON f.id = p.file"
                 " WHERE p.sound = ?"),
      sound_of_(h, "SELECT type, sid FROM sounds WHERE id = ?"),
      tags_of_(h, "SELECT category, given FROM tags WHERE sound = ?"),
      upsert_(h,
              "INSERT INTO summary(sound, type, sid, name, sort_key, places, names, first_path, first_number, first_index,"
              " categories) VALUES", " ON CONFLICT(sound) DO UPDATE SET type = excluded.type,"
              " sid = excluded.sid, name = excluded.name, sort_key = excluded.sort_key, places = excluded.places,"
              " names = excluded.names, first_path = excluded.first_path, first_number = excluded.first_number,"
              " first_index = excluded.first_index, categories = excluded.categories"),
      drop_summary_(h, "DELETE FROM summary WHERE sound = ?"),
      drop_names_(h, "DELETE FROM sound_names WHERE sound = ?"),
      drop_cats_(h, "DELETE FROM sound_categories WHERE sound = ?"),
      drop_tags_(h, "DELETE FROM tags WHERE sound = ?"),
      name_of_(h, "SELECT id FROM names WHERE name = ?"),
      add_name_(h, "INSERT INTO names(name) VALUES (?)"),
      add_sound_name_(h, "INSERT INTO sound_names(name, sound, type, hidden, shown) VALUES",
                      " ON CONFLICT(name, sound) DO UPDATE SET type = excluded.type, hidden = excluded.hidden,"
                      " shown = excluded.shown"),
      hidden_of_(h, "SELECT hidden FROM summary WHERE sound = ?"),
      add_cat_(h, "INSERT OR IGNORE INTO sound_categories(category, sound) VALUES", "")
{
}

// Looks in the cache, then in the table, and adds the name only when both miss. 0 serves as "not
// found", since SQLite hands out automatic rowids from 1 up.
std::int64_t SummaryWriter::name_id(const std::string& name)
{
    auto it = name_ids_.find(name);
    if (it != name_ids_.end()) return it->second;
    std::int64_t id = 0;
    if (name_of_.bind(1, name).step()) id = name_of_.i64(0);
    name_of_.reset();
    if (!id) {
        add_name_.bind(1, name).run();
        // Read before the insert into name_words, which could change the last rowid; that row
        // takes the same id, tying the index to the name.
        id = sqlite3_last_insert_rowid(h_);
        // Prepared when used: a statement on the trigram index kept across a
        // change of the schema by another program fails to be made again.
        db::Stmt(h_, "INSERT INTO name_words(rowid, name) VALUES (?, ?)").bind(1, id).bind(2, name).run();
    }
    name_ids_.emplace(name, id);
    return id;
}

// Returns indexes into the rules' list. The reference stays good while other names are added, as
// unordered_map doesn't move its elements, but not past forget_known.
const std::vector<std::size_t>& SummaryWriter::categories_of(const std::string& name)
{
    auto it = name_cats_.find(name);
    if (it != name_cats_.end()) return it->second;
    return name_cats_.emplace(name, rules_ ? rules_->matching(name) : std::vector<std::size_t>{}).first->second;
}

void SummaryWriter::write(std::int64_t sound, std::int64_t type, const std::string& sid, std::vector<PlaceRow> places,
                          bool new_sound)
{
    if (places.empty()) {
        if (!new_sound) {
            drop_names_.bind(1, sound).run();
            drop_cats_.bind(1, sound).run();
        }
        if (queued_.count(sound)) flush();
        drop_summary_.bind(1, sound).run();
        drop_tags_.bind(1, sound).run();
        return;
    }
    SoundShape shape;
    // Must come before the first place is taken, because this call is what puts the places in path
    // order.
    shape.names = names_by_count(places);
    shape.places = static_cast<std::int64_t>(places.size());
    PlaceRow& first = places.front();
    shape.first_path = std::move(first.path);
    shape.first_number = std::move(first.number);
    shape.first_index = first.index;
    write(sound, type, sid, std::move(shape), new_sound);
}

void SummaryWriter::write(std::int64_t sound, std::int64_t type, const std::string& sid, SoundShape shape, bool new_sound)
{
    if (!new_sound) {
        drop_names_.bind(1, sound).run();
        drop_cats_.bind(1, sound).run();
    }
    const std::vector<std::string>& names = shape.names;
    // The rules' categories, then the owner's own over them; by name.
    std::vector<std::string> cats;
    // Adds a category unless one differing only in case is there; the spelling that came first
    // stays.
    const auto add = [&](const std::string& c) {
        if (std::none_of(cats.begin(), cats.end(), [&](const std::string& x) { return same_category(x, c); })) cats.push_back(c);
    };
    // The mark is copied from the stored summary row into each name row, so the two agree; a new
    // sound starts at 0.
    std::int64_t hidden = 0;
    if (!new_sound) {
        if (hidden_of_.bind(1, sound).step()) hidden = hidden_of_.i64(0);
        hidden_of_.reset();
    }
    // Needs at least one name in the shape. An empty shown name is given id 0, which no real name
    // has, and empty names get no name row though they still count in the summary.
    const std::int64_t shown_id = names.front().empty() ? 0 : name_id(names.front());
    for (const auto& n : names) {
        if (!n.empty()) name_rows_.push_back({name_id(n), sound, type, hidden, shown_id});
        for (std::size_t k : categories_of(n)) add(rules_->rules[k].name);
    }
    // A tag with a non-zero given adds its category, and one with 0 removes it even if a rule
    // found it. With Bass and Lead from the rules, tags (lead, 0) and (Pad, 1) leave "Bass, Pad".
    if (!new_sound) {
        tags_of_.bind(1, sound);
        while (tags_of_.step()) {
            const std::string c = tags_of_.text(0);
            if (tags_of_.i64(1))
                add(c);
            else
                cats.erase(std::remove_if(cats.begin(), cats.end(), [&](const std::string& x) { return same_category(x, c); }),
                           cats.end());
        }
        tags_of_.reset();
    }
    std::sort(cats.begin(), cats.end());
    std::string shown;
    for (const auto& c : cats) {
        cat_rows_.push_back({c, sound});
        shown += (shown.empty() ? "" : ", ") + c;
    }
    // Going through unsigned stores an index of -1 as 4294967295, so ordering by the column agrees
    // with names_by_count.
    sum_rows_.push_back({sound, type, sid, names.front(), shape.places, static_cast<std::int64_t>(names.size()),
                         std::move(shape.first_path), std::move(shape.first_number),
                         static_cast<std::int64_t>(static_cast<unsigned>(shape.first_index)), std::move(shown)});
    queued_.insert(sound);
}

void SummaryWriter::flush()
{
    // In the order of their keys: far fewer pages touched than one by one.
    std::sort(name_rows_.begin(), name_rows_.end(), [](const NameRow& a, const NameRow& b) {
        return std::tie(a.name, a.sound) < std::tie(b.name, b.sound);
    });
    for (const NameRow& r : name_rows_) add_sound_name_.add(r.name, r.sound, r.type, r.hidden, r.shown);
    add_sound_name_.flush();
    std::sort(cat_rows_.begin(), cat_rows_.end(), [](const CatRow& a, const CatRow& b) {
        return std::tie(a.category, a.sound) < std::tie(b.category, b.sound);
    });
    for (const CatRow& r : cat_rows_) add_cat_.add(r.category, r.sound);
    add_cat_.flush();
    std::sort(sum_rows_.begin(), sum_rows_.end(), [](const SumRow& a, const SumRow& b) { return a.sound < b.sound; });
    for (const SumRow& r : sum_rows_)
        upsert_.add(r.sound, r.type, r.sid, r.name, sort_key(r.name), r.places, r.names, r.first_path, r.first_number,
                    r.first_index, r.categories);
    upsert_.flush();
    // Empties the queues, so the next flush doesn't write these rows again.
    discard();
}

// A sound that is missing, or has no places left, reaches write with an empty list, which removes
// its rows.
bool SummaryWriter::refresh(std::int64_t sound)
{
    std::int64_t type = 0;
    std::string sid;
    const bool there = sound_of_.bind(1, sound).step();
    if (there) {
        type = sound_of_.i64(0);
        sid = sound_of_.text(1);
    }
    // Type and sid are copied out before the reset, after which the row can no longer be read.
    sound_of_.reset();
    std::vector<PlaceRow> places;
    if (there) {
        places_of_.bind(1, sound);
        while (places_of_.step()) {
            const std::string member = places_of_.text(1);
            // A member is joined to its archive's path: "a.zip" and "x.bin" give "a.zip!/x.bin".
            // The query needs no order, since write sorts the places.
            places.push_back({member.empty() ? places_of_.text(0) : places_of_.text(0) + "!/" + member,
                              static_cast<int>(places_of_.i64(2)), places_of_.text(3), places_of_.text(4)});
        }
        places_of_.reset();
    }
    // Taken before the places are moved away in the next call.
    const bool any = !places.empty();
    write(sound, type, sid, std::move(places));
    return any;
}
