// The nine function words, searched in this order, with the line logged before each runs and its
// entry operation.
#pragma once

#include <cstdint>

#include "misc/exit_code.h"

struct PLM_Function {
  const char* word;
  const char* activated;  // logged (level 1) before the call
  ExitCode (*entry)();
};

// The first function whose word occurs anywhere in `text`, or nullptr.
const PLM_Function* find_function(const char* text);

// True for the AREASBBS entry (its passthru switch is set before the call).
bool is_areasbbs(const PLM_Function* f);

// True for the TICKCHK entry (its switch /U is set before the call).
bool is_tickchk(const PLM_Function* f);

// TICKCHK's switch on the command line: an argument after the function word that is "/U" or
// "-U" (either case).
bool update_switch_in_args(int argc, const char* const* argv);

// The same for an upper-cased command-file line: a word after the first blank that is "/U" or
// "-U". Each TICKCHK line sets it anew.
bool update_switch_in_line(const char* line);

// Logs the function's line and runs it; how it ended.
ExitCode run_function(const PLM_Function* f);

// The AREASBBS switch `passthru` (-1 every area, 0 QBBS-style areas only) for a run from the
// command line: with exactly two arguments a second one whose second character is Q or q gives
// 0 and any other keeps `current`; one argument, or three or more, give -1.
int16_t passthru_from_args(int argc, const char* const* argv, int16_t current);

// The same for an upper-cased command-file line: no blank gives -1, a Q right after the first
// blank gives 0, anything else keeps `current` (the value of an earlier AREASBBS line).
int16_t passthru_from_line(const char* line, int16_t current);
