/*
 * Turns a parameter's place on its form into a readable label, and the output of its display
 * callback into plain text. param_label first looks for a label given in full, then joins up to
 * three finds: the row label on the left, the heading reached by climbing the rows above, and the
 * word of the cursor stop. The finders return views into the label table's own texts and copy
 * nothing. param_value_text does not use the labels: it replays the cursor moves in the marked
 * text and keeps what lands on the value's own row.
 */
#include "editor/param_text.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace {

std::string_view trim(std::string_view t)
{
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// An empty word passes as a rule too, so the caller has to test for empty first.
bool is_rule(std::string_view word)
{
    return word.find_first_not_of("-=") == std::string_view::npos;
}

// "Cutoff" -> "cutoff"; "KF", "PCMBank" and "1" stay as they are.
std::string soften(std::string_view label)
{
    std::string out(label);
    std::size_t start = 0;
    // Runs one step past the end so that the last word is closed like the others, though no
    // separator follows it.
    for (std::size_t i = 0; i <= out.size(); ++i) {
        if (i < out.size() && out[i] != ' ' && out[i] != '/') continue;
        // The test i > start passes over the empty words between neighbouring separators, as in "A
        // / B".
        bool capitalised = i > start && std::isupper(static_cast<unsigned char>(out[start]));
        // A second capital anywhere keeps the word as it is, so "KF" stays, while "Freq" becomes
        // "freq".
        for (std::size_t k = start + 1; k < i; ++k)
            if (std::isupper(static_cast<unsigned char>(out[k]))) capitalised = false;
        if (capitalised) out[start] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[start])));
        start = i + 1;
    }
    return out;
}

std::string lower(std::string_view t)
{
    std::string out(t);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The row label of p: see param_label.
std::string_view row_label(std::span<const LabelEntry> labels, const ParamEntry& p)
{
    const LabelEntry* best = nullptr;
    for (const LabelEntry& l : labels) {
        if (!l.text) break;
        // The rightmost label that starts left of the value wins. A label that starts in the
        // value's own column does not count.
        if (l.row == p.row && l.col < p.col && (!best || l.col > best->col)) best = &l;
    }
    if (!best) return {};
    std::string_view t(best->text);
    // The text may run on under or past the value, so it is cut at the value's column. The
    // difference is positive because of the test in the loop.
    t = trim(t.substr(0, std::min(t.size(), static_cast<std::size_t>(p.col - best->col))));
    // The text is already trimmed, so a gap found here has words on both sides; those after the
    // last gap are the nearest to the value.
    if (const auto gap = t.rfind("  "); gap != std::string_view::npos) t = trim(t.substr(gap));
    return t;
}

// Both views point into the label table's texts and hold only as long as those do.
struct Heading {
    std::string_view word;   // at the parameter's column
    std::string_view block;  // the words before the numbers, when word is a number
};

// The word of row's labels at column c or c + 1, and its label's text.
std::pair<std::string_view, std::string_view> word_at(std::span<const LabelEntry> labels, int row, int c)
{
    for (const LabelEntry& l : labels) {
        if (!l.text) break;
        if (l.row != row) continue;
        const std::string_view t(l.text);
        // Trying the next column as well catches a heading that starts one to the right of the
        // value. With "LOWER" at column 35 and a value at 36, the offset is 1, and the word grows
        // from there to both sides.
        for (int at : {c - l.col, c + 1 - l.col}) {
            if (at < 0 || at >= static_cast<int>(t.size()) || t[static_cast<std::size_t>(at)] == ' ') continue;
            std::size_t b = static_cast<std::size_t>(at);
            std::size_t e = b;
            while (b > 0 && t[b - 1] != ' ') --b;
            while (e < t.size() && t[e] != ' ') ++e;
            return {t.substr(b, e - b), t};
        }
    }
    return {};
}

bool row_has_label(std::span<const LabelEntry> labels, int row)
{
    for (const LabelEntry& l : labels) {
        if (!l.text) break;
        if (l.row == row) return true;
    }
    return false;
}

// A block of the form is a run of rows without an empty one, under a line of
// dashes with the headings above it.
Heading column_heading(std::span<const LabelEntry> labels, const ParamEntry& p)
{
    // Climbs until a row without labels ends the block. Row 0 is not tried as a rule, since its
    // heading would have to stand on row -1.
    for (int row = p.row - 1; row > 0 && row_has_label(labels, row); --row) {
        const auto [rule, rule_text] = word_at(labels, row, p.col);
        if (rule.empty() || !is_rule(rule)) continue;
        const auto [word, text] = word_at(labels, row - 1, p.col);
        Heading h{word, {}};
        // For a heading text such as "FILTER  1  2", the word "1" makes "FILTER" the block. A
        // heading that does not start with a digit leaves the block empty.
        if (!word.empty() && std::isdigit(static_cast<unsigned char>(word.front())))
            h.block = trim(text.substr(0, text.find_first_of("0123456789")));
        return h;
    }
    return {};
}

}  // namespace

std::string param_label(std::span<const LabelEntry> labels, const ParamEntry& p, const FormNaming* naming)
{
    // Comes before the row lookup, so a label given in full needs no row label on the form.
    if (naming && p.name)
        for (const StopName& w : naming->whole)
            if (std::strcmp(w.param, p.name) == 0) return w.word;
    const std::string_view row = row_label(labels, p);
    // Leaving here also keeps out[0] below valid, since soften does not change the length.
    if (row.empty()) return {};
    const Heading h = column_heading(labels, p);
    std::string out;
    // A block without an entry in naming keeps the form's own heading.
    if (!h.block.empty()) {
        out = std::string(h.block);
        if (naming)
            for (const BlockName& b : naming->blocks)
                if (h.block == b.heading) out = b.name;
        out += ' ';
        out += soften(row);
    } else {
        out = soften(row);
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    }
    if (!h.word.empty()) out += ' ' + lower(h.word);
    // The stop's word comes last: in the patch form, "ltonegroup" gives "Tone select", then "
    // lower", then " group".
    if (naming && p.name)
        for (const StopName& s : naming->stops)
            if (std::strcmp(s.param, p.name) == 0) out += ' ' + std::string(s.word);
    return out;
}

std::string param_value_text(const ParamEntry& p)
{
    // Marked text: "~u", "~d", "~l", "~r" move; "~x" draws x; a final "~" ends.
    std::map<int, char> on_row;  // column -> character drawn on the value's row
    int row = 0;
    int col = 0;
    for (const char* c = p.display(p.value); *c; ++c) {
        char ch = *c;
        if (ch == '~') {
            ch = *++c;
            // A "~" at the very end must leave the loop here, or the loop's ++c would step past
            // the terminator.
            if (ch == '\0') break;
            if (ch == 'u' || ch == 'd' || ch == 'l' || ch == 'r') {
                row += ch == 'd' ? 1 : ch == 'u' ? -1 : 0;
                col += ch == 'r' ? 1 : ch == 'l' ? -1 : 0;
                continue;
            }
        }
        // Only the value's own row is kept, and a later character in the same column replaces the
        // earlier one. In "A~d~lB" the B lands on row 1 and is dropped.
        if (row == 0) on_row[col] = ch;
        ++col;
    }
    std::string out;
    if (!on_row.empty()) {
        // The map is ordered, so its ends are the outermost columns, which "~l" can make negative.
        // Columns -1 and 2 give four characters, written at 0 and 3 with blanks between.
        out.assign(static_cast<std::size_t>(on_row.rbegin()->first - on_row.begin()->first + 1), ' ');
        for (const auto& [c, ch] : on_row) out[static_cast<std::size_t>(c - on_row.begin()->first)] = ch;
    }
    return std::string(trim(out));
}
