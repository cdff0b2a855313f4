// Import: folders walked, files and archive members read by their content
// through the one reader of what a file holds, each file (an archive with
// all its members) written as one transaction.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "collection/collection.h"
#include "collection/identity.h"
#include "collection/store.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/signals.h"

namespace {

// An archive inside an archive is read into memory up to this size; a
// member larger than this is not read.
constexpr std::size_t MEMBER_CAP = 64u << 20;
constexpr std::size_t CHUNK = 64u << 10;

struct Found {
    std::string member;
    std::size_t area;
    int index;
    std::vector<std::uint8_t> block;
};

// What one file on disk gives: its entries and the counts of its members.
struct Gathered {
    std::vector<Found> found;
    ImportCounts counts;
    std::vector<std::pair<std::string, std::string>> unreadable;  // member, why
};

std::int64_t mtime_ns(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string joined(const std::string& prefix, const std::string& name) { return prefix.empty() ? name : prefix + "!/" + name; }

void gather_holding(std::span<const std::uint8_t> bytes, const std::string& member, Gathered& g)
{
    if (bytes.size() > MAX_FILE_BYTES) {
        ++g.counts.no_data;
        return;
    }
    const Holding h = read_holding(bytes, member);
    if (!h.error.empty() || h.empty()) {
        ++g.counts.no_data;
        return;
    }
    ++g.counts.files_read;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
        for (const auto& e : h.entries[i]) g.found.push_back({member, i, e.index, e.block});
        if (h.edit[i]) g.found.push_back({member, i, EDIT_INDEX, *h.edit[i]});
    }
}

struct ArchiveReader {
    archive* a = archive_read_new();
    ArchiveReader()
    {
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_lha(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_7zip(a);
    }
    ~ArchiveReader() { archive_read_free(a); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Gathered& g);

// Reads the members of an opened archive.  depth 0: the archive is a file
// on disk, and archives among its members are read too.
void gather_members(archive* a, const std::string& prefix, int depth, Gathered& g)
{
    const int before = g.counts.files_read + g.counts.no_data + g.counts.unreadable;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> chunk(CHUNK);
    for (;;) {
        throw_if_terminating();
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            // The rest of the archive cannot be reached.
            ++g.counts.unreadable;
            g.unreadable.emplace_back(prefix, archive_error_string(a) ? archive_error_string(a) : "damaged archive");
            break;
        }
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        const char* path = archive_entry_pathname(e);
        const std::string member = joined(prefix, path ? path : "?");
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(MEMBER_CAP)) {
            ++g.counts.unreadable;
            g.unreadable.emplace_back(member, "is larger than any file this system reads from an archive");
            continue;
        }
        data.clear();
        bool ok = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
            if (n == 0) break;
            if (n < 0 || data.size() + static_cast<std::size_t>(n) > MEMBER_CAP) {
                ok = false;
                break;
            }
            data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        }
        if (!ok) {
            ++g.counts.unreadable;
            g.unreadable.emplace_back(member, archive_error_string(a) ? archive_error_string(a) : "cannot be read");
            if (archive_errno(a) != 0 && archive_read_data_skip(a) < ARCHIVE_WARN) break;
            continue;
        }
        if (depth == 0)
            gather(data, member, depth + 1, g);
        else
            gather_holding(data, member, g);
    }
    if (g.counts.files_read + g.counts.no_data + g.counts.unreadable == before) ++g.counts.no_data;  // an empty archive
}

// The entries of bytes: an archive's members, or what the bytes hold.
void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Gathered& g)
{
    if (!bytes.empty()) {
        ArchiveReader r;
        if (archive_read_open_memory(r.a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
            gather_members(r.a, prefix, depth, g);
            return;
        }
    }
    gather_holding(bytes, prefix, g);
}

class Importer {
public:
    Importer(sqlite3* h, Collection::Statements& st, ImportCounts& counts, const ImportOptions& o)
        : h_(h), st_(st), counts_(counts), o_(o)
    {
        // The collection's own files are not among the owner's.
        struct stat dst {};
        if (const char* db = sqlite3_db_filename(h, "main"); db && ::stat(db, &dst) == 0) {
            for (const char* end : {"", "-wal", "-shm", "-journal"}) {
                struct stat x {};
                if (::stat((std::string(db) + end).c_str(), &x) == 0) own_.insert({x.st_dev, x.st_ino});
            }
        }
    }

    bool top(const std::string& given)
    {
        std::error_code ec;
        std::string abs = std::filesystem::absolute(given, ec).lexically_normal().string();
        while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
        struct stat st {};
        if (::stat(abs.c_str(), &st) != 0) {
            unreadable(given, std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) return folder(abs, st, given);
        return file(abs, st, given);
    }

private:
    void unreadable(const std::string& shown, const std::string& why)
    {
        ++counts_.unreadable;
        if (o_.cannot_read) o_.cannot_read(shown, why);
        if (o_.progress) o_.progress(counts_);
    }

    bool folder(const std::string& abs, const struct stat& st, const std::string& shown)
    {
        // A folder met again (through a symbolic link) is not read twice,
        // so a link to a folder above it ends there.
        if (!seen_.insert({st.st_dev, st.st_ino}).second) return true;
        std::vector<std::string> names;
        std::error_code ec;
        std::filesystem::directory_iterator it(abs, ec), end;
        if (ec) {
            unreadable(shown, ec.message());
            return false;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const auto& n : names) {
            throw_if_terminating();
            const std::string child = abs == "/" ? "/" + n : abs + "/" + n;
            struct stat cst {};
            if (::stat(child.c_str(), &cst) != 0) {
                unreadable(child, std::strerror(errno));
                continue;
            }
            if (S_ISDIR(cst.st_mode))
                folder(child, cst, child);
            else
                file(child, cst, child);
        }
        return true;
    }

    bool file(const std::string& abs, const struct stat& st, const std::string& shown)
    {
        throw_if_terminating();
        if (own_.count({st.st_dev, st.st_ino})) return true;
        if (!S_ISREG(st.st_mode)) {
            // FIFOs, devices and sockets are never opened.
            unreadable(shown, "is not a regular file");
            return false;
        }
        std::int64_t id = 0;
        if (st_.file_of.bind(1, abs).step()) {
            id = st_.file_of.i64(0);
            const bool same = st_.file_of.i64(1) == static_cast<std::int64_t>(st.st_size) && st_.file_of.i64(2) == mtime_ns(st);
            st_.file_of.reset();
            if (same) {
                ++counts_.unchanged;
                if (o_.progress) o_.progress(counts_);
                return true;
            }
        }
        st_.file_of.reset();
        // Not blocking: a file that turned into a FIFO since it was looked at
        // still cannot hold the import.
        const int fd = ::open(abs.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            unreadable(shown, std::strerror(errno));
            return false;
        }
        Gathered g;
        struct stat fst {};
        bool ok = ::fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
        if (ok && static_cast<std::size_t>(fst.st_size) <= MEMBER_CAP) {
            std::vector<std::uint8_t> bytes;
            std::vector<std::uint8_t> chunk(CHUNK);
            for (;;) {
                const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR) {
                    throw_if_terminating();
                    continue;
                }
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                if (bytes.size() + static_cast<std::size_t>(n) > MEMBER_CAP) break;  // grew while read
                bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
            }
            if (ok) gather(bytes, "", 0, g);
        } else if (ok) {
            // Too large for memory: an archive is read as it streams by.
            ArchiveReader r;
            if (archive_read_open_fd(r.a, fd, CHUNK) == ARCHIVE_OK)
                gather_members(r.a, "", 0, g);
            else
                ++g.counts.no_data;
        }
        const int read_errno = errno;
        ::close(fd);
        if (!ok) {
            unreadable(shown, std::strerror(read_errno));
            return false;
        }
        store(abs, id, fst, g);
        for (const auto& [member, why] : g.unreadable)
            if (o_.cannot_read) o_.cannot_read(member.empty() ? shown : abs + "!/" + member, why);
        return true;
    }

    // The file's places replace those of its last import, in one transaction.
    void store(const std::string& abs, std::int64_t id, const struct stat& st, const Gathered& g)
    {
        db::Transaction t(h_);
        const std::int64_t held = g.found.empty() ? 0 : 1;
        if (id) {
            st_.keep_old.bind(1, id).run();
            st_.drop_names.bind(1, id).run();
            st_.drop_places.bind(1, id).run();
            st_.set_file.bind(1, st.st_size).bind(2, mtime_ns(st)).bind(3, held).bind(4, id).run();
        } else {
            st_.add_file.bind(1, abs).bind(2, st.st_size).bind(3, mtime_ns(st)).bind(4, held).run();
            id = sqlite3_last_insert_rowid(h_);
        }
        int new_sounds = 0;
        for (std::size_t k = 0; k < g.found.size(); ++k) {
            const Found& f = g.found[k];
            if (o_.before_entry) o_.before_entry();
            throw_if_terminating();
            const MemoryArea& area = MEMORY_AREAS[f.area];
            const auto hash = sound_hash(area, f.block);
            std::int64_t sound = 0;
            if (st_.sound_of.bind_blob(1, hash).step()) sound = st_.sound_of.i64(0);
            st_.sound_of.reset();
            if (!sound) {
                st_.add_sound.bind(1, static_cast<std::int64_t>(f.area)).bind_blob(2, hash).bind(3, sound_id(area, f.block))
                    .bind_blob(4, f.block).run();
                sound = sqlite3_last_insert_rowid(h_);
                ++new_sounds;
            }
            const std::string name = block_name(area, f.block);
            st_.add_place.bind(1, sound).bind(2, id).bind(3, f.member).bind(4, f.index)
                .bind(5, entry_number_text(area, f.index)).bind(6, name).run();
            if (!name.empty()) st_.add_name.bind(1, sqlite3_last_insert_rowid(h_)).bind(2, name).run();
            if (o_.progress && k % 256 == 255) {
                ImportCounts now = counts_;
                now.sounds += static_cast<int>(k + 1);
                o_.progress(now);
            }
        }
        st_.drop_orphans.run();
        st_.clear_gone.run();
        t.commit();
        counts_.files_read += g.counts.files_read;
        counts_.sounds += static_cast<int>(g.found.size());
        counts_.new_sounds += new_sounds;
        counts_.no_data += g.counts.no_data;
        counts_.unreadable += g.counts.unreadable;
        if (o_.progress) o_.progress(counts_);
    }

    sqlite3* h_;
    Collection::Statements& st_;
    ImportCounts& counts_;
    const ImportOptions& o_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::set<std::pair<dev_t, ino_t>> own_;
};

}  // namespace

bool Collection::import(const std::vector<std::string>& paths, ImportCounts& counts, const ImportOptions& options)
{
    Importer importer(db_, *st_, counts, options);
    bool any = false;
    for (const auto& p : paths) any = importer.top(p) || any;
    return any;
}
