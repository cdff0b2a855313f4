// The commands of d10tool: their arguments and what they print.  What a
// file holds is read by d10/holding, the transfers run in transfer/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d10/message.h"
#include "transfer/transfer.h"

using Bytes = std::vector<std::uint8_t>;

// Every message of d10tool on standard error: "d10tool: " and the text, a
// line, with every byte below 20h and 7Fh shown as '?' (a line break at its
// end is dropped).
void tool_message(const std::string& text);
// A usage error: its message, then how to get help; returns the exit
// status 2.
int usage_error(const std::string& text);
// What to say after a request timed out, on the port of that name.
std::string no_answer_text(const std::string& port);
// Flushes and closes standard output and checks both, as coreutils does:
// status when they succeeded; else "d10tool: write error: REASON" and 1.
// The last thing a command does.
int close_stdout(int status);

// Exit statuses: 0 done, 1 failed (with a message on standard error), 2
// a name the command cannot write.  list, convert and restore say after
// their lines what the file held that they left out; convert and restore
// exit 1 when that was meant for the instrument's memory, unless partial.
int cmd_list(const std::vector<std::string>& files);
// OUT's name chooses: .syx SysEx, .mid a Standard MIDI File, else a library file.
int cmd_convert(const std::string& in, const std::string& out, const std::string& type, bool partial = false);
// backup and receive write SysEx and refuse a name not ending in .syx.
int cmd_backup(const std::string& out, const std::string& midi, std::uint8_t device = DEVICE_ID);
int cmd_restore(const std::string& in, const std::string& midi, const std::string& type,
                std::uint8_t device = DEVICE_ID, bool partial = false);
// restore's choices: the type, entry numbers and ranges ("1-8,12"), the
// slot of the first (as the librarian numbers them), a listing of what
// would be overwritten in place of the sending, and a read-back after it.
struct RestoreOptions {
    std::string type;
    std::optional<std::string> only;
    std::optional<std::string> to;
    bool dry_run = false;
    bool verify = false;
    bool partial = false;
    std::uint8_t device = DEVICE_ID;
};
int cmd_restore(const std::string& in, const std::string& midi, const RestoreOptions& options);
// Compares the instrument's entries with the file's: 0 when all match.
int cmd_verify(const std::string& in, const std::string& midi, const std::string& type, std::uint8_t device = DEVICE_ID);
// Compares two sides, each a file or "@PORT" (the instrument's memory): 0
// equal, 1 different (the differences printed), 2 trouble.  A type only
// one side holds is a line, with all its entries one by one.
int cmd_diff(const std::string& a, const std::string& b, const std::string& type, std::uint8_t device = DEVICE_ID,
             bool all = false);
// Sends every SysEx message of a file as it stands, gap_ms after each.
int cmd_send(const std::string& in, const std::string& midi, int gap_ms = 20);

// Waits for data set messages the instrument sends on its own, writes them
// to out (a .syx file) once nothing but real-time bytes has come for 2 s
// after the first; 1 when nothing came within wait_s seconds.  A dump that
// is incomplete (an area started and not finished, a message dropped, the
// device failed) says what is missing, is written only with keep_partial
// (what arrived whole), and gives 1.
int cmd_receive(const std::string& out, const std::string& midi, int wait_s, bool keep_partial = false);
