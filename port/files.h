// Files: the names of a directory, and whole-file reads and writes that
// touch only regular files and never lose the previous contents on a failed
// write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The file names of the directory, as ls shows them: sorted, hidden names
// left out.
std::vector<std::string> directory_names(const char* dir = ".", bool hidden = false);

// The names that a typed path can be completed to, sorted, each as the
// whole text to type: the directory part as typed, then a name of that
// directory that starts with the rest ("../bank" gives "../banks/" and
// "../bank1.lib"); a directory ends in "/".  Hidden names only when the rest
// starts with ".".
std::vector<std::string> path_completions(const std::string& typed);
// The longest text that every name starts with.
std::string common_start(const std::vector<std::string>& names);

enum class FileResult { ok, cannot_open, cannot_read, cannot_write };

// Reads at most max_bytes from the start of a regular file.  Anything else
// (a FIFO, a device, a directory) is cannot_open, and nothing blocks.
FileResult read_file_start(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& out);

// Writes bytes as the whole new contents of path.  The target must be a
// regular file that this process may open for writing, or not exist; a
// symbolic link is followed to its target (which a dangling link makes).
// Anything else is cannot_open and nothing changes.  The file is written
// atomically (a new file beside it, synced, renamed over it, the directory
// synced) when it does not exist, or has one link and an owner and group
// the new file can keep; otherwise in place, every step checked.  The file
// keeps its mode, owner and group.  cannot_write when a write step failed:
// after an atomic write the previous contents are untouched.
FileResult write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);
