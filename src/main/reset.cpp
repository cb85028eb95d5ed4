// The one reset of the process's state, shared by the tests and the fuzz targets: whatever a run
// leaves behind in the layers' state is put back here, so that the next run in the same process
// starts as a fresh process would.

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "main/main.h"
#include "ui/status_screen.h"
#include "ui/window.h"

void reset_process_state() {
  log_close();
  log_set_sink(nullptr);
  log_set_echo(false);
  clear_failure();
  set_run_lock_held(false);
  reset_config();
  ui::reset();
  plm_win = PLM_Win{};
  dos::set_notice(nullptr);
  dos::reset_notices();
  dos::fault::clear();
  dos::set_interrupt(0);
}
