// The answers of the page's server: the collection's search, a sound's
// parameters, places and envelope pictures, a bank as a .syx file, and the
// instrument's side (listen, send with the verified restore).  Each answer
// is made here, without HTTP, so that the tests ask it in process; the
// server only routes to it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collection.h"
#include "editor/envelope.h"
#include "port/clock.h"
#include "port/midi_port.h"

struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::string filename;  // for a download: the name the browser offers
};

// The query's parameters by name (the last of a name given twice).
using Params = std::map<std::string, std::string, std::less<>>;

// Results a page of /api/find holds at most.
inline constexpr int PAGE_SIZE_MAX = 200;

// The instrument the page reaches, or none (port null).
struct InstrumentLink {
    MidiPort* port = nullptr;
    Clock* clock = nullptr;
    std::uint8_t device = 0x10;
    std::string name;  // the port's name, for messages
};

// An envelope as an SVG picture of width x height, level 100 at the top:
// the same corners as the terminal's picture (time_scale as there), joined
// by lines, over a dotted line at its base level.
std::string envelope_svg(const EnvelopeShape& shape, int time_scale, int width, int height);

// Where a verified send has got to, as GET /api/send reports it.
struct SendState {
    bool running = false;
    bool done = false;
    bool ok = false;
    std::string stage;  // "reading the instrument", "sending", "reading back"
    int step = 0, steps = 0;
    std::vector<std::string> lines;  // the verify's lines, or the failure's
};

class PageApi {
public:
    PageApi(Collection& collection, InstrumentLink instrument);

    // q (words of the name), type, category, favourites (1: only those),
    // offset, limit: a page of matches and the number of all.
    Answer find(const Params& p) const;
    // The categories with their counts, and what this collection offers.
    Answer categories() const;
    // {"id": ..., "favourite": true or false}: marks or unmarks the sound.
    Answer favourite(std::string_view body);
    // id: the sound with its names, places, parameters and, for a tone, its
    // four partials' envelopes on each screen that has them.
    Answer sound(const Params& p) const;
    // {"ids": [...]}: the sounds as one bank of their type, a .syx file;
    // with "with_tones": true, patches, timbres and rhythm keys carry the
    // user tones they play (as bank --with-tones), "keep_numbers": true
    // writing a sound whose tones are not known as it is.
    Answer bank(std::string_view body) const;
    // {"id": ...}: the sound to the edit area, then the test note.
    Answer listen(std::string_view body);
    // The same body: that bank's file to the instrument's memory from its
    // first slot (its tones to theirs), read back and compared.
    Answer send(std::string_view body);
    Answer send_state() const;

private:
    // The sounds of ids, all of one type, in order; an answer on failure.
    bool sounds_of(std::string_view body, std::vector<Sound>& out, Answer& failure) const;
    bool bank_bytes(std::string_view body, std::vector<std::uint8_t>& bytes, std::string& filename, Answer& failure) const;
    void set_state(const SendState& s);
    Collection& collection_;
    InstrumentLink instrument_;
    mutable std::mutex collection_mutex_;  // SQLite's statements are one connection's
    std::mutex instrument_mutex_;
    mutable std::mutex state_mutex_;
    SendState state_;
};

// An answer with a JSON body {"error": reason}.
Answer error_answer(int status, std::string_view reason);
