/*
 * Turns the page's queries and JSON bodies into answers, drawing on the collection for sounds and
 * on the MIDI link for the instrument. Bank requests share one path: sounds_of checks the ids,
 * bank_bytes builds the .syx bytes, and then bank returns them while send restores them to the
 * instrument. Three mutexes divide the shared state: one for the collection, one for the
 * instrument during a whole listen or send, and one for the progress record. The last is held just
 * long enough to copy, so progress can be asked for while a send runs.
 */
#include "server/api.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "collection/found.h"
#include "collection/identity.h"
#include "collection/tone_carry.h"
#include "d10/tone_use.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "describe/describe.h"
#include "editor/editor.h"
#include "transfer/selection.h"
#include "transfer/transfer.h"
#include "transfer/verify.h"
#include "transfer/workflows.h"

namespace {

using json = nlohmann::json;

// An instrument that is there answers a request for its edit area well
// within this.
constexpr std::int64_t LISTEN_ANSWER_MS = 1000;
// The test note, as the edit screens' rows start it.
constexpr int LISTEN_CHANNEL = 1, LISTEN_NOTE = 60, LISTEN_VELOCITY = 63;
constexpr std::int64_t LISTEN_NOTE_US = 500'000;

// Names may hold bytes that are not valid UTF-8, on which dump throws by default; the replace
// handler writes a substitute character, so the answer is still made.
std::string text_of(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Answer json_answer(const json& j)
{
    Answer a;
    a.body = text_of(j);
    return a;
}

// A name without the blanks or zero bytes that pad it.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string param(const Params& p, std::string_view name)
{
    // A parameter that is absent and one given empty look the same to the callers.
    const auto it = p.find(name);
    return it == p.end() ? std::string() : it->second;
}

int number_param(const Params& p, std::string_view name, int fallback, int low, int high)
{
    const std::string v = param(p, name);
    // Nine digits at most keep stoi in range, since 999999999 fits an int. A sign or a letter
    // gives the fallback, while a plain number out of range is clamped: a limit of "500" becomes
    // 200, "-5" becomes 50.
    if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    return std::clamp(std::stoi(v), low, high);
}

std::vector<std::string> words_of(std::string_view text)
{
    // Splitting on white space drops leading, trailing and doubled blanks; a blank query gives no
    // words.
    std::vector<std::string> words;
    std::string w;
    std::istringstream in{std::string(text)};
    while (in >> w) words.push_back(w);
    return words;
}

json summary_of(const Sound& s)
{
    return {{"id", s.id},
            {"type", std::string(s.area->word)},
            {"name", trimmed(s.name)},
            {"places", s.place_count},
            {"first", {{"path", s.first.path}, {"number", s.first.number}}},
            {"categories", s.categories},
            {"favourite", s.favourite}};
}

}  // namespace

Answer error_answer(int status, std::string_view reason)
{
    Answer a = json_answer({{"error", std::string(reason)}});
    a.status = status;
    return a;
}

// Levels are clamped to 0..100 and leave one unit free at the top and bottom: with height 80,
// level 100 lies at y = 1, level 50 at 40 and level 0 at 79.
std::string envelope_svg(const EnvelopeShape& shape, int time_scale, int width, int height)
{
    // The corners the terminal's picture draws, the hold a fifth of the width.
    const auto y = [&](double level) { return height - 1 - (height - 2) * std::clamp(level, 0.0, 100.0) / 100.0; };
    std::string points;
    char buf[48];
    for (const EnvelopeCorner& c : envelope_corners(shape, time_scale, 0.2)) {
        std::snprintf(buf, sizeof buf, "%s%.1f,%.1f", points.empty() ? "" : " ", c.x * width, y(c.level));
        points += buf;
    }
    // The buffer is free again once the points are joined; it now holds the base level's y, used
    // for both ends of the line so that it is level.
    std::snprintf(buf, sizeof buf, "%.1f", y(shape.base));
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" role=\"img\"><line class=\"base\" x1=\"0\" x2=\"" + std::to_string(width) + "\" y1=\"" + buf + "\" y2=\"" +
           buf + "\"/><polyline class=\"envelope\" fill=\"none\" points=\"" + points + "\"/></svg>";
}

PageApi::PageApi(Collection& collection, InstrumentLink instrument)
    : collection_(collection), instrument_(std::move(instrument))
{
    // Searches answer as the owner types: their order is kept in memory
    // (made at the first search if the collection cannot be read now).
    try {
        collection_.keep_order();
    } catch (const CollectionError&) {
    }
}

Answer PageApi::find(const Params& p) const
{
    FindQuery q;
    const std::string type = param(p, "type");
    // An unknown type is refused rather than dropped, which would widen the search to all types
    // unnoticed.
    if (!type.empty()) {
        q.area = memory_area_named(type);
        if (!q.area) return error_answer(400, "no such type: " + type);
    }
    q.words = words_of(param(p, "q"));
    if (const std::string c = param(p, "category"); !c.empty()) q.categories = {c};
    q.only_favourites = param(p, "favourites") == "1";
    const int offset = number_param(p, "offset", 0, 0, 100'000'000);
    const int limit = number_param(p, "limit", 50, 1, PAGE_SIZE_MAX);
    q.limit = limit;
    q.offset = offset;
    FindResult r;
    {
        // Held for the query alone; the JSON is made from the local result after the lock is
        // released.
        const std::lock_guard lock(collection_mutex_);
        r = collection_.find(q);
    }
    json sounds = json::array();
    for (const Sound& snd : r.sounds) sounds.push_back(summary_of(snd));
    // The offset goes back as it was used, after clamping, so the page can tell which part of the
    // total it holds.
    return json_answer({{"total", r.total}, {"offset", offset}, {"sounds", sounds}});
}

Answer PageApi::sound(const Params& p) const
{
    std::string error;
    std::optional<Sound> s;
    std::vector<std::uint8_t> block;
    {
        // The lookup and the block's read share one lock, so no other request of this object uses
        // the collection between them.
        const std::lock_guard lock(collection_mutex_);
        s = collection_.sound(param(p, "id"), error);
        if (s) block = collection_.block(*s);
    }
    if (!s) return error_answer(404, error);
    json j = summary_of(*s);
    json places = json::array();
    for (const auto& pl : s->places) places.push_back({{"path", pl.path}, {"number", pl.number}, {"name", trimmed(pl.name)}});
    json names = json::array();
    for (const auto& n : s->names) names.push_back(trimmed(n));
    j["names"] = names;
    j["place_list"] = places;
    // Parameters and envelopes are read from the block with the sound's chosen name written in;
    // the tones below are taken from the block as stored.
    const auto named = block_with_name(*s->area, block, s->name);
    json params = json::array();
    for (const ParamText& t : entry_parameters(*s->area, named)) params.push_back({{"label", t.label}, {"value", t.value}});
    j["parameters"] = params;
    json envelopes = json::array();
    for (const ScreenEnvelopes& e : entry_envelopes(*s->area, named)) {
        // One time scale for the four partials, as the terminal draws them.
        int scale = 0;
        for (const EnvelopeShape& shape : e.values.shapes) scale = std::max(scale, envelope_time(shape));
        json partials = json::array();
        // The page counts partials from 1, the arrays from 0.
        for (std::size_t k = 0; k < 4; ++k)
            partials.push_back(
                {{"partial", k + 1}, {"muted", e.values.muted[k]}, {"svg", envelope_svg(e.values.shapes[k], scale, 200, 80)}});
        envelopes.push_back({{"title", e.form->title}, {"partials", partials}});
    }
    j["envelopes"] = envelopes;
    // The tones it plays, a user tone named as its first place's file holds it.
    json plays = json::array();
    // A tone used in several parts is listed once, at its first use; parts that are off are left
    // out.
    std::vector<ToneChoice> seen;
    for (const ToneChoice& t : tones_named(*s->area, block)) {
        if (t.group == ToneGroup::off || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        const std::string tone = tone_text(t);
        if (t.group != ToneGroup::user) {
            plays.push_back(tone + (t.group == ToneGroup::rhythm ? " rhythm" : " preset"));
            continue;
        }
        // One arm is a temporary, so the expression yields a copy in both cases, and the reference
        // keeps it alive to the end of this round. A sound without places gets an empty list and
        // so takes the "holds no tone" text below.
        const auto& held = s->places.empty() ? std::vector<PlayedTone>{} : s->places.front().plays;
        const auto it = std::find_if(held.begin(), held.end(), [&](const PlayedTone& x) { return x.tone == t.number; });
        // Tone numbers count from 0 inside and from 1 in the text: number 4 that is not found
        // reads "holds no tone 5".
        plays.push_back(it == held.end() ? tone + ": its file holds no tone " + std::to_string(t.number + 1)
                                         : tone + " '" + trimmed(it->name) + "' (tone " + it->id + ")");
    }
    j["plays"] = plays;
    // An edit address of 0 means the type has no edit area; listen refuses such a sound by the
    // same test.
    j["listen"] = s->area->layout.edit_address != 0;
    return json_answer(j);
}

Answer PageApi::categories() const
{
    std::vector<std::pair<std::string, int>> counts;
    {
        const std::lock_guard lock(collection_mutex_);
        counts = collection_.category_counts();
    }
    json list = json::array();
    for (const auto& [name, count] : counts) list.push_back({{"name", name}, {"count", count}});
    return json_answer({{"categories", list}, {"features", {{"favourites", true}, {"with_tones", true}}}});
}

Answer PageApi::favourite(std::string_view body)
{
    // With exceptions off, bad JSON comes back as a discarded value. The tests then run from the
    // outside in, because reading a missing key of a const object is undefined.
    const json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("favourite") ||
        !j["favourite"].is_boolean())
        return error_answer(400, "a favourite needs {\"id\": ..., \"favourite\": true or false}");
    const bool on = j["favourite"].get<bool>();
    std::string error;
    // Held from the lookup through the mark, so no other request of this object can change the
    // sound in between.
    const std::lock_guard lock(collection_mutex_);
    const auto s = collection_.sound(j["id"].get<std::string>(), error);
    if (!s) return error_answer(404, error);
    try {
        // The state asked for is passed on, not a toggle, so the same request sent twice asks for
        // the same thing.
        collection_.mark({*s}, Collection::Mark::favourite, on);
    } catch (const CollectionError& e) {
        return error_answer(500, std::string("the collection cannot be changed: ") + e.what());
    }
    return json_answer({{"id", s->id}, {"favourite", on}});
}

bool PageApi::sounds_of(std::string_view body, std::vector<Sound>& out, Answer& failure) const
{
    // On false, failure holds the answer to send and out may be partly filled. An empty list is
    // refused here, so on success out has a first element, which the callers use without a test.
    // Repeated ids stay, each taking a slot of its own.
    const json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("ids") || !j["ids"].is_array() || j["ids"].empty()) {
        failure = error_answer(400, "a bank needs {\"ids\": [...]}, the sounds in their order");
        return false;
    }
    const std::lock_guard lock(collection_mutex_);
    for (const auto& id : j["ids"]) {
        if (!id.is_string()) {
            failure = error_answer(400, "a sound's id is text");
            return false;
        }
        std::string error;
        auto s = collection_.sound(id.get<std::string>(), error);
        if (!s) {
            failure = error_answer(404, id.get<std::string>() + ": " + error);
            return false;
        }
        // The first sound fixes the type that the others must share.
        if (!out.empty() && out.front().area != s->area) {
            failure = error_answer(400, "a bank holds sounds of one type");
            return false;
        }
        out.push_back(std::move(*s));
    }
    // Reached after at least one sound was added, so front() is valid.
    if (out.size() > static_cast<std::size_t>(out.front().area->entry_count)) {
        failure = error_answer(400, "a bank of " + std::string(out.front().area->many) + " holds " +
                                        std::to_string(out.front().area->entry_count));
        return false;
    }
    return true;
}

bool PageApi::bank_bytes(std::string_view body, std::vector<std::uint8_t>& bytes, std::string& filename, Answer& failure) const
{
    std::vector<Sound> sounds;
    if (!sounds_of(body, sounds, failure)) return false;
    // The body is parsed a second time for its options; sounds_of has already shown that it is an
    // object, which value() needs.
    const json j = json::parse(body, nullptr, false);
    const bool with_tones = j.value("with_tones", false) == true, keep_numbers = j.value("keep_numbers", false) == true;
    const MemoryArea& area = *sounds.front().area;
    // For a type that plays no tones the wish is dropped and a plain bank is made.
    const bool carry = with_tones && plays_tones(area);
    FindResult r;
    r.sounds = sounds;
    // Stays empty when no tones are carried, so the error test below lets a plain bank pass.
    ToneCarry carried;
    std::vector<std::uint8_t> records;
    {
        const std::lock_guard lock(collection_mutex_);
        if (carry)
            carried = carry_bank_tones(collection_, r, ToneCarryOptions{{}, keep_numbers});
        else
            records = bank_from_find(collection_, area, r).records();
    }
    // The extra field tells the page that the same request with keep_numbers set is worth
    // offering.
    if (!carried.error.empty()) {
        // A sound whose tones are not known: the owner may keep its numbers.
        failure = json_answer({{"error", carried.error}, {"keep_numbers_offer", true}});
        failure.status = 409;
        return false;
    }
    if (carry) {
        // The whole bank starts as zeros, so slots past the last sound stay empty. Block k goes to
        // k * record size + prefix, which leaves each record's prefix at zero; block 2, for
        // instance, follows two full records and one prefix.
        records.assign(static_cast<std::size_t>(area.entry_count) * library_record_size(area), 0);
        for (std::size_t k = 0; k < carried.blocks.size(); ++k)
            std::copy(carried.blocks[k].begin(), carried.blocks[k].end(),
                      records.begin() + static_cast<std::ptrdiff_t>(k * library_record_size(area) + LIBRARY_RECORD_PREFIX));
    }
    bytes = carry ? carried_bank_sysex(area, records, carried) : bank_sysex(area, records);
    filename = "bank-" + std::string(area.word) + (carry ? "-with-tones" : "") + ".syx";
    return true;
}

Answer PageApi::bank(std::string_view body) const
{
    Answer a;
    std::vector<std::uint8_t> bytes;
    // The answer itself serves as the failure: on success just its file name is filled in, on
    // failure it is replaced whole.
    if (!bank_bytes(body, bytes, a.filename, a)) return a;
    a.content_type = "application/octet-stream";
    a.body.assign(bytes.begin(), bytes.end());
    return a;
}

Answer PageApi::listen(std::string_view body)
{
    // Sends the sound to the edit area, reads that area back to learn whether anything answers,
    // then plays the note. The steps run in the calling thread, so the answer comes after the note
    // has ended.
    const json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("id") || !j["id"].is_string())
        return error_answer(400, "listen needs {\"id\": ...}");
    std::string error;
    std::optional<Sound> s;
    std::vector<std::uint8_t> block;
    {
        const std::lock_guard lock(collection_mutex_);
        s = collection_.sound(j["id"].get<std::string>(), error);
        if (s) block = block_with_name(*s->area, collection_.block(*s), s->name);
    }
    if (!s) return error_answer(404, error);
    const std::uint32_t edit = s->area->layout.edit_address;
    // Tested before the port, so a sound that can never be listened to says so even when no
    // instrument is connected.
    if (edit == 0) return error_answer(409, std::string(s->area->many) + " have no edit area to listen to");
    if (!instrument_.port) return error_answer(503, "no instrument: d10tool serve was started without a MIDI port");
    // Does not wait: a second request gets 409 at once instead of playing late. The lock lasts
    // until the return, so the messages of a listen and a send cannot mix on the port.
    std::unique_lock lock(instrument_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return error_answer(409, "the instrument is busy with another listen or send");
    MidiPort& port = *instrument_.port;
    // The clock is used whenever there is a port, so the two must be given together.
    Clock& clock = *instrument_.clock;
    Link link(port, clock);
    link.device = instrument_.device;
    if (const Result r = sysex_send_block(link, edit, block); !r) return error_answer(502, r.reason);
    // The edit area read back: an instrument that answers is there.
    std::vector<std::uint8_t> back(block.size());
    // Just the success of the read counts; the bytes that come back are not compared with those
    // sent.
    const Result answered = sysex_fetch_block(link, edit, back, LISTEN_ANSWER_MS);
    // A failed port is told apart from a silent instrument: it ends the request with 502 before
    // the note.
    if (port.failed()) return error_answer(502, port.error().text);
    // Waits out the bytes still on the wire, so that they do not eat into the note's half second.
    clock.sleep_until_us(port.wire_idle_us());
    note_message(port, true, LISTEN_CHANNEL, LISTEN_NOTE, LISTEN_VELOCITY);
    clock.sleep_until_us(clock.now_us() + LISTEN_NOTE_US);
    note_message(port, false, LISTEN_CHANNEL, LISTEN_NOTE, LISTEN_VELOCITY);
    // Reported after the note on purpose of the message, which says that the note was played; the
    // missing answer does not stop the playing.
    if (!answered)
        return error_answer(504, "no instrument answers on " + instrument_.name + ": '" + trimmed(s->name) +
                                     "' was sent to the edit area and the note played, unheard");
    return json_answer({{"ok", true}, {"message", "'" + trimmed(s->name) + "' in the edit area, note played"}});
}

void PageApi::set_state(const SendState& s)
{
    // The record is replaced whole under the lock, so a reader cannot see the stage of one moment
    // with the step of another.
    const std::lock_guard lock(state_mutex_);
    state_ = s;
}

Answer PageApi::send_state() const
{
    SendState s;
    {
        const std::lock_guard lock(state_mutex_);
        s = state_;
    }
    return json_answer({{"running", s.running},
                        {"done", s.done},
                        {"ok", s.ok},
                        {"stage", s.stage},
                        {"step", s.step},
                        {"steps", s.steps},
                        {"lines", s.lines}});
}

Answer PageApi::send(std::string_view body)
{
    // The file the page downloads, sent by the verified restore.
    Answer failure;
    std::vector<std::uint8_t> bytes;
    std::string filename;
    // Comes before the port and the lock, so a bad request is refused without touching the
    // instrument.
    if (!bank_bytes(body, bytes, filename, failure)) return failure;
    if (!instrument_.port) return error_answer(503, "no instrument: d10tool serve was started without a MIDI port");
    // Held until the return, which keeps a second send or a listen out. send_state does not take
    // it and so can answer meanwhile.
    std::unique_lock lock(instrument_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return error_answer(409, "the instrument is busy with another listen or send");
    const Holding h = read_holding(bytes, filename);
    std::string error;
    auto chosen = select_entries(h, SelectOptions{}, error);
    if (!chosen) return error_answer(400, error);
    const Selection& sel = *chosen;
    Link link(*instrument_.port, *instrument_.clock);
    link.device = instrument_.device;
    // The working copy, made visible by each set_state. Starting from a new one clears the result
    // and lines of the send before.
    SendState st;
    st.running = true;
    set_state(st);
    // Called as each phase starts, and gives back the function that counts its steps. That inner
    // function refers to st and this object, not to the parameters of this call, so it may be used
    // after the call has returned.
    const PhaseFn phases = [&](Phase p, std::int64_t) -> StepFn {
        st.stage = p == Phase::reading ? "reading the instrument" : p == Phase::sending ? "sending" : "reading back";
        // Cleared so that the page does not show the last phase's count under the new stage.
        st.step = 0;
        st.steps = 0;
        set_state(st);
        return [&](const MemoryArea&, int done, int total, std::int64_t) {
            st.step = done;
            st.steps = total;
            set_state(st);
        };
    };
    // The one verified restore of the system, as restore --verify runs it.
    const RestoreOutcome out = restore_selection(link, sel, true, phases);
    // Set here but not published until the lines are ready, so a reader never sees a finished send
    // without its result.
    st.running = false;
    st.done = true;
    st.ok = out.verdict == RestoreVerdict::matches;
    int status = 200;
    // 502 stands for a transfer that failed, 409 for one that ran but did not end in a match; a
    // match alone keeps 200. The verification's lines are used just where a comparison gave the
    // verdict.
    switch (out.verdict) {
    case RestoreVerdict::reading_failed:
        st.lines = {"reading the instrument failed: " + out.read.reason + "; nothing was sent"};
        status = 502;
        break;
    case RestoreVerdict::sending_failed:
        st.lines = {"restore failed: " + out.sent.reason};
        for (const auto& line : stopped_lines(sel, out.plan, out.sent)) st.lines.push_back(line);
        status = 502;
        break;
    case RestoreVerdict::read_back_failed:
    case RestoreVerdict::read_back_stopped:
        st.lines = {"the restore is complete; reading it back failed: " + out.read.reason};
        status = 502;
        break;
    case RestoreVerdict::kept_old:
        st.lines = {KEPT_OLD_TEXT};
        status = 409;
        break;
    case RestoreVerdict::differs:
        st.lines = out.verification.lines;
        status = 409;
        break;
    case RestoreVerdict::matches: st.lines = out.verification.lines; break;
    }
    set_state(st);
    // The same JSON as the progress request gives. The instrument lock is still held, so no later
    // send can have replaced the state.
    Answer a = send_state();
    a.status = status;
    return a;
}
