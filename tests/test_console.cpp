// Line input and the cursor rules of the console.
#include "tests/fixture.h"

namespace {

TEST(Console, ReadLineEditsAndEndsOnEnterOrCtrlJ)
{
    struct Case {
        std::vector<int> keys;
        std::size_t capacity;
        std::optional<std::string> line;  // none: the prompt was left
    } cases[] = {
        {{'a', 'b', key::enter}, 16, "ab"},
        {{'a', 'b', key::line_feed}, 16, "ab"},
        {{key::backspace, 'x', key::enter}, 16, "x"},     // Backspace on an empty line does nothing
        {{'a', key::none, 'b', key::enter}, 16, "a"},     // an arrow key stores a 0 byte
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
          key::backspace, key::enter},
         16, "12345678901234"},                             // 15 kept, Backspace removes the fifteenth
        {{'a', key::tab, 'b', key::enter}, 16, "a\tb"},   // Tab is a character where nothing completes
        {{'a', key::escape, 'b', key::enter}, 16, std::nullopt},
        {{'a', key::ctrl_c}, 16, std::nullopt},
        {{key::ctrl_backslash}, 16, std::nullopt},
    };
    for (const auto& c : cases) {
        VirtualConsole con;
        for (int k : c.keys) con.push_key(k);
        con.cursor_to(3, 10);
        EXPECT_EQ(con.read_line(c.capacity), c.line);
    }
}

TEST(Console, BackspaceOnEmptyLineLeavesCursorAndEchoStartsAtCursor)
{
    VirtualConsole con;
    con.push_keys("\bhi\b\r");
    con.cursor_to(5, 20);
    EXPECT_EQ(con.read_line(100), "h");
    EXPECT_EQ(con.col(), 21);
    EXPECT_EQ(con.text_at(5).substr(20, 2), "h ");
}

TEST(Console, NewlineKeepsTextAndClearScreenKeepsCursor)
{
    VirtualConsole con;
    con.cursor_to(2, 0);
    con.put_text("abcdef");
    con.cursor_to(1, 3);
    con.put_text("x\ny");
    EXPECT_EQ(con.text_at(2).substr(0, 6), "ybcdef");
    con.clear_screen();
    EXPECT_EQ(con.row(), 2);
    EXPECT_EQ(con.col(), 1);
    EXPECT_EQ(con.text_at(2).substr(0, 6), "      ");
}

}  // namespace
