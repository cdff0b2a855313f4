// What a file's bytes hold with an archive's members: every entry of every
// D-10 file in it, each member read by its content through the one reader
// of what a file holds, archives inside an archive one level deep.  Touches
// no file and no database; a termination signal stops it between members.
//
// Reading is bounded: an archive given (with the archives inside it) is
// inflated up to ARCHIVE_CAP bytes in all, each member up to MEMBER_CAP, and
// its entries are handed on in parts of PART_ENTRIES as they are decoded, so
// what is held at once stays small whatever the archive holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// An archive inside an archive is read into memory up to this size; a
// member larger than this is not read.
inline constexpr std::uint64_t MEMBER_CAP = 64u << 20;
// The inflated bytes read of one archive given or found, the archives
// inside it counting towards it.
inline constexpr std::uint64_t ARCHIVE_CAP = std::uint64_t{1} << 30;
// Entries handed on at once.
inline constexpr std::size_t PART_ENTRIES = 4096;

struct FoundEntry {
    std::string member;  // the path in the archive ("dir/a.syx", "inner.zip!/b.syx"); empty for the file itself
    std::size_t area;    // in MEMORY_AREAS
    int index;           // EDIT_INDEX for an edit-area entry
    std::vector<std::uint8_t> block;
};

struct ReadLimits {
    std::uint64_t member = MEMBER_CAP;
    std::uint64_t archive = ARCHIVE_CAP;
};

struct Contents {
    std::vector<FoundEntry> found;  // the entries not yet handed on
    int files_read = 0;  // files (members) that held D-10 data
    int no_data = 0;     // that held none (an empty archive counts as one)
    int unreadable = 0;  // members that could not be read, or the damaged rest of an archive
    int system_areas = 0;  // system areas the files held: no sounds, not found
    std::vector<std::pair<std::string, std::string>> unreadable_members;  // member, why
    // What was read in part or left out, as whole phrases after the member's
    // path ("" for the file itself): "is larger than any file of this
    // instrument", "damaged after member 4: the 4 before it are kept",
    // "321 MiB of members left unread (an archive is read up to 1 GiB)".
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> no_data_members;  // the members counted in no_data ("" for the file itself)

    // Set before reading.  part: takes found when it holds PART_ENTRIES (on
    // the reading thread); none: every entry stays in found.  stop: when set,
    // reading ends between members with Abandoned.
    std::function<void(std::vector<FoundEntry>&)> part;
    const std::atomic<bool>* stop = nullptr;
    ReadLimits limits;

    std::uint64_t inflated = 0;     // bytes inflated so far
    std::uint64_t left_unread = 0;  // the known sizes of members not read for the cap
    bool capped = false;            // the archive cap was reached
};

// Thrown from a read whose stop flag was set.
struct Abandoned {};

// The contents of a file's bytes: an archive's members, or what the bytes
// hold.  into: its part, stop and limits are used.
Contents file_contents(std::span<const std::uint8_t> bytes);
void read_contents(std::span<const std::uint8_t> bytes, Contents& into);
// The contents of an archive read from fd as it streams by (a file too
// large to hold in memory, of size bytes); false when it is not an archive.
bool streamed_archive_contents(int fd, Contents& out, std::uint64_t size);

// "321 MiB" or "2 GiB", rounded up.
std::string size_text(std::uint64_t bytes);
