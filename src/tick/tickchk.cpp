// TICKCHK: checks the "File " lines of the TIC files in the inbound directory.
//
// A TIC names the file it travels with. When that file is missing but one of the same name with
// another extension is there (the uplink repacked it), the line is changed to name that file, so
// that the tick processor finds its payload. A TIC whose file is missing altogether is deleted on
// request (KILLEMPTYTIC). A changed TIC is written anew into a hidden temporary file that then
// replaces it in one rename (the TICs of a run as a group: all flushed, then renamed, then the
// directory flushed once); lines are copied byte for byte with their own line ends. A TIC that
// needs no change is only read.
//
// A TIC may give the size and the CRC-32 of its file. When the file its first "File " line names
// is present, both are checked, the CRC while the file is read once in blocks; a mismatch is
// logged and counted as damaged, and the TIC is handled as it would be anyway (the sysop decides
// what to do with a damaged file).
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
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

// What became of the TICs and of the files they name.
struct Tally {
  int tics = 0;
  int deleted = 0;
  int skipped = 0;
  int present = 0;
  int replaced = 0;
  int missing = 0;
  int damaged = 0;
};

void skip(Tally* t, const std::string& reason) {
  log_printf(2, "  -> skipped: %s", reason.c_str());
  ++t->skipped;
}

enum class Check { matches, damaged, unchecked, interrupted };

// Checks a present file against its TIC's Size and Crc lines, logging what does not match.
Check check_sums(const std::string& tic_path, const std::string& file_path,
                 const tick::TicSums& sums) {
  const char* file = file_path.c_str();
  const char* tic = tic_path.c_str();
  if (!sums.size_problem.empty())
    log_printf(1, "  -> Size not checked: %s (TIC %s): %s", file, tic, sums.size_problem.c_str());
  if (!sums.crc_problem.empty())
    log_printf(1, "  -> Crc not checked: %s (TIC %s): %s", file, tic, sums.crc_problem.c_str());
  if (!sums.size && !sums.crc) return Check::unchecked;

  dos::File f;
  if (!f.open(file_path, dos::File::kRead)) {
    log_printf(1, "  -> not checked: %s (TIC %s): %s", file, tic,
               dos::error_text(f.error()).c_str());
    return Check::unchecked;
  }
  const int64_t length = f.length();
  if (sums.size && static_cast<uint64_t>(length) != *sums.size) {
    // A file of another length cannot have the right CRC either: it is not read.
    log_printf(1, "  -> Size mismatch: %s (TIC %s): TIC says %" PRIu64 ", file has %" PRId64, file,
               tic, *sums.size, length);
    return Check::damaged;
  }
  if (!sums.crc) return Check::matches;

  // Blocks small enough to stay in the processor's cache between the read and the CRC.
  constexpr size_t kBlock = 128 << 10;
  const auto buf = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
  uint32_t crc = 0;
  int64_t total = 0;
  for (;;) {
    if (dos::interrupted()) return Check::interrupted;
    const long n = f.read(buf.get(), kBlock);
    if (n < 0) {
      log_printf(1, "  -> Crc not checked: %s (TIC %s): %s", file, tic,
                 dos::error_text(f.error()).c_str());
      return Check::unchecked;
    }
    if (n == 0) break;
    crc = libdeflate_crc32(crc, buf.get(), static_cast<size_t>(n));
    total += n;
  }
  if (total != length || f.length() != length) {
    log_printf(1, "  -> Crc not checked: %s (TIC %s): the file changed while it was read", file,
               tic);
    return Check::unchecked;
  }
  if (crc != *sums.crc) {
    log_printf(1, "  -> Crc mismatch: %s (TIC %s): TIC says %08" PRIX32 ", file has %08" PRIX32,
               file, tic, *sums.crc, crc);
    return Check::damaged;
  }
  return Check::matches;
}

}  // namespace

ExitCode tickchk() {
  const std::string inbound = field_text(plm_cfg.own_inbound);
  const std::vector<dos::FindEntry> tics = dos::find_files(inbound + "*.TIC");
  if (tics.empty()) return ExitCode::ok;
  // Temporary files of a run that was stopped (the run lock keeps other runs out meanwhile).
  dos::remove_stale_temps(inbound);
  const tick::Lookup lookup = tick::disk_lookup();

  Tally t;
  bool failed = false;  // a TIC that could not be rewritten: the run ends with code 2
  // New TICs are put in place as a group; one that cannot be is logged after the TICs decided
  // meanwhile, and skipped.
  tick::ReplaceGroup group([&](const std::string& path, const char* step, int err) {
    const std::string what = std::string(step) == "write" ? "write a new" : step;
    failf(ExitCode::file_error, "Cannot %s %s: %s", what.c_str(), path.c_str(),
          dos::error_text(err).c_str());
    if (std::string(step) != "flush the directory") skip(&t, "cannot " + what + " " + path);
    failed = true;
  });
  for (const dos::FindEntry& entry : tics) {
    if (dos::interrupted()) break;
    ++t.tics;
    const std::string tic_path = inbound + entry.name;
    // Opened for update although only read: a read-only TIC is not replaced.
    dos::File tic;
    if (!tic.open(tic_path, dos::File::kReadWrite)) {
      failf(ExitCode::file_error, "Cannot open %s for update: %s", tic_path.c_str(),
            dos::error_text(tic.error()).c_str());
      skip(&t, "cannot open " + tic_path + " for update");
      failed = true;
      continue;
    }
    std::string old_text;
    if (!read_whole(tic, &old_text)) {
      failf(ExitCode::file_error, "Cannot read %s: %s", tic_path.c_str(),
            dos::error_text(tic.error()).c_str());
      skip(&t, "cannot read " + tic_path);
      failed = true;
      continue;
    }
    tic.close();

    const tick::TicPlan plan = tick::plan_tic(old_text, inbound, plm_cfg.kill_tick != 0, lookup);
    const tick::TicSums sums = tick::parse_sums(old_text);
    bool stop = false;
    for (size_t i = 0; i < plan.files.size(); ++i) {
      const tick::FileLine& f = plan.files[i];
      log_printf(2, "TIC  : %s      ", tic_path.c_str());
      log_printf(2, "File : %s", f.path.c_str());
      switch (f.outcome) {
        case tick::FileOutcome::present:
          log_printf(2, "  -> present");
          ++t.present;
          // The sums describe the file of the first "File " line.
          if (i == 0) {
            const Check c = check_sums(tic_path, f.path, sums);
            if (c == Check::damaged) ++t.damaged;
            if (c == Check::interrupted) stop = true;
          }
          break;
        case tick::FileOutcome::replaced:
          log_printf(2, "  -> replaced by %s", f.replacement.c_str());
          ++t.replaced;
          break;
        case tick::FileOutcome::missing:
          log_printf(2, "  -> missing");
          ++t.missing;
          break;
        case tick::FileOutcome::refused:
          log_printf(2, "  -> refused (unsafe name)");
          log_printf(1, "File name refused, counted as missing : %s", f.name.c_str());
          ++t.missing;
          break;
      }
    }
    if (stop) break;  // the TIC stays as it was

    if (plan.kill) {
      log_printf(2, "  -> TIC deleted: no file present");
      if (dos::remove(tic_path)) {
        log_printf(2, "Deleting : %s", tic_path.c_str());
        ++t.deleted;
      } else {
        failf(ExitCode::file_error, "Cannot delete %s: %s", tic_path.c_str(),
              dos::error_text(dos::last_error()).c_str());
        skip(&t, "cannot delete " + tic_path);
        failed = true;
      }
      continue;
    }
    // A TIC whose lines all stand is left as it is: rewriting it would give the same bytes.
    if (plan.text == old_text) continue;
    // The new text goes into a hidden temporary file beside the TIC; the group takes the TICs'
    // places later.
    auto work = std::make_unique<dos::Replacement>();
    if (!work->begin(tic_path) || !work->file().write(plan.text)) {
      const int err = work->error() != 0 ? work->error() : work->file().error();
      failf(ExitCode::file_error, "Cannot write a new %s: %s", tic_path.c_str(),
            dos::error_text(err).c_str());
      skip(&t, "cannot write a new " + tic_path);
      failed = true;
      continue;
    }
    group.add(tic_path, std::move(work));
  }
  // Interrupted, the group is dropped: its TICs stay as they were, the temporary files go.
  group.commit();
  // The renames and deletions count once their directory is on the disk.
  group.sync_dirs(t.deleted != 0 ? inbound : std::string());
  log_printf(1,
             "TICKCHK: %d TICs (%d deleted, %d skipped); %d files: %d present, %d replaced, %d "
             "missing, %d damaged",
             t.tics, t.deleted, t.skipped, t.present + t.replaced + t.missing, t.present,
             t.replaced, t.missing, t.damaged);
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
