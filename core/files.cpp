#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "d10/library_file.h"
#include "port/files.h"

namespace {

constexpr std::size_t FILE_NAME_CAPACITY = 100;

void show_named(Session& s, const char* format, const std::string& name)
{
    std::vector<char> text(name.size() + 64);
    std::snprintf(text.data(), text.size(), format, name.c_str());
    show_message(s, text.data());
}

}  // namespace

void write_file(Session& s)
{
    show_message(s, "File name --> ");
    const std::string name = s.console.read_line(FILE_NAME_CAPACITY);
    const auto bytes = library_file_encode(static_cast<std::uint8_t>(s.type().file_id & 0xFF), s.library_bank_span());
    switch (write_whole_file(name, bytes)) {
    case FileResult::ok:
        s.mark_library_saved();
        clear_messages(s);
        return;
    case FileResult::cannot_write: show_named(s, "Can't write '%s'!", name); return;
    default: show_named(s, "Can't open '%s'!", name); return;
    }
}

void read_file(Session& s)
{
    show_message(s, "File name --> ");
    const std::string name = s.console.read_line(FILE_NAME_CAPACITY);
    const Record bank = s.library_bank_span();
    std::vector<std::uint8_t> file;
    switch (read_file_start(name, 1 + bank.size(), file)) {
    case FileResult::ok: break;
    case FileResult::cannot_read: show_named(s, "Can't read '%s'!", name); return;  // the bank stays as it was
    default: show_named(s, "Can't open '%s'!", name); return;
    }
    const auto result = library_file_decode(file, static_cast<std::uint8_t>(s.type().file_id & 0xFF),
                                            s.entry_bytes(), bank);
    if (result.status == LibraryFileRead::wrong_type) {
        show_named(s, "'%s' is invalid for this function!\n", name);
        return;
    }
    s.mark_library_saved();
    s.state().library_offset = 0;
    draw_library_side(s, 0);
    clear_messages(s);
    if (result.status == LibraryFileRead::cut_short) {
        char counts[64];
        std::snprintf(counts, sizeof counts, "' is cut short: %d of %d entries read", result.entries_read,
                      static_cast<int>(s.type().entry_count));
        show_message(s, "'" + name + counts);
    }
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
    for (const auto& n : names) {
        line += n;
        if (n.size() < 15) line.append(15 - n.size(), ' ');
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
