/*
 * Runs a form for one entry: single keys change its values, play it as a test note and write it
 * back. edit_screen builds an EditForm, whose run loads the record into the parameter table and
 * then loops: draw what is due, place the cursor, read a key, act on it. Changed values stay in
 * the table until write_back converts them into the record, while a rename alters the record at
 * once; the undo list therefore keeps numbers for the first and whole records for the second.
 * row_, col_ and index_ name the same value, except that in the envelope view index_ may reach
 * values without a place on the form.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor.h"
#include "editor/envelope_view.h"
#include "port/shown_name.h"

namespace {

constexpr int FORM_ROWS = 24;  // the cursor search covers rows 0 to 23
constexpr int FORM_COLS = 80;
// A row that no form of the three programs uses (and that a 24-row terminal
// shows) carries device failures.
constexpr int NOTICE_ROW = 22;
// A new name is read into a line of the librarian's text buffer size.
constexpr std::size_t NAME_LINE_CAPACITY = 512;
// The keys of the form, shown by "?" in a box over it.
constexpr std::array HELP_LINES{
    "Keys of the edit screen",
    "",
    "h j k l     move to the value left, below, above, right",
    "K J         value up, down by 1",
    "I M         value up, down by 4",
    "> <         value to its highest, lowest",
    "N           rename the entry",
    "U  Ctrl+R   undo, redo the last change of a value or name",
    "space Enter write the entry back, send it and play the note",
    "Esc `       silence all notes",
    "Ctrl+L      draw the screen again",
    "v           show or hide the envelopes (h l step along them)",
    "q           leave, keeping the changes",
    "Q           leave, dropping every change made here",
    "",
    "Any key goes back to the form.",
};
constexpr int HELP_COL = 8;
constexpr int HELP_WIDTH = 64;
// show_help pads each line with HELP_WIDTH - 3 - size() spaces in unsigned arithmetic, so a line
// over 61 characters would ask for a huge string.
static_assert(std::all_of(HELP_LINES.begin(), HELP_LINES.end(),
                          [](std::string_view l) { return l.size() <= HELP_WIDTH - 3; }));  // "| " line " |"

// The table, port, clock and target are held by reference and record_ is a view of the caller's
// bytes, so all of them must outlive the form. original_ is a copy, taken before a key can change
// the record.
class EditForm {
public:
    EditForm(ParamTable& table, MidiPort& midi, Clock& clock, const EditTarget& target)
        : table_(table), midi_(midi), clock_(clock), target_(target), record_(target.record),
          name_(target.name ? target.name : ""), original_(target.record.begin(), target.record.end())
    {
    }
    void run();

private:
    void draw_screen();
    void draw_name_line();
    void draw_value(std::size_t index, bool blank);
    void draw_marked_text(const char* text, int row, int col, bool blank);
    void step_value(int delta);
    bool param_at(int row, int col);
    void move_to_param(char k);
    void move_in_view(char k);
    void leave_view();
    void rename();
    void write_back();
    // One value change (index of its row) or rename (index -1, the record's
    // bytes around it), for undo and redo.
    struct Change {
        int index = 0;
        std::int16_t before = 0, after = 0;
        std::vector<std::uint8_t> bytes_before, bytes_after;
    };
    void add_change(Change change);
    void apply_change(bool redo);
    void drop_changes();  // key Q
    void show_help();
    void show_port_failure();
    ParamEntry& current() { return table_.rows[index_]; }
    bool has_names() const { return target_.name != nullptr; }
    Console& console() { return table_.console; }

    ParamTable& table_;
    MidiPort& midi_;
    Clock& clock_;
    const EditTarget& target_;
    Record record_;
    std::string name_;
    int row_ = 0;
    int col_ = 0;
    std::size_t index_ = 0;
    bool found_any_ = false;  // the first move sets the current index
    bool modified_ = false;
    bool redraw_ = true;
    std::vector<std::uint8_t> original_;       // the entry as the form opened on it
    std::vector<std::int16_t> original_values_;  // the table then
    std::vector<Change> changes_;
    std::size_t done_ = 0;  // changes_[0, done_) are in force
    bool sent_ = false;     // the edit area got a changed entry
    bool view_ = false;  // the envelope view covers the form
};

void EditForm::draw_marked_text(const char* text, int row, int col, bool blank)
{
    Console& c = console();
    c.cursor_to(row, col);
    for (const char* p = text; *p; ++p) {
        if (*p == '~') {
            const char m = *++p;
            // A single "~" at the end of the text draws nothing; returning here keeps the loop
            // from stepping past the terminator.
            if (m == '\0') return;
            switch (m) {
            // continue belongs to the for loop, so a move skips the ++col below. "a~db" draws b
            // one row below a and one column to its right, because a has already advanced col.
            case 'u': c.cursor_to(--row, col); continue;
            case 'd': c.cursor_to(++row, col); continue;
            case 'l': c.cursor_to(row, --col); continue;
            case 'r': c.cursor_to(row, ++col); continue;
            default: break;  // "~x" draws x
            }
            c.put_char(blank ? ' ' : m);
        } else {
            c.put_char(blank ? ' ' : *p);
        }
        ++col;
    }
}

void EditForm::draw_value(std::size_t index, bool blank)
{
    if (view_) return;  // the envelope view covers the form; hiding it redraws the form
    const ParamEntry& p = table_.rows[index];
    if (p.row == OFF_FORM) return;
    draw_marked_text(p.display(p.value), p.row, p.col, blank);
}

void EditForm::draw_name_line()
{
    console().cursor_to(0, 0);
    console().put_text("Name:                 ");
    console().cursor_to(0, 6);
    console().put_text(shown_name(name_));
}

void EditForm::draw_screen()
{
    Console& c = console();
    c.clear_screen();
    if (has_names()) {
        draw_name_line();
        c.cursor_to(1, 0);
        for (std::size_t i = 0; i < name_.size() + 6; ++i) c.put_char('=');
    }
    for (const LabelEntry& l : target_.labels) {
        if (!l.text) break;
        c.cursor_to(l.row, l.col);
        c.put_text(l.text);
    }
    for (std::size_t i = 0; i < table_.rows.size() && table_.rows[i].name; ++i) {
        const ParamEntry& p = table_.rows[i];
        if (p.hidden || p.row == OFF_FORM) continue;
        if (p.extra_text) draw_marked_text(p.extra_text, p.extra_row, p.extra_col, false);
        draw_value(i, false);
    }
    c.flush_output();
}

void EditForm::step_value(int delta)
{
    if (!found_any_) return;
    ParamEntry& p = current();
    int v = p.value + delta;
    if (v < p.min) v = p.min;
    if (v > p.max) v = p.max;
    modified_ = true;  // also at a limit
    // A key pressed at the limit adds no undo entry, as there would be nothing to take back.
    if (v != p.value)
        add_change({.index = static_cast<int>(index_), .before = p.value, .after = static_cast<std::int16_t>(v),
                    .bytes_before = {}, .bytes_after = {}});
    // Blanking draws spaces over the text of the value still in the table, so it must come before
    // the assignment. Otherwise a shorter new text could leave the end of the old one standing.
    draw_value(index_, true);
    p.value = static_cast<std::int16_t>(v);
    draw_value(index_, false);
}

bool EditForm::param_at(int row, int col)
{
    for (std::size_t i = 0; i < table_.rows.size() && table_.rows[i].name; ++i) {
        const ParamEntry& p = table_.rows[i];
        if (!p.hidden && p.row == row && p.col == col) {
            row_ = row;
            col_ = col;
            index_ = i;
            found_any_ = true;
            return true;
        }
    }
    return false;
}

void EditForm::move_to_param(char k)
{
    const int r = row_;
    const int c = col_;
    if (k == 'h' || k == 'l') {
        const int step = k == 'h' ? -1 : 1;
        // Rows r, r+1, r-1, r+2, r-2, ...; in each, columns from c+step outwards.
        for (int visit = 0; visit < 2 * FORM_ROWS; ++visit) {
            // Visits 0, 1, 2, 3 give d = 0, 1, 1, 2. Rows outside the form are skipped, and 2 *
            // FORM_ROWS visits are enough to reach row 23 from row 0 (visit 45, d = 23).
            const int d = (visit + 1) / 2;
            const int row = visit % 2 ? r + d : r - d;
            if (row < 0 || row >= FORM_ROWS) continue;
            // Starting one column past the cursor leaves out the current value. If the row has no
            // more values that way, the next rows are searched from the same column c, not from
            // their edge.
            for (int col = c + step; col >= 0 && col < FORM_COLS; col += step)
                if (param_at(row, col)) return;
        }
    } else {
        const int step = k == 'j' ? 1 : -1;
        // The first row in the key's direction; in it columns c, c+1, c-1, ...
        for (int row = r + step; row >= 0 && row < FORM_ROWS; row += step) {
            // The whole width is tried, so the nearest row with a visible value ends the search.
            // At equal distance the right side wins: with c = 10 and values at columns 7 and 13,
            // the cursor goes to 13.
            for (int visit = 0; visit < 2 * FORM_COLS; ++visit) {
                const int d = (visit + 1) / 2;
                const int col = visit % 2 ? c + d : c - d;
                if (col < 0 || col >= FORM_COLS) continue;
                if (param_at(row, col)) return;
            }
        }
    }
}

void EditForm::rename()
{
    if (!has_names()) return;
    Console& c = console();
    c.cursor_to(0, 5);
    c.put_text("                ");
    c.cursor_to(0, 6);
    c.flush_output();
    const auto text = c.read_line(NAME_LINE_CAPACITY);
    if (!text) {  // left with Esc or Ctrl+C: the old name stays
        draw_name_line();
        return;
    }
    if (!text->empty()) {
        // The form does not know which bytes name_set will change, so it keeps the whole record.
        // If no byte differs afterwards, no undo entry is made.
        const std::vector<std::uint8_t> before(record_.begin(), record_.end());
        target_.name_set(record_, text->c_str());
        if (!std::equal(before.begin(), before.end(), record_.begin()))
            add_change({.index = -1, .before = 0, .after = 0, .bytes_before = before,
                        .bytes_after = {record_.begin(), record_.end()}});
    }
    name_ = target_.name_get(record_);
    draw_name_line();
    modified_ = true;  // also when nothing was typed
}

void EditForm::add_change(Change change)
{
    // A new change discards whatever was waiting for redo. With 5 changes and done_ at 3, entries
    // 3 and 4 are cut off and the new change becomes entry 3.
    changes_.resize(done_);
    changes_.push_back(std::move(change));
    done_ = changes_.size();
}

void EditForm::apply_change(bool redo)
{
    if (redo ? done_ == changes_.size() : done_ == 0) return;
    // Undo steps back before reading and redo reads before stepping on, so both reach the same
    // entry. With done_ at 3, undo takes entry 2 and leaves done_ at 2; redo then takes entry 2
    // again.
    const Change& ch = changes_[redo ? done_++ : --done_];
    modified_ = true;
    if (ch.index < 0) {
        const auto& bytes = redo ? ch.bytes_after : ch.bytes_before;
        // This replaces the value bytes of the record along with the name. The table is left
        // alone, and the next write_back brings the record in line with it.
        std::copy(bytes.begin(), bytes.end(), record_.begin());
        name_ = target_.name_get(record_);
        draw_name_line();
        return;
    }
    ParamEntry& p = table_.rows[static_cast<std::size_t>(ch.index)];
    if (p.row == OFF_FORM && !view_) {  // a value the form does not show: the cursor stays
        p.value = redo ? ch.after : ch.before;
        return;
    }
    index_ = static_cast<std::size_t>(ch.index);  // the cursor goes to the value
    if (p.row != OFF_FORM) {
        row_ = p.row;
        col_ = p.col;
    }
    draw_value(index_, true);
    current().value = redo ? ch.after : ch.before;
    draw_value(index_, false);
}

void EditForm::move_in_view(char k)
{
    // h and l go through the envelope of the current value's partial in the
    // order the instrument plays it, also to the values the form leaves out.
    int partial = envelope_partial(*target_.envelope, current().name);
    // A current value that belongs to no envelope gives partial -1, and either key then leads to
    // the start of the first partial's envelope.
    const auto names = envelope_params(*target_.envelope, partial < 0 ? 0 : partial);
    if (names.empty()) return;
    std::size_t at = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (std::strcmp(names[i], current().name) == 0) at = i;
    const char* next = nullptr;
    if (at == names.size()) next = names.front();  // from outside the envelope: its start
    else if (k == 'l' && at + 1 < names.size()) next = names[at + 1];
    else if (k == 'h' && at > 0) next = names[at - 1];
    if (!next) return;
    for (std::size_t i = 0; i < table_.rows.size() && table_.rows[i].name; ++i)
        if (std::strcmp(table_.rows[i].name, next) == 0) {
            index_ = i;
            // A value without a place on the form becomes current but leaves row_ and col_ on the
            // last one that has a place. leave_view uses them to find its way back.
            if (table_.rows[i].row != OFF_FORM) {
                row_ = table_.rows[i].row;
                col_ = table_.rows[i].col;
            }
            return;
        }
}

void EditForm::leave_view()
{
    // This must be cleared before draw_screen, because draw_value draws nothing while it is set.
    view_ = false;
    // Back on the form the cursor is on a value the form shows.
    if (current().row == OFF_FORM) param_at(row_, col_);
    draw_screen();
}

void EditForm::drop_changes()
{
    // Renames and earlier write_back calls have already changed the caller's record in place, so
    // its old bytes must be copied back.
    std::copy(original_.begin(), original_.end(), record_.begin());
    // The table belongs to the caller and outlasts the form, so its values go back too.
    // original_values_ holds one value per row in table order.
    for (std::size_t i = 0; i < table_.rows.size(); ++i) table_.rows[i].value = original_values_[i];
    // The instrument gets the original entry only if write_back sent it something earlier;
    // otherwise there is nothing to replace.
    if (sent_ && target_.send) target_.send(record_);
}

void EditForm::show_help()
{
    Console& c = console();
    const std::string border = "+" + std::string(HELP_WIDTH - 2, '-') + "+";
    // The 4 stands for two borders, the blank line above the lower border and one spare row. With
    // 16 help lines the box starts at row (24 - 16 - 4) / 2 = 2 and ends at row 20, above
    // NOTICE_ROW.
    int row = (FORM_ROWS - static_cast<int>(HELP_LINES.size()) - 4) / 2;
    auto put = [&](const std::string& text) {
        c.cursor_to(row++, HELP_COL);
        c.put_text(text);
    };
    put(border);
    for (std::string_view line : HELP_LINES) {
        if (line.starts_with("v ") && !target_.envelope) continue;  // a form without envelope pictures
        put("| " + std::string(line) + std::string(HELP_WIDTH - 3 - line.size(), ' ') + "|");
    }
    put("| " + std::string(HELP_WIDTH - 3, ' ') + "|");
    put(border);
    c.flush_output();
    c.get_key();
    redraw_ = true;
}

void EditForm::show_port_failure()
{
    if (!midi_.failed()) return;
    const bool seen = midi_.error().reported;
    // The text is copied before clear_error. The error is cleared even if it was already reported,
    // so a failure is shown here at most once.
    std::string e = midi_.error().text;
    midi_.clear_error();
    if (seen) return;
    console().clear_row(NOTICE_ROW);
    console().cursor_to(NOTICE_ROW, 0);
    if (e.size() > FORM_COLS - 1) e.resize(FORM_COLS - 1);
    console().put_text(e);
}

void EditForm::write_back()
{
    // With every change undone the entry is again what it was, byte for byte.
    if (done_ == 0)
        std::copy(original_.begin(), original_.end(), record_.begin());
    else
        target_.to_record(table_, record_);
    if (target_.send) {
        target_.send(record_);
        sent_ = true;
    }
    // done_ keeps its count, so changes already written can still be undone. Undo sets modified_
    // again, and the next space, Enter or q writes the result.
    modified_ = false;
}

void EditForm::run()
{
    Console& c = console();
    c.clear_screen();
    c.flush_output();
    for (auto& p : table_.rows) p.hidden = 0;
    target_.from_record(table_, record_);
    // These must be taken after from_record has filled the table and before the first key. Every
    // row is stored so that drop_changes can use the same index for both.
    for (const auto& p : table_.rows) original_values_.push_back(p.value);
    // From row 0, column 0 this searches to the right and then row by row downwards, which puts
    // the cursor on the first value and sets found_any_.
    move_to_param('l');
    for (;;) {
        if (redraw_) {
            draw_screen();
            redraw_ = false;
        }
        if (view_)
            draw_envelope_view(c, *target_.envelope, table_.rows,
                               param_label(target_.labels, current(), target_.naming) + ": " + param_value_text(current()));
        show_port_failure();
        if (!view_) c.cursor_to(row_, col_);
        c.flush_output();
        const int k = c.get_key();
        if (k == 'U' || k == key::ctrl_r) apply_change(k == key::ctrl_r);
        if (k == '?') show_help();
        if (k == 'Q') return drop_changes();
        switch (k) {
        case 'h':
        case 'l':
            if (view_) {
                move_in_view(static_cast<char>(k));
                break;
            }
            [[fallthrough]];
        // j and k have no branch for the view. They move by the form's layout even while it is
        // covered, and the view shows the new current value on the next pass.
        case 'j':
        case 'k': move_to_param(static_cast<char>(k)); break;
        case 'K': step_value(+1); break;
        case 'J': step_value(-1); break;
        case 'I': step_value(+4); break;
        case 'M': step_value(-4); break;
        case '>':
            // The full range as a step reaches the limit from any value within it: 60 in a range
            // of 0 to 127 becomes 187, which step_value cuts to 127.
            if (found_any_) step_value(current().max - current().min);
            break;
        case '<':
            if (found_any_) step_value(current().min - current().max);
            break;
        case 'N': rename(); break;
        case 'v':  // shows or hides the envelope view
            if (!target_.envelope || !found_any_) break;
            if (view_) leave_view();
            else view_ = true;
            break;
        case key::ctrl_l:
            leave_view();
            break;
        case key::escape:
            if (view_) {  // Esc hides the view first
                leave_view();
                break;
            }
            [[fallthrough]];
        case '`': all_notes_off(midi_); break;
        case key::enter:
        case key::line_feed:
        case ' ':
            // An entry without changes is not written or sent again; the note plays either way.
            if (modified_) write_back();
            audition_note(table_, midi_, clock_);
            break;
        case 'q':
            if (modified_) write_back();
            return;
        default: break;
        }
    }
}

}  // namespace

// The form lives for this one call, so each opening starts with an empty undo list.
void edit_screen(ParamTable& table, MidiPort& midi, Clock& clock, const EditTarget& target)
{
    EditForm(table, midi, clock, target).run();
}
