// The lists the area tools write.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"
#include "misc/exit_code.h"

// Output lists (AREAS.BBS, AREAS.CHK, the purge list, the echo list), raw (lines carry their
// CR LF). A list is replaced whole: it is written under a hidden temporary name beside the old
// one and takes its place only when it is complete, so a failed write (a full disk) or a killed
// run leaves the old list as it was. Lines are gathered in memory and written in large blocks;
// every write is checked.
struct ADF_Out {
  dos::Replacement file;
  std::string path;            // the DOS path, for messages
  std::string buf;             // lines not yet written
  int err = 0;                 // errno of the first failure, 0 while all went well
  const char* step = "write";  // what failed: "create" or "write"
};

// Removes the temporary files a killed run left in MAILERDIR and in the directory of `dos_path`
// (only while the run lock is held: no other run can be writing them then).
void adf_clear_stale_temps(std::string_view dos_path);

// Starts the new list, after clearing stale temporary files (above). False when the path is
// empty or the list cannot be created (a missing directory, a read-only list, a directory in its
// place); out->err says why.
bool adf_out_create(ADF_Out* out, std::string_view dos_path);
void adf_out_put(ADF_Out* out, std::string_view text);
// Writes what is left and puts the new list in the old one's place. False when any write or the
// replacement failed: the old list is then as it was.
bool adf_out_close(ADF_Out* out);
// Drops the new list; the old one stays as it was.
void adf_out_abandon(ADF_Out* out);
// The failure of a list that could not be created or written: "Cannot create C:\DB\AREAS.BBS:
// Permission denied" as the run's failure line, exit code 2.
ExitCode adf_out_failed(const ADF_Out& out);
// The same line logged at level 1 only, for a tool that goes on without its list (PURGELST).
void adf_out_log_failure(const ADF_Out& out);
