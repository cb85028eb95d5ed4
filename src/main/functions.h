// The nine function words, searched in this order, with the line logged before each runs and its
// entry operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "misc/exit_code.h"

// The switches a function takes after its word, each read into the run before the call.
enum class Switches {
  none,
  passthru,     // AREASBBS /Q: Run::passthru
  update_sums,  // TICKCHK /U: Run::update_sums
};

struct PLM_Function {
  const char* word;
  const char* activated;  // logged (level 1) before the call
  ExitCode (*entry)(Run& run);
  unsigned bit;  // its fn:: bit in the keyword table's sets of functions
  Switches switches;
};

// What a command names: its function, or why it names none.
struct FunctionMatch {
  const PLM_Function* function = nullptr;
  // When it names none: "NOPUTMAIL is not a function word (did you mean PUTMAIL?)".
  std::string problem;
};

// The function that `words` name: one of the nine words, whole and in any case, followed by
// nothing but the switch it takes (/Q, -Q or Q after AREASBBS; /U or -U after TICKCHK) and
// blanks. A word inside a longer one, or other words after it, name no function. `shown` is the
// text as the sysop wrote it, for the problem's line.
FunctionMatch match_function(const std::vector<std::string_view>& words, std::string_view shown);

// The blank-separated words of a command-file line (blanks, tabs and the line end separate).
std::vector<std::string_view> line_words(std::string_view line);

// TICKCHK's switch on the command line: an argument after the function word that is "/U" or
// "-U" (either case).
bool update_switch_in_args(int argc, const char* const* argv);

// The same for an upper-cased command-file line: a word after the first blank that is "/U" or
// "-U". Each TICKCHK line sets it anew.
bool update_switch_in_line(const char* line);

// Logs the function's line and runs it, unless the configuration cannot serve it (an address it
// needs that does not parse whole, a directory it needs that is missing: see
// config/needs.h); how it ended.
[[nodiscard]] ExitCode run_function(Run& run, const PLM_Function* f);

// The AREASBBS switch `passthru` (-1 every area, 0 QBBS-style areas only) for a run from the
// command line: with exactly two arguments a second one whose second character is Q or q gives
// 0 and any other keeps `current`; one argument, or three or more, give -1.
int16_t passthru_from_args(int argc, const char* const* argv, int16_t current);

// The same for an upper-cased command-file line: no blank gives -1, a Q right after the first
// blank gives 0, anything else keeps `current` (the value of an earlier AREASBBS line).
int16_t passthru_from_line(const char* line, int16_t current);

// What a reading of a command file for the configuration check found beyond its functions.
struct CommandFileReport {
  bool byte_order_mark = false;        // the file begins with a UTF-8 byte-order mark (skipped)
  std::vector<std::string> bad_lines;  // each line that names no function, with its number
};

// Reads a command file and calls `each` with the function of every line that is not skipped
// and the upper-cased line, in the order of the lines; the first failure ends it. A file that
// cannot be read is file_error, a line that names no function no_function (both with their
// line). Given a report, lines that name no function are listed there and reading goes on.
[[nodiscard]] ExitCode for_each_command(
    RunLog& run, const char* name,
    const std::function<ExitCode(const PLM_Function*, const char*)>& each,
    CommandFileReport* report = nullptr);
