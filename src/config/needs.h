// What a function needs of the configuration, and what the loaded configuration lacks for it.
// The run asks before each function starts (a function the configuration cannot serve moves,
// deletes and changes nothing); pelmora --check asks for the functions it is given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/keywords.h"
#include "misc/exit_code.h"

struct Finding {
  // config_unusable: an address that does not parse whole or is not set, a mailer keyword that
  // is not DBRIDGE. file_error: a directory or file that is not set, on an unmapped drive, in a
  // directory that does not exist (or, for the check, that this user may not write). ok: worth
  // a warning only (a directory that is not set where the current directory is meant).
  ExitCode code;
  std::string line;
  const KeywordRow* row;  // the keyword it is about
  // The keyword is a mailer keyword: the mail function logs its own lines before it fails.
  bool mailer = false;
};

// What the loaded configuration (its record, with the compile report when PELMORA.CFG was
// compiled) lacks for the functions `fns` (fn:: bits), keyword by keyword in table order, the
// addresses first. With `writable`, directories that this user may not write count too.
std::vector<Finding> configuration_lacks(const Config& config, unsigned fns, bool writable);

// The check before a function runs: the first thing the configuration lacks for it, as the run
// meets them (values of the keywords it reads that were not stored as written, addresses, then
// directories and files), with its exit code; ok when nothing. Warnings of the keywords it reads
// (an 11th DOWNLINK) are logged and written to standard error. PURGELST is let run without a
// list named (it says so itself). An area tool passes `area_file`, which tells whether
// DBRIDGE.ADF is there: it is asked after MAILERDIR and before the tool's list is looked at. A
// mail function whose mailer keyword is not set is let run, to log its own lines and fail.
[[nodiscard]] ExitCode refuse_unless_served(Run& run, unsigned fn,
                                            const std::function<ExitCode()>& area_file = {});

// After a mail function has logged that it cannot work with another mailer: the failure naming
// the keyword to set (config_unusable), or ok when its mailer keyword is DBRIDGE.
[[nodiscard]] ExitCode refuse_for_mailer(Run& run, unsigned fn);
