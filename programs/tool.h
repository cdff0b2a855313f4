// The commands of d10tool: their arguments and what they print.  What a
// file holds is read by d10/holding, the transfers run in transfer/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d10/message.h"
#include "transfer/transfer.h"

using Bytes = std::vector<std::uint8_t>;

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

// Waits for data set messages the instrument sends on its own, writes them
// to out (a .syx file) once nothing has come for 2 s after the first; 1 when
// nothing came within wait_s seconds.
int cmd_receive(const std::string& out, const std::string& midi, int wait_s);
