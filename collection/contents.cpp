#include "collection/contents.h"

#include <archive.h>
#include <archive_entry.h>
#include <iconv.h>
#include <locale.h>

#include <algorithm>

#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/syx.h"
#include "port/signals.h"

namespace {

constexpr std::size_t CHUNK = 64u << 10;

std::string joined(const std::string& prefix, const std::string& name) { return prefix.empty() ? name : prefix + "!/" + name; }

void hand_on(Contents& g)
{
    if (g.part && g.found.size() >= PART_ENTRIES) {
        g.part(g.found);
        g.found.clear();
    }
}

void gather_holding(std::span<const std::uint8_t> bytes, const std::string& member, Contents& g)
{
    if (bytes.size() > MAX_FILE_BYTES) {
        ++g.no_data;
        g.notes.emplace_back(member, "is larger than any file of this instrument");
        return;
    }
    const Holding h = read_holding(bytes, member);
    if (!h.error.empty() || h.empty()) {
        ++g.no_data;
        g.no_data_members.push_back(member);
        return;
    }
    ++g.files_read;
    for (std::size_t i = 0; i < MEMORY_AREAS.size(); ++i) {
        if (i == SYSTEM_AREA_INDEX) {  // the instrument's setting, no sound
            g.system_areas += static_cast<int>(h.entries[i].size());
            continue;
        }
        for (const auto& e : h.entries[i]) {
            g.found.push_back({member, i, e.index, e.block});
            hand_on(g);
        }
        if (h.edit[i]) {
            g.found.push_back({member, i, EDIT_INDEX, *h.edit[i]});
            hand_on(g);
        }
    }
}

// Member names as UTF-8 on the thread that reads them: libarchive converts
// a zip's or 7z's names to the locale's character set, and an LHA's from
// Shift-JIS, which the C locale cannot hold.
class Utf8Names {
public:
    Utf8Names()
    {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if ((loc_ = ::newlocale(LC_CTYPE_MASK, name, nullptr)) != nullptr) break;
        if (loc_) old_ = ::uselocale(loc_);
    }
    ~Utf8Names()
    {
        if (!loc_) return;
        ::uselocale(old_);
        ::freelocale(loc_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t loc_ = nullptr;
    locale_t old_ = nullptr;
};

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
        // An LHA's names as their bytes (Latin-1 gives each byte one
        // character, so no name fails); member_name decodes them.
        archive_read_set_options(a, "lha:hdrcharset=ISO-8859-1");
    }
    ~ArchiveReader() { archive_read_free(a); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Bytes as UTF-8 from Shift-JIS (CP932), or as they are when they are not.
std::string shift_jis_or_raw(const std::string& raw)
{
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return raw;
    const iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return raw;
    std::string out(raw.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(raw.data());
    std::size_t in_left = raw.size();
    char* o = out.data();
    std::size_t out_left = out.size();
    const bool ok = ::iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
    ::iconv_close(cd);
    if (!ok) return raw;
    out.resize(out.size() - out_left);
    return out;
}

// The member's name as stored: UTF-8 where libarchive has it, else the raw
// bytes; a nameless member by its number.
std::string member_name(archive* a, archive_entry* e, int number)
{
    const char* path = archive_entry_pathname_utf8(e);
    if (!path || !*path) path = archive_entry_pathname(e);
    if (!path || !*path) return "#" + std::to_string(number);
    if (archive_format(a) != ARCHIVE_FORMAT_LHA) return path;
    // Read as Latin-1: back to the bytes, which are Shift-JIS where they
    // decode so.
    std::string raw;
    for (const char* p = path; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c & 0xE0) == 0xC0 && p[1]) {
            raw += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F));
            ++p;
        } else {
            raw += static_cast<char>(c);
        }
    }
    return shift_jis_or_raw(raw);
}

void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Contents& g);

// Whether the next header is reached without inflating the member before
// it: a zip's or LHA's members say their stored size, an uncompressed tar's
// data is skipped as it is.
bool skips_without_inflating(archive* a)
{
    const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    if (format == ARCHIVE_FORMAT_ZIP || format == ARCHIVE_FORMAT_LHA) return archive_filter_count(a) == 1;
    return format == ARCHIVE_FORMAT_TAR && archive_filter_count(a) == 1;
}

// Reads the members of an opened archive.  depth 0: the archive is a file
// on disk, and archives among its members are read too.  The number of
// members met.
int gather_members(archive* a, const std::string& prefix, int depth, Contents& g)
{
    const int before = g.files_read + g.no_data + g.unreadable;
    int number = 0;  // members met
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> chunk(CHUNK);
    for (;;) {
        throw_if_terminating();
        if (g.stop && g.stop->load()) throw Abandoned{};
        archive_entry* e = nullptr;
        const int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            // The rest of the archive cannot be reached.
            ++g.unreadable;
            if (number > 0)
                g.notes.emplace_back(prefix, "damaged after member " + std::to_string(number) + ": the " +
                                                 std::to_string(number) + " before it are kept");
            else
                g.unreadable_members.emplace_back(prefix, archive_error_string(a) ? archive_error_string(a) : "damaged archive");
            break;
        }
        ++number;
        if (archive_entry_filetype(e) != AE_IFREG) continue;
        const std::string member = joined(prefix, member_name(a, e, number));
        const bool sized = archive_entry_size_is_set(e) != 0;
        const std::uint64_t size = sized && archive_entry_size(e) > 0 ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
        if (g.inflated >= g.limits.archive) {
            // What is left is not read: a member's size is said only when
            // its header says it.
            g.capped = true;
            g.left_unread += size;
            // The sizes of the rest are listed where the next header is
            // reached without inflating what lies before it.
            if (skips_without_inflating(a)) continue;
            break;
        }
        // Inside an archive inside another only the instrument's files are
        // read; an archive given may hold archives as large as the member cap.
        const std::uint64_t cap = depth == 0 ? g.limits.member : std::min<std::uint64_t>(g.limits.member, MAX_FILE_BYTES);
        if (sized && size > cap) {
            ++g.no_data;
            g.notes.emplace_back(member, "is larger than any file of this instrument");
            continue;  // not inflated: the next header skips it
        }
        data.clear();
        bool ok = true;
        bool over = false;  // larger than the cap though its header did not say
        for (;;) {
            if (sized && data.size() >= size) break;  // whole, as its header says
            if (g.inflated >= g.limits.archive) {
                g.capped = true;
                if (size > data.size()) g.left_unread += size - data.size();
                break;
            }
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), g.limits.archive - g.inflated));
            const la_ssize_t n = archive_read_data(a, chunk.data(), want);
            if (n == 0) break;
            if (n < 0) {
                ok = false;
                break;
            }
            g.inflated += static_cast<std::uint64_t>(n);
            if (data.size() + static_cast<std::size_t>(n) > cap) {
                over = true;
                break;
            }
            data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        }
        if (g.capped) {
            if (skips_without_inflating(a)) continue;
            break;
        }
        if (over) {
            ++g.no_data;
            g.notes.emplace_back(member, "is larger than any file of this instrument");
            break;  // its end cannot be found without inflating the rest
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
    if (g.files_read + g.no_data + g.unreadable == before) {  // an empty archive
        ++g.no_data;
        g.no_data_members.push_back(prefix);
    }
    return number;
}

// Bytes that read as an archive of no members (zeros read as an empty tar)
// larger than any file of the instrument are said to be so.
void say_if_large(std::uint64_t size, int members, const std::string& prefix, Contents& g)
{
    if (members == 0 && size > MAX_FILE_BYTES) g.notes.emplace_back(prefix, "is larger than any file of this instrument");
}

// The entries of bytes: an archive's members, or what the bytes hold.
void gather(std::span<const std::uint8_t> bytes, const std::string& prefix, int depth, Contents& g)
{
    if (!bytes.empty()) {
        ArchiveReader r;
        if (archive_read_open_memory(r.a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
            say_if_large(bytes.size(), gather_members(r.a, prefix, depth, g), prefix, g);
            return;
        }
    }
    gather_holding(bytes, prefix, g);
}

void say_capped(Contents& g)
{
    if (!g.capped) return;
    const std::string cap = "(an archive is read up to " + size_text(g.limits.archive) + ")";
    g.notes.emplace_back("", g.left_unread ? size_text(g.left_unread) + " of members left unread " + cap
                                           : "members left unread " + cap);
}

}  // namespace

std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t MIB = 1u << 20;
    const std::uint64_t mib = (bytes + MIB - 1) / MIB;
    if (mib >= 1024 && mib % 1024 == 0) return std::to_string(mib / 1024) + " GiB";
    if (mib >= 10 * 1024) return std::to_string((mib + 1023) / 1024) + " GiB";
    return std::to_string(mib) + " MiB";
}

Contents file_contents(std::span<const std::uint8_t> bytes)
{
    Contents c;
    read_contents(bytes, c);
    return c;
}

void read_contents(std::span<const std::uint8_t> bytes, Contents& into)
{
    const Utf8Names utf8;
    gather(bytes, "", 0, into);
    say_capped(into);
}

bool streamed_archive_contents(int fd, Contents& out, std::uint64_t size)
{
    const Utf8Names utf8;
    ArchiveReader r;
    if (archive_read_open_fd(r.a, fd, CHUNK) != ARCHIVE_OK) return false;
    say_if_large(size, gather_members(r.a, "", 0, out), "", out);
    say_capped(out);
    return true;
}
