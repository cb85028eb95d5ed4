// The lists the area tools write.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"

// Output lists (AREAS.BBS, AREAS.CHK, the purge list, the echo list): created or truncated,
// written from the first byte, raw (lines carry their CR LF). Lines are gathered in memory and
// written in blocks; every write is checked, so that a list cut short by a full disk is reported
// instead of passing for a whole one.
struct ADF_Out {
  dos::File file;
  std::string path;  // the DOS path, for messages
  std::string buf;   // lines not yet written
  int err = 0;       // errno of the first failed write, 0 while all went well
};

// Creates or truncates the list. False when the path is empty or the file cannot be created.
bool adf_out_create(ADF_Out* out, std::string_view dos_path);
void adf_out_put(ADF_Out* out, std::string_view text);
// Writes what is left and closes the list. False when any write or the close failed.
bool adf_out_close(ADF_Out* out);
// Logs that the list could not be written completely (level 1).
void adf_out_failed(const ADF_Out& out);
