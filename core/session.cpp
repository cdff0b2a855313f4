#include <algorithm>
#include <string>

#include "core/core.h"

Session::Session(Console& console_, MidiPort& midi_, Clock& clock_, std::span<const DataType> types_,
                 BankSharing sharing_)
    : console(console_), midi(midi_), clock(clock_), types(types_), sharing(sharing_)
{
    if (types.empty()) return;
    std::size_t largest = 0;
    for (const auto& t : types) largest = std::max(largest, static_cast<std::size_t>(t.entry_size));
    selection_copy.assign(largest, 0);
    states.resize(types.size());

    auto allocate = [this](const DataType& t, TypeState& st) {
        const std::size_t bank = static_cast<std::size_t>(t.entry_count) * static_cast<std::size_t>(t.entry_size);
        storage.emplace_back(LIBRARY_BANK_COUNT * bank, 0);
        st.library_banks = storage.back().data();
        storage.emplace_back(LIBRARY_BANK_COUNT * bank, 0);
        st.library_saved = storage.back().data();
        storage.emplace_back(bank, 0);
        st.synth_bank = storage.back().data();
        storage.emplace_back(static_cast<std::size_t>(t.entry_size), 0);
        st.yank_buffer = storage.back().data();
    };
    storage.reserve(4 * types.size());
    if (sharing == BankSharing::shared) {
        allocate(types.front(), states.front());
        for (auto& st : states) {
            st.library_banks = states.front().library_banks;
            st.library_saved = states.front().library_saved;
            st.synth_bank = states.front().synth_bank;
            st.yank_buffer = states.front().yank_buffer;
        }
    } else {
        for (std::size_t i = 0; i < types.size(); ++i) allocate(types[i], states[i]);
    }
    for (std::size_t i = 0; i < types.size(); ++i) states[i].params.assign(types[i].params.begin(), types[i].params.end());
}

void enter_type(Session& s, int index)
{
    const auto i = static_cast<std::size_t>(index);
    TypeState& st = s.states[i];
    s.type = s.types[i];
    s.params = st.params;
    s.library_banks = st.library_banks;
    s.library_saved = st.library_saved;
    s.synth_bank = st.synth_bank;
    s.yank_buffer = st.yank_buffer;
    s.library_offset = st.library_offset;
    s.synth_offset = st.synth_offset;
    s.channel = st.channel;
    s.cursor_row = st.cursor_row;
    s.cursor_side = st.cursor_side;
    std::fill_n(s.selection_copy.begin(), s.type.entry_size, std::uint8_t{0});
}

void leave_type(Session& s, int index)
{
    auto save = [&s](TypeState& st) {
        st.library_offset = s.library_offset;
        st.synth_offset = s.synth_offset;
        st.channel = s.channel;
        st.cursor_row = s.cursor_row;
        st.cursor_side = s.cursor_side;
        if (st.yank_buffer != s.yank_buffer) std::copy_n(s.yank_buffer, s.type.entry_size, st.yank_buffer);
    };
    if (s.sharing == BankSharing::shared)
        for (auto& st : s.states) save(st);
    else
        save(s.states[static_cast<std::size_t>(index)]);
}

bool Session::library_changes_unwritten() const
{
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::size_t n = LIBRARY_BANK_COUNT * static_cast<std::size_t>(types[i].entry_count) *
                              static_cast<std::size_t>(types[i].entry_size);
        if (!std::equal(states[i].library_banks, states[i].library_banks + n, states[i].library_saved)) return true;
    }
    return false;
}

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
        c.put_text("MIDI port: " + s.midi.name());
        c.cursor_to(n + 8, 27);
        c.put_text("q  -  Quit");
        c.cursor_to(n + 11, 27);
        c.put_text("Make selection --> ");
        c.flush_output();
        const int k = c.get_key();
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
