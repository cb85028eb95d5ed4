// The platform layer's dry-run mode, for a run that must change nothing (pelmora --dry-run).
// While it is on, every call that would change a file or a directory (an open that may create or
// write, a write, a truncation, a flush, a rename, a removal) is refused with EROFS before it
// reaches the system, and counted: the functions report what they would do instead of doing it,
// and a refused call is a step that was not simulated, which the run reports as a failure.
#pragma once

#include <string>

namespace dos {

void set_dry_run(bool on);
bool dry_run();
// Calls refused since dry-run mode was turned on, and what the first one was ("rename X").
int dry_run_refusals();
std::string first_dry_run_refusal();

namespace detail {
// True (the call then fails with EROFS) in dry-run mode; `what` and `path` describe the call.
bool refuse_in_dry_run(const char* what, const std::string& path);
}  // namespace detail

}  // namespace dos
