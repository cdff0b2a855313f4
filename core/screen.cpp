/*
 * Draws the two lists, the yank box and the MIDI channel on the session's console, taking
 * positions and contents from the session. select_entry does more than draw: it moves the cursor
 * held in the state, refreshes selection_copy and passes a non-empty entry to edit_send.
 * redraw_side and redraw_all call it too, so a redraw can also send. redraw_all clears the screen
 * and draws the frame before the lists that fill it.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/core.h"
#include "port/shown_name.h"

std::string entry_number_text(Session& s, int n)
{
    // n counts from 1, number_text from 0.
    if (s.type().number_text) return s.type().number_text(static_cast<std::int16_t>(n - 1));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2d", n);
    return buf;
}

void draw_frame(Session& s)
{
    Console& c = s.console;
    const std::string title = s.type().title;
    // Centred on column 13: a title of 10 characters starts at column 8, one of 26 or more at
    // column 0.
    c.cursor_to(9, std::max(0, 13 - static_cast<int>(title.size()) / 2));
    c.put_text(title);
    for (int col : {0, 53}) {
        c.cursor_to(10, col);
        for (int i = 0; i < 25; ++i) c.put_char('=');
    }
    for (int row = 11; row <= 22; ++row) {
        for (int col : {0, 5, 24, 53, 58, 77}) {
            c.cursor_to(row, col);
            c.put_char('|');
        }
    }
    for (int col : {0, 53}) {
        c.cursor_to(23, col);
        c.put_text(std::string(25, '='));
    }
    c.cursor_to(10, 31);
    c.put_text("  Yank Buffer");
    c.cursor_to(11, 31);
    c.put_text(" ------------- ");
    c.cursor_to(12, 31);
    c.put_text(std::string(15, ' '));
    c.cursor_to(13, 31);
    c.put_text(" ------------- ");
    c.flush_output();
}

namespace {
void draw_side(Session& s, int offset, int number_col, auto entry)
{
    Console& c = s.console;
    for (int i = 0; i < s.rows_shown(); ++i) {
        c.cursor_to(11 + i, number_col);
        // Rewrites the bar and blanks the name field, so that a shorter name leaves no tail of the
        // one before.
        c.put_text(entry_number_text(s, offset + i + 1) + " |                 ");
        if (s.type().name_length != 0) {
            c.cursor_to(11 + i, number_col + 5);
            c.put_text(shown_name(s.type().name_get(entry(offset + i))));
        }
    }
    c.flush_output();
}
}  // namespace

void draw_synth_side(Session& s, int offset)
{
    draw_side(s, offset, 2, [&s](int n) { return s.synth_entry(n); });
}

void draw_library_side(Session& s, int offset)
{
    s.console.cursor_to(9, 57);
    s.console.put_text("Library (Bank " + std::to_string(s.bank_number + 1) + ")");
    draw_side(s, offset, 55, [&s](int n) { return s.library_entry(n); });
}

void draw_yank_name(Session& s)
{
    if (s.type().name_length == 0) return;
    Console& c = s.console;
    c.cursor_to(12, 27);
    c.put_text(std::string(20, ' '));
    std::string name = shown_name(s.type().name_get(s.yank()));
    // Trailing blanks go before centring, so the visible text is what gets centred; one character
    // is kept even in a blank name.
    if (name.size() > 37) name.resize(37);
    while (name.size() > 1 && name.back() == ' ') name.pop_back();
    c.cursor_to(12, 38 - static_cast<int>(name.size()) / 2);
    c.put_text(name);
    c.flush_output();
}

void draw_channel(Session& s)
{
    s.console.cursor_to(20, 31);
    // The trailing blank wipes the second digit when the channel drops from 10 to 9.
    s.console.put_text("MIDI Channel: " + std::to_string(s.state().channel) + " ");
    s.console.flush_output();
}

void select_entry(Session& s, int row, int side)
{
    Console& c = s.console;
    // The old marker is erased first, while the state still holds its place.
    c.cursor_to(11 + s.state().cursor_row, s.state().cursor_side == SYNTH_SIDE ? 1 : 54);
    c.put_char(' ');
    c.flush_output();
    s.state().cursor_side = static_cast<std::int16_t>(side);
    s.state().cursor_row = static_cast<std::int16_t>(row);
    c.cursor_to(11 + row, side == SYNTH_SIDE ? 1 : 54);
    c.put_char('*');
    c.flush_output();
    const Record entry = s.entry_under_cursor();
    std::copy(entry.begin(), entry.end(), s.selection_copy.begin());
    // An entry of nothing but zero bytes counts as empty: it is copied but not sent.
    if (std::any_of(entry.begin(), entry.end(), [](std::uint8_t b) { return b != 0; }))
        s.type().edit_send(s, s.selection());
}

void redraw_side(Session& s)
{
    if (s.state().cursor_side == SYNTH_SIDE)
        draw_synth_side(s, s.state().synth_offset);
    else
        draw_library_side(s, s.state().library_offset);
    select_entry(s, s.state().cursor_row, s.state().cursor_side);
}

void redraw_all(Session& s)
{
    s.console.clear_screen();
    draw_frame(s);
    draw_library_side(s, s.state().library_offset);
    draw_synth_side(s, s.state().synth_offset);
    select_entry(s, s.state().cursor_row, s.state().cursor_side);
    draw_yank_name(s);
    draw_channel(s);
}
