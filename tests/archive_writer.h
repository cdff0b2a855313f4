// Archives made in memory by libarchive's writer, for the collection's
// tests, the fuzz seeds and the benchmark.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An archive (format, e.g. archive_write_set_format_zip; gzip-compressed
// when asked) of the members, in their order; empty when the writer fails.
// sized: each member's size in its header (without, a zip's member says it
// only after its data).
inline std::vector<std::uint8_t> write_archive(
    int (*format)(archive*), bool gzip, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members,
    bool sized = true)
{
    // Room for the members as they stand, their headers and the format's
    // own records: what stored or barely compressible members take.
    std::size_t room = 1u << 16;
    for (const auto& m : members) room += m.second.size() + 512;
    std::vector<std::uint8_t> buf(room);
    std::size_t used = 0;
    archive* a = archive_write_new();
    bool ok = format(a) == ARCHIVE_OK && (!gzip || archive_write_add_filter_gzip(a) == ARCHIVE_OK) &&
              archive_write_open_memory(a, buf.data(), buf.size(), &used) == ARCHIVE_OK;
    for (const auto& [name, data] : members) {
        if (!ok) break;
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        if (sized) archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        ok = archive_write_header(a, e) == ARCHIVE_OK &&
             archive_write_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
        archive_entry_free(e);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    if (!ok) return {};
    buf.resize(used);
    return buf;
}
