// The lists the area tools write.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"

// Output lists (AREAS.BBS, AREAS.CHK, the purge list, the echo list), raw (lines carry their
// CR LF). A list is replaced whole: it is written under a hidden temporary name beside the old
// one and takes its place only when it is complete, so a failed write (a full disk) or a killed
// run leaves the old list as it was. Lines are gathered in memory and written in large blocks;
// every write is checked.
struct ADF_Out {
  dos::Replacement file;
  std::string path;  // the DOS path, for messages
  std::string buf;   // lines not yet written
  int err = 0;       // errno of the first failure, 0 while all went well
};

// Starts the new list. False when the path is empty or the list cannot be created (a missing
// directory, a read-only list, a directory in its place), with the reason logged.
bool adf_out_create(ADF_Out* out, std::string_view dos_path);
void adf_out_put(ADF_Out* out, std::string_view text);
// Writes what is left and puts the new list in the old one's place. False when any write or the
// replacement failed: the old list is then as it was.
bool adf_out_close(ADF_Out* out);
// Drops the new list; the old one stays as it was.
void adf_out_abandon(ADF_Out* out);
// Logs that the list could not be written (level 1).
void adf_out_failed(const ADF_Out& out);
