// The configuration check (pelmora --check, -n).
#pragma once

#include <string>

#include "misc/exit_code.h"

// Compiles PELMORA.CFG in memory and writes to standard output one line per problem (unknown
// keywords, addresses that do not parse whole, keywords given twice, unset directories and
// files that functions need, unmapped drives and missing directories, a stale PELMORA.PRM),
// then a summary. ok when there is no problem, no_function (exit 1) when problems were listed.
ExitCode check_configuration(const char* prog_path);

// The area file as the area tools see it, for the check's summary: "Area file C:\DB\DBRIDGE.ADF
// (...): 1779-byte records (B2011 and later), 412 slots", "" when the file is missing. A file whose
// record version cannot be told (a size no version or several versions divide, a version forced
// by PELMORA_ADF_FORMAT that does not fit, records that do not look like the version's) gets the
// reason the tools would give in *problem, else *problem is left empty.
std::string area_file_summary(std::string* problem);
