// Categories by rules on names, the owner's tags and marks, and the upgrade
// of a collection file of an older schema.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "collection/categories.h"
#include "collection/collection.h"
#include "tests/collection_fixture.h"

namespace fs = std::filesystem;
using namespace collection_test;

namespace {

std::vector<std::string> categories_of(const CategoryRules& r, std::string_view name)
{
    std::vector<std::string> out;
    for (std::size_t k : r.matching(name)) out.push_back(r.rules[k].name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ids_of(const FindResult& r)
{
    std::vector<std::string> out;
    for (const auto& s : r.sounds) out.push_back(std::string(s.name.substr(0, s.name.find_last_not_of(' ') + 1)));
    return out;
}

}  // namespace

TEST(Categories, TheDefaultRulesSortNames)
{
    const CategoryRules r = default_rules();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    EXPECT_EQ(r.rules.size(), 14u);
    struct Case {
        const char* name;
        std::vector<std::string> categories;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Fretless", {"Bass"}},
             {"SLAP BASS", {"Bass"}},
             {"slap bass", {"Bass"}},
             {"BS 1", {"Bass"}},
             {"Synth Bass", {"Bass", "Synth"}},
             {"Brass 1", {"Brass"}},
             {"Warm Pad", {"Pad"}},
             {"E.Piano 2", {"Keys"}},
             {"Choir Pad", {"Choir/Voice", "Pad"}},
             {"Hornet", {}},     // horn only as a word of its own
             {"Absent", {}},     // bs inside a word
             {"Nothing", {}},
             {"", {}},
             {"Pan Flute   ", {"Wind"}},
         })
        EXPECT_EQ(categories_of(r, c.name), c.categories) << c.name;
}

TEST(Categories, OwnRulesAddAndReplaceABadLineIsSaidWithItsPlace)
{
    CategoryRules r = default_rules();
    read_category_rules("# mine\nbass: ^low\nTexture: grain|cloud\nno colon here\nBad: (unclosed\n: empty\n", "/home/me/categories", r);
    EXPECT_EQ(r.rules.size(), 15u);
    EXPECT_EQ(categories_of(r, "Low End"), (std::vector<std::string>{"Bass"}));
    EXPECT_EQ(categories_of(r, "Slap Bass"), (std::vector<std::string>{}));  // the rule replaced
    EXPECT_EQ(categories_of(r, "Cloud 9"), (std::vector<std::string>{"Texture"}));
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0], "/home/me/categories:4: no ':' between the category's name and its rule");
    EXPECT_EQ(r.errors[1].substr(0, 61), "/home/me/categories:5: the rule is not a regular expression (");
    EXPECT_NE(r.errors[1].find("parenthesis at offset 9)"), std::string::npos) << r.errors[1];  // the library's why
    EXPECT_EQ(r.errors[2], "/home/me/categories:6: no category's name before ':'");
}

TEST(Categories, ARuleThatWouldRunForeverGivesUpAndTheOthersStillMatch)
{
    CategoryRules r;
    read_category_rules("Nested: (a+)+$\nRepeated: (.*a){12}$\nPlain: aaa\n", "own", r);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front();
    // Backtracking through every way of cutting 40 a's: 2^40 tries.
    const std::string name = std::string(40, 'a') + "!";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(categories_of(r, name), (std::vector<std::string>{"Plain"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Categories, NamesOfAnyBytesAndSeveralThreadsAtOnceMatchAsOne)
{
    const CategoryRules r = default_rules();
    // Bytes a file may hold that are no UTF-8.
    EXPECT_EQ(categories_of(r, "Bass\xff\xfe\x80"), (std::vector<std::string>{"Bass"}));
    EXPECT_EQ(categories_of(r, "\xc3(Warm Pad"), (std::vector<std::string>{"Pad"}));

    const std::vector<std::string> names = {"Slap Bass", "Warm Pad", "Choir Pad", "E.Piano 2", "Hornet",
                                            "Brass 1",   "Fretless", "Pan Flute", "Nothing",   "Synth Bass"};
    std::vector<std::vector<std::size_t>> alone;
    for (const auto& n : names) alone.push_back(r.matching(n));
    std::vector<std::future<int>> threads;
    for (int t = 0; t < 4; ++t)
        threads.push_back(std::async(std::launch::async, [&] {
            int differ = 0;
            for (int round = 0; round < 500; ++round)
                for (std::size_t i = 0; i < names.size(); ++i) differ += r.matching(names[i]) != alone[i];
            return differ;
        }));
    for (auto& t : threads) EXPECT_EQ(t.get(), 0);
}

TEST(Categories, ImportCategoriseTagsAndMarksThroughFind)
{
    Folder dir;
    dir.write("a.syx", join({entry_messages(TONES, 0, tone("Slap Bass", 1)), entry_messages(TONES, 1, tone("Warm Pad", 2)),
                             entry_messages(TONES, 2, tone("Brass 1", 3)), entry_messages(TONES, 3, tone("Other", 4))}));
    dir.write("b.syx", entry_messages(TONES, 0, tone("Deep Horns", 4)));  // Other, under another name
    Collection c(dir.db(), Collection::Open::create);
    c.set_rules(default_rules());
    ImportCounts n;
    ASSERT_TRUE(c.import({dir.path()}, n));
    const auto find = [&](std::vector<std::string> cats, std::vector<std::string> words = {}, bool fav = false,
                          bool hidden = false) {
        FindQuery q;
        q.categories = std::move(cats);
        q.words = std::move(words);
        q.only_favourites = fav;
        q.with_hidden = hidden;
        return c.find(q);
    };
    EXPECT_EQ(ids_of(find({"bass"})), (std::vector<std::string>{"Slap Bass"}));
    EXPECT_EQ(ids_of(find({"Brass"})), (std::vector<std::string>{"Brass 1", "Other"}));  // by any of its names
    EXPECT_EQ(find({"Brass"}).sounds[1].categories, (std::vector<std::string>{"Brass"}));
    EXPECT_EQ(ids_of(find({"Brass"}, {"bra"})), (std::vector<std::string>{"Brass 1"}));

    // The owner's own over the rules, through categorise.
    const Sound other = find({"Brass"}).sounds[1];
    c.tag(other, {"Lead"}, {"Brass"});
    EXPECT_EQ(ids_of(find({"Brass"})), (std::vector<std::string>{"Brass 1"}));
    CategoryRules changed = default_rules();
    read_category_rules("Pad: nothing matches this\n", "own", changed);
    c.set_rules(changed);
    EXPECT_EQ(c.categorise(), 1);  // Warm Pad is no pad now
    EXPECT_EQ(ids_of(find({"Lead"})), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(ids_of(find({"Brass"})), (std::vector<std::string>{"Brass 1"}));
    EXPECT_TRUE(find({"Pad"}).sounds.empty());
    EXPECT_EQ(c.categorise(), 0);

    // Favourites and hidden ones.
    const Sound slap = find({"Bass"}).sounds[0];
    EXPECT_EQ(c.mark({slap, other}, Collection::Mark::favourite, true), 2);
    EXPECT_EQ(c.mark({slap}, Collection::Mark::favourite, true), 0);
    EXPECT_EQ(ids_of(find({}, {}, true)), (std::vector<std::string>{"Other", "Slap Bass"}));
    EXPECT_TRUE(find({}, {}, true).sounds[0].favourite);
    EXPECT_EQ(c.mark({other}, Collection::Mark::hidden, true), 1);
    EXPECT_EQ(ids_of(find({}, {}, true)), (std::vector<std::string>{"Slap Bass"}));
    EXPECT_EQ(ids_of(find({}, {}, true, true)), (std::vector<std::string>{"Other", "Slap Bass"}));
    FindQuery dupes;
    dupes.only_dupes = true;
    EXPECT_TRUE(c.find(dupes).sounds.empty());  // the one dupe is hidden
    dupes.with_hidden = true;
    EXPECT_EQ(c.find(dupes).sounds.size(), 1u);
    std::string error;
    EXPECT_TRUE(c.sound(other.id, error).has_value()) << error;  // by its id, hidden or not
    const auto counts = c.category_counts();
    const auto lead = std::find_if(counts.begin(), counts.end(), [](const auto& p) { return p.first == "Lead"; });
    ASSERT_NE(lead, counts.end());
    EXPECT_EQ(lead->second, 0);  // hidden

    // A re-import of a changed file keeps the tags and marks of its sounds.
    dir.write("b.syx", join({entry_messages(TONES, 0, tone("Deep Horns", 4)), entry_messages(TONES, 1, tone("Bell", 9))}));
    dir.touch_later("b.syx");
    ASSERT_TRUE(c.import({dir.path()}, n));
    EXPECT_EQ(ids_of(find({"Lead"}, {}, true, true)), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(ids_of(find({"Bell"})), (std::vector<std::string>{"Bell"}));
    // Forgotten: its rows go with it.
    c.forget({dir.path() + "/a.syx"});
    EXPECT_EQ(ids_of(find({"Bass"})), (std::vector<std::string>{}));
    EXPECT_EQ(ids_of(find({}, {"horn"}, false, true)), (std::vector<std::string>{"Deep Horns"}));
}

TEST(Categories, ASchemaOneFileIsUpgradedInPlaceKeepingEverything)
{
    Folder dir;
    const std::string db = dir.path() + "/collection.db";
    fs::copy_file(std::string(TEST_DATA_DIR) + "/collection-schema1.db", db);
    // The default rules alone, whatever the owner running the tests has.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = config ? config : "";
    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    {
        Collection c(db, Collection::Open::existing);
        EXPECT_EQ(c.upgraded_from(), 1);
        EXPECT_EQ(c.sound_count(), 6);
        EXPECT_EQ(c.place_count(), 8);
        FindQuery q;
        q.words = {"brass"};
        q.with_places = true;
        const FindResult r = c.find(q);
        ASSERT_EQ(r.total, 1);
        EXPECT_EQ(r.sounds[0].name, "Brass 1   ");
        EXPECT_EQ(r.sounds[0].place_count, 3);
        EXPECT_EQ(r.sounds[0].first.path, "/tmp/d10-old/sounds/a.syx");
        EXPECT_EQ(r.sounds[0].first.number, "01");
        EXPECT_EQ(r.sounds[0].names, (std::vector<std::string>{"Brass 1   ", "Horns     "}));
        q.words = {"horn"};
        EXPECT_EQ(c.find(q).total, 1);  // a name of a place, not the one shown
        FindQuery all;
        all.limit = 0;
        EXPECT_EQ(ids_of(c.find(all)), (std::vector<std::string>{"Brass 1", "Fretless", "Nothing", "Warm Pad", "Choir Pad",
                                                                 "Slap Bass"}));
        // Categorised by the rules as it was upgraded.
        c.set_rules(default_rules());
        EXPECT_EQ(c.categorise(), 0);
        FindQuery bass;
        bass.categories = {"Bass"};
        EXPECT_EQ(ids_of(c.find(bass)), (std::vector<std::string>{"Fretless", "Slap Bass"}));
        EXPECT_EQ(c.find(bass).sounds[0].categories, (std::vector<std::string>{"Bass"}));
    }
    if (config)
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA user_version", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), COLLECTION_SCHEMA);
    sqlite3_finalize(s);
    sqlite3_close(h);
    Collection again(db, Collection::Open::existing);
    EXPECT_EQ(again.upgraded_from(), 0);
}

// A first import builds some indexes at its end; one cut short (killed
// before that) gets them back when the collection is next opened.
TEST(Categories, IndexesLeftOutByAFirstImportCutShortComeBack)
{
    Folder dir;
    dir.write("a.syx", entry_messages(TONES, 0, tone("Brass 1", 1)));
    const auto indexes = [&] {
        sqlite3* h = nullptr;
        sqlite3_open(dir.db().c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN"
                              " ('places_sound', 'summary_order', 'sound_names_sound')", -1, &s, nullptr);
        sqlite3_step(s);
        const int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(h);
        return n;
    };
    {
        Collection c(dir.db(), Collection::Open::create);
        ImportCounts n;
        ASSERT_TRUE(c.import({dir.path()}, n));
    }
    EXPECT_EQ(indexes(), 3);
    // As a killed first import leaves it.
    sqlite3* h = nullptr;
    sqlite3_open(dir.db().c_str(), &h);
    ASSERT_EQ(sqlite3_exec(h, "DROP INDEX places_sound; DROP INDEX summary_order", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    EXPECT_EQ(indexes(), 1);
    {
        Collection c(dir.db(), Collection::Open::existing);
        FindQuery q;
        q.ids = {sound_id(TONES, tone("x", 1)).substr(0, 6)};
        EXPECT_EQ(c.find(q).total, 1);
    }
    EXPECT_EQ(indexes(), 3);
    // As the version before find's order had its index: upgraded in place,
    // its two indexes of no more use dropped, every id still found.
    sqlite3_open(dir.db().c_str(), &h);
    ASSERT_EQ(sqlite3_exec(h, "DROP INDEX summary_order; CREATE INDEX sounds_sid ON sounds(sid);"
                              " CREATE INDEX places_file ON places(file); PRAGMA user_version = 3",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    {
        Collection c(dir.db(), Collection::Open::existing);
        EXPECT_EQ(c.upgraded_from(), 3);
        const std::string id = sound_id(TONES, tone("x", 1));
        for (const std::string& given : {id.substr(0, 4), id.substr(0, 5), id, std::string("ffff")}) {
            FindQuery q;
            q.ids = {given};
            EXPECT_EQ(c.find(q).total, given == "ffff" ? 0 : 1) << given;
        }
    }
    sqlite3_open(dir.db().c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE type = 'index' AND name IN"
                          " ('sounds_sid', 'places_file', 'summary_order') ORDER BY name)", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "summary_order");
    sqlite3_finalize(s);
    sqlite3_close(h);
}

// A page after others is the slice of all matches in find's order, by the
// names' index (words alone) and by the summary rows (other conditions),
// with the total of all; names shared by several sounds straddle pages.
TEST(Categories, APageAtAnOffsetIsThatSliceOfAllMatches)
{
    Folder dir;
    std::vector<std::uint8_t> file;
    const char* names[] = {"Brass A", "Brass B", "Brass B", "Brass C", "Soft Brass", "Brass B", "Pad", "Brass D"};
    for (int k = 0; k < 8; ++k) {
        const auto m = entry_messages(TONES, k, tone(names[k], 10 + k));
        file.insert(file.end(), m.begin(), m.end());
    }
    dir.write("a.syx", file);
    Collection c(dir.db(), Collection::Open::create);
    c.set_rules(default_rules());
    ImportCounts n;
    ASSERT_TRUE(c.import({dir.path()}, n));
    for (const std::vector<std::string>& cats : {std::vector<std::string>{}, std::vector<std::string>{"Brass"}}) {
        FindQuery all;
        all.words = {"bra"};
        all.categories = cats;
        all.limit = 0;
        const FindResult whole = c.find(all);
        ASSERT_EQ(whole.sounds.size(), 7u);
        for (int offset = 0; offset <= 8; ++offset)
            for (int limit : {1, 2, 3}) {
                FindQuery q = all;
                q.limit = limit;
                q.offset = offset;
                const FindResult page = c.find(q);
                std::vector<std::string> want;
                for (int i = offset; i < std::min(7, offset + limit); ++i) want.push_back(whole.sounds[static_cast<std::size_t>(i)].id);
                std::vector<std::string> got;
                for (const auto& s : page.sounds) got.push_back(s.id);
                EXPECT_EQ(got, want) << "offset " << offset << ", limit " << limit << ", " << cats.size() << " categories";
                EXPECT_EQ(page.total, 7) << "offset " << offset << ", limit " << limit;
            }
    }
}

// The summary rows an import keeps up to date as places come (batch by
// batch, the sounds met again in later imports, a file whose places are
// replaced) are the rows made from every place anew.
TEST(Categories, TheRowsAnImportKeepsAreTheRowsMadeFromEveryPlace)
{
    Folder dir;
    const auto bank = [](std::vector<std::pair<int, std::string>> entries) {
        std::vector<std::uint8_t> out;
        for (const auto& [index, name] : entries) {
            const int body = name == "Other" ? 2 : 1;  // all but "Other" are one sound
            const auto m = entry_messages(TONES, index, tone(name, body));
            out.insert(out.end(), m.begin(), m.end());
        }
        return out;
    };
    const auto rows = [&] {
        sqlite3* h = nullptr;
        sqlite3_open(dir.db().c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h,
                           "SELECT group_concat(r, ' / ') FROM (SELECT sound || ':' || rtrim(name) || ':' || places || ':' || names"
                           " || ':' || first_path || ':' || first_number || ':' || categories || ':' || (SELECT group_concat(n.name)"
                           " FROM (SELECT rtrim(n.name) AS name FROM sound_names sn JOIN names n ON n.id = sn.name WHERE sn.sound = summary.sound"
                           " ORDER BY n.name) n) AS r FROM summary ORDER BY sound)",
                           -1, &s, nullptr);
        sqlite3_step(s);
        const auto* t = sqlite3_column_text(s, 0);
        std::string out = t ? reinterpret_cast<const char*>(t) : "";
        sqlite3_finalize(s);
        sqlite3_close(h);
        return out;
    };
    Collection c(dir.db(), Collection::Open::create);
    c.set_rules(default_rules());
    ImportOptions each;
    each.commit_every_ms = 0;  // a batch a file: the sound grows batch by batch
    const auto check = [&](const char* when) -> std::string {
        ImportCounts n;
        EXPECT_TRUE(c.import({dir.path()}, n, each)) << when;
        const std::string kept = rows();
        EXPECT_EQ(c.categorise(), 0) << when;
        EXPECT_EQ(rows(), kept) << when;
        return kept;
    };
    // Ties of counts go to the name met first in path order, whatever the
    // order the files are read in.
    dir.write("b.syx", bank({{3, "Brass B"}, {1, "Other"}}));
    dir.write("a.syx", bank({{5, "Horn A"}, {1, "Soft Pad"}}));
    dir.write("c.syx", bank({{0, "Brass B"}}));
    const std::string first = check("first import");
    EXPECT_NE(first.find(":Brass B:4:3:" + dir.path() + "/a.syx:02:Brass, Pad:"), std::string::npos) << first;
    // Met again in a later import, in a file before the others: its name
    // ties with the most used one and is met first in path order.
    dir.write("0.syx", bank({{7, "Horn A"}}));
    const std::string again = check("second import");
    EXPECT_NE(again.find(":Horn A:5:3:" + dir.path() + "/0.syx:08:"), std::string::npos) << again;
    // A file's places replaced: the sound loses some, keeps the others.
    dir.write("0.syx", bank({{7, "Other"}}));
    dir.touch_later("0.syx");
    check("a file changed");
}
