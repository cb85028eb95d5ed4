// TICKCHK: checks the "File " lines of the TIC files in the inbound directory.
//
// A TIC names the file it travels with. When that file is missing but one of the same name with
// another extension is there (the uplink repacked it), the line is changed to name that file, so
// that the tick processor finds its payload. A TIC whose file is missing altogether is deleted on
// request (KILLEMPTYTIC). Every TIC is copied line by line into a work copy, which then replaces
// it in one rename; lines are copied byte for byte with their own line ends.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "tick/tick.h"
#include "tick/tick_util.h"

namespace {

bool read_whole(dos::File& f, std::string* out) {
  char buf[16384];
  for (;;) {
    long n = f.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// The log lines of one "File " line.
void log_file_line(const std::string& tic_path, const tick::FileLine& f) {
  log_printf(2, "TIC  : %s      ", tic_path.c_str());
  log_printf(2, "File : %s", f.path.c_str());
  if (f.outcome == tick::FileOutcome::refused)
    log_printf(1, "File name refused, counted as missing : %s", f.name.c_str());
}

}  // namespace

ExitCode tickchk() {
  const std::string inbound = field_text(plm_cfg.own_inbound);
  const std::vector<dos::FindEntry> tics = dos::find_files(inbound + "*.TIC");
  if (tics.empty()) return ExitCode::ok;
  const tick::Lookup lookup = tick::disk_lookup();

  bool failed = false;  // a TIC that could not be rewritten: the run ends with code 2
  for (const dos::FindEntry& entry : tics) {
    const std::string tic_path = inbound + entry.name;
    // Opened for update although only read: a read-only TIC is not replaced.
    dos::File tic;
    if (!tic.open(tic_path, dos::File::kReadWrite)) {
      log_printf(1, "Cannot open %s for update: %s", tic_path.c_str(),
                 dos::error_text(tic.error()).c_str());
      failed = true;
      continue;
    }
    dos::File work;
    std::string work_path;
    bool all_taken = false;
    if (!tick::create_work_copy(inbound, entry.name, &work, &work_path, &all_taken)) {
      if (!all_taken) {
        log_printf(1, "Cannot create a work copy of %s: %s", tic_path.c_str(),
                   dos::error_text(work.error()).c_str());
        failed = true;
        continue;
      }
      log_printf(1, "Not checked, every work-copy name is taken : %s", tic_path.c_str());
      failed = true;
      continue;
    }

    std::string old_text;
    bool ok = read_whole(tic, &old_text);
    if (!ok) log_printf(1, "Cannot read %s", tic_path.c_str());
    tic.close();

    tick::TicPlan plan;
    if (ok) {
      plan = tick::plan_tic(old_text, inbound, plm_cfg.kill_tick != 0, lookup);
      for (const tick::FileLine& f : plan.files) log_file_line(tic_path, f);
    }
    if (ok && plan.kill) {
      work.close();
      dos::remove(work_path);
      if (dos::remove(tic_path)) {
        log_printf(2, "Deleting : %s", tic_path.c_str());
      } else {
        log_printf(1, "Cannot delete %s: %s", tic_path.c_str(),
                   dos::error_text(dos::last_error()).c_str());
        failed = true;
      }
      continue;
    }
    if (ok && (!work.write(plan.text) || !work.sync() || !work.close())) {
      log_printf(1, "Cannot write %s: %s", work_path.c_str(),
                 dos::error_text(work.error()).c_str());
      ok = false;
    }
    work.close();
    // The work copy takes the TIC's place in one step: at no moment is neither there.
    if (ok && !dos::rename_replace(work_path, tic_path)) {
      log_printf(1, "Cannot replace %s: %s", tic_path.c_str(),
                 dos::error_text(dos::last_error()).c_str());
      ok = false;
    }
    if (!ok) {
      dos::remove(work_path);
      failed = true;
    }
  }
  dos::sync_dir(inbound);
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
