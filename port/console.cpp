/*
 * Draws into two grids that share one cursor: a character for each cell, and a glyph that is 0
 * where the character itself counts. Text and glyphs both go through put_char, which wraps, moves
 * the cursor and resets the glyph; the wider character is then stored in the cell just behind the
 * cursor. Line input echoes through the same path and flushes after a key it has handled. The
 * scripted console feeds it from a queue of keys and actions, while word wrapping touches no
 * console state.
 */
#include "port/console.h"

#include <utility>

#include "port/shown_name.h"

void Console::cursor_to(int row, int col)
{
    row_ = row;
    col_ = col;
}

void Console::clear_row(int row)
{
    if (row >= 0 && row < SCREEN_ROWS) {
        cells_[row].fill(' ');
        glyphs_[row].fill(0);
    }
}

void Console::clear_screen()
{
    for (auto& r : cells_) r.fill(' ');
    for (auto& r : glyphs_) r.fill(0);
}

void Console::put_char(char c)
{
    if (c == '\n') {
        ++row_;
        col_ = 0;
        return;
    }
    if (c == '\b') {
        if (col_ > 0) --col_;
        return;
    }
    // Wrapping waits for the next character: after column 79 is written col_ stays at 80, so a
    // full row alone doesn't move the cursor down.
    if (col_ >= SCREEN_COLS) {  // the terminal wraps at the right edge
        ++row_;
        col_ = 0;
    }
    // Nothing scrolls: below the last row characters are dropped, though the cursor still
    // advances.
    if (row_ >= 0 && row_ < SCREEN_ROWS && col_ >= 0) {
        cells_[row_][col_] = c;
        glyphs_[row_][col_] = 0;
    }
    ++col_;
}

void Console::put_glyph(char32_t g)
{
    if (g < 0x80) {
        put_char(static_cast<char>(g));
        return;
    }
    put_char('#');
    // Only after put_char is the cell known, since it may have wrapped; col_ - 1 is right even at
    // the edge, where col_ is 80.
    if (row_ >= 0 && row_ < SCREEN_ROWS && col_ > 0 && col_ <= SCREEN_COLS) glyphs_[row_][col_ - 1] = g;
}

void Console::put_text(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            put_char(c);
            ++i;
            continue;
        }
        // UTF-8: a character of one cell is drawn where the terminal shows
        // it; a wide one, a C1 control or a byte outside UTF-8 is a '?'.
        const Utf8Char u = utf8_at(text, i);
        put_char('?');
        if (u.length != 0 && u.code >= 0xA0 && !wide_character(u.code) && row_ >= 0 && row_ < SCREEN_ROWS &&
            col_ > 0 && col_ <= SCREEN_COLS)
            glyphs_[row_][col_ - 1] = u.code;
        // A byte that doesn't decode is skipped alone, so the loop moves on and decoding restarts
        // at the next byte.
        i += u.length != 0 ? u.length : 1;
    }
}

std::optional<std::string> Console::read_line(std::size_t capacity, const CompleteFn& complete)
{
    std::string line;
    bool after_tab = false;
    for (;;) {
        int k = get_key();
        if (k == key::enter || k == key::line_feed) break;
        if (key::leaves_prompt(k)) return std::nullopt;
        if (k == key::tab && complete) {
            const int row = row_;
            const int col = col_;
            std::string more = complete(line, after_tab);
            cursor_to(row, col);
            // One place stays reserved, as for typed keys: capacity 10 with 7 characters typed
            // leaves room for 2.
            const std::size_t room = capacity > line.size() + 1 ? capacity - 1 - line.size() : 0;
            if (more.size() > room) more.resize(room);
            put_text(shown_name(more));  // a name's control bytes as '?'
            // The line takes the bytes as completed, not the form drawn on screen.
            line += more;
            after_tab = true;
            flush_output();
            continue;
        }
        after_tab = false;
        if (k == key::backspace) {
            if (!line.empty()) {
                put_text("\b \b");
                line.pop_back();
            }
        } else if (line.size() + 1 < capacity) {
            put_char(static_cast<char>(k));
            line.push_back(static_cast<char>(k));
        }
        flush_output();
    }
    // A key without a character code is stored as a 0 byte and ends the text
    // for every later reader.
    if (auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    return line;
}

void Console::cursor_to_bottom()
{
    cursor_to(23, 0);
    flush_output();
}

std::string_view Console::text_at(int row) const
{
    return {cells_[row].data(), cells_[row].size()};
}

void VirtualConsole::push_keys(std::string_view keys)
{
    for (char c : keys) push_key(static_cast<unsigned char>(c));
}

void VirtualConsole::push_key(int code) { script_.push_back({code, {}}); }

void VirtualConsole::push_action(std::function<void()> action)
{
    script_.push_back({-1, std::move(action)});
}

int VirtualConsole::get_key()
{
    // Consecutive actions all run before the next key. Each is moved out and popped first, so it
    // may itself add to the script.
    while (!script_.empty() && script_.front().action) {
        auto action = std::move(script_.front().action);
        script_.pop_front();
        action();
    }
    if (script_.empty()) throw ScriptEnded();
    int k = script_.front().key;
    script_.pop_front();
    return k;
}

bool VirtualConsole::take_interrupt()
{
    // Only the front item is looked at, so an action or ordinary key there holds back a later
    // interrupt and the script keeps its order.
    if (script_.empty() || script_.front().action || !key::is_interrupt(script_.front().key)) return false;
    script_.pop_front();
    return true;
}

std::string VirtualConsole::screen() const
{
    std::string out;
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        out.append(text_at(r));
        out.push_back('\n');
    }
    return out;
}

std::vector<std::string> wrap_words(std::string_view text, int width)
{
    std::vector<std::string> lines;
    if (width < 1) return lines;
    const auto w = static_cast<std::size_t>(width);
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(i, end - i);
        i = end;
        // With width 5, "ab abcdefg" gives "ab" and "abcde"; the rest, "fg", starts a line that
        // later words can join.
        while (word.size() > w) {  // a word wider than the screen is cut
            if (!line.empty()) lines.push_back(std::exchange(line, {}));
            lines.emplace_back(word.substr(0, w));
            word.remove_prefix(w);
        }
        if (word.empty()) continue;
        // The 1 is the joining blank: at width 5, "ab" and "cd" share a line, but "ab" and "cde"
        // need 6.
        if (!line.empty() && line.size() + 1 + word.size() > w) lines.push_back(std::exchange(line, {}));
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}
