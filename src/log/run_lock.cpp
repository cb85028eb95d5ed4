/*
 * Clears leftover temporary files under the run lock.
 */
#include "log/run_lock.h"

#include "dos/dos.h"
#include "log/log.h"

int clear_stale_temps(RunLog& run, std::string_view dos_dir) {
  if (!run.lock_held) return 0;
  const int n = dos::remove_stale_temps(dos_dir);
  if (n > 0) {
    // The view need not end in a null, so its length is passed.
    log_printf(run, 2, "Removed %d stale temporary file(s) in %.*s", n,
               static_cast<int>(dos_dir.size()), dos_dir.data());
  }
  return n;
}
