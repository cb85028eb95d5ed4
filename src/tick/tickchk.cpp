// TICKCHK: checks the "File " lines of the TIC files in the inbound directory.
//
// A TIC names the file it travels with. When that file is missing but one of the same name with
// another extension is there (the uplink repacked it), the line is changed to name that file, so
// that the tick processor finds its payload. A TIC whose file is missing altogether is deleted on
// request (KILLEMPTYTIC). A changed TIC is written anew into a hidden temporary file that then
// replaces it in one rename (the TICs of a run as a group: all flushed, then renamed, then the
// directory flushed once); lines are read whole, whatever their length, and copied byte for byte
// with their own line ends. A TIC that needs no change is only read.
//
// A TIC may give the size and the CRC-32 of its file. When the file its first "File " line names
// is present, both are checked, the CRC while the file is read once in blocks; a mismatch is
// logged, written to standard error (a sysop who runs this from cron reads that) and counted as
// damaged, and the TIC is handled as it would be anyway (the sysop decides what to do with a
// damaged file). With the switch /U, a TIC whose first file was replaced by another gets that
// file's Size and Crc, for systems that repack incoming files on purpose; without it they stay,
// and the next run reports the replacement as damaged.
//
// A search of the inbound directory that fails is never taken for a missing file: the TIC stays
// as it is, the failure is logged as "Cannot list DIR: REASON", and the run ends with code 2.
//
// The run: list the TICs; for each, read it, decide what becomes of it (plan_tic), report, and do
// it (delete it, or queue its new text); put the new texts in place; report the totals.
//
// A dry run (pelmora --dry-run) reads and decides the same way and prints, one line each, what it
// would do instead of doing it: "would delete TIC ...", "would rewrite TIC ...", "would wait for
// ..." (a TIC or payload not yet settled: a dry run never waits).

#include <cinttypes>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/crc32.h"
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
  int waiting = 0;  // left for the next run: still arriving, or waiting for its file
};

// Everything a run of TICKCHK carries from one TIC to the next.
struct ChkRun {
  std::string inbound;  // the directory, as the configuration names it
  tick::Lookup lookup = tick::disk_lookup();
  Tally t;
  std::unique_ptr<tick::ReplaceGroup> group;
  bool stop = false;    // interrupted while a file was read
  std::string updated;  // the current TIC's Size and Crc lines rewritten with /U ("" for none)
  SettleWatch* watch = nullptr;
  std::set<std::string> arriving;  // TICs not yet seen unchanged for the settle time
};

long long seconds(int64_t ns) { return static_cast<long long>(ns / 1'000'000'000); }

// A dry run's line on standard output: what the run would do.
void would(const std::string& what) { dos::write_stdout("would " + what + "\n"); }

// What a TIC rewritten would change: each "File " line that names another file, and the sums.
std::string tic_changes(const tick::TicPlan& plan, const std::string& updated) {
  std::string out;
  for (const tick::FileLine& f : plan.files) {
    if (f.outcome != tick::FileOutcome::replaced) continue;
    out += (out.empty() ? "File " : ", File ") + f.name + " -> " + f.replacement;
  }
  if (!updated.empty()) out += (out.empty() ? "" : ", ") + updated + " updated";
  return out;
}

void skip(Run& run, Tally* t, const std::string& reason) {
  log_printf(run, 2, "  -> skipped: %s", reason.c_str());
  ++t->skipped;
}

// A failure that leaves one TIC as it was: its line, the outcome line, and its code.
[[nodiscard]] ExitCode skip_failed(Run& run, Tally* t, ExitCode code, const std::string& reason) {
  skip(run, t, reason);
  return code;
}

// A damaged file: logged, and on standard error for the sysop who reads only that (without the
// outcome arrow).
void damaged(Run& run, std::string_view line) {
  log_puts(run, std::string(line).c_str(), 1);
  constexpr std::string_view kArrow = "  -> ";
  if (line.starts_with(kArrow)) line.remove_prefix(kArrow.size());
  error_line(run, "pelmora: " + std::string(line));
}

// The size and CRC-32 of a file, read once; changed when its length moved while it was read.
enum class Sums { done, failed, changed, interrupted };
Sums file_sums(dos::File& f, int64_t* size, uint32_t* crc) {
  *size = f.length();
  FileCrc sums;
  switch (crc32_of_file(f, &sums, true)) {
    case CrcRead::interrupted:
      return Sums::interrupted;
    case CrcRead::failed:
      return Sums::failed;
    case CrcRead::done:
      break;
  }
  *crc = sums.crc;
  return sums.size == *size && f.length() == *size ? Sums::done : Sums::changed;
}

enum class Check { matches, damaged, unchecked, interrupted };

// Checks a present file against its TIC's Size and Crc lines, logging what does not match.
Check check_sums(Run& run, const std::string& tic_path, const std::string& file_path,
                 const tick::TicSums& sums) {
  const char* file = file_path.c_str();
  const char* tic = tic_path.c_str();
  if (!sums.size_problem.empty())
    log_printf(run, 1, "  -> Size not checked: %s (TIC %s): %s", file, tic,
               sums.size_problem.c_str());
  if (!sums.crc_problem.empty())
    log_printf(run, 1, "  -> Crc not checked: %s (TIC %s): %s", file, tic,
               sums.crc_problem.c_str());
  if (!sums.size && !sums.crc) return Check::unchecked;

  dos::File f;
  if (!f.open(file_path, dos::File::kRead)) {
    log_printf(run, 1, "  -> not checked: %s (TIC %s): %s", file, tic,
               failure_reason(file_path, f.error()).c_str());
    return Check::unchecked;
  }
  const int64_t length = f.length();
  char line[512];
  if (sums.size && static_cast<uint64_t>(length) != *sums.size) {
    // A file of another length cannot have the right CRC either: it is not read.
    std::snprintf(line, sizeof line,
                  "  -> Size mismatch: %s (TIC %s): TIC says %" PRIu64 ", file has %" PRId64, file,
                  tic, *sums.size, length);
    damaged(run, line);
    return Check::damaged;
  }
  if (!sums.crc) return Check::matches;

  int64_t size = 0;
  uint32_t crc = 0;
  switch (file_sums(f, &size, &crc)) {
    case Sums::done:
      break;
    case Sums::interrupted:
      return Check::interrupted;
    case Sums::failed:
      log_printf(run, 1, "  -> Crc not checked: %s (TIC %s): %s", file, tic,
                 failure_reason(file_path, f.error()).c_str());
      return Check::unchecked;
    case Sums::changed:
      log_printf(run, 1, "  -> Crc not checked: %s (TIC %s): the file changed while it was read",
                 file, tic);
      return Check::unchecked;
  }
  if (crc != *sums.crc) {
    std::snprintf(line, sizeof line,
                  "  -> Crc mismatch: %s (TIC %s): TIC says %08" PRIX32 ", file has %08" PRIX32,
                  file, tic, *sums.crc, crc);
    damaged(run, line);
    return Check::damaged;
  }
  return Check::matches;
}

// Step 1, read: the TIC's text. Opened for update although only read: a read-only TIC, or one
// that another program holds write-locked (it may be writing it still), is not replaced.
[[nodiscard]] ExitCode read_tic(Run& run, ChkRun& chk, const std::string& tic_path,
                                std::string* text) {
  dos::File tic;
  if (const tick::Unlocked u = tick::open_unlocked(run, tic, tic_path, false);
      u.code != ExitCode::ok) {
    if (!u.error) return skip_failed(run, &chk.t, u.code, tic_path + " in use");
    return skip_failed(run, &chk.t,
                       failf(run, ExitCode::file_error, "Cannot open %s for update: %s",
                             tic_path.c_str(), failure_reason(tic_path, u.error).c_str()),
                       "cannot open " + tic_path + " for update");
  }
  if (!read_whole(tic, text)) {
    return skip_failed(run, &chk.t,
                       failf(run, ExitCode::file_error, "Cannot read %s: %s", tic_path.c_str(),
                             failure_reason(tic_path, tic.error()).c_str()),
                       "cannot read " + tic_path);
  }
  return ExitCode::ok;
}

// With /U: the TIC's Size and Crc become those of the file that replaced its first file. Fills
// *updated with what was rewritten ("" when the TIC has neither line).
[[nodiscard]] ExitCode update_sums(Run& run, ChkRun& chk, const std::string& tic_path,
                                   const tick::FileLine& f, std::string* text,
                                   std::string* updated) {
  const std::string path = chk.inbound + f.replacement;
  dos::File file;
  int64_t size = 0;
  uint32_t crc = 0;
  Sums s = Sums::failed;
  if (file.open(path, dos::File::kRead)) s = file_sums(file, &size, &crc);
  if (s == Sums::interrupted) {
    chk.stop = true;
    return ExitCode::ok;
  }
  if (s != Sums::done) {
    const std::string why =
        s == Sums::changed ? "it changed while it was read" : failure_reason(path, file.error());
    return skip_failed(
        run, &chk.t,
        failf(run, ExitCode::file_error, "Cannot read %s for the Size and Crc of %s: %s",
              path.c_str(), tic_path.c_str(), why.c_str()),
        "cannot read " + path);
  }
  *text = tick::rewrite_sums(*text, static_cast<uint64_t>(size), crc, updated);
  return ExitCode::ok;
}

// Step 2, report: the lines of each "File " line, the check of the first one's Size and Crc, and
// with /U the new Size and Crc of a replacement (into plan->text).
[[nodiscard]] ExitCode report_files(Run& run, ChkRun& chk, const std::string& tic_path,
                                    const std::string& old_text, tick::TicPlan* plan) {
  const tick::TicSums sums = tick::parse_sums(old_text);
  for (size_t i = 0; i < plan->files.size(); ++i) {
    const tick::FileLine& f = plan->files[i];
    log_printf(run, 2, "TIC  : %s      ", tic_path.c_str());
    log_printf(run, 2, "File : %s", f.path.c_str());
    switch (f.outcome) {
      case tick::FileOutcome::present:
        log_printf(run, 2, "  -> present");
        ++chk.t.present;
        // The sums describe the file of the first "File " line.
        if (i == 0) {
          const Check c = check_sums(run, tic_path, f.path, sums);
          if (c == Check::damaged) ++chk.t.damaged;
          if (c == Check::interrupted) chk.stop = true;
        }
        break;
      case tick::FileOutcome::replaced: {
        std::string updated;
        if (i == 0 && run.update_sums && !plan->kill &&
            !tick::payload_settled(*chk.watch, chk.inbound + f.replacement)) {
          // Its Size and Crc would be those of a file still being written: the TIC stays as it
          // is until a run finds the file settled.
          log_printf(run, 2, "  -> replaced by %s, which is still arriving: the TIC waits",
                     f.replacement.c_str());
          if (dos::dry_run()) {
            would("wait for " + chk.inbound + f.replacement + ", the file of TIC " + tic_path +
                  " (still arriving: not seen unchanged for " +
                  std::to_string(seconds(chk.watch->settle_ns())) + " s)");
          }
          plan->text = old_text;
          ++chk.t.waiting;
          break;
        }
        if (i == 0 && run.update_sums && !plan->kill) {
          if (ExitCode e = update_sums(run, chk, tic_path, f, &plan->text, &updated);
              e != ExitCode::ok)
            return e;
        }
        chk.updated = updated;
        if (updated.empty()) {
          log_printf(run, 2, "  -> replaced by %s", f.replacement.c_str());
        } else {
          log_printf(run, 2, "  -> replaced by %s (%s updated)", f.replacement.c_str(),
                     updated.c_str());
        }
        ++chk.t.replaced;
        break;
      }
      case tick::FileOutcome::missing:
        log_printf(run, 2, "  -> missing");
        ++chk.t.missing;
        break;
      case tick::FileOutcome::refused:
        log_printf(run, 2, "  -> refused (unsafe name)");
        log_printf(run, 1, "File name refused, counted as missing : %s", f.name.c_str());
        ++chk.t.missing;
        break;
      case tick::FileOutcome::unknown:
        return skip_failed(run, &chk.t, tick::cannot_list(run, chk.inbound, f.error),
                           "cannot list " + chk.inbound);
      case tick::FileOutcome::not_found:
        return skip_failed(
            run, &chk.t,
            failf(run, ExitCode::file_error,
                  "Not found: %s%s (a name outside ASCII, in the DOS code page), %s left as it is",
                  chk.inbound.c_str(), tick::shown_bytes(f.name).c_str(), tic_path.c_str()),
            "file not found under a name outside ASCII");
    }
    if (chk.stop) break;
  }
  return ExitCode::ok;
}

// The new text of a TIC goes into a hidden temporary file beside it; the group takes the TICs'
// places later.
[[nodiscard]] ExitCode write_new(Run& run, ChkRun& chk, const std::string& tic_path,
                                 const std::string& text) {
  auto work = std::make_unique<dos::Replacement>();
  dos::Error error;
  if (!work->begin(tic_path)) {
    error = work->error();
  } else if (!work->file().write(text)) {
    error = work->file().error();
  } else {
    return chk.group->add(tic_path, std::move(work));
  }
  return skip_failed(run, &chk.t,
                     failf(run, ExitCode::file_error, "Cannot write a new %s: %s", tic_path.c_str(),
                           failure_reason(tic_path, error).c_str()),
                     "cannot write a new " + tic_path);
}

// Step 3, do: delete the TIC, or queue its new text for the group; one that stands is left.
[[nodiscard]] ExitCode apply_plan(Run& run, ChkRun& chk, const std::string& tic_path,
                                  const std::string& old_text, const tick::TicPlan& plan) {
  if (plan.kill) {
    // The TIC may have come in one mail session and its file be on its way in the next: it goes
    // only once it has waited PELMORA_TICWAIT since a run first saw it, its file still missing.
    const int64_t wait = tic_wait_ns();
    const int64_t age = wait > 0 ? chk.watch->age_ns(tick::watch_path(tic_path)) : 0;
    if (age < wait) {
      log_printf(run, 2, "  -> TIC waits for its file: first seen %llds ago, deleted after %llds",
                 seconds(age), seconds(wait));
      ++chk.t.waiting;
      if (dos::dry_run()) {
        would("keep TIC " + tic_path +
              " while its file is missing (deleted once it was seen so for " +
              std::to_string(seconds(wait)) + " s, first seen " + std::to_string(seconds(age)) +
              " s ago)");
        if (plan.text != old_text)
          would("rewrite TIC " + tic_path + " (" + tic_changes(plan, chk.updated) + ")");
        return ExitCode::ok;
      }
      if (plan.text == old_text) return ExitCode::ok;
      return write_new(run, chk, tic_path, plan.text);
    }
    log_printf(run, 2, "  -> TIC deleted: no file present");
    if (dos::dry_run()) {
      would("delete TIC " + tic_path + " (no file present)");
      ++chk.t.deleted;
      return ExitCode::ok;
    }
    if (const dos::Status removed = dos::remove(tic_path); !removed) {
      return skip_failed(run, &chk.t,
                         failf(run, ExitCode::file_error, "Cannot delete %s: %s", tic_path.c_str(),
                               failure_reason(tic_path, removed.error()).c_str()),
                         "cannot delete " + tic_path);
    }
    log_printf(run, 2, "Deleting : %s", tic_path.c_str());
    chk.watch->forget(tick::watch_path(tic_path));
    ++chk.t.deleted;
    return ExitCode::ok;
  }
  // A TIC whose lines all stand is left as it is: rewriting it would give the same bytes.
  if (plan.text == old_text) return ExitCode::ok;
  if (dos::dry_run()) {
    would("rewrite TIC " + tic_path + " (" + tic_changes(plan, chk.updated) + ")");
    return ExitCode::ok;
  }
  return write_new(run, chk, tic_path, plan.text);
}

// One TIC: read, decide, report, do.
[[nodiscard]] ExitCode check_tic(Run& run, ChkRun& chk, const std::string& name) {
  ++chk.t.tics;
  const std::string tic_path = chk.inbound + name;
  if (chk.arriving.count(tic_path)) {
    log_printf(run, 2, "TIC  : %s      ", tic_path.c_str());
    log_printf(run, 2, "  -> still arriving (not seen unchanged for %llds): left for the next run",
               seconds(chk.watch->settle_ns()));
    if (dos::dry_run()) {
      would("wait for TIC " + tic_path + " (still arriving: not seen unchanged for " +
            std::to_string(seconds(chk.watch->settle_ns())) + " s)");
    }
    ++chk.t.waiting;
    return ExitCode::ok;
  }
  std::string old_text;
  chk.updated.clear();
  if (ExitCode e = read_tic(run, chk, tic_path, &old_text); e != ExitCode::ok) return e;
  tick::TicPlan plan = tick::plan_tic(old_text, chk.inbound, run.cfg.kill_tick != 0, chk.lookup);
  if (plan.kill && tic_wait_ns() > 0 &&
      chk.watch->age_ns(tick::watch_path(tic_path)) < tic_wait_ns()) {
    // Not deleted yet (apply_plan says so): what the TIC's other lines need is done meanwhile.
    tick::TicPlan kept = tick::plan_tic(old_text, chk.inbound, false, chk.lookup);
    kept.kill = true;
    plan = std::move(kept);
  }
  if (ExitCode e = report_files(run, chk, tic_path, old_text, &plan); e != ExitCode::ok) return e;
  if (chk.stop) return ExitCode::ok;  // the TIC stays as it was
  // A TIC written anew is a new file: what was seen of the old one no longer counts.
  if (plan.text != old_text) chk.watch->forget(tick::watch_path(tic_path));
  return apply_plan(run, chk, tic_path, old_text, plan);
}

// Step 1, list: the TICs of the inbound directory, in name order. A directory that cannot be
// listed ends the run.
[[nodiscard]] ExitCode list_tics(Run& run, ChkRun& chk, std::vector<dos::FindEntry>* tics) {
  const dos::Status listed = dos::find_files(chk.inbound + "*.TIC", tics);
  if (!listed) return tick::cannot_list(run, chk.inbound, listed.error());
  return ExitCode::ok;
}

// The last step: the new texts put in place, the totals.
void finish(Run& run, ChkRun& chk) {
  // Interrupted, the group is dropped: its TICs stay as they were, the temporary files go. (A dry
  // run queued nothing and deleted nothing.)
  if (!dos::dry_run()) {
    keep_going(run, chk.group->commit());
    // The renames and deletions count once their directory is on the disk.
    keep_going(run, chk.group->sync_dirs(chk.t.deleted != 0 ? chk.inbound : std::string()));
  }
  const Tally& t = chk.t;
  log_printf(run, 1,
             "TICKCHK: %d TICs (%d deleted, %d skipped%s); %d files: %d present, %d replaced, %d "
             "missing, %d damaged",
             t.tics, t.deleted, t.skipped,
             t.waiting ? (", " + std::to_string(t.waiting) + " waiting").c_str() : "",
             t.present + t.replaced + t.missing, t.present, t.replaced, t.missing, t.damaged);
}

}  // namespace

ExitCode tickchk(Run& run) {
  ChkRun chk;
  chk.inbound = field_text(run.cfg.own_inbound);
  std::vector<dos::FindEntry> tics;
  if (ExitCode e = list_tics(run, chk, &tics); e != ExitCode::ok) return e;
  if (tics.empty()) return ExitCode::ok;
  // Temporary files of a run that was stopped (the run lock keeps other runs out meanwhile); a
  // dry run holds no lock and leaves them.
  if (!dos::dry_run()) dos::remove_stale_temps(chk.inbound);

  // New TICs are put in place as a group; one that cannot be is logged after the TICs decided
  // meanwhile, and skipped.
  chk.group = std::make_unique<tick::ReplaceGroup>(
      [&run, &chk](const std::string& path, const char* step, const dos::Error& error) {
        const std::string what = std::string(step) == "write" ? "write a new" : step;
        const ExitCode e = failf(run, ExitCode::file_error, "Cannot %s %s: %s", what.c_str(),
                                 path.c_str(), failure_reason(path, error).c_str());
        if (std::string(step) != "flush the directory")
          skip(run, &chk.t, "cannot " + what + " " + path);
        return e;
      });
  // What is still arriving is left for the next run; the rest is handled now.
  SettleWatch watch(run);
  chk.watch = &watch;
  {
    std::vector<std::string> paths;
    for (const dos::FindEntry& entry : tics) paths.push_back(chk.inbound + entry.name);
    chk.arriving = tick::still_arriving(watch, paths);
  }
  for (const dos::FindEntry& entry : tics) {
    if (dos::interrupted() || chk.stop) break;
    keep_going(run, check_tic(run, chk, entry.name));
  }
  finish(run, chk);
  return run.outcome.code;
}
