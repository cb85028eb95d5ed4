// The configuration check (pelmora --check, -n).
#pragma once

#include <string>

#include "misc/exit_code.h"

// Compiles PELMORA.CFG in memory and writes to standard output one line per problem (unknown
// keywords, addresses that do not parse whole, keywords given twice, unset directories and
// files that functions need, unmapped drives and missing directories, a stale PELMORA.PRM),
// then a summary. ok when there is no problem, no_function (exit 1) when problems were listed.
ExitCode check_configuration(const char* prog_path);

// "Area file C:\DB\DBRIDGE.ADF (...): 601-byte records, 12 records", "" when the file is missing.
// The one place that names the area file's record version for the check.
std::string area_file_summary();
