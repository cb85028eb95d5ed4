// Why a run ends with a non-zero exit code: one line, said where the sysop looks.
//
// Code that decides that a run (or a function) cannot go on returns through fail() with the exit
// code and one line naming the cause and, where there is one, the fix:
//
//   return fail(ExitCode::no_area_file, "DBRIDGE.ADF not found: " + shown_path(adf_path));
//   return fail_file(ExitCode::file_error, "create", list_path, out.error());
//
// The line is logged at level 1 at once (the log window, and the log file where it is open) and
// kept. When the run ends with a non-zero code the entry point writes the first line kept to
// standard error (after the status screen is restored); a run that ends without one gets a
// general line for its code. Calling fail() never ends anything by itself.
#pragma once

#include <string>
#include <string_view>

#include "misc/exit_code.h"

// Logs the line at level 1, keeps it when it is the run's first, and returns `code`.
ExitCode fail(ExitCode code, std::string_view line);
// The same with a printf-style line.
ExitCode failf(ExitCode code, const char* fmt, ...) __attribute__((format(PELMORA_PRINTF, 2, 3)));

// "Cannot <verb> <shown path>: <reason>", the reason being the error text of `err`, or "drive X:
// is not mapped (set PELMORA_DRIVE_X)" for a path on a drive without a mapping.
ExitCode fail_file(ExitCode code, std::string_view verb, std::string_view dos_path, int err);

// The same for a state file of the configuration directory (PELMORA.PRM, the journal): when
// permission is denied, the line says whose the file is, or the directory when this user may
// not create files in it, and as whom the run works: "Cannot write /srv/pelmora/PELMORA.PRM:
// Permission denied; the directory /srv/pelmora belongs to root, this run is fido".
ExitCode fail_state_file(ExitCode code, std::string_view verb, std::string_view dos_path, int err);

// A DOS path as a sysop needs to see it: "C:\DB\DBRIDGE.ADF (/srv/fido/db/DBRIDGE.ADF)" when
// the host path differs from the text, the text alone when it does not, and "C:\DB\DBRIDGE.ADF
// (drive C: is not mapped, set PELMORA_DRIVE_C)" for a drive without a mapping.
std::string shown_path(std::string_view dos_path);

// The drive letter (upper case) of a DOS path whose drive has no mapping, else 0.
char unmapped_drive(std::string_view dos_path);

// The first line kept since the start (or clear_failure()), "" when none.
const std::string& failure_line();
// The general line for a code, used when a run ends without a line of its own.
std::string default_failure_line(ExitCode code);
// Forgets the kept line (tests, and the entry point at start).
void clear_failure();
