// Find's order kept in memory (the page's searches): every search by words,
// type, categories, favourites and hidden sounds gives the same page and
// count as find over the database, and as a plain filter of all sounds,
// before and after the collection changes.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "collection/categories.h"
#include "collection/collection.h"
#include "d10/syx.h"
#include "tests/collection_fixture.h"

using namespace collection_test;

namespace {

std::string lower_trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool holds_all(const std::string& name, const std::vector<std::string>& words)
{
    const std::string n = lower_trimmed(name);
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return n.find(lower_trimmed(w)) != std::string::npos; });
}

bool has_category(const Sound& s, const std::string& c)
{
    return std::any_of(s.categories.begin(), s.categories.end(), [&](const std::string& x) { return lower_trimmed(x) == lower_trimmed(c); });
}

// Every sound, hidden ones too, with its names, in find's order.
std::vector<Sound> every_sound(const Collection& c)
{
    FindQuery all;
    all.limit = 0;
    all.with_hidden = true;
    all.with_places = true;
    std::vector<Sound> out = c.find(all).sounds;
    // The order find gives: by type, then name in any case, trailing blanks
    // aside, then the name itself, the first place, the entry and the id.
    const auto key = [](const Sound& s) {
        return std::make_tuple(area_index(*s.area), lower_trimmed(s.name), s.name, s.first.path,
                               static_cast<unsigned>(s.first_index), s.id);
    };
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [&](const Sound& a, const Sound& b) { return key(a) < key(b); }));
    return out;
}

// What a query finds, as a plain filter of every sound.
FindResult reference(const std::vector<Sound>& every, const FindQuery& q)
{
    FindResult r;
    const std::vector<std::string> words = search_words(q.words);
    for (const Sound& s : every) {
        if (q.area && s.area != q.area) continue;
        if (s.hidden && !q.with_hidden) continue;
        if (q.only_favourites && !s.favourite) continue;
        if (!words.empty() && std::none_of(s.names.begin(), s.names.end(), [&](const std::string& n) { return holds_all(n, words); }))
            continue;
        if (!std::all_of(q.categories.begin(), q.categories.end(), [&](const std::string& c) { return has_category(s, c); }))
            continue;
        if (r.total >= q.offset && (q.limit == 0 || static_cast<int>(r.sounds.size()) < q.limit)) r.sounds.push_back(s);
        ++r.total;
    }
    return r;
}

std::vector<std::string> ids(const FindResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.sounds) out.push_back(s.id);
    return out;
}

// Tones and patches whose names share words and cases, sounds found under
// several names (the same sound in two files), and rhythm setup keys,
// which have no names.
void write_sounds(const Folder& dir)
{
    const char* names[] = {"Brass A", "BRASS A", "brass b", "Soft Brass", "Pad 1", "PAD 2", "Warm Pad", "Bell",
                           "Bells", "Strings", "Alto Sax", "Lead", "Slap Bass", "a"};
    constexpr int N = static_cast<int>(std::size(names));
    const auto file_of = [&](const MemoryArea& area, int entries, int step, int fill_mod, int fill_base) {
        Bytes file;
        for (int k = 0; k < entries; ++k) {
            const Bytes block = named(area, names[(k * step) % N], fill_base + k % fill_mod);
            const Bytes m = entry_messages(area, k, block);
            file.insert(file.end(), m.begin(), m.end());
        }
        return file;
    };
    dir.write("a/tones.syx", file_of(TONES, 40, 3, 30, 0));
    dir.write("b/tones.syx", file_of(TONES, 24, 5, 24, 10));
    dir.write("b/patches.syx", file_of(PATCHES, 30, 7, 26, 0));
    dir.write("c/setup.syx", file_of(MEMORY_AREAS[3], 12, 1, 12, 0));
}

// Each query of the table, on a collection that keeps its order and on one
// that does not, against the plain filter.
void expect_same(const Collection& kept, const Collection& plain, const std::string& when)
{
    const std::vector<Sound> every = every_sound(plain);
    ASSERT_GT(every.size(), 40u);
    const std::vector<std::vector<std::string>> word_lists{{}, {"a"}, {"br"}, {"BRASS"}, {"pad"}, {"a", "s"}, {"brass a"}, {"zzz"}};
    const std::vector<const MemoryArea*> areas{nullptr, &TONES, &PATCHES, &MEMORY_AREAS[3]};
    const std::vector<std::vector<std::string>> category_lists{{}, {"Brass"}, {"pad"}, {"Brass", "Keys"}, {"Own"}};
    const std::vector<std::pair<int, int>> pages{{0, 0}, {0, 5}, {4, 5}, {1000, 5}};
    int found = 0;
    for (const auto& words : word_lists)
        for (const MemoryArea* area : areas)
            for (const auto& cats : category_lists)
                for (const bool fav : {false, true})
                    for (const bool hidden : {false, true})
                        for (const auto& [offset, limit] : pages) {
                            FindQuery q;
                            q.words = words;
                            q.area = area;
                            q.categories = cats;
                            q.only_favourites = fav;
                            q.with_hidden = hidden;
                            q.offset = offset;
                            q.limit = limit;
                            const FindResult want = reference(every, q);
                            const FindResult a = kept.find(q), b = plain.find(q);
                            std::string what = when + ": words";
                            for (const auto& w : words) what += " '" + w + "'";
                            what += std::string(", type ") + std::string(area ? area->word : "any") + ", categories";
                            for (const auto& c : cats) what += " " + c;
                            what += std::string(fav ? ", favourites" : "") + (hidden ? ", with hidden" : "") + ", offset " +
                                    std::to_string(offset) + ", limit " + std::to_string(limit);
                            EXPECT_EQ(ids(a), ids(want)) << "kept order, " << what;
                            EXPECT_EQ(a.total, want.total) << "kept order, " << what;
                            EXPECT_EQ(ids(b), ids(want)) << "database, " << what;
                            EXPECT_EQ(b.total, want.total) << "database, " << what;
                            found += want.total > 0;
                        }
    // The table finds something in most of its rows.
    EXPECT_GT(found, 400) << when;
    // The categories' counts: every sound that is not hidden, by category.
    std::map<std::string, int> counts;
    for (const Sound& s : every)
        if (!s.hidden)
            for (const auto& c : s.categories) ++counts[lower_trimmed(c)];
    for (const auto& [name, n] : kept.category_counts()) {
        const auto it = counts.find(lower_trimmed(name));
        EXPECT_EQ(n, it == counts.end() ? 0 : it->second) << when << ": category " << name;
    }
}

Sound first_named(const Collection& c, const std::string& word, int skip)
{
    FindQuery q;
    q.words = {word};
    q.limit = 0;
    q.with_hidden = true;
    const FindResult r = c.find(q);
    EXPECT_GT(r.sounds.size(), static_cast<std::size_t>(skip)) << word;
    return r.sounds.at(static_cast<std::size_t>(skip));
}

}  // namespace

TEST(FindOrder, EverySearchOfThePageIsTheDatabasesAndAPlainFilters)
{
    Folder dir;
    write_sounds(dir);
    Collection plain(dir.db(), Collection::Open::create);
    plain.set_rules(default_rules());
    ImportCounts n;
    ASSERT_TRUE(plain.import({dir.path() + "/a", dir.path() + "/b"}, n));
    plain.tag(first_named(plain, "bell", 0), {"Own"}, {});
    plain.tag(first_named(plain, "slap", 0), {"own"}, {"Bass"});
    plain.mark({first_named(plain, "brass", 1), first_named(plain, "pad", 0)}, Collection::Mark::hidden, true);
    plain.mark({first_named(plain, "a", 2), first_named(plain, "pad", 0), first_named(plain, "bell", 0)},
               Collection::Mark::favourite, true);

    Collection kept(dir.db(), Collection::Open::existing);
    kept.set_rules(default_rules());
    kept.keep_order();
    expect_same(kept, plain, "as imported");

    // Its own marks change the order kept in place.
    kept.mark({first_named(kept, "a", 0), first_named(kept, "string", 0)}, Collection::Mark::hidden, true);
    kept.mark({first_named(kept, "brass", 1)}, Collection::Mark::hidden, false);
    kept.mark({first_named(kept, "sax", 0)}, Collection::Mark::favourite, true);
    expect_same(kept, plain, "after its own marks");

    // Another program's import, marks and tags.
    ASSERT_TRUE(plain.import({dir.path() + "/c"}, n));
    plain.mark({first_named(plain, "lead", 0)}, Collection::Mark::hidden, true);
    plain.tag(first_named(plain, "warm", 0), {"Own"}, {});
    expect_same(kept, plain, "after another's changes");

    // Its own tags and another's forgetting.
    kept.tag(first_named(kept, "alto", 0), {"Brass"}, {});
    ASSERT_GT(plain.forget({dir.path() + "/b/patches.syx"}), 0);
    expect_same(kept, plain, "after its own tags and another's forgetting");
}
