// TICKFIX: repairs the file attaches of the netmails that carry TIC files.
//
// A tick processor leaves a netmail per file echo delivery in the netmail directory: sender name
// holding "TICK", subject "<file> <tic>". When the file has been repacked under another extension
// (AP200111.ZIP became AP200111.RAR) the mailer would send nothing, so the subject is changed to
// name the file that is there. A netmail whose file is gone altogether is deleted on request
// (KILLNOFOUND), and with TICKDIRECT every such netmail gets the DIR flag so that the mailer sends
// it directly. After any change the rescan signal file tells the mailer to rescan its netmail.
//
// A message whose text changes is written anew, header and text streamed in blocks into a hidden
// temporary file that then replaces it in one rename (the messages of a run as a group: all
// flushed, then renamed, then the directory flushed once); a message whose header alone changes
// gets its header written back in place, in one write.
//
// A netmail is never taken for missing on the strength of a search that failed ("Cannot list
// DIR: REASON", the netmail stays, the run ends with code 2), a subject that is a pattern is never
// replaced, and a netmail that is a symbolic link is never opened.
//
// The rescan signal cannot be lost: it is written whole (a hidden temporary file, flushed, renamed
// into place) before the first change to a netmail is made, and again after the last one. The
// mailer may take the first before the changes are done; a rescan without a change costs nothing,
// a change without a rescan leaves the file unsent. A run killed after any change leaves the
// signal on the disk. When it cannot be written, no netmail is changed.
//
// The run: list the netmails; for each, read its header, decide what becomes of it (check_attach
// and the flags scan), and do it (delete it, write its header, or queue its new text); put the
// new texts in place; write the signal again; report the totals.
//
// A dry run (pelmora --dry-run) reads and decides the same way and prints, one line each, what it
// would do instead of doing it: "would delete netmail ...", "would flag netmail ... DIR", "would
// write the rescan flag ...", "would wait for ..." (a netmail not yet settled: a dry run never
// waits).
#include <algorithm>
#include <cerrno>
#include <cstdint>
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
#include "misc/message.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"
#include "tick/tick.h"
#include "tick/tick_util.h"

namespace {

constexpr int64_t kHeaderSize = sizeof(message_header);
constexpr size_t kBlock = 64 * 1024;

// The host path of a DOS path without a trailing separator; "" when it cannot be reached.
std::string host_of(std::string_view dos_path) {
  dos::HostPath host;
  if (!dos::host_path(dos_path, &host)) return {};
  std::string h = host.str();
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

void set_text(char* dest, size_t size, const std::string& text) {
  std::memset(dest, 0, size);
  std::memcpy(dest, text.data(), text.size());
}

enum class Step { done, read_error, write_error, interrupted };

// Feeds the message text, from its start, to the scan until the scan knows its edit.
Step scan_text(dos::File& msg, tick::FlagsScan* scan) {
  if (!msg.seek(kHeaderSize)) return Step::read_error;
  // Not zero-filled: every byte used is read first.
  const auto buf = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    if (dos::interrupted()) return Step::interrupted;
    const long n = msg.read(buf.get(), kBlock);
    if (n < 0) return Step::read_error;
    if (n == 0 || !scan->feed(std::string_view(buf.get(), static_cast<size_t>(n))))
      return Step::done;
  }
}

// Copies the text bytes [from, to) of a message (to < 0: up to its end) into `out`.
Step copy_text(dos::File& msg, int64_t from, int64_t to, dos::File& out) {
  if (!msg.seek(kHeaderSize + from)) return Step::read_error;
  const auto buf = std::make_unique_for_overwrite<char[]>(kBlock);
  int64_t left = to < 0 ? INT64_MAX : to - from;
  while (left > 0) {
    if (dos::interrupted()) return Step::interrupted;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, kBlock));
    const long n = msg.read(buf.get(), want);
    if (n < 0 || (n == 0 && to >= 0)) return Step::read_error;
    if (n == 0) break;
    if (!out.write(buf.get(), static_cast<size_t>(n))) return Step::write_error;
    left -= n;
  }
  return Step::done;
}

// What write_message came to: its step, and for a read or write error the error.
struct Written {
  Step step = Step::done;
  dos::Error error;
};

// Writes the message anew into a temporary file: `header`, then its text with the scan's edit
// made. Done, *out holds the replacement, ready to be put in place.
Written write_message(dos::File& msg, const std::string& path, const message_header& header,
                      const tick::FlagsScan& scan, std::unique_ptr<dos::Replacement>* out) {
  auto work = std::make_unique<dos::Replacement>();
  if (!work->begin(path)) return {Step::write_error, work->error()};
  dos::File& f = work->file();
  Step step = Step::done;
  if (!f.write(&header, sizeof header)) step = Step::write_error;
  if (step == Step::done) step = copy_text(msg, 0, scan.begin(), f);
  if (step == Step::done && !f.write(scan.new_line())) step = Step::write_error;
  if (step == Step::done) step = copy_text(msg, scan.end(), -1, f);
  if (step == Step::write_error) return {step, f.error()};
  if (step == Step::read_error) return {step, msg.error()};
  if (step == Step::done) *out = std::move(work);
  return {step, dos::Error{}};  // anything but done: the temporary file goes with `work`
}

// What became of the netmails and of the files they carry.
struct Tally {
  int netmails = 0;
  int changed = 0;  // netmails changed (subject, flags or both)
  int deleted = 0;
  int skipped = 0;
  int present = 0;
  int replaced = 0;
  int missing = 0;
  int edits = 0;    // subject repairs, deletions and flag changes: a rescan is due
  int waiting = 0;  // left for the next run: still arriving, or waiting for its file
};

long long seconds(int64_t ns) { return static_cast<long long>(ns / 1'000'000'000); }

// A dry run's line on standard output: what the run would do.
void would(const std::string& what) { dos::write_stdout("would " + what + "\n"); }

void skip(Run& run, Tally* t, const std::string& reason) {
  log_printf(run, 2, "  -> skipped: %s", reason.c_str());
  ++t->skipped;
}

// A failure that leaves one netmail as it was: its line (logged by failf), the outcome line, and
// its code.
[[nodiscard]] ExitCode skip_failed(Run& run, Tally* t, ExitCode code, const std::string& reason) {
  skip(run, t, reason);
  return code;
}

// A netmail left as it was because the mailer could not be told to rescan: nothing of it is
// changed, and nothing of it is counted as found.
[[nodiscard]] ExitCode left_without_rescan(Run& run, Tally* t, ExitCode code) {
  log_puts(run, "  -> left: the rescan flag cannot be written", 2);
  ++t->skipped;
  return code;
}

// The rescan signal file: "*", no line end, written whole before the first change and again
// after the last (see the top of the file).
class RescanFlag {
 public:
  RescanFlag(RunLog& run, std::string path) : run_(run), path_(std::move(path)) {}
  // Before a netmail is changed: ok once the flag is on the disk (or none is configured); a
  // failure means the change must not be made. The line is logged once.
  [[nodiscard]] ExitCode before_change() {
    if (path_.empty() || written_) return ExitCode::ok;
    if (failed_) return ExitCode::file_error;
    const ExitCode e = write();
    written_ = e == ExitCode::ok;
    failed_ = !written_;
    return e;
  }
  // After the last change: written again, as the mailer may have taken the first one already.
  [[nodiscard]] ExitCode after_changes() {
    if (!written_) return ExitCode::ok;
    return write();
  }

 private:
  [[nodiscard]] ExitCode write() {
    if (dos::dry_run()) {
      if (!written_) would("write the rescan flag " + path_);
      return ExitCode::ok;
    }
    dos::Replacement r;
    dos::Error error;
    if (!r.begin(path_)) {
      error = r.error();
    } else if (!r.file().write("*", 1)) {
      error = r.file().error();
    } else if (!r.commit()) {
      error = r.error();
    }
    if (!error) return ExitCode::ok;
    return failf(run_, ExitCode::file_error,
                 "Cannot write %s: %s (the mailer is not told to rescan the netmail)",
                 path_.c_str(), failure_reason(path_, error).c_str());
  }

  RunLog& run_;
  std::string path_;
  bool written_ = false;
  bool failed_ = false;
};

// Everything a run of TICKFIX carries from one netmail to the next.
struct FixRun {
  explicit FixRun(Run& run) : rescan(run, field_text(run.cfg.rescan_file)) {}

  std::string netmail;       // the directory, as the configuration names it
  std::string inbound_host;  // the inbound directory's host path ("" when none)
  tick::Lookup lookup = tick::disk_lookup();
  Tally t;
  RescanFlag rescan;
  std::unique_ptr<tick::ReplaceGroup> group;
  SettleWatch* watch = nullptr;
  std::set<std::string> arriving;  // netmails not yet seen unchanged for the settle time
};

// A netmail that is a symbolic link: never opened, whatever it points to.
[[nodiscard]] ExitCode left_link(Run& run, Tally* t, const std::string& path) {
  return skip_failed(run, t,
                     failf(run, ExitCode::file_error,
                           "Left %s alone: a symbolic link is not a netmail", path.c_str()),
                     "a symbolic link");
}

// Step 1, list: every netmail sent by a tick processor that still waits to go out. Only the name
// is kept; the header is read again when the message is worked on. The sender name is written by
// whoever wrote the message, and imported netmail can carry "TICK" too: only a message written
// on this system (the Local attribute, which tick processors set and tossers do not) is trusted
// to name files here. A directory that cannot be listed ends the run.
[[nodiscard]] ExitCode list_netmails(Run& run, FixRun& fix, std::vector<std::string>* names) {
  std::vector<dos::FindEntry> found;
  const dos::Status listed = dos::find_files(fix.netmail + "*.MSG", &found);
  if (!listed) return tick::cannot_list(run, fix.netmail, listed.error());
  int not_local = 0;
  for (const dos::FindEntry& e : found) {
    const std::string path = fix.netmail + e.name;
    dos::File f;
    if (!f.open(path, dos::File::kReadNoFollow)) {
      if (f.error().code == ELOOP) keep_going(run, left_link(run, &fix.t, path));
      continue;
    }
    message_header hdr;
    if (f.read(&hdr, sizeof hdr) != kHeaderSize) {
      log_printf(run, 1, "Skipping %s: no complete message header", path.c_str());
      continue;
    }
    std::string_view from(hdr.from_user, strnlen(hdr.from_user, sizeof hdr.from_user));
    if (from.find("TICK") == std::string_view::npos) continue;
    if (hdr.attribute & (kMsgReceived | kMsgSent)) continue;
    if (!(hdr.attribute & kMsgLocal)) {
      ++not_local;
      continue;
    }
    names->push_back(e.name);
  }
  log_printf(run, 1, "Processing %d Netmails containing TIC information",
             static_cast<int>(names->size()));
  if (not_local != 0) {
    log_printf(run, 1,
               "Left %d netmails from a tick processor alone: not written on this system (no "
               "Local attribute)",
               not_local);
  }
  fix.t.netmails = static_cast<int>(names->size());
  return ExitCode::ok;
}

// What becomes of one netmail.
struct Decision {
  tick::Subject subject;
  tick::AttachCheck attach;
  message_header header;  // the header to write: the subject and sender repaired, or as read
  bool repaired = false;  // the subject names the file found under another extension
  tick::FlagsScan scan;
  bool flag = false;  // the text gets the DIR flag (scan's edit)
};

enum class Decided { go, skip, stop };

// Step 2b, decide the DIR flag: the message text is scanned for its flags line.
[[nodiscard]] ExitCode decide_flag(Run& run, Tally* t, dos::File& msg, const std::string& path,
                                   Decision* d, Decided* next) {
  const Step step = scan_text(msg, &d->scan);
  if (step == Step::interrupted) {
    *next = Decided::stop;
    return ExitCode::ok;
  }
  if (step != Step::done) {
    *next = Decided::skip;
    return skip_failed(run, t,
                       failf(run, ExitCode::file_error, "Cannot read %s: %s", path.c_str(),
                             failure_reason(path, msg.error()).c_str()),
                       "cannot read it");
  }
  switch (d->scan.finish()) {
    case tick::FlagsEdit::inserted:
    case tick::FlagsEdit::rebuilt:
      d->flag = true;
      break;
    case tick::FlagsEdit::has_dir:
      break;
    case tick::FlagsEdit::no_cr:
      log_printf(run, 1, "FLAGS of %s not changed: no CR ends the line", path.c_str());
      break;
    case tick::FlagsEdit::too_long:
      log_printf(run, 1, "FLAGS of %s not changed: the line is too long", path.c_str());
      break;
  }
  return ExitCode::ok;
}

// Step 2, decide: the attached file, and with TICKDIRECT the DIR flag. Reads the message text;
// a failure leaves the netmail as it was.
[[nodiscard]] ExitCode decide(Run& run, FixRun& fix, dos::File& msg, const std::string& path,
                              const message_header& hdr, Decision* d, Decided* next) {
  *next = Decided::skip;
  d->subject = tick::split_subject(field_text(hdr.subject));
  log_printf(run, 2, "Looking for : %s", d->subject.file.c_str());
  const std::string dir = tick::dir_of(d->subject.file);
  const bool dir_is_inbound =
      !fix.inbound_host.empty() && !dir.empty() && host_of(dir) == fix.inbound_host;
  d->attach = tick::check_attach(d->subject, sizeof hdr.subject, dir_is_inbound, fix.lookup);
  switch (d->attach.outcome) {
    case tick::AttachOutcome::wildcard:
      skip(run, &fix.t, "wildcard in the attach name");
      return ExitCode::ok;
    case tick::AttachOutcome::unknown:
      return skip_failed(run, &fix.t, tick::cannot_list(run, dir, d->attach.error),
                         "cannot list " + dir);
    case tick::AttachOutcome::not_found:
      return skip_failed(
          run, &fix.t,
          failf(run, ExitCode::file_error,
                "Not found: %s (a name outside ASCII, in the DOS code page), %s left as it is",
                tick::shown_bytes(d->subject.file).c_str(), path.c_str()),
          "file not found under a name outside ASCII");
    case tick::AttachOutcome::replaced:
      break;  // said once the subject is changed
    case tick::AttachOutcome::too_long:
      log_printf(run, 2, "Found alternative : %s", d->attach.new_file.c_str());
      break;
    case tick::AttachOutcome::present:
    case tick::AttachOutcome::missing:
      break;
  }
  if (d->attach.outcome == tick::AttachOutcome::too_long) {
    log_printf(run, 1, "Subject of %s not changed, too long : %s", path.c_str(),
               d->attach.new_subject.c_str());
  }
  d->header = hdr;
  d->repaired = d->attach.outcome == tick::AttachOutcome::replaced;
  if (d->repaired) {
    set_text(d->header.subject, sizeof d->header.subject, d->attach.new_subject);
    set_text(d->header.from_user, sizeof d->header.from_user,
             std::string("TICKFIX ") + PLM_VERSION);
  }
  // A netmail that goes needs no flag.
  const bool kill = d->attach.outcome == tick::AttachOutcome::missing && run.cfg.kill_empty;
  *next = Decided::go;
  if (!run.cfg.direct_tick || kill) return ExitCode::ok;
  return decide_flag(run, &fix.t, msg, path, d, next);
}

// Step 3a, do: the file is gone and KILLNOFOUND is set: the netmail and its TIC go.
[[nodiscard]] ExitCode kill_netmail(Run& run, FixRun& fix, dos::File& msg, const std::string& path,
                                    const tick::Subject& subject) {
  msg.close();
  // The TIC goes first: a run killed between the two deletions leaves the netmail, which the next
  // run deletes, rather than a TIC that nothing names any more. A netmail that cannot be deleted
  // keeps its TIC.
  if (const dos::Status can = dos::can_remove(path); !can) {
    return skip_failed(run, &fix.t,
                       failf(run, ExitCode::file_error, "Cannot delete %s: %s", path.c_str(),
                             failure_reason(path, can.error()).c_str()),
                       "cannot delete it");
  }
  if (ExitCode e = fix.rescan.before_change(); e != ExitCode::ok)
    return left_without_rescan(run, &fix.t, e);
  // The subject is this system's own, but only a TIC file is ever deleted because of it.
  const std::string& tic_file = subject.tic_file;
  const bool is_tic = tick::iends_with(tic_file, ".TIC");
  if (dos::dry_run()) {
    if (is_tic && dos::file_exists(tic_file)) would("delete TIC " + tic_file);
    would("delete netmail " + path + " (its file " + subject.file + " is missing)");
    ++fix.t.deleted;
    ++fix.t.missing;
    ++fix.t.edits;
    return ExitCode::ok;
  }
  dos::Status tic_removed;
  bool tic_gone = false;
  if (is_tic) {
    tic_removed = dos::remove(tic_file);
    tic_gone = tic_removed.ok() || !dos::file_exists(tic_file);
  }
  if (const dos::Status removed = dos::remove(path); !removed) {
    return skip_failed(run, &fix.t,
                       failf(run, ExitCode::file_error, "Cannot delete %s: %s", path.c_str(),
                             failure_reason(path, removed.error()).c_str()),
                       "cannot delete it");
  }
  log_printf(run, 2, "Deleting : %s", path.c_str());
  if (is_tic) {
    log_printf(run, 2, "Deleting : %s", tic_file.c_str());
    if (!tic_gone) {
      log_printf(run, 1, "Cannot delete %s: %s", tic_file.c_str(),
                 failure_reason(tic_file, tic_removed.error()).c_str());
    }
  } else if (!tic_file.empty()) {
    log_printf(run, 1, "Not deleted, not a TIC file : %s", tic_file.c_str());
  }
  log_printf(run, 2, tic_gone ? "  -> deleted with its TIC" : "  -> deleted");
  ++fix.t.deleted;
  ++fix.t.missing;
  ++fix.t.edits;
  return ExitCode::ok;
}

// Step 3b, do: the new text goes to the group, or the repaired header is written in place.
enum class Done { done, stop };
[[nodiscard]] ExitCode rewrite_netmail(Run& run, FixRun& fix, dos::File& msg,
                                       const std::string& path, const Decision& d, Done* next) {
  *next = Done::done;
  if (!d.flag && !d.repaired) return ExitCode::ok;
  if (ExitCode e = fix.rescan.before_change(); e != ExitCode::ok)
    return left_without_rescan(run, &fix.t, e);
  if (d.repaired) log_printf(run, 2, "Found alternative : %s", d.attach.new_file.c_str());
  if (dos::dry_run()) {
    if (d.repaired) {
      would("change the subject of netmail " + path + " to " + d.attach.new_subject);
    }
    if (d.flag) would("flag netmail " + path + " DIR");
    return ExitCode::ok;
  }
  if (d.flag) {
    std::unique_ptr<dos::Replacement> work;
    const Written written = write_message(msg, path, d.header, d.scan, &work);
    if (written.step == Step::interrupted) {
      *next = Done::stop;
      return ExitCode::ok;
    }
    if (written.step != Step::done) {
      return skip_failed(
          run, &fix.t,
          failf(run, ExitCode::file_error, "Cannot write %s: %s, message left as it was",
                path.c_str(), failure_reason(path, written.error).c_str()),
          "cannot write it");
    }
    return fix.group->add(path, std::move(work));
  }
  if (!msg.seek(0) || !msg.write(&d.header, sizeof d.header)) {
    return skip_failed(run, &fix.t,
                       failf(run, ExitCode::file_error, "Cannot write %s: %s", path.c_str(),
                             failure_reason(path, msg.error()).c_str()),
                       "cannot write it");
  }
  return ExitCode::ok;
}

// The outcome lines of a netmail that stays, and its counts.
void report(Run& run, Tally* t, const Decision& d) {
  if (d.repaired) {
    log_printf(run, 2, "  -> subject changed to %s", d.attach.new_file.c_str());
    ++t->replaced;
    ++t->edits;
  } else if (d.attach.outcome == tick::AttachOutcome::present) {
    log_printf(run, 2, "  -> present");
    ++t->present;
  } else {
    log_printf(run, 2, "  -> missing");
    ++t->missing;
  }
  if (d.flag) {
    log_printf(run, 2, "  -> flagged DIR");
    ++t->edits;
  }
  if (d.repaired || d.flag) ++t->changed;
}

// One netmail: open, read its header, decide, do. *stop: interrupted.
[[nodiscard]] ExitCode fix_netmail(Run& run, FixRun& fix, const std::string& name, bool* stop) {
  const std::string path = fix.netmail + name;
  if (fix.arriving.count(path)) {
    log_printf(run, 2, "Checking : %s", path.c_str());
    log_printf(run, 2, "  -> still arriving (not seen unchanged for %llds): left for the next run",
               seconds(fix.watch->settle_ns()));
    if (dos::dry_run()) {
      would("wait for netmail " + path + " (still arriving: not seen unchanged for " +
            std::to_string(seconds(fix.watch->settle_ns())) + " s)");
    }
    ++fix.t.waiting;
    return ExitCode::ok;
  }
  dos::File msg;
  if (const tick::Unlocked u = tick::open_unlocked(run, msg, path, true); u.code != ExitCode::ok) {
    if (u.error.code == ELOOP) return left_link(run, &fix.t, path);
    if (!u.error) return skip_failed(run, &fix.t, u.code, "in use");
    return skip_failed(run, &fix.t,
                       failf(run, ExitCode::file_error, "Cannot open %s for update: %s",
                             path.c_str(), failure_reason(path, u.error).c_str()),
                       "cannot open it for update");
  }
  log_printf(run, 2, "Checking : %s", path.c_str());
  message_header hdr;
  if (msg.read(&hdr, sizeof hdr) != kHeaderSize) {
    log_printf(run, 1, "Skipping %s: no complete message header", path.c_str());
    skip(run, &fix.t, "no complete message header");
    return ExitCode::ok;
  }
  Decision d;
  Decided decided = Decided::skip;
  if (ExitCode e = decide(run, fix, msg, path, hdr, &d, &decided); e != ExitCode::ok) return e;
  *stop = decided == Decided::stop;
  if (decided != Decided::go) return ExitCode::ok;
  if (d.repaired && !tick::payload_settled(*fix.watch, d.attach.new_file)) {
    // The mailer sends what the subject names as soon as it reads it: never a file still being
    // written. The netmail stays as it is until a run finds the file settled.
    log_printf(run, 2, "  -> %s is still arriving: the netmail waits", d.attach.new_file.c_str());
    if (dos::dry_run()) {
      would("wait for " + d.attach.new_file + ", the file netmail " + path +
            " is to name (still arriving: not seen unchanged for " +
            std::to_string(seconds(fix.watch->settle_ns())) + " s)");
    }
    ++fix.t.waiting;
    return ExitCode::ok;
  }
  if (d.attach.outcome == tick::AttachOutcome::missing && run.cfg.kill_empty) {
    // The file may still be on its way (a tick processor often gets a file in a later mail
    // session than its TIC): the netmail goes only once it has waited PELMORA_TICWAIT since a run
    // first saw it, its file still missing.
    const int64_t wait = tic_wait_ns();
    const int64_t age = wait > 0 ? fix.watch->age_ns(tick::watch_path(path)) : 0;
    if (age < wait) {
      log_printf(run, 2, "  -> waits for its file: first seen %llds ago, deleted after %llds",
                 seconds(age), seconds(wait));
      if (dos::dry_run()) {
        would("keep netmail " + path + " while its file " + d.subject.file +
              " is missing (deleted once it was seen so for " + std::to_string(seconds(wait)) +
              " s, first seen " + std::to_string(seconds(age)) + " s ago)");
      }
      ++fix.t.waiting;
      ++fix.t.missing;
      return ExitCode::ok;
    }
    fix.watch->forget(tick::watch_path(path));
    return kill_netmail(run, fix, msg, path, d.subject);
  }
  Done done = Done::done;
  // A netmail written anew is a new file: what was seen of the old one no longer counts.
  if (d.flag || d.repaired) fix.watch->forget(tick::watch_path(path));
  if (ExitCode e = rewrite_netmail(run, fix, msg, path, d, &done); e != ExitCode::ok) return e;
  *stop = done == Done::stop;
  if (*stop) return ExitCode::ok;
  msg.close();
  report(run, &fix.t, d);
  return ExitCode::ok;
}

// Step 4: the new texts put in place, the signal written again, the totals.
void finish(Run& run, FixRun& fix) {
  // Interrupted, the group is dropped: its netmails stay as they were, the temporary files go.
  // (A dry run queued nothing.)
  if (!dos::dry_run()) {
    keep_going(run, fix.group->commit());
    keep_going(run, fix.group->sync_dirs());
  }
  const Tally& t = fix.t;
  log_puts(run, "Finished fixing fileattach informations in TIC files", 1);
  if (t.deleted != 0)
    log_printf(run, 1, "%d messages have been deleted for no attached files could be found",
               t.deleted);
  log_printf(run, 1,
             "TICKFIX: %d netmails (%d changed, %d deleted, %d skipped%s); %d files: %d present, "
             "%d replaced, %d missing",
             t.netmails, t.changed, t.deleted, t.skipped,
             t.waiting ? (", " + std::to_string(t.waiting) + " waiting").c_str() : "",
             t.present + t.replaced + t.missing, t.present, t.replaced, t.missing);
  keep_going(run, fix.rescan.after_changes());
}

}  // namespace

ExitCode tickfix(Run& run) {
  run.progress().begin();
  FixRun fix(run);
  fix.netmail = field_text(run.cfg.own_netmail);
  const std::string inbound = field_text(run.cfg.own_inbound);
  fix.inbound_host = inbound.empty() ? std::string() : host_of(inbound);
  // Temporary files of a run that was stopped (the run lock keeps other runs out meanwhile): new
  // netmail texts, and a rescan signal cut short. A dry run holds no lock and leaves them.
  const std::string rescan = field_text(run.cfg.rescan_file);
  if (!dos::dry_run()) {
    dos::remove_stale_temps(fix.netmail);
    if (!rescan.empty()) dos::remove_stale_temps(tick::dir_of(rescan));
  }

  std::vector<std::string> names;
  // A netmail directory that cannot be listed ends the run (links found are in the outcome).
  if (ExitCode e = list_netmails(run, fix, &names); e != ExitCode::ok) return e;
  // Messages written anew are put in place as a group; one that cannot be is logged after the
  // netmails handled meanwhile, and keeps its old text.
  fix.group = std::make_unique<tick::ReplaceGroup>(
      [&run, &fix](const std::string& path, const char* step, const dos::Error& error) {
        const ExitCode e =
            failf(run, ExitCode::file_error, "Cannot %s %s: %s, message left as it was", step,
                  path.c_str(), failure_reason(path, error).c_str());
        if (std::string(step) != "flush the directory") skip(run, &fix.t, "cannot write it");
        return e;
      });
  // What is still arriving is left for the next run; the rest is handled now.
  SettleWatch watch(run);
  fix.watch = &watch;
  {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(fix.netmail + name);
    fix.arriving = tick::still_arriving(watch, paths);
  }
  for (const std::string& name : names) {
    if (dos::interrupted()) break;
    bool stop = false;
    keep_going(run, fix_netmail(run, fix, name, &stop));
    if (stop) break;
  }
  finish(run, fix);
  return run.outcome.code;
}
