// What a file's bytes hold with an archive's members: every entry of every
// D-10 file in it, each member read by its content through the one reader
// of what a file holds, archives inside an archive one level deep.  Touches
// no file and no database; a termination signal stops it between members.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// An archive inside an archive is read into memory up to this size; a
// member larger than this is not read.
inline constexpr std::size_t MEMBER_CAP = 64u << 20;

struct FoundEntry {
    std::string member;  // the path in the archive ("dir/a.syx", "inner.zip!/b.syx"); empty for the file itself
    std::size_t area;    // in MEMORY_AREAS
    int index;           // EDIT_INDEX for an edit-area entry
    std::vector<std::uint8_t> block;
};

struct Contents {
    std::vector<FoundEntry> found;
    int files_read = 0;  // files (members) that held D-10 data
    int no_data = 0;     // that held none (an empty archive counts as one)
    int unreadable = 0;  // members that could not be read, or the damaged rest of an archive
    int system_areas = 0;  // system areas the files held: no sounds, not found
    std::vector<std::pair<std::string, std::string>> unreadable_members;  // member, why
};

// The contents of a file's bytes: an archive's members, or what the bytes hold.
Contents file_contents(std::span<const std::uint8_t> bytes);
// The contents of an archive read from fd as it streams by (a file too
// large to hold in memory); false when it is not an archive.
bool streamed_archive_contents(int fd, Contents& out);
