// The librarian core: the data-type contract (DataType), the saved state of
// each data type (TypeState), the program-wide session, and the librarian's
// entry points: type menu, command loop, transfers and library files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/history.h"
#include "d10/sysex.h"
#include "editor/editor.h"
#include "editor/param_text.h"
#include "port/clock.h"
#include "port/console.h"
#include "port/midi_port.h"

struct Session;

// One row of a program's E array.  Instrument operations return a Result;
// the librarian keeps a failure's reason in Session::sysex_reason.
// Optional operations (store_single, store_bulk, fetch_bulk, number_text,
// number_index) may be null; the Session checks the rest.
struct DataType {
    const char* title = nullptr;
    std::span<const ParamEntry> params;  // starting values; each type edits its own copy
    std::span<const LabelEntry> labels;
    std::int16_t entry_count = 0;
    std::int16_t entry_size = 0;
    std::int16_t name_length = 0;  // 0: entries have no names
    std::uint16_t file_id = 0;     // low byte is the first byte of a library file

    void (*params_from_record)(ParamTable&, ConstRecord record) = nullptr;
    void (*params_to_record)(ParamTable&, Record record) = nullptr;
    void (*edit_send)(Session&, ConstRecord record) = nullptr;
    Result (*store_single)(Session&, std::int16_t index, ConstRecord record) = nullptr;
    Result (*store_bulk)(Session&, ConstRecord bank) = nullptr;
    Result (*fetch_bulk)(Session&, Record bank) = nullptr;
    const char* (*name_get)(ConstRecord record) = nullptr;
    void (*name_set)(Record record, const char* text) = nullptr;
    const char* (*number_text)(std::int16_t index) = nullptr;
    std::int16_t (*number_index)(int number) = nullptr;  // -1: not a number of this type
    // Where the entries lie in instrument memory (null: nowhere a SysEx
    // file can address).
    const BankLayout* layout = nullptr;
    // What the labels of the form's parameters need beyond the tables (null:
    // nothing).
    const FormNaming* naming = nullptr;
    // The envelopes the form's "v" pictures (null: the form has none).
    const EnvelopeForm* envelope = nullptr;
    // A type whose entry is the instrument's live setting (null: none): its
    // form sends each change at once, and nothing else does.  Sends record
    // after where it differs from before (empty: all of it); a failure not
    // of the port is a refusal, with nothing sent and the change not made.
    // Such a form has no name line.
    Result (*edit_change)(Session&, ConstRecord before, ConstRecord after) = nullptr;
};

// Every record's first 20 bytes belong to the librarian; the instrument's
// bytes follow.
inline constexpr int RECORD_PREFIX = 20;
inline constexpr int LIBRARY_BANK_COUNT = 3;
inline constexpr int VISIBLE_ROWS = 12;
inline constexpr std::size_t TEXT_BUFFER_SIZE = 512;

enum Side : std::int16_t { SYNTH_SIDE = 0, LIBRARY_SIDE = 1 };

// Whether the types of a program share one set of banks and one cursor.
enum class BankSharing { shared, per_type };

// The banks, cursor and channel of a data type: one for all types of a
// program that shares its banks.
struct TypeState {
    TypeState(std::size_t entry_size, std::size_t bank_bytes)
        : library_banks(LIBRARY_BANK_COUNT * bank_bytes, 0), library_saved(library_banks),
          synth_bank(bank_bytes, 0), yank_buffer(entry_size, 0)
    {
    }
    std::vector<std::uint8_t> library_banks;  // LIBRARY_BANK_COUNT banks back to back
    std::vector<std::uint8_t> library_saved;  // the same banks as last read from or written to a file
    std::vector<std::uint8_t> synth_bank;
    std::vector<std::uint8_t> yank_buffer;
    std::int16_t library_offset = 0;
    std::int16_t synth_offset = 0;
    std::int16_t channel = 1;
    std::int16_t cursor_row = 0;
    std::int16_t cursor_side = SYNTH_SIDE;
    UndoHistory history;  // of the banks and the yank buffer above
};

// Everything program-wide: the ports, the E array with the saved states of
// its types, and the type the user works on now.
struct Session {
    // Throws std::invalid_argument for a type table the librarian cannot
    // work with (shared banks of unequal sizes, a required operation missing).
    Session(Console& console, MidiPort& midi, Clock& clock, std::span<const DataType> types, BankSharing sharing);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Console& console;
    MidiPort& midi;
    Clock& clock;
    std::span<const DataType> types;
    BankSharing sharing;
    Link link;                       // the way to the instrument
    bool verify_bank_uploads = false;  // read the whole bank back after its upload
    std::vector<TypeState> states;   // one, or one per type
    std::vector<std::vector<ParamEntry>> type_params;  // each type's working parameter table
    std::vector<std::uint8_t> selection_copy;          // the entry under the cursor

    int current = 0;       // index of the current type
    int bank_number = 0;   // current library bank, 0 to 2, for the whole program
    int message_row = 0;   // row of the last message, 0 when none
    std::string sysex_reason;  // why the last instrument operation failed
    std::string collection;    // the collection's database file ("/"); empty: none

    const DataType& type() const { return types[static_cast<std::size_t>(current)]; }
    TypeState& state() { return states[sharing == BankSharing::shared ? 0 : static_cast<std::size_t>(current)]; }
    const TypeState& state() const
    {
        return states[sharing == BankSharing::shared ? 0 : static_cast<std::size_t>(current)];
    }
    std::span<ParamEntry> params() { return type_params[static_cast<std::size_t>(current)]; }
    ParamTable param_table() { return {params(), console}; }
    // Progress to the message area, and Ctrl+C to stop, for a transfer.
    TransferHooks transfer_hooks();

    std::int16_t& offset_of(int side) { return side == SYNTH_SIDE ? state().synth_offset : state().library_offset; }
    int rows_shown() const { return type().entry_count < VISIBLE_ROWS ? type().entry_count : VISIBLE_ROWS; }
    std::size_t entry_bytes() const { return static_cast<std::size_t>(type().entry_size); }
    std::size_t bank_bytes() const { return static_cast<std::size_t>(type().entry_count) * entry_bytes(); }
    Record synth_entry(int n) { return Record(state().synth_bank).subspan(static_cast<std::size_t>(n) * entry_bytes(), entry_bytes()); }
    Record library_entry(int n)
    {
        return Record(state().library_banks)
            .subspan((static_cast<std::size_t>(bank_number) * type().entry_count + static_cast<std::size_t>(n)) * entry_bytes(),
                     entry_bytes());
    }
    Record synth_bank_span() { return Record(state().synth_bank).first(bank_bytes()); }
    Record library_bank_span() { return {library_entry(0).data(), bank_bytes()}; }
    Record yank() { return Record(state().yank_buffer).first(entry_bytes()); }
    Record selection() { return Record(selection_copy).first(entry_bytes()); }
    Record entry_under_cursor()
    {
        const int n = offset_of(state().cursor_side) + state().cursor_row;
        return state().cursor_side == SYNTH_SIDE ? synth_entry(n) : library_entry(n);
    }
    // The current library bank now matches its file.
    void mark_library_saved()
    {
        const Record bank = library_bank_span();
        std::copy(bank.begin(), bank.end(), state().library_saved.begin() + (bank.data() - state().library_banks.data()));
    }
    // True when a library bank of any type holds changes not read from or
    // written to a file since.
    bool library_changes_unwritten() const;
};

// Program entry: counts the E array, shows the type menu (or enters the only
// type), runs command loops until "q", then shuts the port down.
void run_librarian(Session& s);
int type_menu(Session& s);
void enter_type(Session& s, int index);
void leave_type(Session& s, int index);
void command_loop(Session& s);

// Screen drawing.
void draw_frame(Session& s);
void draw_synth_side(Session& s, int offset);
void draw_library_side(Session& s, int offset);
void draw_yank_name(Session& s);
void draw_channel(Session& s);
void select_entry(Session& s, int row, int side);
void redraw_side(Session& s);
void redraw_all(Session& s);
std::string entry_number_text(Session& s, int n);

// Message area, rows 1 to 8 under the command prompt.
void show_message(Session& s, std::string_view text);
void clear_messages(Session& s);
// Shows a failure of the MIDI device, if one happened and was not reported
// yet, on the message area.
void report_port_failure(Session& s);
// Shows a failed operation: its text, then its reason.
void show_failure(Session& s, const char* what, const Result& r);
// Why an upload that read back other bytes than it sent failed.
inline constexpr const char* UPLOAD_KEPT_OLD = "the instrument kept its old data (memory protection on?)";
inline constexpr const char* UPLOAD_OTHER_DATA = "the instrument holds other data than was sent";


// Undo and redo.  An UndoScope records what the current type's banks and
// yank buffer go through from its start to its end as one undo step named
// what ("put into library entry 12"); a scope that changes nothing records
// nothing.
class UndoScope {
public:
    UndoScope(Session& s, std::string what);
    ~UndoScope();
    UndoScope(const UndoScope&) = delete;
    UndoScope& operator=(const UndoScope&) = delete;
    void rename(std::string what) { what_ = std::move(what); }
    // The instrument got the change as it was made (a live setting's form):
    // undoing it changes nothing there, and says so.
    void mark_sent() { sent_ = true; }

private:
    TypeState& state_;
    std::string what_;
    bool sent_ = false;
    std::vector<std::uint8_t> library_, synth_, yank_;
};
// Replaces the current library bank (LIBRARY_SIDE) or the synth bank with
// bank (bank_bytes() bytes) as one undo step named what; draws nothing.
// The one call for a command that fills a whole bank.
void replace_bank(Session& s, int side, ConstRecord bank, std::string what);
// An upload as a step of its own, so that undoing it says that the
// instrument keeps what it got.
void record_upload(Session& s, std::string what);
// Keys U and Ctrl+R: undo (redo) the last step of the current type, redraw
// what it changed and say what it was.
void undo_step(Session& s, bool redo);
// The entry under the cursor in words: "library entry 12", "synth entry 011".
std::string cursor_entry_words(Session& s);
// The "File name --> " prompt, Tab completing names of files; nothing when
// the user leaves it with Esc or Ctrl+C.
std::optional<std::string> ask_file_name(Session& s);

// Transfers and files (keys d, u, t, r, w, f).
void download(Session& s);
void upload(Session& s);
void transfer(Session& s);
void read_file(Session& s);
void write_file(Session& s);
void list_files(Session& s);
// One name of the file list "f" shows, in its 15 cells: shown as names from
// outside are, a folder's with "/" after it, cut with "~" where it would
// run into the next one, and blanks to the column's end.
std::string file_list_cell(const std::string& name, bool folder);
// Key "/": the collection's sounds of the current type whose names (for
// the types without names, whose files' paths) contain the typed words
// fill the current library bank, and the first is selected.
// The words typed may be "#Category" (of that category) and "*" (the
// favourites only).
void find_in_collection(Session& s);
// The collection's search of a line typed after "/".
struct FindQuery;
struct MemoryArea;
FindQuery collection_query(const std::string& line, const MemoryArea& area);
// The memory area of the type's entries when the collection holds them as
// sounds ("/" and "F" work on it); null for the system area and the types
// without a memory layout.
const MemoryArea* collected_area(const DataType& t);
// Key "F": the library entry under the cursor becomes a favourite in the
// collection (when the collection holds it).
void mark_favourite(Session& s);
