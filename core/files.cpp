#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "d10/library_file.h"
#include "d10/holding.h"
#include "port/files.h"
#include "port/shown_name.h"

namespace {

void show_named(Session& s, const char* format, const std::string& name)
{
    std::vector<char> text(name.size() + 64);
    std::snprintf(text.data(), text.size(), format, shown_name(name).c_str());
    show_message(s, text.data());
}

static_assert(RECORD_PREFIX == LIBRARY_RECORD_PREFIX);

// The second line of a failure to open, read or write: the system's reason.
void show_reason(Session& s, int error)
{
    if (error != 0) show_message(s, "Reason: " + std::string(std::strerror(error)));
}

// The program that works on each memory area's entries, in area order.
constexpr std::array<const char*, 6> AREA_PROGRAMS{"d10orev", "v10azavo", "v10azavo", "d10rhythm", "d10rhythm", "d10rhythm"};
static_assert(AREA_PROGRAMS.size() == MEMORY_AREAS.size());

// The current type's entries of a SysEx or SMF file into the library bank.
void read_sysex(Session& s, const Holding& file)
{
    const std::string name = shown_name(file.name);
    if (!file.error.empty()) {
        show_message(s, "Can't read '" + name + "': " + file.detail);
        return;
    }
    const MemoryArea* area = s.type().layout ? memory_area_of(*s.type().layout) : nullptr;
    static const std::vector<HeldEntry> none;
    const auto& entries = area ? file.entries[area_index(*area)] : none;
    // The edit area's entry gives way to the file's own entries of the type.
    const bool edit_aside = area && file.edit_gives_way(*area);
    const auto& edit = area && !edit_aside ? file.edit[area_index(*area)] : std::nullopt;
    const std::string type_word = area ? std::string(area->many) : std::string("entries");
    const std::string skipped = file.skipped_text();
    if (entries.empty() && !edit) {
        std::string held;
        for (const auto& other : MEMORY_AREAS) {
            if (&other == area || !file.holds(other)) continue;
            held += (held.empty() ? "" : ", ") + std::string(other.many);
        }
        show_message(s, "No " + type_word + " in '" + name + "'" + (held.empty() ? "" : " (it holds " + held + ")") +
                            (skipped.empty() ? "" : "; " + skipped));
        return;
    }
    // The edit area's entry goes where the cursor is on the library side,
    // else into library entry 1.
    const int edit_index = s.state().cursor_side == LIBRARY_SIDE ? s.state().library_offset + s.state().cursor_row : 0;
    auto put = [&s](int k, std::span<const std::uint8_t> block) {
        const Record record = s.library_entry(k);
        std::fill(record.begin(), record.begin() + RECORD_PREFIX, std::uint8_t{0});
        std::copy(block.begin(), block.end(), record.begin() + RECORD_PREFIX);
    };
    for (const auto& e : entries) put(e.index, e.block);
    if (edit) put(edit_index, *edit);
    // Only a bank that is now exactly what the file holds counts as saved.
    if (!edit && static_cast<int>(entries.size()) == s.type().entry_count) s.mark_library_saved();
    draw_library_side(s, s.state().library_offset);
    clear_messages(s);
    const std::string where = "library entry " + entry_number_text(s, edit_index + 1);
    std::string text;
    if (entries.empty())
        text = "Read 1 " + std::string(area->one) + " from '" + name + "' into " + where + " (sent to the edit area)";
    else
        text = "Read " + count_text(static_cast<int>(entries.size()), *area) + " from '" + name + "'" +
               (edit ? ", and the edit area's " + std::string(area->one) + " into " + where : "");
    if (edit_aside) text += "; 1 " + std::string(area->one) + " for the edit area not loaded";
    if (!skipped.empty()) text += "; " + skipped;
    show_message(s, text);
}

// A file that holds other bytes than bytes is replaced only after a "y",
// asked on the row below the prompt.  A file that cannot be read to compare
// counts as other bytes.
bool replace_confirmed(Session& s, const std::string& name, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> old;
    switch (read_file_start(name, bytes.size() + 1, old)) {
    case FileResult::ok:
        if (std::equal(old.begin(), old.end(), bytes.begin(), bytes.end())) return true;
        break;
    case FileResult::cannot_open: {
        std::error_code e;
        if (!std::filesystem::is_regular_file(name, e)) return true;  // new, or not a file (the write says so)
        break;
    }
    default: break;
    }
    show_named(s, "'%s' exists. Replace it? (y/n) ", name);
    if (s.console.get_key() == 'y') {
        s.console.clear_row(s.message_row--);  // what the write says goes where the question stood
        return true;
    }
    clear_messages(s);
    show_message(s, "Not written");
    return false;
}

}  // namespace

void write_file(Session& s)
{
    const auto typed = ask_file_name(s);
    if (!typed) return;
    const std::string& name = *typed;
    const MemoryArea* area = s.type().layout ? memory_area_of(*s.type().layout) : nullptr;
    const auto bytes = area && has_syx_extension(name)
                           ? bank_sysex(*area, s.library_bank_span())
                           : library_file_encode(static_cast<std::uint8_t>(s.type().file_id & 0xFF), s.library_bank_span());
    if (!replace_confirmed(s, name, bytes)) return;
    const WriteOutcome out = write_file_outcome(name, bytes);
    switch (out.result) {
    case FileResult::ok:
        s.mark_library_saved();
        clear_messages(s);
        show_message(s, "Wrote " + (area ? count_text(s.type().entry_count, *area) : std::string("the bank")) + " to '" +
                            shown_name(name) + "'");
        return;
    case FileResult::cannot_write:
        show_named(s, "Can't write '%s'!", name);
        show_reason(s, out.error);
        if (!out.kept) show_message(s, "'" + shown_name(name) + "' " + write_failure_reason(out));
        return;
    default:
        show_named(s, "Can't open '%s'!", name);
        show_reason(s, out.error);
        return;
    }
}

void read_file(Session& s)
{
    const auto typed = ask_file_name(s);
    if (!typed) return;
    const std::string& name = *typed;
    UndoScope step(s, "read '" + shown_name(name) + "' into library bank " + std::to_string(s.bank_number + 1));
    const Record bank = s.library_bank_span();
    std::vector<std::uint8_t> file;
    int error = 0;
    switch (read_file_start(name, MAX_FILE_BYTES + 1, file, &error)) {
    case FileResult::ok: break;
    case FileResult::cannot_read:  // the bank stays as it was
        show_named(s, "Can't read '%s'!", name);
        show_reason(s, error);
        return;
    default:
        show_named(s, "Can't open '%s'!", name);
        show_reason(s, error);
        return;
    }
    if (file.size() > MAX_FILE_BYTES) {
        show_named(s, "Can't read '%s'! (larger than any file of this instrument)", name);
        return;
    }
    const Holding held = read_holding(file, name);
    if (held.format != FileFormat::library) {
        read_sysex(s, held);
        return;
    }
    if (!held.library.area || LIBRARY_TYPE_BYTES[area_index(*held.library.area)] != (s.type().file_id & 0xFF) ||
        held.library.records.size() != bank.size()) {
        show_named(s, "'%s' is invalid for this function!\n", name);
        if (const MemoryArea* other = held.library.area;
            other && LIBRARY_TYPE_BYTES[area_index(*other)] != (s.type().file_id & 0xFF))
            show_message(s, "It holds " + std::string(other->many) + ": read it in " + AREA_PROGRAMS[area_index(*other)]);
        return;
    }
    std::copy(held.library.records.begin(), held.library.records.end(), bank.begin());
    s.mark_library_saved();
    s.state().library_offset = 0;
    draw_library_side(s, 0);
    clear_messages(s);
    if (const auto cut = held.cut_short_text(); !cut.empty()) show_message(s, shown_name(cut));
}

namespace {
constexpr std::size_t FILE_COLUMN = 15;  // cells: five columns a line

// The cells text takes on the screen: a UTF-8 character, or a byte outside
// UTF-8, one each (as the console draws them).
std::size_t cells_of(std::string_view text, std::size_t& bytes_of_first, std::size_t first)
{
    std::size_t cells = 0;
    bytes_of_first = text.size();
    for (std::size_t i = 0; i < text.size(); ++cells) {
        if (cells == first) bytes_of_first = i;
        const Utf8Char u = utf8_at(text, i);
        i += u.length != 0 ? u.length : 1;
    }
    return cells;
}
}  // namespace

std::string file_list_cell(const std::string& name, bool folder)
{
    std::string shown = shown_name(name);
    const std::string end = folder ? "/" : "";
    // The name and its "/" leave one blank before the next column.
    const std::size_t room = FILE_COLUMN - 1 - end.size();
    std::size_t cut = 0;
    std::size_t cells = cells_of(shown, cut, room - 1);
    if (cells > room) {
        shown.resize(cut);
        shown += '~';
        cells = room;
    }
    shown += end;
    cells += end.size();
    shown.append(FILE_COLUMN - cells, ' ');
    return shown;
}

void list_files(Session& s)
{
    clear_messages(s);
    s.message_row = -1;  // the heading goes over the command prompt
    const auto names = directory_names();
    show_message(s, "Files in current directory:");
    std::string line = "  ";
    int on_line = 0;
    int lines = 0;
    for (const auto& name : names) {
        std::error_code e;
        line += file_list_cell(name, std::filesystem::is_directory(name, e));
        if (++on_line == 5) {
            show_message(s, line);
            if (++lines == 6) {
                show_message(s, "Press any key to continue ...");
                s.console.get_key();
                clear_messages(s);
                lines = 0;
            }
            line = "  ";
            on_line = 0;
        }
    }
    if (on_line > 0) show_message(s, line);
}
