// The nine function words, searched in this order, with the line logged before each runs and its
// entry operation.
#pragma once

struct PLM_Function {
  const char* word;
  const char* activated;  // logged (level 1) before the call
  void (*entry)();
};

// The first function whose word occurs anywhere in `text`, or nullptr.
const PLM_Function* find_function(const char* text);

// True for the AREASBBS entry (its passthru switch is set before the call).
bool is_areasbbs(const PLM_Function* f);

// Logs the function's line and runs it.
void run_function(const PLM_Function* f);
