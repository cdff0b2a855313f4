#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "port/files.h"

namespace {

constexpr std::size_t FILE_NAME_CAPACITY = 100;

void show_named(Session& s, const char* format, const std::string& name)
{
    std::vector<char> text(name.size() + 64);
    std::snprintf(text.data(), text.size(), format, name.c_str());
    show_message(s, text.data());
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

enum class SaveResult { saved, cannot_open, cannot_write };

// Writes the bytes to a new file beside the target and renames it over the
// target only when every step succeeded, so the previous file survives any
// failure.  A symbolic link keeps pointing where it did.
SaveResult save_replacing(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    namespace fs = std::filesystem;
    if (name.empty()) return SaveResult::cannot_open;
    std::error_code ec;
    fs::path target = name;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        target = fs::weakly_canonical(target, ec);
        if (ec) return SaveResult::cannot_open;
    }
    if (fs::is_directory(fs::status(target, ec))) return SaveResult::cannot_open;

    fs::path dir = target.parent_path();
    std::string pattern = (dir.empty() ? fs::path(".") : dir).string() + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return SaveResult::cannot_open;

    struct stat st{};
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.data(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.data());
        return SaveResult::cannot_write;
    }
    return SaveResult::saved;
}

}  // namespace

void write_file(Session& s)
{
    show_message(s, "File name --> ");
    const std::string name = s.console.read_line(FILE_NAME_CAPACITY);
    const Record bank = s.library_bank_span();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(bank.size() + 1);
    bytes.push_back(static_cast<std::uint8_t>(s.type.file_id & 0xFF));
    bytes.insert(bytes.end(), bank.begin(), bank.end());
    switch (save_replacing(name, bytes)) {
    case SaveResult::cannot_open: show_named(s, "Can't open '%s'!", name); return;
    case SaveResult::cannot_write: show_named(s, "Can't write '%s'!", name); return;
    case SaveResult::saved: clear_messages(s); return;
    }
}

void read_file(Session& s)
{
    show_message(s, "File name --> ");
    const std::string name = s.console.read_line(FILE_NAME_CAPACITY);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(name.c_str(), "rb"), std::fclose);
    if (!f) {
        show_named(s, "Can't open '%s'!", name);
        return;
    }
    const int first = std::fgetc(f.get());
    if (std::ferror(f.get())) {
        show_named(s, "Can't read '%s'!", name);
        return;
    }
    if ((first == EOF ? 255 : first) != (s.type.file_id & 0xFF)) {
        show_named(s, "'%s' is invalid for this function!\n", name);
        return;
    }
    // Past the end of the file every byte reads as 0x7F; a longer file is
    // read only as far as the bank needs.
    const Record bank = s.library_bank_span();
    std::vector<std::uint8_t> bytes(bank.size(), 0x7F);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (got < bytes.size() && std::ferror(f.get())) {
        show_named(s, "Can't read '%s'!", name);  // the bank stays as it was
        return;
    }
    std::transform(bytes.begin(), bytes.end(), bank.begin(), [](std::uint8_t b) { return b & 0x7F; });
    s.library_offset = 0;
    draw_library_side(s, 0);
    clear_messages(s);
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
