// Files, folders and archives for the collection's tests, made in a
// temporary folder that goes away with the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "collection/categories.h"
#include "collection/collection.h"
#include "collection/identity.h"
#include "d10/holding.h"
#include "d10/library_file.h"
#include "d10/memory_map.h"
#include "tests/archive_writer.h"

namespace collection_test {

using Bytes = std::vector<std::uint8_t>;

inline const MemoryArea& TONES = MEMORY_AREAS[0];
inline const MemoryArea& PATCHES = MEMORY_AREAS[1];
inline const MemoryArea& TIMBRES = MEMORY_AREAS[2];

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A block of the area holding 0, 1, 2, ... (mod 128).
inline Bytes counting(const MemoryArea& area)
{
    Bytes b(static_cast<std::size_t>(area.layout.block_size));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 128);
    return b;
}
// A block of the area that differs for each fill, with the name in its name bytes.
inline Bytes named(const MemoryArea& area, std::string_view name, int fill)
{
    Bytes b(static_cast<std::size_t>(area.layout.block_size));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((fill * 7 + static_cast<int>(i)) % 128);
    return block_with_name(area, b, name);
}
inline Bytes tone(std::string_view name, int fill) { return named(TONES, name, fill); }
inline Bytes patch(std::string_view name, int fill) { return named(PATCHES, name, fill); }

inline Bytes library_file(const MemoryArea& area, std::initializer_list<std::pair<int, Bytes>> entries)
{
    Bytes records(static_cast<std::size_t>(area.entry_count) * library_record_size(area), 0);
    for (const auto& [k, block] : entries)
        std::copy(block.begin(), block.end(),
                  records.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k) * library_record_size(area) +
                                                                LIBRARY_RECORD_PREFIX));
    return bank_library_file(area, records);
}

// A format-0 Standard MIDI File whose one track sends the messages as one
// SysEx event.
inline Bytes smf_with(const Bytes& messages)
{
    Bytes track{0x00, 0xF0};
    const std::size_t n = messages.size() - 1;
    if (n >= 128) track.push_back(static_cast<std::uint8_t>(0x80 | (n >> 7)));
    track.push_back(static_cast<std::uint8_t>(n & 0x7F));
    track.insert(track.end(), messages.begin() + 1, messages.end());
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
    const auto size = static_cast<std::uint32_t>(track.size());
    Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
              static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
              static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    return join({out, track});
}

// An archive of the members made by libarchive's writer.
inline Bytes make_archive(int (*format)(archive*), bool gzip, const std::vector<std::pair<std::string, Bytes>>& members)
{
    Bytes bytes = write_archive(format, gzip, members);
    EXPECT_FALSE(bytes.empty()) << "libarchive could not write the archive";
    return bytes;
}

// An LHA archive (level-0 header, stored) of one member, as old archivers
// wrote them.
inline Bytes lha_stored(const std::string& name, const Bytes& data)
{
    std::uint16_t crc = 0;  // CRC-16/ARC
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    const auto le32 = [](Bytes& out, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    Bytes h{0, 0, '-', 'l', 'h', '0', '-'};
    le32(h, static_cast<std::uint32_t>(data.size()));
    le32(h, static_cast<std::uint32_t>(data.size()));
    le32(h, 0x5A210000);  // 2025-01-01 00:00, DOS time and date
    h.push_back(0x20);    // attributes: archive
    h.push_back(0);       // header level
    h.push_back(static_cast<std::uint8_t>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(static_cast<std::uint8_t>(crc));
    h.push_back(static_cast<std::uint8_t>(crc >> 8));
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum = static_cast<std::uint8_t>(sum + h[i]);
    h[1] = sum;
    h.insert(h.end(), data.begin(), data.end());
    h.push_back(0);  // the end of the archive
    return h;
}

inline Bytes read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Folder {
public:
    Folder()
    {
        char tmpl[] = "/tmp/d10-collection-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // The database, in a folder of its own that does not exist yet.
    std::string db() const { return path_ + "/.data/d10/collection.db"; }
    void write(const std::string& rel, const Bytes& bytes) const
    {
        const std::filesystem::path p = path_ + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A modification time unlike the one before, whatever the clock's grain.
    void touch_later(const std::string& rel) const
    {
        struct stat st {};
        const std::string p = path_ + "/" + rel;
        ::stat(p.c_str(), &st);
        struct utimbuf t {st.st_atime, st.st_mtime + 10};
        ::utime(p.c_str(), &t);
    }

private:
    std::string path_;
};

// The names find gives for the query, trailing blanks removed.
inline std::vector<std::string> names_of(const Collection& c, FindQuery q)
{
    q.limit = 0;
    std::vector<std::string> out;
    for (const auto& s : c.find(q).sounds) {
        std::string n = s.name;
        while (!n.empty() && n.back() == ' ') n.pop_back();
        out.push_back(n);
    }
    return out;
}

// Why the database cannot be opened; empty when it can.
inline std::string open_error(const std::string& path, Collection::Open mode = Collection::Open::create)
{
    try {
        Collection c(path, mode);
        c.find({});
        return "";
    } catch (const CollectionError& e) {
        return e.what();
    }
}

// The rules installed with the programs, as the source tree holds them.
inline CategoryRules default_rules()
{
    std::ifstream in(std::string(SHARE_DIR) + "/d10/categories");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CategoryRules r;
    read_category_rules(text, "categories", r);
    return r;
}

}  // namespace collection_test
