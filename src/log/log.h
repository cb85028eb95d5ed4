// The activity log: every message of the program goes through log_puts. It shows in the log
// window with the time and is appended, with date and time, to the log file when one is open and
// the level is within the configured log level (1 always, 2 verbose only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "misc/exit_code.h"
#include "ui/status_screen.h"

// Tests: every message logged is also handed to this sink (nullptr: none).
using LogSink = void (*)(const char* message, int16_t level);

// The log file of a run and what else each line goes to. Reached through the functions below.
struct Log {
  dos::File file;          // open while the configuration names a log file and a level
  int16_t level = 0;       // the highest level written to the file
  bool echo = false;       // -v: every line also to standard error
  LogSink sink = nullptr;  // tests
  dos::Error open_error;   // why the last open failed
};

// What the run came to: the first failure's code and its line (ok and "" while nothing failed).
// The entry point ends the process with this code and writes this line to standard error.
struct Outcome {
  ExitCode code = ExitCode::ok;
  std::string line;
};

// The run as the layers from here up see it: its log, its outcome, its screen, and whether it
// holds the run lock. The entry point owns it (with the configuration: Run in config/config.h) and
// hands it down; nothing below keeps a run of its own.
struct RunLog {
  RunLog() = default;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  Log log;
  Outcome outcome;
  // The status screen: the entry point builds it; the functions show their progress through
  // progress(), the log its lines in the log window.
  ui::StatusScreen screen;
  ui::Progress progress() { return screen.progress(); }
  // Set by the entry point once it holds PELMORA.LCK: only then may leftover temporary files of
  // the program be removed, because no other run can be writing them.
  bool lock_held = false;
};

// Control characters (bytes 0 to 31 and 127) in the text are written as '^' and a letter: CR as
// "^M", ESC as "^[", so that text from files cannot start a line of its own or move the cursor.
void log_puts(RunLog& run, const char* text, int16_t level);

// Writes one line to standard error; while the status screen is shown on a terminal the line is
// held and follows the terminal's restore.
void error_line(RunLog& run, std::string_view text);

// The text as log_puts writes it.
std::string printable(std::string_view text);

// Formats a message (printf style, never cut) and logs it.
void log_printf(RunLog& run, int16_t level, const char* fmt, ...)
    __attribute__((format(PELMORA_PRINTF, 3, 4)));

// "MM/DD/YY HH:MM" for the current local time.
std::string datetime();

// Opens the log file for appending (text, CR LF line ends); false when it cannot be opened.
// While it is open, the lines of a level up to `level` (1 terse, 2 verbose) are written to it.
[[nodiscard]] bool log_open(RunLog& run, const char* dos_path, int16_t level);
// Why the last log_open that failed did.
const dos::Error& log_open_error(const RunLog& run);
// True while a log file is open.
bool log_is_open(const RunLog& run);
// Closes the log file if one is open.
void log_close(RunLog& run);

// -v: every line logged, at any level and with or without a log file, is also written to standard
// error as it is logged, as the log file has it ("MM/DD/YY HH:MM  text"). While the status screen
// is shown on a terminal the lines are held and follow its restore at the end.
void log_set_echo(RunLog& run, bool on);

// Tests: every message logged is also handed to the sink (nullptr: none).
void log_set_sink(RunLog& run, LogSink sink);
