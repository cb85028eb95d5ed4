#include "log/run_lock.h"

#include "dos/dos.h"
#include "log/log.h"

namespace {
bool g_held = false;
}  // namespace

bool run_lock_held() { return g_held; }
void set_run_lock_held(bool held) { g_held = held; }

int clear_stale_temps(std::string_view dos_dir) {
  if (!g_held) return 0;
  const int n = dos::remove_stale_temps(dos_dir);
  if (n > 0) {
    log_printf(2, "Removed %d stale temporary file(s) in %.*s", n, static_cast<int>(dos_dir.size()),
               dos_dir.data());
  }
  return n;
}
