// "/": the sounds of the current type that the collection finds fill the
// current library bank, and the first is selected so that it sounds at once.
#include <algorithm>
#include <string>
#include <vector>

#include "collection/found.h"
#include "collection/collection.h"
#include "collection/identity.h"
#include "core/core.h"
#include "d10/tone_use.h"

namespace {

// Splits at blanks and tabs, in any run of them. The blank added to the line closes the last word,
// so nothing is left to collect after the loop. " #Bass  warm" gives "#Bass" and "warm"; an empty
// line gives an empty list.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : line + ' ') {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// The message area holds 79 columns.
std::string fitted(std::string text)
{
    if (text.size() > SCREEN_COLS - 1) text.resize(SCREEN_COLS - 1);
    return text;
}

// Compares only the current library bank with the same stretch of library_saved. The distance of
// the bank's first byte from the start of library_banks gives that stretch: with bank_number 2 it
// is two banks' bytes.
bool bank_unwritten(Session& s)
{
    const Record bank = s.library_bank_span();
    const auto saved = s.state().library_saved.begin() + (bank.data() - s.state().library_banks.data());
    return !std::equal(bank.begin(), bank.end(), saved);
}

}  // namespace

// Sorts the typed words into the parts of a query: "#Bass * warm" asks for favourites of category
// "Bass" with the word "warm". A "#" alone names no category and stays an ordinary word.
FindQuery collection_query(const std::string& line, const MemoryArea& area)
{
    FindQuery q;
    q.area = &area;
    std::vector<std::string> words;
    for (auto& w : words_of(line)) {
        if (w == "*")
            q.only_favourites = true;
        else if (w.size() > 1 && w.front() == '#')
            q.categories.push_back(w.substr(1));
        else
            words.push_back(std::move(w));
    }
    // The types without names of their own are found by their files' paths.
    (name_bytes(area).length ? q.words : q.in) = std::move(words);
    // No more results are asked for than one bank can take.
    q.limit = area.entry_count;
    return q;
}

const MemoryArea* collected_area(const DataType& t)
{
    const MemoryArea* area = t.layout ? memory_area_of(*t.layout) : nullptr;
    return area && area_index(*area) != SYSTEM_AREA_INDEX ? area : nullptr;  // an import leaves the system area out
}

namespace {

// The area of "/" and "F" on this type, or null with what is said instead.
const MemoryArea* area_for_collection(Session& s)
{
    if (const MemoryArea* area = collected_area(s.type())) return area;
    // A type that has a layout gets here only for the system area. One without a layout is told
    // that the key is no command.
    show_message(s, s.type().layout ? "The collection holds sounds, not the system area"
                                    : "Unrecognized command!  Press '?' for help.");
    return nullptr;
}

}  // namespace

void mark_favourite(Session& s)
{
    const MemoryArea* area = area_for_collection(s);
    if (!area) return;
    clear_messages(s);
    if (s.state().cursor_side != LIBRARY_SIDE) {
        show_message(s, "F marks an entry of the library side as a favourite");
        return;
    }
    // The side check above makes this a library entry. The librarian's prefix is left out, so the
    // sound's id rests on the instrument's bytes alone.
    const Record entry = s.entry_under_cursor();
    const auto block = entry.subspan(RECORD_PREFIX);
    try {
        Collection collection(s.collection, Collection::Open::existing);
        std::string error;
        const auto sound = collection.sound(sound_id(*area, block), error);
        if (!sound) {
            show_message(s, "Not in the collection: run d10tool import first");
            return;
        }
        // The count that mark returns tells a new favourite from one that was marked already; both
        // are reported, in different words.
        const bool changed = collection.mark({*sound}, Collection::Mark::favourite, true) > 0;
        std::string name = block_name(*area, block);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // A name that is empty once its trailing blanks are gone gives way to the sound's id, so
        // the message still says which sound it means.
        const std::string what = name.empty() ? sound->id : name;
        show_message(s, fitted(changed ? "'" + what + "' is a favourite in the collection"
                                       : "'" + what + "' was already a favourite in the collection"));
    } catch (const CollectionError& e) {
        // A collection that does not exist yet gets the same advice as a sound it does not hold.
        // Other failures are shown with the database file in front, if one is set.
        if (std::string(e.what()) == NO_COLLECTION) {
            show_message(s, "Not in the collection: run d10tool import first");
            return;
        }
        show_message(s, fitted(s.collection.empty() ? e.what() : s.collection + ": " + e.what()));
    }
}

void find_in_collection(Session& s)
{
    const MemoryArea* area = area_for_collection(s);
    if (!area) return;
    // Held by pointer so that the collection can be opened inside the try block and still serve
    // the search after it. It is opened before the prompt, so a failure shows before the user
    // types anything.
    std::unique_ptr<Collection> collection;
    try {
        collection = std::make_unique<Collection>(s.collection, Collection::Open::existing);
    } catch (const CollectionError& e) {
        show_message(s, fitted(std::string(e.what()) == NO_COLLECTION || s.collection.empty() ? e.what()
                                                                                        : s.collection + ": " + e.what()));
        return;
    }
    show_message(s, "Find --> ");
    const auto typed = s.console.read_line(TEXT_BUFFER_SIZE);
    // A prompt left without a line counts as an empty one: both end below with the messages
    // cleared and the bank untouched.
    const std::string line = typed.value_or("");
    const auto words = words_of(line);
    if (words.empty()) {
        clear_messages(s);
        return;
    }
    const FindQuery q = collection_query(line, *area);
    FindResult r;
    FoundBank found;
    // The search and the fetching of its sounds both finish before the bank is touched, so a
    // failure in either leaves it as it was.
    try {
        r = collection->find(q);
        found = bank_from_find(*collection, *area, r);
    } catch (const CollectionError& e) {
        clear_messages(s);
        show_message(s, fitted(s.collection + ": " + e.what()));
        return;
    }
    const std::string many(area->many);
    if (r.total == 0) {
        clear_messages(s);
        show_message(s, fitted("No " + many + " match '" + line + "'"));
        return;
    }
    if (bank_unwritten(s)) {
        // Wider than the screen: what does not fit goes on the next row,
        // from a blank.
        const std::string question = "Library bank " + std::to_string(s.bank_number + 1) +
                                     " has changes not written to a file. Replace it with the results? (y/n) ";
        // For bank 1 the question is 85 characters long; the last blank that fits is at 78, so
        // "(y/n) " goes on the second row. A question that fits is not cut, and its empty second
        // part is skipped.
        std::size_t cut = question.size() <= SCREEN_COLS - 1 ? question.size() : question.rfind(' ', SCREEN_COLS - 1);
        if (cut == std::string::npos) cut = SCREEN_COLS - 1;
        for (const std::string& part : {question.substr(0, cut), question.substr(std::min(cut + 1, question.size()))}) {
            if (part.empty()) continue;
            const int row = ++s.message_row;
            s.console.clear_row(row);
            s.console.cursor_to(row, 0);
            s.console.put_text(part);
        }
        // Flushed so that the question is on the screen before the wait for a key. Any key but "y"
        // keeps the bank.
        s.console.flush_output();
        if (s.console.get_key() != 'y') {
            clear_messages(s);
            return;
        }
    }
    // Entries left over become empty; the bank was not read from a file,
    // so it counts as unwritten.
    std::vector<std::uint8_t> bank(s.bank_bytes(), 0);
    const auto& blocks = found.blocks;  // at most the bank's entries
    // Entry k starts at k times the entry size, and its block goes in after the prefix, which
    // stays zero. The smaller of the two lengths keeps a block from running into the next entry.
    for (std::size_t k = 0; k < blocks.size(); ++k)
        std::copy_n(blocks[k].begin(), std::min(blocks[k].size(), s.entry_bytes() - RECORD_PREFIX),
                    bank.begin() + static_cast<std::ptrdiff_t>(k * s.entry_bytes() + RECORD_PREFIX));
    // One undo step brings the old bank back. This call draws nothing; the library side is redrawn
    // at the end.
    replace_bank(s, LIBRARY_SIDE, bank, "find '" + line + "'");
    clear_messages(s);
    const int shown = static_cast<int>(blocks.size());
    std::string said;
    if (r.total > shown)
        said = std::to_string(shown) + " of " + std::to_string(r.total) + " " + many + " match '" + line + "' (the first " +
               std::to_string(shown) + " are shown)";
    else if (r.total == 1)
        said = "1 " + std::string(area->one) + " matches '" + line + "'";
    else
        said = std::to_string(r.total) + " " + many + " match '" + line + "'";
    // The results that sound as meant only with the tones of their own files.
    const auto playing = std::count_if(blocks.begin(), blocks.end(), [&](const auto& b) { return !user_tones(*area, b).empty(); });
    const std::string tones_note = playing == 0 ? std::string()
                                                : std::to_string(playing) + (playing == 1 ? " plays" : " play") +
                                                      " user tones (d10tool bank --with-tones keeps their sound)";
    if (tones_note.empty()) {
        show_message(s, fitted(said));
    } else if (said.size() + 2 + tones_note.size() <= SCREEN_COLS - 1) {
        // The 2 is for the "; " between them. With 3 such results the note takes 63 columns, which
        // leaves 14 for the first part.
        show_message(s, said + "; " + tones_note);
    } else {
        // Too wide for one row: the note on the next.
        show_message(s, fitted(said + ";"));
        show_message(s, fitted(tones_note));
    }
    // The first result under the cursor, sent to the edit area.
    s.console.cursor_to(11 + s.state().cursor_row, s.state().cursor_side == SYNTH_SIDE ? 1 : 54);
    // Blanks the cell beside the old cursor position. This has to come before the row and side are
    // overwritten below, since the position is worked out from them.
    s.console.put_char(' ');
    s.state().library_offset = 0;
    s.state().cursor_row = 0;
    s.state().cursor_side = LIBRARY_SIDE;
    // Drawn only after the offset is back at 0, and before the selection, so that row 0 stands for
    // the first result.
    draw_library_side(s, 0);
    select_entry(s, 0, LIBRARY_SIDE);
}
