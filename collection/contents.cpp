#include "collection/contents.h"

#include <archive.h>
#include <archive_entry.h>

#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/signals.h"

namespace {

constexpr std::size_t CHUNK = 64u << 10;

std::string joined(const std::string& prefix, const std::string& name) { return prefix.empty() ? name : prefix + "!/" + name; }

void gather_holding(std::span<const std::uint8_t> bytes, const std::string& member, Contents& g)
{
    if (bytes.size() > MAX_FILE_BYTES) {
        ++g.no_data;
        return;
    }
    const Holding h = read_holding(bytes, member);
    if (!h.error.empty() || h.empty()) {
        ++g.no_data;
        return;
    }
    ++g.files_read;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
        if (i == SYSTEM_AREA_INDEX) {  // the instrument's setting, no sound
            g.system_areas += static_cast<int>(h.entries[i].size());
            continue;
        }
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

void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Contents& g);

// Reads the members of an opened archive.  depth 0: the archive is a file
// on disk, and archives among its members are read too.
void gather_members(archive* a, const std::string& prefix, int depth, Contents& g)
{
    const int before = g.files_read + g.no_data + g.unreadable;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> chunk(CHUNK);
    for (;;) {
        throw_if_terminating();
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            // The rest of the archive cannot be reached.
            ++g.unreadable;
            g.unreadable_members.emplace_back(prefix, archive_error_string(a) ? archive_error_string(a) : "damaged archive");
            break;
        }
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        const char* path = archive_entry_pathname(e);
        const std::string member = joined(prefix, path ? path : "?");
        if (archive_entry_size_is_set(e) && archive_entry_size(e) > static_cast<la_int64_t>(MEMBER_CAP)) {
            ++g.unreadable;
            g.unreadable_members.emplace_back(member, "is larger than any file this system reads from an archive");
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
            ++g.unreadable;
            g.unreadable_members.emplace_back(member, archive_error_string(a) ? archive_error_string(a) : "cannot be read");
            if (archive_errno(a) != 0 && archive_read_data_skip(a) < ARCHIVE_WARN) break;
            continue;
        }
        if (depth == 0)
            gather(data, member, depth + 1, g);
        else
            gather_holding(data, member, g);
    }
    if (g.files_read + g.no_data + g.unreadable == before) ++g.no_data;  // an empty archive
}

// The entries of bytes: an archive's members, or what the bytes hold.
void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Contents& g)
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

}  // namespace

Contents file_contents(std::span<const std::uint8_t> bytes)
{
    Contents c;
    gather(bytes, "", 0, c);
    return c;
}

bool streamed_archive_contents(int fd, Contents& out)
{
    ArchiveReader r;
    if (archive_read_open_fd(r.a, fd, CHUNK) != ARCHIVE_OK) return false;
    gather_members(r.a, "", 0, out);
    return true;
}
