// Why a run ends with a non-zero exit code: one line, said where the sysop looks.
//
// Code that decides that a run (or a function) cannot go on returns through fail() with the exit
// code and one line naming the cause and, where there is one, the fix:
//
//   return fail(run, ExitCode::no_area_file, "DBRIDGE.ADF not found: " + shown_path(adf_path));
//   return fail_file(run, ExitCode::file_error, "create", list_path, out.error());
//
// The line is logged at level 1 at once (the log window, and the log file where it is open) and
// the first one, with its code, becomes the run's outcome (RunLog::outcome). The process ends
// with the outcome's code, and the entry point writes its line to standard error (after the
// status screen is restored). Calling fail() never ends anything by itself, and its result must
// be used: a failure is reported once, through here, and then returned up to the entry point.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos.h"
#include "log/log.h"
#include "misc/exit_code.h"

// Logs the line at level 1, makes it and `code` the run's outcome when it is the run's first
// failure, and returns `code`.
[[nodiscard]] ExitCode fail(RunLog& run, ExitCode code, std::string_view line);
// The same with a printf-style line.
[[nodiscard]] ExitCode failf(RunLog& run, ExitCode code, const char* fmt, ...)
    __attribute__((format(PELMORA_PRINTF, 3, 4)));

// Why an operation on a DOS path failed, worded as every line of our own words it: the error
// text of `error` ("unknown error" when it holds none), or "drive X: is not mapped (set
// PELMORA_DRIVE_X)" for a path on a drive without a mapping, whatever the error says.
std::string failure_reason(std::string_view dos_path, const dos::Error& error);

// "Cannot <verb> <shown path>: <reason>", the path with its host path where that differs and
// the reason as failure_reason() words it: the one way a failed file operation is reported.
[[nodiscard]] ExitCode fail_file(RunLog& run, ExitCode code, std::string_view verb,
                                 std::string_view dos_path, const dos::Error& error);

// The same for a state file of the configuration directory (PELMORA.PRM, the journal): when
// permission is denied, the line says whose the file is, or the directory when this user may
// not create files in it, and as whom the run works: "Cannot write /srv/pelmora/PELMORA.PRM:
// Permission denied; the directory /srv/pelmora belongs to root, this run is fido".
[[nodiscard]] ExitCode fail_state_file(RunLog& run, ExitCode code, std::string_view verb,
                                       std::string_view dos_path, const dos::Error& error);

// A DOS path as a sysop needs to see it: "C:\DB\DBRIDGE.ADF (/srv/fido/db/DBRIDGE.ADF)" when
// the host path differs from the text, the text alone when it does not, and "C:\DB\DBRIDGE.ADF
// (drive C: is not mapped, set PELMORA_DRIVE_C)" for a drive without a mapping.
std::string shown_path(std::string_view dos_path);

// The drive letter (upper case) of a DOS path whose drive has no mapping, else 0.
char unmapped_drive(std::string_view dos_path);

// A run that goes on after a step failed: the step reported its failure through fail() (the
// first one reported is the outcome); a failure it returned without reporting one (a signal)
// makes the outcome's code when nothing failed before. The run returns run.outcome.code at its
// end.
void keep_going(RunLog& run, ExitCode step);

// The general line for a code, used when a run ends without a line of its own.
std::string default_failure_line(ExitCode code);

// The run's end: a signal wins over whatever the step it cut short made of it (its line is the
// general one); a step that returned a failure it did not report gets the general line of its
// code, logged now. Returns the outcome's code, the one the process ends with.
ExitCode settle_outcome(RunLog& run, ExitCode returned);
