// TICKCHK: checks the "File " lines of the TIC files in the inbound directory.
//
// A TIC names the file it travels with. When that file is missing but one of the same name with
// another extension is there (the uplink repacked it), the line is changed to name that file, so
// that the tick processor finds its payload. A TIC whose file is missing altogether is deleted on
// request (KILLEMPTYTIC). Every TIC is written anew, changed or not, into a hidden temporary file
// that then replaces it in one rename; lines are copied byte for byte with their own line ends.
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
  // Temporary files of a run that was stopped (the run lock keeps other runs out meanwhile).
  dos::remove_stale_temps(inbound);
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
    std::string old_text;
    bool ok = read_whole(tic, &old_text);
    if (!ok) log_printf(1, "Cannot read %s", tic_path.c_str());
    tic.close();

    tick::TicPlan plan;
    if (ok) {
      plan = tick::plan_tic(old_text, inbound, plm_cfg.kill_tick != 0, lookup);
      for (const tick::FileLine& f : plan.files) log_file_line(tic_path, f);
    }
    if (!ok) {
      failed = true;
      continue;
    }
    if (plan.kill) {
      if (dos::remove(tic_path)) {
        log_printf(2, "Deleting : %s", tic_path.c_str());
      } else {
        log_printf(1, "Cannot delete %s: %s", tic_path.c_str(),
                   dos::error_text(dos::last_error()).c_str());
        failed = true;
      }
      continue;
    }
    // The new text takes the TIC's place in one step: at no moment is neither there, and a run
    // that dies leaves only a hidden temporary file of its own.
    dos::Replacement work;
    if (!work.begin(tic_path) || !work.file().write(plan.text)) {
      const int err = work.error() != 0 ? work.error() : work.file().error();
      log_printf(1, "Cannot write a new %s: %s", tic_path.c_str(), dos::error_text(err).c_str());
      failed = true;
      continue;
    }
    if (!work.commit()) {
      log_printf(1, "Cannot replace %s: %s", tic_path.c_str(),
                 dos::error_text(work.error()).c_str());
      failed = true;
    }
  }
  dos::sync_dir(inbound);
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
