// TICKFIX: repairs the file attaches of the netmails that carry TIC files.
//
// A tick processor leaves a netmail per file echo delivery in the netmail directory: sender name
// holding "TICK", subject "<file> <tic>". When the file has been repacked under another extension
// (AP200111.ZIP became AP200111.RAR) the mailer would send nothing, so the subject is changed to
// name the file that is there. A netmail whose file is gone altogether is deleted on request
// (KILLNOFOUND), and with TICKDIRECT every such netmail gets the DIR flag so that the mailer sends
// it directly. After any change the rescan signal file tells the mailer to rescan its netmail.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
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

// Reads n bytes from offset `from`; false when the file ends early or the read fails.
bool read_at(dos::File& f, int64_t from, int64_t n, std::string* out) {
  out->assign(static_cast<size_t>(n), '\0');
  if (!f.seek(from)) return false;
  size_t got = 0;
  while (got < out->size()) {
    long r = f.read(out->data() + got, out->size() - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The host path of a DOS path without a trailing separator; "" when it cannot be reached.
std::string host_of(std::string_view dos_path) {
  std::string h;
  if (!dos::host_path(dos_path, &h)) return {};
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

// Writes a message's new text in place, after its header. The message keeps its identity (owner,
// permissions, links), as the mailer that owns it expects. The old text is held in memory: when
// the write fails (a full disk), it is written back, so the message is not left half rewritten.
bool rewrite_text(dos::File& msg, const std::string& path, const std::string& old_text,
                  const std::string& new_text) {
  if (msg.seek(kHeaderSize) && msg.write(new_text)) {
    if (new_text.size() >= old_text.size() ||
        msg.truncate(kHeaderSize + static_cast<int64_t>(new_text.size()))) {
      return true;
    }
  }
  const int err = msg.error();
  const bool restored = msg.seek(kHeaderSize) && msg.write(old_text) &&
                        msg.truncate(kHeaderSize + static_cast<int64_t>(old_text.size()));
  log_printf(1, "Cannot write %s: %s, %s", path.c_str(), dos::error_text(err).c_str(),
             restored ? "message left as it was" : "its text could not be restored");
  return false;
}

void set_text(char* dest, size_t size, const std::string& text) {
  std::memset(dest, 0, size);
  std::memcpy(dest, text.data(), text.size());
}

}  // namespace

ExitCode tickfix() {
  select_function_window();
  const std::string netmail = field_text(plm_cfg.own_netmail);
  const std::string inbound = field_text(plm_cfg.own_inbound);
  const std::string inbound_host = inbound.empty() ? std::string() : host_of(inbound);
  const tick::Lookup lookup = tick::disk_lookup();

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

  int changed = 0;
  int deleted = 0;
  bool failed = false;  // a write that did not take place: the run ends with code 2
  for (const std::string& name : names) {
    const std::string path = netmail + name;
    dos::File msg;
    if (!msg.open(path, dos::File::kReadWrite)) {
      log_printf(1, "Cannot open %s for update: %s", path.c_str(),
                 dos::error_text(msg.error()).c_str());
      failed = true;
      continue;
    }
    log_printf(2, "Checking : %s", path.c_str());
    message_header hdr;
    if (msg.read(&hdr, sizeof hdr) != kHeaderSize) {
      log_printf(1, "Skipping %s: no complete message header", path.c_str());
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
    } else if (attach.outcome == tick::AttachOutcome::replaced) {
      message_header repaired = hdr;
      set_text(repaired.subject, sizeof repaired.subject, attach.new_subject);
      set_text(repaired.from_user, sizeof repaired.from_user,
               std::string("TICKFIX ") + PLM_VERSION);
      if (!msg.seek(0) || !msg.write(&repaired, sizeof repaired)) {
        log_printf(1, "Cannot write %s: %s", path.c_str(), dos::error_text(msg.error()).c_str());
        failed = true;
        continue;
      }
      ++changed;
    } else if (attach.outcome == tick::AttachOutcome::missing && plm_cfg.kill_empty) {
      msg.close();
      if (!dos::remove(path)) {
        log_printf(1, "Cannot delete %s: %s", path.c_str(),
                   dos::error_text(dos::last_error()).c_str());
        failed = true;
        continue;
      }
      log_printf(2, "Deleting : %s", path.c_str());
      // The subject is this system's own, but only a TIC file is ever deleted because of it.
      const std::string& tic_file = subject.tic_file;
      if (tick::iends_with(tic_file, ".TIC")) {
        log_printf(2, "Deleting : %s", tic_file.c_str());
        if (!dos::remove(tic_file) && dos::file_exists(tic_file)) {
          log_printf(1, "Cannot delete %s: %s", tic_file.c_str(),
                     dos::error_text(dos::last_error()).c_str());
        }
      } else if (!tic_file.empty()) {
        log_printf(1, "Not deleted, not a TIC file : %s", tic_file.c_str());
      }
      ++deleted;
      ++changed;
      continue;
    }

    if (plm_cfg.direct_tick) {
      const int64_t length = msg.length();
      std::string text;
      if (length < kHeaderSize || !read_at(msg, kHeaderSize, length - kHeaderSize, &text)) {
        log_printf(1, "Cannot read %s", path.c_str());
        failed = true;
        continue;
      }
      std::string new_text;
      switch (tick::add_dir_flag(text, &new_text)) {
        case tick::FlagsEdit::inserted:
        case tick::FlagsEdit::rebuilt:
          if (rewrite_text(msg, path, text, new_text)) {
            ++changed;
          } else {
            failed = true;
          }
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
    msg.close();
  }

  log_puts("Finished fixing fileattach informations in TIC files", 1);
  if (deleted != 0)
    log_printf(1, "%d messages have been deleted for no attached files could be found", deleted);

  const std::string rescan = field_text(plm_cfg.rescan_file);
  if (changed != 0 && !rescan.empty()) {
    dos::File r;
    if (!r.open(rescan, dos::File::kCreate) || !r.write("*", 1) || !r.close()) {
      log_printf(1, "Cannot write %s", rescan.c_str());
      return ExitCode::file_error;
    }
  }
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
