#include "port/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

std::vector<std::string> directory_names(const char* dir, bool hidden)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' || (hidden && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0))
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> path_completions(const std::string& typed)
{
    const auto slash = typed.rfind('/');
    const std::string dir_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string rest = typed.substr(dir_part.size());
    std::vector<std::string> out;
    for (const auto& name : directory_names(dir_part.empty() ? "." : dir_part.c_str(), rest.starts_with('.'))) {
        if (!name.starts_with(rest)) continue;
        std::string path = dir_part + name;
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += '/';
        out.push_back(std::move(path));
    }
    return out;
}

std::string common_start(const std::vector<std::string>& names)
{
    if (names.empty()) return {};
    std::string common = names.front();
    for (const auto& n : names) {
        std::size_t i = 0;
        while (i < common.size() && i < n.size() && common[i] == n[i]) ++i;
        common.resize(i);
    }
    return common;
}

namespace {

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting whether the close succeeded.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string dir_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links to the path a write must go to.  False when the
// chain is broken in another way than a missing last target, or too long.
bool resolve_links(std::string& path, bool& exists)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return true;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return false;
        std::string next(target.data(), static_cast<std::size_t>(n));
        path = next.front() == '/' ? next : dir_of(path) + "/" + next;
    }
    return false;
}

// Writes bytes into fd from offset at on; done counts the bytes written.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::size_t& done, off_t at = 0)
{
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_directory(const std::string& dir)
{
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
}

std::size_t name_max_of(const std::string& dir)
{
    const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

enum class Atomic { done, not_possible, failed };

// A new file beside the target, renamed over it once every byte is safely
// on disk.  not_possible when the new file cannot be made (or cannot keep
// the old one's owner and group): nothing is left behind.  error gets the
// errno of the step that failed.
Atomic write_atomically(const std::string& path, const struct stat* old, std::span<const std::uint8_t> bytes, int& error)
{
    const std::string dir = dir_of(path);
    const auto slash = path.rfind('/');
    std::string temp = dir + "/" + temporary_name_for(slash == std::string::npos ? path : path.substr(slash + 1), name_max_of(dir));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno;
        return Atomic::not_possible;
    }
    auto discard = [&](Atomic result) {
        error = errno;
        fd.close();
        ::unlink(temp.c_str());
        return result;
    };
    mode_t mode;
    if (old) {
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
            return discard(Atomic::not_possible);
        mode = old->st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0) return discard(Atomic::not_possible);
    std::size_t written = 0;
    if (!write_all_at(fd.get(), bytes, written) || ::fsync(fd.get()) != 0) return discard(Atomic::failed);
    if (!fd.close()) return discard(Atomic::failed);
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(Atomic::failed);
    sync_directory(dir);
    return Atomic::done;
}

int system_reserve(int fd, off_t offset, off_t length) { return ::fallocate(fd, 0, offset, length); }
ReserveCall reserve_call = system_reserve;

// Makes room on the disk for the bytes that will replace the contents of a
// file of old_size bytes, changing none of those: 0, or the errno of the
// failure (after which the file is as it was).  Where the file system cannot
// reserve (fallocate is not supported), the bytes beyond the old end are
// written first, at their place, which reserves as well.
int reserve(int fd, off_t old_size, std::span<const std::uint8_t> bytes)
{
    const auto size = static_cast<off_t>(bytes.size());
    if (size <= old_size) return 0;
    if (reserve_call(fd, 0, size) == 0) return 0;
    int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) {
        std::size_t done = 0;
        if (write_all_at(fd, bytes.subspan(static_cast<std::size_t>(old_size)), done, old_size)) return 0;
        error = errno;
    }
    struct stat now{};
    if (::fstat(fd, &now) == 0 && now.st_size > old_size) {
        [[maybe_unused]] const int r = ::ftruncate(fd, old_size);
    }
    return error;
}

// The contents of an existing regular file replaced through fd.  The new
// length is reserved first: a full disk or a size limit fails there, and
// changes nothing.
void write_in_place(Fd& fd, const struct stat& st, std::span<const std::uint8_t> bytes, WriteOutcome& out)
{
    if (const int e = reserve(fd.get(), st.st_size, bytes); e != 0) {
        out.result = FileResult::cannot_write;
        out.error = e;
        return;
    }
    const bool ok = write_all_at(fd.get(), bytes, out.written) &&
                    ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd.get()) == 0 && fd.close();
    if (ok) return;
    out.result = FileResult::cannot_write;
    out.error = errno;
    out.kept = out.written == 0;
}

}  // namespace

void set_reserve_call(ReserveCall call) { reserve_call = call ? call : system_reserve; }

std::string temporary_name_for(const std::string& base, std::size_t name_max)
{
    constexpr std::size_t added = 8;  // "." before, ".XXXXXX" after
    const std::size_t room = name_max > added ? name_max - added : 0;
    return "." + base.substr(0, room) + ".XXXXXX";
}

std::string write_failure_reason(const WriteOutcome& o)
{
    if (o.kept) return o.existed ? "cannot be written (the previous file is kept)" : "cannot be written";
    if (o.written < o.total)
        return "is damaged: only " + std::to_string(o.written) + " of " + std::to_string(o.total) + " bytes were written";
    return "is damaged: its " + std::to_string(o.total) + " new bytes were written but not stored safely";
}

FileResult read_file_start(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& out, int* error)
{
    out.clear();
    auto failed = [error](FileResult r, int e) {
        if (error) *error = e;
        return r;
    };
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return failed(FileResult::cannot_open, errno);
    if (!S_ISREG(st.st_mode)) return failed(FileResult::cannot_open, S_ISDIR(st.st_mode) ? EISDIR : 0);
    // Sized by the file, growing if it grows while being read; never more
    // than max_bytes.
    std::size_t got = 0;
    out.resize(std::min<std::size_t>(max_bytes, static_cast<std::size_t>(st.st_size) + 1));
    while (got < max_bytes) {
        if (got == out.size()) out.resize(std::min(max_bytes, 2 * out.size()));
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return failed(FileResult::cannot_read, errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return FileResult::ok;
}

WriteOutcome write_file_outcome(const std::string& name, std::span<const std::uint8_t> bytes)
{
    WriteOutcome out;
    out.total = bytes.size();
    auto fail = [&](FileResult r, int error) {
        out.result = r;
        out.error = error;
        return out;
    };
    if (name.empty()) return fail(FileResult::cannot_open, ENOENT);
    std::string path = name;
    bool exists = false;
    if (!resolve_links(path, exists)) return fail(FileResult::cannot_open, errno);
    if (!exists) {
        int error = 0;
        switch (write_atomically(path, nullptr, bytes, error)) {
        case Atomic::done: return out;
        case Atomic::not_possible: return fail(FileResult::cannot_open, error);
        case Atomic::failed: return fail(FileResult::cannot_write, error);
        }
    }
    out.existed = true;
    // A FIFO or a device is refused before an open could block on it or fail
    // for a reason that says nothing of what it is.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail(FileResult::cannot_open, errno);
    if (!S_ISREG(st.st_mode)) return fail(FileResult::cannot_open, S_ISDIR(st.st_mode) ? EISDIR : 0);
    // Opening it as a plain write would, without cutting it, tells whether
    // this process may write it; O_NONBLOCK keeps a FIFO from hanging.
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return fail(FileResult::cannot_open, errno);
    if (!S_ISREG(st.st_mode)) return fail(FileResult::cannot_open, S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (st.st_nlink == 1) {
        int error = 0;
        switch (write_atomically(path, &st, bytes, error)) {
        case Atomic::done: return out;
        case Atomic::failed: return fail(FileResult::cannot_write, error);
        case Atomic::not_possible: break;  // in place, below
        }
    }
    // In place: every name of a hard-linked file, or a file in a directory
    // this process cannot add a file to, sees the new contents.
    write_in_place(fd, st, bytes, out);
    return out;
}

std::string file_error_text(int error)
{
    return error ? std::strerror(error) : "not a regular file";
}

std::string output_file_problem(const std::string& name)
{
    if (name.empty()) return std::strerror(ENOENT);
    std::string path = name;
    bool exists = false;
    if (!resolve_links(path, exists)) return std::strerror(errno ? errno : ELOOP);
    if (exists) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
        if (!S_ISREG(st.st_mode)) return file_error_text(S_ISDIR(st.st_mode) ? EISDIR : 0);
        Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        return fd.get() < 0 ? std::strerror(errno) : "";
    }
    // Absent: the write makes a new file beside it and renames it, so try
    // making one, and the name must fit the folder's limit.
    const std::string dir = dir_of(path);
    const auto slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/" + temporary_name_for(base, name_max_of(dir));
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::strerror(errno);
    ::unlink(temp.c_str());
    if (base.empty()) return std::strerror(EISDIR);
    if (base.size() > name_max_of(dir)) return std::strerror(ENAMETOOLONG);
    return "";
}

FileResult write_whole_file(const std::string& name, std::span<const std::uint8_t> bytes)
{
    return write_file_outcome(name, bytes).result;
}
