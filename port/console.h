// Text console: a 25x80 character screen with a cursor, single-key input and
// line input.  Drawing goes into a character grid; flush_output makes it
// visible.  The ncurses terminal and the virtual test screen both build on it.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_COLS = 80;

// Key codes that get_key reports: the byte the terminal sent (0 to 255; a
// byte from 128 up, such as a part of a UTF-8 character, is a key without a
// command), 0 for keys that have none (arrows, function keys, Home, End, ...).
namespace key {
inline constexpr int none = 0;
inline constexpr int ctrl_c = 3;
inline constexpr int ctrl_d = 4;
inline constexpr int backspace = 8;
inline constexpr int tab = 9;
inline constexpr int line_feed = 10;
inline constexpr int ctrl_l = 12;
inline constexpr int enter = 13;
inline constexpr int ctrl_r = 18;
inline constexpr int ctrl_u = 21;
inline constexpr int escape = 27;
inline constexpr int ctrl_backslash = 28;
// Ctrl+C and Ctrl+\ stop a transfer; elsewhere they are keys without a command.
constexpr bool is_interrupt(int k) { return k == ctrl_c || k == ctrl_backslash; }
// Keys that leave a line prompt without its text.
constexpr bool leaves_prompt(int k) { return k == escape || is_interrupt(k); }
}  // namespace key

// What Tab does at a line prompt: given the text so far and whether the key
// before was Tab too, the characters to add.  It may draw elsewhere; the
// cursor comes back to the end of the line.
using CompleteFn = std::function<std::string(const std::string& line, bool again)>;

// Splits text into lines of at most width characters, breaking at blanks
// (a word longer than the width is cut).
std::vector<std::string> wrap_words(std::string_view text, int width);

class Console {
public:
    virtual ~Console() = default;

    void cursor_to(int row, int col);
    void clear_row(int row);
    // Blanks every cell; the cursor stays where it was.
    void clear_screen();
    // Writes one character at the cursor.  "\n" moves to column 0 of the next
    // row without erasing anything; "\b" moves one column left.
    void put_char(char c);
    // Writes text as put_char does, its UTF-8 characters one cell each: a
    // character of one cell is kept for the terminal (text_at shows it as
    // '?', glyph gives it), a wide one, a C1 control and a byte outside
    // UTF-8 are '?'.
    void put_text(std::string_view text);
    // Writes one character beyond ASCII (a braille dot pattern, a line
    // drawing) at the cursor; text_at shows it as '#'.  An ASCII one is a
    // put_char.
    void put_glyph(char32_t g);
    // The character put_glyph left in a cell, or 0.
    char32_t glyph(int row, int col) const { return glyphs_[row][col]; }
    // True when the terminal shows characters beyond ASCII (its locale is
    // UTF-8), so pictures may use them.
    bool shows_unicode() const { return unicode_; }
    virtual void flush_output() = 0;
    // Waits for one key and returns its code (see namespace key).
    virtual int get_key() = 0;
    // True when Ctrl+C or Ctrl+\ was pressed since the last call, without
    // waiting; other keys typed meanwhile stay for get_key.
    virtual bool take_interrupt() = 0;
    // Reads an echoed line of at most capacity - 1 characters; Enter or
    // Ctrl+J ends it, Backspace drops the last character.  Esc, Ctrl+C and
    // Ctrl+\ leave it: the result is then empty (no text at all).  With
    // complete, Tab adds what it gives; without, Tab is a character.
    std::optional<std::string> read_line(std::size_t capacity, const CompleteFn& complete = {});

    // Cursor home at the bottom: row 23, column 0, made visible.
    void cursor_to_bottom();

    int row() const { return row_; }
    int col() const { return col_; }
    std::string_view text_at(int row) const;
    char cell(int row, int col) const { return cells_[row][col]; }

protected:
    std::array<std::array<char, SCREEN_COLS>, SCREEN_ROWS> cells_{};
    std::array<std::array<char32_t, SCREEN_COLS>, SCREEN_ROWS> glyphs_{};  // 0: the cell's char
    bool unicode_ = false;
    int row_ = 0;
    int col_ = 0;

public:
    Console() { for (auto& r : cells_) r.fill(' '); }
};

// A console for tests: the grid is the screen, keys come from a script.
// Actions in the script run when get_key reaches them, so a test can look
// at the screen between two keys.
class VirtualConsole final : public Console {
public:
    struct ScriptEnded : std::runtime_error {
        ScriptEnded() : std::runtime_error("key script ended") {}
    };
    void push_keys(std::string_view keys);
    void push_key(int code);
    void push_action(std::function<void()> action);
    void set_shows_unicode(bool on) { unicode_ = on; }
    void flush_output() override { ++flushes_; }
    int get_key() override;
    // An interrupt key next in the script is taken here.
    bool take_interrupt() override;
    std::string screen() const;  // 25 lines joined by "\n"
    int flushes() const { return flushes_; }
    std::size_t keys_left() const { return script_.size(); }

private:
    struct Item {
        int key;
        std::function<void()> action;
    };
    std::deque<Item> script_;
    int flushes_ = 0;
};
