// What every fuzz target shares: one scratch directory per process, made on first use and
// removed at exit, and the program's global state put back to its start before each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"

namespace fuzz {

// The host path of this process's scratch directory (no trailing separator); made the current
// directory on first use.
const std::string& scratch();

// scratch() + "/" + rel, with every directory on the way made.
std::string dir(const std::string& rel);

// Empties a directory (made when missing); the directory stays.
void empty_dir(const std::string& host_dir);

void write_file(const std::string& host_path, std::string_view bytes);
void write_file(const std::string& host_path, const uint8_t* data, size_t size);

// The process's state back to its start (reset_process_state), the configuration directory in
// the scratch tree; logged lines go nowhere (but are still formatted).
void reset_globals();

// The run each input is worked with (made anew by reset_globals) and its configuration.
Run& run();
Config& config();
PLM_Cfg& cfg();

// Copies a text into a configuration field, cut to the field's room and terminated.
template <size_t N>
void set_field(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}

}  // namespace fuzz
