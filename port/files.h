// Files: the names of a directory, and whole-file reads and writes that
// touch only regular files and never lose the previous contents on a failed
// write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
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
// (a FIFO, a device, a directory) is cannot_open, and nothing blocks.  On a
// failure, error (when given) gets the errno of the failed step: EISDIR for
// a directory, 0 for another file that is not a regular one.
FileResult read_file_start(const std::string& path, std::size_t max_bytes, std::vector<std::uint8_t>& out,
                           int* error = nullptr);
// The reason to show for a failed read or open with that error: the
// system's own text, or "not a regular file" for 0.
std::string file_error_text(int error);

// Whether write_whole_file could create or replace path, checked before
// long work whose result would otherwise be lost: the target is a regular
// file this process may write, or it is absent and its folder exists and
// takes a new file of that name.  Empty when it could; else the system's
// reason ("No such file or directory", "Permission denied", "Is a
// directory", "File name too long") or "not a regular file".  Nothing is
// left behind.
std::string output_file_problem(const std::string& path);

// What a write of a whole file did, to the byte, so that its message can
// be true.
struct WriteOutcome {
    FileResult result = FileResult::ok;
    // cannot_write only: whether the previous file (or, for a new name, the
    // absence of a file) is exactly as before.  False when the file was
    // changed in place before a step failed: it holds the first `written`
    // bytes of the new contents and whatever of the old ones lies beyond.
    bool kept = true;
    bool existed = false;  // a file of that name was there before the write
    std::size_t written = 0;
    std::size_t total = 0;
    int error = 0;  // errno of the step that failed; 0 on success
};

// Writes bytes as the whole new contents of path.  The target must be a
// regular file that this process may open for writing, or not exist; a
// symbolic link is followed to its target (which a dangling link makes).
// Anything else is cannot_open and nothing changes.  The file is written
// atomically (a new file beside it, synced, renamed over it, the directory
// synced) when it does not exist, or has one link and an owner and group
// the new file can keep; otherwise in place: the new length is reserved on
// the disk first, so a full disk or a file size limit fails before anything
// is changed, and only then are the contents replaced, every step checked.
// The file keeps its mode, owner and group.  A failed write leaves no
// temporary file behind.
WriteOutcome write_file_outcome(const std::string& path, std::span<const std::uint8_t> bytes);
// The same, reduced to its result.
FileResult write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The call that reserves room on the disk for an in-place write, as
// fallocate(fd, 0, offset, length): 0, or -1 with errno set (EOPNOTSUPP where
// the file system cannot reserve).  A test sets its own to choose the answer;
// null puts fallocate back.
using ReserveCall = int (*)(int fd, off_t offset, off_t length);
void set_reserve_call(ReserveCall call);

// The reason a failed write gives after the file's name: "cannot be written
// (the previous file is kept)", "cannot be written" (no file was there), or
// "is damaged: only 16384 of 20000 bytes were written".
std::string write_failure_reason(const WriteOutcome& outcome);

// The name part of the temporary file beside the target, ".NAME.XXXXXX":
// NAME is cut so that the whole fits a file name of name_max bytes (the
// XXXXXX part makes it unique).
std::string temporary_name_for(const std::string& base, std::size_t name_max = 255);
