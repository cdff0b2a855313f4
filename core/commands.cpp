/*
 * Runs the main screen from the keyboard: command_loop reads a key, clears the old messages,
 * carries out the command and then shows a port failure if there was one. The commands share the
 * Session, above all the cursor's row and side, the scroll offset of each side and the yank
 * buffer, and they redraw what they changed. Row 0 holds the prompt and rows 1 to 8 the messages,
 * with message_row as the last row used. Edit, yank, put, swap and download open an UndoScope
 * before they touch anything.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "core/numbers.h"
#include "editor/editor.h"
#include "port/files.h"
#include "port/shown_name.h"

// Moves down before writing, so the first message after clear_messages lands on row 1. An empty
// text still uses up a row. Nothing here stops at row 8; a command has to keep to eight messages
// or clear in between.
void show_message(Session& s, std::string_view text)
{
    s.message_row += 1;
    s.console.cursor_to(s.message_row, 0);
    s.console.put_text(text);
    s.console.flush_output();
}

// Leaves row 0 alone, so the echoed command key stays visible beside the prompt.
void clear_messages(Session& s)
{
    for (int row = 1; row <= 8; ++row) s.console.clear_row(row);
    s.message_row = 0;
}

void report_port_failure(Session& s)
{
    if (!s.midi.failed()) return;
    // The flag and the text are copied out before clear_error. A failure already marked as
    // reported is cleared like any other but not shown a second time.
    const bool seen = s.midi.error().reported;
    std::string e = s.midi.error().text;
    s.midi.clear_error();  // the next operation tries the device again
    if (seen) return;
    if (s.message_row >= 8) {  // keep the message inside the message area
        s.console.clear_row(8);
        // show_message adds 1 first, so 7 puts the text on row 8.
        s.message_row = 7;
    }
    if (e.size() > SCREEN_COLS - 1) e.resize(SCREEN_COLS - 1);
    show_message(s, e);
}

namespace {

// Moves the cursor within the window until it is on the last shown row, then scrolls the list by
// one under it. With 64 entries and 10 rows the offset stops at 54, where entry 63 is on the last
// row; a further step changes nothing.
void move_down(Session& s)
{
    const int shown = s.rows_shown();
    if (s.state().cursor_row < shown - 1) {
        select_entry(s, s.state().cursor_row + 1, s.state().cursor_side);
        return;
    }
    std::int16_t& offset = s.offset_of(s.state().cursor_side);
    if (offset < s.type().entry_count - shown) ++offset;
    redraw_side(s);
}

void move_up(Session& s)
{
    if (s.state().cursor_row > 0) {
        select_entry(s, s.state().cursor_row - 1, s.state().cursor_side);
        return;
    }
    std::int16_t& offset = s.offset_of(s.state().cursor_side);
    if (offset > 0) --offset;
    redraw_side(s);
}

// The cursor keeps its row, so the selected entry moves with the list. rows_shown must not exceed
// entry_count, because std::clamp needs a lower bound that is not above the upper one.
void scroll(Session& s, int delta)
{
    std::int16_t& offset = s.offset_of(s.state().cursor_side);
    const int last = s.type().entry_count - s.rows_shown();
    offset = static_cast<std::int16_t>(std::clamp(offset + delta, 0, last));
    redraw_side(s);
}

void go_to(Session& s)
{
    // Uses up row 1, so that the prompt stands on row 2 with a blank line above it.
    show_message(s, "");
    show_message(s, "Where to? ");
    const auto typed = s.console.read_line(100);
    if (!typed) {
        clear_messages(s);
        return;
    }
    const std::string& line = *typed;
    int side = s.state().cursor_side;
    std::string_view rest = line;
    // A leading letter picks the side and is taken off before the number is read: "l12" is library
    // 12, while "12" stays on the current side.
    if (!rest.empty() && rest.front() == 'l') {
        side = LIBRARY_SIDE;
        rest.remove_prefix(1);
    } else if (!rest.empty() && rest.front() == 's') {
        side = SYNTH_SIDE;
        rest.remove_prefix(1);
    }
    clear_messages(s);
    int number = 0;
    if (!scan_int(rest, number)) {
        show_message(s, "type one of: sn, ln, or n");
        show_message(s, "  s = synth side (literal character 's')");
        show_message(s, "  l = library side (literal character 'l')");
        show_message(s, "  n = number to select (an integer)");
        return;
    }
    // number_index turns the typed number into an index from 0; adding 1 brings it back to the
    // count from 1 used below. An index of -1 becomes 0 and fails the range check.
    if (s.type().number_index) number = s.type().number_index(number) + 1;
    if (number < 1 || number > s.type().entry_count) {
        show_message(s, "Bad number!");
        return;
    }
    // Blanks the cursor mark at its old place. This must come before the side and row change,
    // since the place is worked out from them.
    s.console.cursor_to(11 + s.state().cursor_row, s.state().cursor_side == SYNTH_SIDE ? 1 : 54);
    s.console.put_char(' ');
    s.state().cursor_side = static_cast<std::int16_t>(side);
    const int shown = s.rows_shown();
    // Puts the entry near the middle of the window, except close to the ends of the list. With 64
    // entries and 10 rows, number 30 gives offset 24 and cursor row 5; number 2 gives offset 0 and
    // row 1; number 64 gives offset 54 and row 9.
    const int offset = std::clamp((number - 1) - shown / 2, 0, s.type().entry_count - shown);
    s.offset_of(side) = static_cast<std::int16_t>(offset);
    s.state().cursor_row = static_cast<std::int16_t>(number - 1 - offset);
    redraw_side(s);
}

// The channel is kept as typed, 1 to 16. A cancelled prompt or a value out of range leaves the old
// channel in force.
void set_channel(Session& s)
{
    show_message(s, "New MIDI channel --> ");
    const auto typed = s.console.read_line(TEXT_BUFFER_SIZE);
    clear_messages(s);
    if (!typed) return;
    const int value = atoi_like(*typed);
    if (value < 1 || value > 16) {
        show_message(s, "Invalid channel!");
        return;
    }
    s.state().channel = static_cast<std::int16_t>(value);
    draw_channel(s);
}

void edit(Session& s)
{
    const DataType& t = s.type();
    std::string name;
    // A live setting's form has no name line.
    const bool named = t.name_length != 0 && !t.edit_change;
    if (named) name = t.name_get(s.selection());
    bool sent = false;  // a live form sent a change
    // record is a view of the entry itself, not a copy, so what the form writes goes straight into
    // the bank. name lends its characters to the form and is needed again afterwards as the old
    // name, so it must stay unchanged until then.
    EditTarget target{
        .record = s.entry_under_cursor(),
        .name = named ? name.c_str() : nullptr,
        .labels = t.labels,
        .from_record = t.params_from_record,
        .to_record = t.params_to_record,
        .name_get = t.name_get,
        .name_set = t.name_set,
        .send = [&s, &t](ConstRecord record) { t.edit_send(s, record); },
        .change = {},
        .naming = t.naming,
        .envelope = t.envelope,
    };
    // A type with edit_change replaces both callbacks. change hands over the bytes before and
    // after, and an empty string from it means accepted, while other text is the reason for
    // refusal. send has no earlier state to give and passes an empty before.
    if (t.edit_change) {
        target.change = [&s, &t, &sent](ConstRecord before, ConstRecord after) -> std::string {
            const Result r = t.edit_change(s, before, after);
            if (r || r.from_port) {  // a port's failure shows on the form; the change stands
                sent = true;
                return {};
            }
            return r.reason;
        };
        target.send = [&s, &t](ConstRecord record) { static_cast<void>(t.edit_change(s, {}, record)); };
    }
    // Taken before the form opens, because the form changes the entry in place and the rename test
    // below needs the old bytes.
    const std::vector<std::uint8_t> before(target.record.begin(), target.record.end());
    UndoScope step(s, "edit of " + cursor_entry_words(s));
    ParamTable table = s.param_table();
    edit_screen(table, s.midi, s.clock, target);
    if (sent) step.mark_sent();
    if (named && name != t.name_get(target.record)) {
        // Only the name changed when the old name makes the old bytes again.
        std::vector<std::uint8_t> renamed(target.record.begin(), target.record.end());
        t.name_set(renamed, name.c_str());
        if (renamed == before) step.rename("rename of " + cursor_entry_words(s));
    }
    redraw_all(s);
}

// Right of the longest of the eight lines of the help (70 columns) and a
// blank; the longest added key, "^R redo", ends in column 78.
constexpr int HELP_ADDED_COL = 72;

void help(Session& s)
{
    // Also sets message_row to 0, which the eight lines need to fit rows 1 to 8 exactly.
    clear_messages(s);
    show_message(s, "h,j,k,l - move around              e - edit current selection");
    show_message(s, "r - read from a file               y - yank into buffer");
    show_message(s, "w - write to a file                p - put from buffer");
    show_message(s, "b - change library banks           s - swap selection with yank buffer");
    show_message(s, "t - transfer selections            f - list files in current directory");
    show_message(s, "d - download from synth            c - set MIDI channel");
    show_message(s, "u - upload to synth                g - 'goto' form of moving around");
    show_message(s, "q - quit                           <space> - play a note");
    // The keys added to the eight lines: a column at their right, rows 1 to
    // 4, so that row 9 keeps the bank titles.  "/" (which takes #category
    // and * for the favourites) and F (mark a favourite) only where they find.
    std::vector<const char*> added{"U undo", "^R redo"};
    if (collected_area(s.type())) {
        added.push_back("/ find");
        added.push_back("F fav");
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        s.console.cursor_to(1 + static_cast<int>(i), HELP_ADDED_COL);
        s.console.put_text(added[i]);
    }
}

// The candidates of a Tab that completes nothing, under the prompt: their
// names without the directory, five to a line as the file list shows them.
void show_candidates(Session& s, const std::vector<std::string>& paths)
{
    // The names go below the prompt and message_row is left as it was, so the prompt keeps its row
    // and a further listing overwrites this one.
    const int first = s.message_row + 1;
    for (int row = first; row <= 8; ++row) s.console.clear_row(row);
    std::vector<std::string> lines;
    std::string line = "  ";
    int on_line = 0;
    for (const auto& p : paths) {
        const std::string_view whole = p;
        // A slash at the very end belongs to a directory's name and is passed over in the search:
        // "banks/old/" is listed as "old/", and a path with no other slash is listed whole.
        const auto slash = (whole.ends_with('/') ? whole.substr(0, whole.size() - 1) : whole).rfind('/');
        std::string n = shown_name(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
        if (n.size() < 15) n.append(15 - n.size(), ' ');
        line += n;
        if (++on_line == 5) {
            lines.push_back(std::exchange(line, "  "));
            on_line = 0;
        }
    }
    if (on_line > 0) lines.push_back(line);
    // With the prompt on row 1, first is 2 and room is 7. Forty names make 8 lines, so 6 are kept,
    // 30 names, and the seventh line gives the total of 40.
    const auto room = static_cast<std::size_t>(8 - first + 1);
    if (lines.size() > room) {
        lines.resize(room - 1);
        lines.push_back("  ... " + std::to_string(paths.size()) + " names in all; type more of the name");
    }
    int row = first;
    for (auto& l : lines) {
        if (l.size() > SCREEN_COLS - 1) l.resize(SCREEN_COLS - 1);
        s.console.cursor_to(row++, 0);
        s.console.put_text(l);
    }
}

}  // namespace

// Asks on the next message row and gives back no value if the prompt is cancelled, with the
// messages cleared. A name that was entered leaves the prompt on the screen for the command's own
// messages to follow.
std::optional<std::string> ask_file_name(Session& s)
{
    constexpr std::size_t capacity = 100;  // a name of up to 99 characters
    show_message(s, "File name --> ");
    auto name = s.console.read_line(capacity, [&s](const std::string& line, bool again) -> std::string {
        const auto paths = path_completions(line);
        const std::string common = common_start(paths);
        // Gives back only the part still to be added, which relies on the completions beginning
        // with the typed text. With "brass1" and "brass2" on disk, "br" is completed by "ass"; at
        // "brass" nothing can be added, and the names are listed once again is set.
        if (common.size() > line.size()) return common.substr(line.size());
        if (again && paths.size() > 1) show_candidates(s, paths);
        return {};
    });
    if (!name) {
        clear_messages(s);
        return name;
    }
    // Names a Tab listed go, so that what the command says next stands alone.
    for (int row = s.message_row + 1; row <= 8; ++row) s.console.clear_row(row);
    return name;
}

// Repeats until 'q', which returns at once without the failure report at the foot of the loop.
void command_loop(Session& s)
{
    Console& c = s.console;
    s.midi.flush_input();
    redraw_all(s);
    s.message_row = 0;
    report_port_failure(s);
    for (;;) {
        s.message_row = 0;
        c.clear_row(0);
        c.cursor_to(0, 0);
        c.put_text("Command --> ");
        c.flush_output();
        const int k = c.get_key();
        // Only printable ASCII is echoed, so control keys do not disturb the prompt line.
        if (k >= 32 && k <= 126) c.put_char(static_cast<char>(k));
        // Clearing waits until a key has come, so the previous command's messages stay readable
        // until then.
        clear_messages(s);
        switch (k) {
        case 'h':
            if (s.state().cursor_side == LIBRARY_SIDE) select_entry(s, s.state().cursor_row, SYNTH_SIDE);
            break;
        case 'l':
            if (s.state().cursor_side == SYNTH_SIDE) select_entry(s, s.state().cursor_row, LIBRARY_SIDE);
            break;
        case 'j': move_down(s); break;
        case 'k': move_up(s); break;
        case key::ctrl_d: scroll(s, s.rows_shown() / 2); break;
        case key::ctrl_u: scroll(s, -6); break;
        case key::ctrl_l: redraw_all(s); break;
        // Accepted and ignored, so that a stray Enter does not bring up the "Unrecognized
        // command!" message.
        case key::enter:
        case key::line_feed: break;
        case key::escape:
        case '`': all_notes_off(s.midi); break;
        case ' ': {
            ParamTable table = s.param_table();
            audition_note(table, s.midi, s.clock, s.state().channel);
            break;
        }
        case 'g': go_to(s); break;
        // A yank overwrites the yank buffer, so it is a step to undo although the bank stays as it
        // is. The braces of these cases end the UndoScope after the redraw and before the port
        // report.
        case 'y': {
            UndoScope step(s, "yank of " + cursor_entry_words(s));
            std::copy_n(s.selection_copy.begin(), s.type().entry_size, s.state().yank_buffer.begin());
            draw_yank_name(s);
            break;
        }
        case 'p': {
            UndoScope step(s, "put into " + cursor_entry_words(s));
            // entry is a view into the bank, so the copy overwrites the entry itself; its size
            // decides how much of the yank buffer is used.
            const Record entry = s.entry_under_cursor();
            std::copy_n(s.state().yank_buffer.begin(), entry.size(), entry.begin());
            redraw_side(s);
            draw_yank_name(s);
            break;
        }
        case 's': {
            UndoScope step(s, "swap with " + cursor_entry_words(s));
            const Record entry = s.entry_under_cursor();
            // Entry and buffer change places in full, so pressing 's' again on the same entry puts
            // both back.
            std::swap_ranges(entry.begin(), entry.end(), s.state().yank_buffer.begin());
            redraw_side(s);
            draw_yank_name(s);
            break;
        }
        case 'b':
            // Steps through the library banks and returns to bank 0 after the last. The library
            // side is drawn even when the cursor is on the synth side, which redraw_side then
            // refreshes.
            s.bank_number = (s.bank_number + 1) % LIBRARY_BANK_COUNT;
            draw_library_side(s, s.state().library_offset);
            redraw_side(s);
            break;
        case 'c': set_channel(s); break;
        case 'e': edit(s); break;
        case '?': help(s); break;
        case 't':
            transfer(s);
            select_entry(s, s.state().cursor_row, s.state().cursor_side);
            break;
        case 'd': {
            // Opened before the download starts, so that the bank's state before it belongs to the
            // step.
            UndoScope step(s, "download into the synth bank");
            download(s);
            break;
        }
        case 'u': upload(s); break;
        case 'r':
            read_file(s);
            if (s.state().cursor_side == LIBRARY_SIDE) select_entry(s, s.state().cursor_row, s.state().cursor_side);
            break;
        case 'w': write_file(s); break;
        case 'f': list_files(s); break;
        case '/': find_in_collection(s); break;
        case 'F': mark_favourite(s); break;
        case 'q': return;
        case 'U': undo_step(s, false); break;
        case key::ctrl_r: undo_step(s, true); break;
        default: show_message(s, "Unrecognized command!  Press '?' for help."); break;
        }
        // Comes after the command has written its own messages, so a failure shows below them. A
        // command may therefore drop a send's result, as the live form's send in edit does.
        report_port_failure(s);
    }
}
