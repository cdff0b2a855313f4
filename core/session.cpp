/*
 * Sets up a session from a table of data types and runs its outer loop. The constructor refuses a
 * malformed table by throwing, and makes one state per type, or a single one when banks are
 * shared. run_librarian goes straight to command_loop for one type; for several it alternates
 * between type_menu and command_loop until the menu returns -1. Both ways out pass through
 * quit_confirmed, which asks only if library banks differ from their saved copies.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/core.h"
#include "port/shown_name.h"

namespace {
// The operations every command reaches without looking for null.
void check_type(const DataType& t)
{
    // Taken before the checks, so the messages have something to print even when title is null.
    const std::string name = t.title ? t.title : "?";
    if (!t.title || t.entry_count < 1 || t.entry_size < 1)
        throw std::invalid_argument("data type '" + name + "': no title or an empty entry");
    if (!t.params_from_record || !t.params_to_record || !t.edit_send)
        throw std::invalid_argument("data type '" + name + "': a record conversion or edit_send is missing");
    if (t.name_length != 0 && (!t.name_get || !t.name_set))
        throw std::invalid_argument("data type '" + name + "': named entries need name_get and name_set");
    // empty() is tested first because back() needs an element; the last row must have a null name.
    if (t.params.empty() || t.params.back().name != nullptr)
        throw std::invalid_argument("data type '" + name + "': the parameter table has no end row");
}
}  // namespace

Session::Session(Console& console_, MidiPort& midi_, Clock& clock_, std::span<const DataType> types_,
                 BankSharing sharing_)
    : console(console_), midi(midi_), clock(clock_), types(types_), sharing(sharing_), link(midi_, clock_)
{
    if (types.empty()) return;
    std::size_t largest = 0;
    for (const auto& t : types) {
        check_type(t);
        largest = std::max(largest, static_cast<std::size_t>(t.entry_size));
        type_params.emplace_back(t.params.begin(), t.params.end());
    }
    // One buffer serves all types, so it takes the largest entry: sizes 30 and 200 give 200 bytes.
    selection_copy.assign(largest, 0);
    auto make_state = [this](const DataType& t) {
        const auto entry = static_cast<std::size_t>(t.entry_size);
        states.emplace_back(entry, entry * static_cast<std::size_t>(t.entry_count));
    };
    if (sharing == BankSharing::shared) {
        // The one state is sized from the first type, so a type with other sizes would not fit it.
        for (const auto& t : types)
            if (t.entry_count != types.front().entry_count || t.entry_size != types.front().entry_size)
                throw std::invalid_argument(std::string("data type '") + t.title +
                                            "': types that share banks need equal entry counts and sizes");
        make_state(types.front());
    } else {
        for (const auto& t : types) make_state(t);
    }
}

TransferHooks Session::transfer_hooks()
{
    // Both hooks hold this, so they must not outlive the session.
    return {[this](std::string_view text) {
                console.put_text(text);
                console.flush_output();
            },
            [this] { return console.take_interrupt(); }};
}

bool Session::library_changes_unwritten() const
{
    // Compares contents instead of keeping a flag, so a change that is undone no longer counts.
    return std::any_of(states.begin(), states.end(),
                       [](const TypeState& st) { return st.library_banks != st.library_saved; });
}

void enter_type(Session& s, int index)
{
    s.current = index;
    std::fill_n(s.selection_copy.begin(), s.type().entry_size, std::uint8_t{0});
}

// Each type keeps its banks, cursor and channel in its state (one state for
// all types that share their banks), so nothing is copied on the way out.
void leave_type(Session&, int) {}

namespace {
// "q" with library banks that hold changes not written to a file asks
// first, on the row below the prompt; "y" quits.
bool quit_confirmed(Session& s, int row)
{
    if (!s.library_changes_unwritten()) return true;
    s.console.clear_row(row);
    s.console.cursor_to(row, 0);
    s.console.put_text("Library banks have changes not written to a file. Quit anyway? (y/n) ");
    s.console.flush_output();
    // Any other key, 'Y' included, keeps the program running.
    return s.console.get_key() == 'y';
}
}  // namespace

int type_menu(Session& s)
{
    Console& c = s.console;
    const int n = static_cast<int>(s.types.size());
    for (;;) {
        c.clear_screen();
        c.cursor_to(2, 23);
        c.put_text("Roland D-10 Librarian/Editor");
        for (int i = 1; i <= n; ++i) {
            c.cursor_to(i + 6, 27);
            c.put_text(std::to_string(i) + "  -  " + s.types[static_cast<std::size_t>(i - 1)].title);
        }
        c.cursor_to(22, 0);
        c.put_text("MIDI port: " + shown_name(s.midi.name()));
        c.cursor_to(n + 8, 27);
        c.put_text("q  -  Quit");
        c.cursor_to(n + 11, 27);
        c.put_text("Make selection --> ");
        c.flush_output();
        const int k = c.get_key();
        // A refused quit falls through to the range test, fails it and redraws the menu.
        if (k == 'q' && quit_confirmed(s, n + 12)) return -1;
        const int choice = k - '0';
        if (choice >= 1 && choice <= n) return choice - 1;
    }
}

void run_librarian(Session& s)
{
    s.midi.flush_input();
    if (s.types.empty()) {
        s.console.put_text("Hey, the E array is empty?");
    } else if (s.types.size() == 1) {
        enter_type(s, 0);
        // A refused quit goes back into command_loop without enter_type, so the selection is not
        // cleared here.
        do command_loop(s);
        while (!quit_confirmed(s, 1));
    } else {
        for (int index; (index = type_menu(s)) != -1;) {
            enter_type(s, index);
            command_loop(s);
            leave_type(s, index);
        }
    }
    s.console.cursor_to_bottom();
}
