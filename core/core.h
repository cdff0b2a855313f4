// The librarian core: the data-type contract (DataType), the saved state of
// each data type (TypeState), the program-wide session, and the librarian's
// entry points: type menu, command loop, transfers and library files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "editor/params.h"
#include "port/clock.h"
#include "port/console.h"
#include "port/midi_port.h"

struct Session;

using Record = std::span<std::uint8_t>;
using ConstRecord = std::span<const std::uint8_t>;

// One row of a program's E array.  Operations report 0 for success; a
// failing one leaves its reason in Session::sysex_reason.  Optional
// operations (store_single, store_bulk, fetch_bulk, number_text,
// number_index) may be null.
struct DataType {
    const char* title;
    std::span<const ParamEntry> params;  // starting values; each type edits its own copy
    std::span<const LabelEntry> labels;
    std::int16_t entry_count;
    std::int16_t entry_size;
    std::int16_t name_length;  // 0: entries have no names
    std::uint16_t file_id;     // low byte is the first byte of a library file

    void (*params_from_record)(Session&, ConstRecord record);
    void (*params_to_record)(Session&, Record record);
    void (*edit_send)(Session&, ConstRecord record);
    int (*store_single)(Session&, std::int16_t index, ConstRecord record);
    int (*store_bulk)(Session&, ConstRecord bank);
    int (*fetch_bulk)(Session&, Record bank);
    const char* (*name_get)(ConstRecord record);
    void (*name_set)(Record record, const char* text);
    const char* (*number_text)(std::int16_t index);
    std::int16_t (*number_index)(int number);  // -1: not a number of this type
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

struct TypeState {
    std::uint8_t* library_banks = nullptr;  // LIBRARY_BANK_COUNT banks back to back
    std::uint8_t* library_saved = nullptr;  // the same banks as last read from or written to a file
    std::uint8_t* synth_bank = nullptr;
    std::uint8_t* yank_buffer = nullptr;
    std::int16_t library_offset = 0;
    std::int16_t synth_offset = 0;
    std::int16_t channel = 1;
    std::int16_t cursor_row = 0;
    std::int16_t cursor_side = SYNTH_SIDE;
    std::vector<ParamEntry> params;  // this type's working parameter table
};

// Everything program-wide: the ports, the E array with its saved states, and
// the current values that all librarian code works on.
struct Session {
    Session(Console& console, MidiPort& midi, Clock& clock, std::span<const DataType> types, BankSharing sharing);

    Console& console;
    MidiPort& midi;
    Clock& clock;
    std::span<const DataType> types;
    BankSharing sharing;
    std::vector<TypeState> states;
    std::vector<std::vector<std::uint8_t>> storage;  // the bank blocks, allocated once
    std::vector<std::uint8_t> selection_copy;         // the entry under the cursor

    // Current values, loaded by enter_type and saved by leave_type.
    DataType type{};
    std::span<ParamEntry> params;
    std::uint8_t* library_banks = nullptr;
    std::uint8_t* library_saved = nullptr;
    std::uint8_t* synth_bank = nullptr;
    std::uint8_t* yank_buffer = nullptr;
    std::int16_t library_offset = 0;
    std::int16_t synth_offset = 0;
    std::int16_t channel = 1;
    std::int16_t cursor_row = 0;
    std::int16_t cursor_side = SYNTH_SIDE;

    int bank_number = 0;   // current library bank, 0 to 2, for the whole program
    int message_row = 0;   // row of the last message, 0 when none
    std::string sysex_reason;  // why the last instrument operation failed
    std::int64_t sysex_next_data_us = 0;  // earliest start of the next data set message

    std::int16_t& offset_of(int side) { return side == SYNTH_SIDE ? synth_offset : library_offset; }
    int rows_shown() const { return type.entry_count < VISIBLE_ROWS ? type.entry_count : VISIBLE_ROWS; }
    std::size_t bank_bytes() const { return static_cast<std::size_t>(type.entry_count) * type.entry_size; }
    Record synth_entry(int n) { return {synth_bank + static_cast<std::size_t>(n) * type.entry_size, entry_bytes()}; }
    Record library_entry(int n)
    {
        return {library_banks + (static_cast<std::size_t>(bank_number) * type.entry_count + n) * type.entry_size,
                entry_bytes()};
    }
    Record synth_bank_span() { return {synth_bank, bank_bytes()}; }
    Record library_bank_span() { return {library_entry(0).data(), bank_bytes()}; }
    // The current library bank now matches its file.
    void mark_library_saved()
    {
        const Record bank = library_bank_span();
        std::copy(bank.begin(), bank.end(), library_saved + (bank.data() - library_banks));
    }
    // True when a library bank of any type holds changes not read from or
    // written to a file since.
    bool library_changes_unwritten() const;
    Record yank() { return {yank_buffer, entry_bytes()}; }
    Record selection() { return {selection_copy.data(), entry_bytes()}; }
    Record entry_under_cursor()
    {
        const int n = offset_of(cursor_side) + cursor_row;
        return cursor_side == SYNTH_SIDE ? synth_entry(n) : library_entry(n);
    }
    std::size_t entry_bytes() const { return static_cast<std::size_t>(type.entry_size); }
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
// Shows a failure of the MIDI device, if one happened, on the message area.
void report_port_failure(Session& s);

// All Notes Off (controller 0x7B) on every MIDI channel, 1 to 16.
inline void all_notes_off(Session& s)
{
    for (int status = 0xB0; status <= 0xBF; ++status) {
        const std::uint8_t m[3] = {static_cast<std::uint8_t>(status), 0x7B, 0x00};
        s.midi.send(m);
    }
}

// Transfers and files (keys d, u, t, r, w, f).
void download(Session& s);
void upload(Session& s);
void transfer(Session& s);
void read_file(Session& s);
void write_file(Session& s);
void list_files(Session& s);
