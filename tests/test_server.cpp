// The page's server: its rules as a table, its answers in process against
// the simulated D-10, and the rules over the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "d10/holding.h"
#include "d10/syx.h"
#include "describe/describe.h"
#include "server/api.h"
#include "server/rules.h"
#include "server/server.h"
#include "sim/sim.h"
#include "tests/collection_fixture.h"
#include "transfer/verify.h"

using namespace collection_test;
using json = nlohmann::json;

namespace {

const std::string TOKEN(64, 'a');

// Facts that pass every check for reading a page. The cases below change one or two of them, so
// that a refusal can be traced to its cause.
RequestFacts get(std::string_view path)
{
    RequestFacts f;
    f.method = "GET";
    f.path = path;
    f.host = "127.0.0.1:8710";
    f.cookie_token = TOKEN;
    return f;
}

// A change must also say where it comes from, so the page's own origin and fetch site are added to
// the facts of a GET.
RequestFacts post(std::string_view path)
{
    RequestFacts f = get(path);
    f.method = "POST";
    f.origin = "http://127.0.0.1:8710";
    f.fetch_site = "same-origin";
    return f;
}

}  // namespace

TEST(ServerRules, EachRefusalAndEachWayIn)
{
    // As long as the real token and different only in its last character, so a comparison of
    // lengths or beginnings would not be enough.
    const std::string wrong_token = std::string(63, 'a') + "b";
    struct Case {
        const char* what;
        RequestFacts facts;
        Verdict verdict;
    };
    // The table fixes the order of checks too: an unknown path without a token gives `no_token`,
    // so a caller learns which paths exist only with the token. A token in the address counts for
    // "/" alone, where it leads to `take_token`; on a search it is ignored. Each lambda is called
    // on the spot and yields changed facts.
    std::vector<Case> cases{
        {"the page with the cookie", get("/"), Verdict::serve},
        {"a search with the cookie", get("/api/find"), Verdict::serve},
        {"localhost and the port", [] { auto f = get("/api/find"); f.host = "localhost:8710"; return f; }(), Verdict::serve},
        {"a change from the page", post("/api/listen"), Verdict::serve},
        {"a change from the page, the fetch site none", [] { auto f = post("/api/send"); f.fetch_site = "none"; return f; }(),
         Verdict::serve},
        {"the first load with the token",
         [&] { auto f = get("/"); f.cookie_token.reset(); f.query_token = TOKEN; return f; }(), Verdict::take_token},
        {"another host (DNS rebinding)", [] { auto f = get("/api/find"); f.host = "evil.example:8710"; return f; }(),
         Verdict::wrong_host},
        {"the loopback address, another port", [] { auto f = get("/api/find"); f.host = "127.0.0.1:8711"; return f; }(),
         Verdict::wrong_host},
        {"the loopback address without a port", [] { auto f = get("/"); f.host = "127.0.0.1"; return f; }(), Verdict::wrong_host},
        {"a host that begins like the loopback one", [] { auto f = get("/"); f.host = "127.0.0.1:8710.evil"; return f; }(),
         Verdict::wrong_host},
        {"no token", [] { auto f = get("/api/find"); f.cookie_token.reset(); return f; }(), Verdict::no_token},
        {"a wrong token", [&] { auto f = get("/api/find"); f.cookie_token = wrong_token; return f; }(), Verdict::no_token},
        {"a token cut short", [] { auto f = get("/api/find"); f.cookie_token = TOKEN.substr(0, 10); return f; }(),
         Verdict::no_token},
        {"an empty token", [] { auto f = get("/api/find"); f.cookie_token = ""; return f; }(), Verdict::no_token},
        {"the token in the address of a search", [&] { auto f = get("/api/find"); f.cookie_token.reset(); f.query_token = TOKEN; return f; }(),
         Verdict::no_token},
        {"a wrong token in the address", [&] { auto f = get("/"); f.cookie_token.reset(); f.query_token = wrong_token; return f; }(),
         Verdict::no_token},
        {"a change from another page", [] { auto f = post("/api/listen"); f.origin = "http://evil.example"; return f; }(),
         Verdict::foreign_origin},
        {"a change from another port", [] { auto f = post("/api/send"); f.origin = "http://127.0.0.1:9999"; return f; }(),
         Verdict::foreign_origin},
        {"a change from the null origin", [] { auto f = post("/api/favourite"); f.origin = "null"; return f; }(),
         Verdict::foreign_origin},
        {"a change without an Origin", [] { auto f = post("/api/listen"); f.origin.reset(); return f; }(), Verdict::foreign_origin},
        {"a change marked cross-site", [] { auto f = post("/api/send"); f.fetch_site = "cross-site"; return f; }(),
         Verdict::cross_site},
        {"a change marked same-site", [] { auto f = post("/api/send"); f.fetch_site = "same-site"; return f; }(), Verdict::cross_site},
        {"a change without the token", [] { auto f = post("/api/send"); f.cookie_token.reset(); return f; }(), Verdict::no_token},
        {"a body over 1 MB", [] { auto f = post("/api/bank"); f.body_bytes = MAX_BODY_BYTES + 1; return f; }(), Verdict::too_large},
        {"a path outside", get("/../../etc/passwd"), Verdict::no_route},
        {"a file beside the page", get("/server/page/page.js"), Verdict::no_route},
        {"a path outside without a token", [] { auto f = get("/etc/passwd"); f.cookie_token.reset(); return f; }(), Verdict::no_token},
        {"a search by POST", post("/api/find"), Verdict::wrong_method},
        {"a listen by GET", get("/api/listen"), Verdict::wrong_method},
    };
    for (const Case& c : cases) EXPECT_EQ(judge(c.facts, Access{8710, TOKEN}), c.verdict) << c.what;
    // 421 says that the request reached a server that does not answer for this host, and 413 that
    // its body is too large.
    EXPECT_EQ(verdict_status(Verdict::wrong_host), 421);
    EXPECT_EQ(verdict_status(Verdict::too_large), 413);
}

TEST(ServerRules, CookieValuesAndTokens)
{
    // The cookie's name carries the port because browsers do not keep cookies of different ports
    // apart. It must match in full: "xd10token_8710" only ends like it and gives no value.
    EXPECT_EQ(cookie_value("a=1; d10token_8710=xyz; b=2", "d10token_8710"), "xyz");
    EXPECT_EQ(cookie_value("d10token_8711=xyz", "d10token_8710"), std::nullopt);
    EXPECT_EQ(cookie_value("xd10token_8710=1", "d10token_8710"), std::nullopt);
    EXPECT_EQ(cookie_value("", "d10token_8710"), std::nullopt);
    const std::string a = make_token(), b = make_token();
    // Each random byte is written as two hexadecimal digits.
    EXPECT_EQ(a.size(), 2 * TOKEN_BYTES);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

namespace {

// A collection of a few sounds, and the simulated D-10 behind the API.
struct ServerRig {
    // Runs after all members are built, so `api` already refers to the collection being filled
    // here. The tones go to indexes 5 to 7, which the answers show as numbers 06 to 08.
    ServerRig()
    {
        dir.write("bank.syx", join({entry_messages(TONES, 5, tone("Brass A", 1)), entry_messages(TONES, 6, tone("Brass B", 2)),
                                    entry_messages(TONES, 7, tone("Strings", 3)), entry_messages(PATCHES, 0, patch("Piano", 4))}));
        CategoryRules rules;
        // Each line is a category, a colon and the word that puts a sound in it.
        read_category_rules("Brass: brass\nStrings: string\n", "rules", rules);
        col.set_rules(rules);
        ImportCounts n;
        col.import({dir.path()}, n);
    }
    std::string id_of(std::string_view name)
    {
        FindQuery q;
        q.words = {std::string(name)};
        // at() throws when nothing is found, so a misspelt name stops the test instead of passing
        // on a bad id.
        return col.find(q).sounds.at(0).id;
    }
    // Checks the status first, with the body as the failure text, then parses it. It suits only
    // answers whose body is JSON, so a bank's file is read without it.
    json answer(const Answer& a, int status = 200)
    {
        EXPECT_EQ(a.status, status) << a.body;
        return json::parse(a.body);
    }
    // The order of the members matters: the database lies in the folder, the port refers to the
    // instrument and clock, and `api` to the collection, port and clock. Members are built
    // downwards and destroyed upwards, so each one outlives its users.
    Folder dir;
    Collection col{dir.db(), Collection::Open::create};
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port{d10, clock, false};
    PageApi api{col, InstrumentLink{&port, &clock, 0x10, "sim"}};
};

}  // namespace

TEST(ServerApi, FindGivesAPageOfMatchesAndTheirTotal)
{
    ServerRig rig;
    json j = rig.answer(rig.api.find({{"q", "brass"}}));
    // The total counts all matches while `sounds` holds one page of them: with offset 1 and limit
    // 1 below, the total stays 2 and only the second sound comes.
    EXPECT_EQ(j["total"], 2);
    ASSERT_EQ(j["sounds"].size(), 2u);
    EXPECT_EQ(j["sounds"][0]["name"], "Brass A");
    EXPECT_EQ(j["sounds"][0]["type"], "tones");
    EXPECT_EQ(j["sounds"][0]["places"], 1);
    EXPECT_EQ(j["sounds"][0]["first"]["number"], "06");
    j = rig.answer(rig.api.find({{"q", "brass"}, {"offset", "1"}, {"limit", "1"}}));
    EXPECT_EQ(j["total"], 2);
    ASSERT_EQ(j["sounds"].size(), 1u);
    EXPECT_EQ(j["sounds"][0]["name"], "Brass B");
    EXPECT_EQ(rig.answer(rig.api.find({{"type", "patches"}}))["total"], 1);
    // Without any filter the three tones and the patch are all found.
    EXPECT_EQ(rig.answer(rig.api.find({}))["total"], 4);
    EXPECT_EQ(rig.answer(rig.api.find({{"q", "nothing"}}))["total"], 0);
    EXPECT_EQ(rig.answer(rig.api.find({{"type", "drums"}}), 400)["error"], "no such type: drums");
    // A limit past the page's bound is the bound.
    EXPECT_EQ(rig.answer(rig.api.find({{"limit", "100000"}}))["sounds"].size(), 4u);
}

TEST(ServerApi, FavouritesAndCategoriesFilterTheSearch)
{
    ServerRig rig;
    const json cats = rig.answer(rig.api.categories());
    EXPECT_TRUE(cats["features"]["favourites"]);
    // Stays 0 if the category is absent from the answer, so the check below fails for that too.
    int brass = 0;
    for (const auto& c : cats["categories"])
        if (c["name"] == "Brass") brass = c["count"];
    EXPECT_EQ(brass, 2) << cats.dump();
    EXPECT_EQ(rig.answer(rig.api.find({{"category", "Brass"}}))["total"], 2);
    EXPECT_EQ(rig.answer(rig.api.find({{"favourites", "1"}}))["total"], 0);
    const std::string id = rig.id_of("strings");
    // The wanted state is sent, not a toggle, so repeating a request would ask for the same
    // result. The filter below reads it back through a search.
    EXPECT_EQ(rig.answer(rig.api.favourite(json{{"id", id}, {"favourite", true}}.dump()))["favourite"], true);
    json j = rig.answer(rig.api.find({{"favourites", "1"}}));
    ASSERT_EQ(j["total"], 1);
    EXPECT_EQ(j["sounds"][0]["id"], id);
    EXPECT_EQ(j["sounds"][0]["favourite"], true);
    rig.answer(rig.api.favourite(json{{"id", id}, {"favourite", false}}.dump()));
    EXPECT_EQ(rig.answer(rig.api.find({{"favourites", "1"}}))["total"], 0);
    // A well-formed id that no sound has gives 404, whereas a request without the `favourite`
    // value gives 400.
    EXPECT_EQ(rig.api.favourite(R"({"id": "ffffffffffff", "favourite": true})").status, 404);
    EXPECT_EQ(rig.api.favourite(R"({"id": "abcd"})").status, 400);
}

TEST(ServerApi, ASoundHasShowsParametersItsPlacesAndATonesEnvelopesAsSvg)
{
    ServerRig rig;
    const json j = rig.answer(rig.api.sound({{"id", rig.id_of("strings")}}));
    EXPECT_EQ(j["name"], "Strings");
    ASSERT_EQ(j["place_list"].size(), 1u);
    EXPECT_EQ(j["place_list"][0]["number"], "08");
    EXPECT_EQ(j["place_list"][0]["path"], rig.dir.path() + "/bank.syx");
    // The expected list comes from the same function as the page's, applied to the block with the
    // name put in, so the test follows any change of labels or wording.
    const auto params = entry_parameters(TONES, block_with_name(TONES, tone("Strings", 3), "Strings"));
    ASSERT_EQ(j["parameters"].size(), params.size());
    EXPECT_EQ(j["parameters"][0]["label"], params[0].label);
    EXPECT_EQ(j["parameters"][0]["value"], params[0].value);
    ASSERT_FALSE(j["envelopes"].empty());
    for (const auto& screen : j["envelopes"]) {
        // Each envelope screen has a drawing for each of a tone's four partials.
        ASSERT_EQ(screen["partials"].size(), 4u);
        for (const auto& p : screen["partials"]) {
            const std::string svg = p["svg"];
            EXPECT_EQ(svg.rfind("<svg", 0), 0u);
            EXPECT_NE(svg.find("<polyline"), std::string::npos);
        }
    }
    EXPECT_TRUE(j["listen"]);
    // A patch answers with an empty list rather than without the field, so the page can treat both
    // types alike.
    EXPECT_TRUE(rig.answer(rig.api.sound({{"id", rig.id_of("piano")}}))["envelopes"].empty());
    EXPECT_EQ(rig.api.sound({{"id", "ffffffffffff"}}).status, 404);
}

TEST(ServerApi, AnEnvelopeSvgRunsThroughItsFiveLevels)
{
    // Level 100 at the top, 0 at the bottom; the hold a fixed fifth.
    EnvelopeShape shape;
    shape.start = 0;
    // Each step is a time and the level reached at its end. The hold is drawn before the last
    // step.
    shape.steps = {{{25, 100}, {25, 50}, {25, 50}, {25, 0}}};
    shape.count = 4;
    shape.base = 50;
    // With a scale of 0 the shape's own total, 4 times 25, fills the four fifths left beside the
    // hold: 160 of 200. A step of 25 is thus 40 wide, and the hold from 120 to 160 is 40 too. A
    // margin of 1 above and below leaves 80 for the levels, so level 50 lies at 1 + 40 = 41.
    const std::string svg = envelope_svg(shape, 0, 200, 82);
    EXPECT_NE(svg.find("points=\"0.0,81.0 40.0,1.0 80.0,41.0 120.0,41.0 160.0,41.0 200.0,81.0\""), std::string::npos) << svg;
    // The base level uses the same vertical scale as the curve: 50 gives 41.
    EXPECT_NE(svg.find("<line class=\"base\" x1=\"0\" x2=\"200\" y1=\"41.0\" y2=\"41.0\"/>"), std::string::npos) << svg;
    // Twice the time scale: the same steps take half the width before the hold.
    EXPECT_NE(envelope_svg(shape, 200, 200, 82).find("points=\"0.0,81.0 20.0,1.0 40.0,41.0 60.0,41.0 100.0,41.0 120.0,81.0\""),
              std::string::npos)
        << envelope_svg(shape, 200, 200, 82);
}

TEST(ServerApi, ListenSendsTheSoundToTheEditAreaThenPlaysTheNote)
{
    ServerRig rig;
    const json j = rig.answer(rig.api.listen(json{{"id", rig.id_of("brass b")}}.dump()));
    EXPECT_EQ(j["message"], "'Brass B' in the edit area, note played");
    const auto sets = rig.d10.data_sets();
    // Guards the access to the first message, whose bytes 5 to 7 are the address that follows the
    // five header bytes.
    ASSERT_FALSE(sets.empty());
    // F0 41 10 16 12, then the address of the tone edit area.
    EXPECT_EQ((std::vector<std::uint8_t>(sets[0].bytes.begin() + 5, sets[0].bytes.begin() + 8)),
              (std::vector<std::uint8_t>{0x04, 0x00, 0x00}));
    // Reads the instrument's memory as well, since a message with the right address could still
    // carry the wrong data.
    const auto edit = rig.d10.memory(0x040000, 246);
    const Bytes sent = tone("Brass B", 2);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), edit.begin()));
    const auto notes = rig.d10.channel_messages();
    ASSERT_GE(notes.size(), 2u);
    // A note-on on the first channel for key 60 with velocity 63.
    EXPECT_EQ(notes[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 63}));
    // The two messages are at least half a second apart by the instrument's time stamps, so the
    // note is held and not cut off at once.
    EXPECT_GE(notes[1].time_us - notes[0].time_us, 500'000);
}

TEST(ServerApi, ListenSaysWhenNoInstrumentAnswersAndWhatCannotBeHeard)
{
    ServerRig rig;
    // The instrument takes what it is sent but gives no answer. The sound and note still go out,
    // and the error has to say so instead of claiming that nothing happened.
    rig.d10.faults.silent = true;
    const json j = rig.answer(rig.api.listen(json{{"id", rig.id_of("brass a")}}.dump()), 504);
    EXPECT_EQ(j["error"], "no instrument answers on sim: 'Brass A' was sent to the edit area and the note played, unheard");
    // An empty link has no port, which is known before anything is sent; hence 503 here and 504
    // for an instrument that stays silent.
    PageApi without(rig.col, InstrumentLink{});
    EXPECT_EQ(rig.answer(without.listen(json{{"id", rig.id_of("brass a")}}.dump()), 503)["error"],
              "no instrument: d10tool serve was started without a MIDI port");
    EXPECT_EQ(rig.api.listen("not json").status, 400);
    // The instrument is still silent at this point, so 404 also shows that the id is looked up
    // before the instrument matters.
    EXPECT_EQ(rig.api.listen(R"({"id": "ffffffffffff"})").status, 404);
}

TEST(ServerApi, ABankIsASyxFileOfTheSoundsInTheOrderGiven)
{
    ServerRig rig;
    // Strings comes last in the imported file and first here, so the bank can be right only if it
    // follows the request's order.
    const std::vector<std::string> ids{rig.id_of("strings"), rig.id_of("brass a"), rig.id_of("brass b")};
    const Answer a = rig.api.bank(json{{"ids", ids}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.filename, "bank-tones.syx");
    // Reads the file back with the program's own reader, so the test does not depend on how the
    // messages are divided.
    const Holding h = read_holding(Bytes(a.body.begin(), a.body.end()), "bank");
    const auto& held = h.entries[0];
    // Only the first three slots are checked; the bank may hold more entries than were asked for.
    ASSERT_GE(held.size(), 3u);
    EXPECT_EQ(held[0].block, tone("Strings", 3));
    EXPECT_EQ(held[1].block, tone("Brass A", 1));
    EXPECT_EQ(held[2].block, tone("Brass B", 2));
    // One tone and one patch: a bank has a single type, so the request is refused as a whole.
    EXPECT_EQ(rig.answer(rig.api.bank(json{{"ids", {ids[0], rig.id_of("piano")}}}.dump()), 400)["error"],
              "a bank holds sounds of one type");
    EXPECT_EQ(rig.api.bank(R"({"ids": []})").status, 400);
    EXPECT_EQ(rig.api.bank(R"({"ids": [3]})").status, 400);
    // The same sound 65 times: the bound applies to the slots asked for, and repeated ids count
    // each time.
    std::vector<std::string> too_many(65, ids[0]);
    EXPECT_EQ(rig.answer(rig.api.bank(json{{"ids", too_many}}.dump()), 400)["error"], "a bank of tones holds 64");
}

TEST(ServerApi, SendRestoresTheBankVerifiesItAndNamesMemoryProtection)
{
    ServerRig rig;
    const std::vector<std::string> ids{rig.id_of("strings"), rig.id_of("brass a")};
    json j = rig.answer(rig.api.send(json{{"ids", ids}}.dump()));
    EXPECT_TRUE(j["ok"]);
    // The count comes from reading the instrument back after the send, one line for each type
    // sent.
    EXPECT_EQ(j["lines"], json::array({"2 of 2 tones match"}));
    // The first tone slot of the instrument's memory, which must hold the first sound of the
    // request.
    const auto slot0 = rig.d10.memory(0x080000, 246);
    const Bytes strings = tone("Strings", 3);
    EXPECT_TRUE(std::equal(strings.begin(), strings.end(), slot0.begin()));
    // The result of the last send stays available, so a page can ask for it separately.
    EXPECT_EQ(rig.answer(rig.api.send_state())["lines"], j["lines"]);

    rig.d10.protect = true;
    // The order is swapped on purpose. Sending what the slots already hold would leave them equal
    // with or without protection, and the read-back could not tell that the write was refused.
    j = rig.answer(rig.api.send(json{{"ids", {ids[1], ids[0]}}}.dump()), 409);
    EXPECT_FALSE(j["ok"]);
    EXPECT_EQ(j["lines"], json::array({KEPT_OLD_TEXT}));

    rig.d10.protect = false;
    rig.d10.faults.silent = true;
    j = rig.answer(rig.api.send(json{{"ids", ids}}.dump()), 502);
    EXPECT_FALSE(j["ok"]);
    ASSERT_FALSE(j["lines"].empty());
    // Only the beginning of the last line is fixed; the reason after it may vary. rfind from
    // position 0 returns 0 exactly when the line starts with the text.
    EXPECT_EQ(j["lines"].back().get<std::string>().rfind("reading the instrument failed", 0), 0u) << j.dump();
}

TEST(ServerApi, PatchesCarryTheirTonesOrTheOwnerKeepsTheNumbers)
{
    Folder dir;
    Bytes plays17 = patch("Hyper A", 1), plays18 = patch("Hyper B", 2);
    // Bytes 2 and 3 are the lower half's tone group and number, bytes 4 and 5 the upper half's.
    // Group 2 is the internal memory and numbers count from zero, so 2, 16 means I17, and 0, 0
    // means A01.
    plays17[2] = 2;  // lower half I17, upper half A01
    plays17[3] = 16;
    plays17[4] = plays17[5] = 0;
    plays18[2] = 2;  // lower half I18, which no file holds
    plays18[3] = 17;
    plays18[4] = plays18[5] = 0;
    // The tone sits at index 16 of the same file as the patch, so I17 can be resolved to it. The
    // other file has no tone, which leaves I18 open.
    dir.write("a.syx", join({entry_messages(TONES, 16, tone("Pad", 5)), entry_messages(PATCHES, 0, plays17)}));
    dir.write("b.syx", entry_messages(PATCHES, 0, plays18));
    Collection col(dir.db(), Collection::Open::create);
    ImportCounts n;
    col.import({dir.path()}, n);
    VirtualClock clock;
    sim::D10 d10;
    sim::SimPort port(d10, clock, false);
    PageApi api(col, InstrumentLink{&port, &clock, 0x10, "sim"});
    const auto id = [&](const char* name) {
        FindQuery q;
        q.words = {name};
        return col.find(q).sounds.at(0).id;
    };
    const json one{{"ids", {id("hyper a")}}, {"with_tones", true}};
    const json sound = json::parse(api.sound({{"id", id("hyper a")}}).body);
    // A tone from the collection is named with its id, so that it can be looked up, while a preset
    // needs only its number because the instrument has it built in.
    EXPECT_EQ(sound["plays"], json::array({"I17 'Pad' (tone " + id("pad") + ")", "A01 preset"}));
    Answer a = api.bank(one.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.filename, "bank-patches-with-tones.syx");
    const Holding h = read_holding(Bytes(a.body.begin(), a.body.end()), "bank");
    ASSERT_EQ(h.entries[0].size(), 1u);
    // The tone goes back to the number the patch refers to, so the patch's own bytes need no
    // change, as the comparison with `plays17` confirms.
    EXPECT_EQ(h.entries[0][0].index, 16);
    EXPECT_EQ(h.entries[0][0].block, tone("Pad", 5));
    ASSERT_EQ(h.entries[1].size(), 1u);
    EXPECT_EQ(h.entries[1][0].block, plays17);

    const json sent = json::parse(api.send(one.dump()).body);
    EXPECT_TRUE(sent["ok"]) << sent.dump();
    // The tones are reported before the patches, and a count of one takes the singular.
    EXPECT_EQ(sent["lines"], json::array({"1 of 1 tone matches", "1 of 1 patch matches"}));

    const json missing{{"ids", {id("hyper b")}}, {"with_tones", true}};
    a = api.bank(missing.dump());
    EXPECT_EQ(a.status, 409);
    // The refusal carries an offer: the same request with `keep_numbers` goes through, and the
    // patch is then written with its reference to I18 untouched.
    EXPECT_TRUE(json::parse(a.body)["keep_numbers_offer"]);
    json kept = missing;
    kept["keep_numbers"] = true;
    a = api.bank(kept.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(read_holding(Bytes(a.body.begin(), a.body.end()), "bank").entries[1].at(0).block, plays18);
}

// The rules as a browser meets them, over a socket of this machine.
TEST(ServerHttp, TheRulesHoldOverTheWire)
{
    ServerRig rig;
    const std::string token = make_token();
    PageServer server(rig.api, token);
    // Tries up to 200 ports from the first one on and returns the one it got, or 0 if none was
    // free. All addresses below must use this result.
    const int port = server.bind(SERVE_PORT + 100, 200);
    ASSERT_NE(port, 0);
    std::thread serving([&] { server.run(); });
    // Ends the server on every way out, including a failed ASSERT, which returns early. Destroying
    // a thread that is still joinable would end the whole program. stop() must come before join(),
    // since the thread is busy in run(), and the object is declared after both so that it is
    // destroyed first.
    struct Ending {
        PageServer& server;
        std::thread& serving;
        ~Ending()
        {
            server.stop();
            serving.join();
        }
    } ending{server, serving};
    httplib::Client c("127.0.0.1", port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string cookie = server.cookie_name() + "=" + token;

    // The token in the address is exchanged for a cookie. The redirect to "/" then takes it out of
    // the browser's address line; the client does not follow redirects by default, so the 303
    // itself can be checked.
    auto first = c.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    EXPECT_EQ(first->get_header_value("Location"), "/");
    // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict from requests that
    // other sites start.
    EXPECT_EQ(first->get_header_value("Set-Cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");

    auto page = c.Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>D-10 collection</title>"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    auto found = c.Get("/api/find?q=brass", {{"Cookie", cookie}});
    ASSERT_TRUE(found);
    EXPECT_EQ(json::parse(found->body)["total"], 2);

    EXPECT_EQ(c.Get("/api/find")->status, 403);
    // The Host header is given by hand while the connection still goes to the loopback address, as
    // after DNS rebinding. The cookie is right, so only the host can cause the refusal.
    EXPECT_EQ(c.Get("/api/find", {{"Cookie", cookie}, {"Host", "evil.example:" + std::to_string(port)}})->status, 421);
    EXPECT_EQ(c.Get("/../../etc/passwd", {{"Cookie", cookie}})->status, 404);
    const std::string listen = json{{"id", rig.id_of("brass a")}}.dump();
    EXPECT_EQ(c.Post("/api/listen", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, listen, "application/json")->status,
              403);
    EXPECT_EQ(c.Post("/api/listen", {{"Cookie", cookie}, {"Origin", "http://" + host}}, listen, "application/json")->status, 200);
    // Two messages are one note, started and ended. They belong to the accepted request, so the
    // refused one before it did not reach the instrument.
    EXPECT_EQ(rig.d10.channel_messages().size(), 2u);
    // A body announced as over 1 MB is refused before any of it is sent.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A plain socket is used because the test must send the headers and then stop, without the
    // body they announce.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // The announced length is one byte over the bound. The blank line ends the headers, so the
    // server has all it needs to refuse.
    const std::string head = "POST /api/bank HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\nOrigin: http://" +
                             host + "\r\nContent-Length: " + std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Zeroed and read with one byte to spare, so the reply ends in a NUL and can be made into a
    // string.
    char reply[64] = {};
    const ssize_t got = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    EXPECT_GT(got, 0);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 413", 0), 0u) << reply;}

TEST(ServerHttp, ATakenPortGivesTheNextFreeOne)
{
    ServerRig rig;
    PageServer first(rig.api, make_token());
    // Binding alone occupies the port; the server need not run for the others to find it taken.
    const int taken = first.bind(SERVE_PORT + 300, 100);
    ASSERT_NE(taken, 0);
    PageServer second(rig.api, make_token());
    // Starts at the occupied port and moves upwards, so the result has to be greater.
    EXPECT_GT(second.bind(taken), taken);
    PageServer none(rig.api, make_token());
    // With a single try there is no next port to move to, and 0 reports that none was got.
    EXPECT_EQ(none.bind(taken, 1), 0);
    // The address names the port actually bound, not the one asked for, and carries the token for
    // the first load.
    EXPECT_EQ(second.address().rfind("http://127.0.0.1:" + std::to_string(second.port()) + "/?token=", 0), 0u);
}
