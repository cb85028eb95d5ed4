// The one reset of the process's state, shared by the tests and the fuzz targets: whatever a run
// leaves behind in the layers' process-wide state is put back here, so that the next run in the
// same process starts as a fresh process would. The run's own state lives in its Run and goes
// with it.

#include "dos/dos.h"
#include "main/main.h"
#include "ui/status_screen.h"
#include "ui/window.h"

void reset_process_state() {
  ui::reset();
  plm_win = PLM_Win{};
  dos::set_notice(nullptr);
  dos::reset_notices();
  dos::fault::clear();
  dos::set_dry_run(false);
  dos::set_interrupt(0);
}
