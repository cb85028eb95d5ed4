// The activity log: every message of the program goes through log_puts. It shows in the log
// window with the time and is appended, with date and time, to the log file when one is open and
// the level is within the configured log level (1 always, 2 verbose only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Control characters (bytes 0 to 31 and 127) in the text are written as '^' and a letter: CR as
// "^M", ESC as "^[", so that text from files cannot start a line of its own or move the cursor.
void log_puts(const char* text, int16_t level);

// The text as log_puts writes it.
std::string printable(std::string_view text);

// Formats a message (printf style, never cut) and logs it.
void log_printf(int16_t level, const char* fmt, ...) __attribute__((format(PELMORA_PRINTF, 2, 3)));

// "MM/DD/YY HH:MM" for the current local time.
std::string datetime();

// Opens the log file for appending (text, CR LF line ends); false when it cannot be opened.
// While it is open, the lines of a level up to `level` (1 terse, 2 verbose) are written to it.
bool log_open(const char* dos_path, int16_t level);
// errno of the last log_open that failed.
int log_open_error();
// True while a log file is open.
bool log_is_open();
// Closes the log file if one is open.
void log_close();

// -v: every line logged, at any level and with or without a log file, is also written to standard
// error as it is logged, as the log file has it ("MM/DD/YY HH:MM  text"). While the status screen
// is shown on a terminal the lines are held and follow its restore at the end.
void log_set_echo(bool on);

// Tests: every message logged is also handed to this sink (nullptr: none).
using LogSink = void (*)(const char* message, int16_t level);
void log_set_sink(LogSink sink);
