// The one reset of the process's state, shared by the tests and the fuzz targets: whatever a run
// leaves behind in the layers' process-wide state is put back here, so that the next run in the
// same process starts as a fresh process would. The run's own state lives in its Run and goes
// with it.

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "main/main.h"

void reset_process_state() {
  dos::set_notice(nullptr);
  dos::reset_notices();
  dos::fault::clear();
  dos::set_dry_run(false);
  dos::set_interrupt(0);
  dos::set_temp_owner("");
}
