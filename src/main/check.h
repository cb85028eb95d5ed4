// The configuration check (pelmora --check, -n).
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "misc/exit_code.h"

// Compiles PELMORA.CFG in memory and writes to standard output one line per finding, then a
// summary. `words` are the function words and @FILEs that follow --check: what the functions
// named (every function of a command file) need is checked as errors (an address that does not
// parse whole, a mailer keyword not set, a directory or file unset, unmapped, missing or not
// writable), as is a configuration directory the run cannot write; the rest are warnings (a
// keyword given twice, an unknown keyword, a LOGFILE without LOGLEVEL, what only functions not
// named need). ok when there is no error, no_function (exit 1) when there is one.
// The configuration is loaded into *config (which `run` reads) as a run would load it, writing
// nothing; the lines the loading logs go to `run`.
[[nodiscard]] ExitCode check_configuration(Run& run, Config* config, const char* prog_path,
                                           const std::vector<const char*>& words);

// The area file as the area tools see it, for the check's summary: "Area file C:\DB\DBRIDGE.ADF
// (...): 1779-byte records (B2011 and later), 412 slots", "" when the file is missing. A file whose
// record version cannot be told (a size no version or several versions divide, a version forced
// by PELMORA_ADF_FORMAT that does not fit, records that do not look like the version's) gets the
// reason the tools would give in *problem, else *problem is left empty.
std::string area_file_summary(Run& run, std::string* problem);
