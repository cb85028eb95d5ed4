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
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/message.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"
#include "tick/tick.h"
#include "tick/tick_util.h"
#include "ui/status_screen.h"
#include "ui/window.h"

namespace {

constexpr int64_t kHeaderSize = sizeof(message_header);
constexpr size_t kBlock = 64 * 1024;

// The host path of a DOS path without a trailing separator; "" when it cannot be reached.
std::string host_of(std::string_view dos_path) {
  std::string h;
  if (!dos::host_path(dos_path, &h)) return {};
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

// Writes the message anew into a temporary file: `header`, then its text with the scan's edit
// made. Done, *out holds the replacement, ready to be put in place.
Step write_message(dos::File& msg, const std::string& path, const message_header& header,
                   const tick::FlagsScan& scan, std::unique_ptr<dos::Replacement>* out, int* err) {
  auto work = std::make_unique<dos::Replacement>();
  if (!work->begin(path)) {
    *err = work->error();
    return Step::write_error;
  }
  dos::File& f = work->file();
  Step step = Step::done;
  if (!f.write(&header, sizeof header)) step = Step::write_error;
  if (step == Step::done) step = copy_text(msg, 0, scan.begin(), f);
  if (step == Step::done && !f.write(scan.new_line())) step = Step::write_error;
  if (step == Step::done) step = copy_text(msg, scan.end(), -1, f);
  if (step == Step::write_error) *err = f.error();
  if (step == Step::read_error) *err = msg.error();
  if (step == Step::done) *out = std::move(work);
  return step;  // anything but done: the temporary file goes with `work`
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
  int edits = 0;  // subject repairs, deletions and flag changes: a rescan is due
};

void skip(Tally* t, const char* reason) {
  log_printf(2, "  -> skipped: %s", reason);
  ++t->skipped;
}

}  // namespace

ExitCode tickfix() {
  select_function_window();
  const std::string netmail = field_text(plm_cfg.own_netmail);
  const std::string inbound = field_text(plm_cfg.own_inbound);
  const std::string inbound_host = inbound.empty() ? std::string() : host_of(inbound);
  const tick::Lookup lookup = tick::disk_lookup();
  // Temporary files of a run that was stopped (the run lock keeps other runs out meanwhile).
  dos::remove_stale_temps(netmail);

  // Listing: every netmail sent by a tick processor that still waits to go out. Only the name is
  // kept; the header is read again when the message is worked on. The sender name is written by
  // whoever wrote the message, and imported netmail can carry "TICK" too: only a message written
  // on this system (the Local attribute, which tick processors set and tossers do not) is
  // trusted to name files here.
  std::vector<std::string> names;
  int not_local = 0;
  for (const dos::FindEntry& e : dos::find_files(netmail + "*.MSG")) {
    dos::File f;
    if (!f.open(netmail + e.name, dos::File::kRead)) continue;
    message_header hdr;
    if (f.read(&hdr, sizeof hdr) != kHeaderSize) {
      log_printf(1, "Skipping %s%s: no complete message header", netmail.c_str(), e.name.c_str());
      continue;
    }
    std::string_view from(hdr.from_user, strnlen(hdr.from_user, sizeof hdr.from_user));
    if (from.find("TICK") == std::string_view::npos) continue;
    if (hdr.attribute & (kMsgReceived | kMsgSent)) continue;
    if (!(hdr.attribute & kMsgLocal)) {
      ++not_local;
      continue;
    }
    names.push_back(e.name);
  }
  log_printf(1, "Processing %d Netmails containing TIC information",
             static_cast<int>(names.size()));
  if (not_local != 0) {
    log_printf(1,
               "Left %d netmails from a tick processor alone: not written on this system (no "
               "Local attribute)",
               not_local);
  }

  Tally t;
  t.netmails = static_cast<int>(names.size());
  bool failed = false;  // a netmail that could not be handled: the run ends with code 2
  // Messages written anew are put in place as a group; one that cannot be is logged after the
  // netmails handled meanwhile, and keeps its old text.
  tick::ReplaceGroup group([&](const std::string& path, const char* step, int err) {
    failf(ExitCode::file_error, "Cannot %s %s: %s, message left as it was", step, path.c_str(),
          dos::error_text(err).c_str());
    if (std::string(step) != "flush the directory") skip(&t, "cannot write it");
    failed = true;
  });
  for (const std::string& name : names) {
    if (dos::interrupted()) break;
    const std::string path = netmail + name;
    dos::File msg;
    if (!msg.open(path, dos::File::kReadWrite)) {
      failf(ExitCode::file_error, "Cannot open %s for update: %s", path.c_str(),
            dos::error_text(msg.error()).c_str());
      skip(&t, "cannot open it for update");
      failed = true;
      continue;
    }
    log_printf(2, "Checking : %s", path.c_str());
    message_header hdr;
    if (msg.read(&hdr, sizeof hdr) != kHeaderSize) {
      log_printf(1, "Skipping %s: no complete message header", path.c_str());
      skip(&t, "no complete message header");
      continue;
    }

    const tick::Subject subject = tick::split_subject(field_text(hdr.subject));
    log_printf(2, "Looking for : %s", subject.file.c_str());
    const std::string dir = subject.file.substr(0, tick::name_start(subject.file));
    const bool dir_is_inbound =
        !inbound_host.empty() && !dir.empty() && host_of(dir) == inbound_host;
    const tick::AttachCheck attach =
        tick::check_attach(subject, sizeof hdr.subject, dir_is_inbound, lookup);

    if (attach.outcome == tick::AttachOutcome::replaced ||
        attach.outcome == tick::AttachOutcome::too_long) {
      log_printf(2, "Found alternative : %s", attach.new_file.c_str());
    }
    if (attach.outcome == tick::AttachOutcome::too_long) {
      log_printf(1, "Subject of %s not changed, too long : %s", path.c_str(),
                 attach.new_subject.c_str());
    }
    if (attach.outcome == tick::AttachOutcome::missing && plm_cfg.kill_empty) {
      msg.close();
      // The TIC goes first: a run killed between the two deletions leaves the netmail, which the
      // next run deletes, rather than a TIC that nothing names any more. A netmail that cannot be
      // deleted keeps its TIC.
      if (!dos::can_remove(path)) {
        failf(ExitCode::file_error, "Cannot delete %s: %s", path.c_str(),
              dos::error_text(dos::last_error()).c_str());
        skip(&t, "cannot delete it");
        failed = true;
        continue;
      }
      // The subject is this system's own, but only a TIC file is ever deleted because of it.
      const std::string& tic_file = subject.tic_file;
      const bool is_tic = tick::iends_with(tic_file, ".TIC");
      bool tic_gone = false;
      int tic_err = 0;
      if (is_tic) {
        tic_gone = dos::remove(tic_file);
        if (!tic_gone) tic_err = dos::last_error();
        tic_gone = tic_gone || !dos::file_exists(tic_file);
      }
      if (!dos::remove(path)) {
        failf(ExitCode::file_error, "Cannot delete %s: %s", path.c_str(),
              dos::error_text(dos::last_error()).c_str());
        skip(&t, "cannot delete it");
        failed = true;
        continue;
      }
      log_printf(2, "Deleting : %s", path.c_str());
      if (is_tic) {
        log_printf(2, "Deleting : %s", tic_file.c_str());
        if (!tic_gone) {
          log_printf(1, "Cannot delete %s: %s", tic_file.c_str(), dos::error_text(tic_err).c_str());
        }
      } else if (!tic_file.empty()) {
        log_printf(1, "Not deleted, not a TIC file : %s", tic_file.c_str());
      }
      log_printf(2, tic_gone ? "  -> deleted with its TIC" : "  -> deleted");
      ++t.deleted;
      ++t.missing;
      ++t.edits;
      continue;
    }

    message_header header = hdr;
    const bool repaired = attach.outcome == tick::AttachOutcome::replaced;
    if (repaired) {
      set_text(header.subject, sizeof header.subject, attach.new_subject);
      set_text(header.from_user, sizeof header.from_user, std::string("TICKFIX ") + PLM_VERSION);
    }

    tick::FlagsScan scan;
    bool flag = false;
    if (plm_cfg.direct_tick) {
      const Step step = scan_text(msg, &scan);
      if (step == Step::interrupted) break;
      if (step != Step::done) {
        failf(ExitCode::file_error, "Cannot read %s: %s", path.c_str(),
              dos::error_text(msg.error()).c_str());
        skip(&t, "cannot read it");
        failed = true;
        continue;
      }
      switch (scan.finish()) {
        case tick::FlagsEdit::inserted:
        case tick::FlagsEdit::rebuilt:
          flag = true;
          break;
        case tick::FlagsEdit::has_dir:
          break;
        case tick::FlagsEdit::at_start:
          log_printf(1, "FLAGS of %s not changed: no kludge marker before it", path.c_str());
          break;
        case tick::FlagsEdit::no_cr:
          log_printf(1, "FLAGS of %s not changed: no CR ends the line", path.c_str());
          break;
        case tick::FlagsEdit::too_long:
          log_printf(1, "FLAGS of %s not changed: the line is too long", path.c_str());
          break;
      }
    }

    if (flag) {
      int err = 0;
      std::unique_ptr<dos::Replacement> work;
      const Step step = write_message(msg, path, header, scan, &work, &err);
      if (step == Step::interrupted) break;
      if (step != Step::done) {
        failf(ExitCode::file_error, "Cannot write %s: %s, message left as it was", path.c_str(),
              dos::error_text(err).c_str());
        skip(&t, "cannot write it");
        failed = true;
        continue;
      }
      group.add(path, std::move(work));
    } else if (repaired && (!msg.seek(0) || !msg.write(&header, sizeof header))) {
      failf(ExitCode::file_error, "Cannot write %s: %s", path.c_str(),
            dos::error_text(msg.error()).c_str());
      skip(&t, "cannot write it");
      failed = true;
      continue;
    }
    msg.close();

    if (repaired) {
      log_printf(2, "  -> subject changed to %s", attach.new_file.c_str());
      ++t.replaced;
      ++t.edits;
    } else if (attach.outcome == tick::AttachOutcome::present) {
      log_printf(2, "  -> present");
      ++t.present;
    } else {
      log_printf(2, "  -> missing");
      ++t.missing;
    }
    if (flag) {
      log_printf(2, "  -> flagged DIR");
      ++t.edits;
    }
    if (repaired || flag) ++t.changed;
  }

  // Interrupted, the group is dropped: its netmails stay as they were, the temporary files go.
  group.commit();
  group.sync_dirs();
  log_puts("Finished fixing fileattach informations in TIC files", 1);
  if (t.deleted != 0)
    log_printf(1, "%d messages have been deleted for no attached files could be found", t.deleted);
  log_printf(1,
             "TICKFIX: %d netmails (%d changed, %d deleted, %d skipped); %d files: %d present, "
             "%d replaced, %d missing",
             t.netmails, t.changed, t.deleted, t.skipped, t.present + t.replaced + t.missing,
             t.present, t.replaced, t.missing);

  const std::string rescan = field_text(plm_cfg.rescan_file);
  if (t.edits != 0 && !rescan.empty()) {
    dos::File r;
    if (!r.open(rescan, dos::File::kCreate) || !r.write("*", 1) || !r.close()) {
      // The changes are made; only the mailer's signal to rescan them is missing.
      return failf(ExitCode::file_error,
                   "Cannot write %s: %s (the mailer is not told to rescan the netmail)",
                   rescan.c_str(), dos::error_text(r.error()).c_str());
    }
  }
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
