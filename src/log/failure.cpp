// Failure lines: kept once, logged at once, written to standard error by the entry point.

#include "log/failure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "log/log.h"
#include "misc/strings.h"

// Logs failures as they are reported and keeps the first one in run.outcome. failf(), fail_file()
// and fail_state_file() word a line and hand it to fail(), while keep_going() may record a code
// without a line. settle_outcome() belongs at the end of the run: an interrupt overrides what was
// kept, and an outcome still without a line gets the general one for its code. The text is made
// printable once, before logging, so the log and the outcome are given the same line.
ExitCode fail(RunLog& run, ExitCode code, std::string_view line) {
  std::string text = printable(line);
  log_puts(run, text.c_str(), 1);
  if (run.outcome.code == ExitCode::ok) run.outcome = Outcome{code, std::move(text)};
  return code;
}

ExitCode failf(RunLog& run, ExitCode code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_text_v(fmt, ap);
  va_end(ap);
  return fail(run, code, text);
}

// Only a letter followed by a colon counts as a drive: "c:\X" gives 'C' when C has no mapping,
// "\X" and "1:X" give 0.
char unmapped_drive(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return 0;
  const char drive = dos::ascii_upper(dos_path[0]);
  if (drive < 'A' || drive > 'Z') return 0;
  return dos::drive_unmapped(drive) ? drive : 0;
}

namespace {

std::string unmapped_text(char drive) {
  return std::string("drive ") + drive + ": is not mapped (set PELMORA_DRIVE_" + drive + ")";
}

}  // namespace

std::string shown_path(std::string_view dos_path) {
  // Cut at the first NUL; without one, find() returns npos and substr() takes the whole path.
  std::string text(dos_path.substr(0, dos_path.find('\0')));
  if (char drive = unmapped_drive(text)) {
    return text + " (drive " + drive + ": is not mapped, set PELMORA_DRIVE_" + drive + ")";
  }
  dos::HostPath host;
  if (!dos::host_path(text, &host) || host.str() == text) return text;
  return text + " (" + host.str() + ")";
}

std::string failure_reason(std::string_view dos_path, const dos::Error& error) {
  if (char drive = unmapped_drive(dos_path.substr(0, dos_path.find('\0')))) {
    return unmapped_text(drive);
  }
  return error.code != 0 ? dos::error_text(error.code) : std::string("unknown error");
}

namespace {

// The DOS path, followed by its host path where that differs: " (host)".
std::string path_with_host(std::string_view dos_path) {
  std::string path(dos_path.substr(0, dos_path.find('\0')));
  // No host path is added here, as failure_reason() names the missing mapping in the same line.
  if (unmapped_drive(path)) return path;
  dos::HostPath host;
  if (dos::host_path(path, &host) && host.str() != path) path += " (" + host.str() + ")";
  return path;
}

}  // namespace

ExitCode fail_file(RunLog& run, ExitCode code, std::string_view verb, std::string_view dos_path,
                   const dos::Error& error) {
  std::string line = "Cannot ";
  line += verb;
  line += ' ';
  line += path_with_host(dos_path);
  line += ": ";
  line += failure_reason(dos_path, error);
  return fail(run, code, line);
}

ExitCode fail_state_file(RunLog& run, ExitCode code, std::string_view verb,
                         std::string_view dos_path, const dos::Error& error) {
  if (error.code != EACCES && error.code != EPERM) {
    return fail_file(run, code, verb, dos_path, error);
  }
  // Whose is the file (or, where this user may not create files, the directory): a run as
  // another user than the one the configuration directory belongs to is the usual cause.
  const std::string path(dos_path.substr(0, dos_path.find('\0')));
  const std::string_view dir_part = dos::dos_directory(path);
  const std::string dir = dir_part.empty() ? std::string(".") : std::string(dir_part);
  std::string whose;
  // The directory comes first; the file's owner is named only when the directory is writable. If
  // no owner is found either, the line ends at the reason.
  if (!dos::directory_writable(dir)) {
    whose = "the directory " + (dir == "." ? dos::current_dir() : shown_path(dir)) +
            " belongs to " + dos::owner_of(dir);
  } else if (std::string owner = dos::owner_of(path); !owner.empty()) {
    whose = "it belongs to " + owner;
  }
  std::string line = "Cannot " + std::string(verb) + " " + path_with_host(path) + ": " +
                     failure_reason(path, error);
  if (!whose.empty()) line += "; " + whose + ", this run is " + dos::this_user();
  return fail(run, code, line);
}

std::string default_failure_line(ExitCode code) {
  switch (code) {
    case ExitCode::ok:
      return "";
    case ExitCode::no_function:
      return "No function was run (see pelmora --help)";
    case ExitCode::file_error:
      return "A file could not be opened, read or written (see the log)";
    case ExitCode::config_unusable:
      return "The configuration cannot serve this function";
    case ExitCode::no_area_file:
      return "DBRIDGE.ADF not found";
    case ExitCode::busy:
      return "Another run holds the run lock";
    case ExitCode::interrupted: {
      const int sig = dos::interrupt_signal();
      // Signal 2 reads "Interrupted by signal 2 (SIGINT): the run stopped"; one not listed here
      // shows its number alone.
      const char* name = sig == 1    ? " (SIGHUP)"
                         : sig == 2  ? " (SIGINT)"
                         : sig == 15 ? " (SIGTERM)"
                                     : "";
      char buf[64];
      std::snprintf(buf, sizeof buf, "Interrupted by signal %d%s: the run stopped", sig, name);
      return buf;
    }
  }
  return "Failed";
}

void keep_going(RunLog& run, ExitCode step) {
  // The line stays empty, which is how settle_outcome() knows that one is still owed. A later
  // fail() logs its own line but no longer changes the outcome.
  if (step != ExitCode::ok && run.outcome.code == ExitCode::ok) run.outcome.code = step;
}

ExitCode settle_outcome(RunLog& run, ExitCode returned) {
  // Tested first, so an interrupt replaces even a failure already kept; the line of that one is in
  // the log from fail().
  if (dos::interrupted()) {
    run.outcome = Outcome{ExitCode::interrupted, default_failure_line(ExitCode::interrupted)};
    log_puts(run, run.outcome.line.c_str(), 1);
  } else if (returned != ExitCode::ok && run.outcome.code == ExitCode::ok) {
    run.outcome = Outcome{returned, default_failure_line(returned)};
    log_puts(run, run.outcome.line.c_str(), 1);
  } else if (run.outcome.code != ExitCode::ok && run.outcome.line.empty()) {
    // A code kept by keep_going() without a line. An outcome set by fail() with a line skips this
    // branch and is not logged twice.
    run.outcome.line = default_failure_line(run.outcome.code);
    log_puts(run, run.outcome.line.c_str(), 1);
  }
  // May differ from `returned`: a run that returns ok after keep_going() kept file_error still
  // ends with file_error.
  return run.outcome.code;
}
