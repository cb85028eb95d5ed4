// Pieces of the configuration loading that tests reach directly.
#pragma once

#include <string>

#include "config/config.h"
#include "dos/dos.h"

// -1 when the first file is strictly older than the second, else 0 (equal stamps included).
// Compared at the full resolution of the file system, so that an edit made within two seconds of
// the last compile is still seen.
int older(const dos::FindEntry& first, const dos::FindEntry& second);

// The directory prefix that both configuration files are looked for under: the directory of -c
// when one was given, else PELMORA_DIR when set and not empty, else everything before
// "PELMORA.EXE" in the program path (case as written), else nothing (the current directory).
std::string config_prefix(const Config& config, const char* prog_path);
