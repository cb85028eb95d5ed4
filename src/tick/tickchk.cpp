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

// A line is read as at most this many bytes (the 81-byte line buffer); a longer one arrives, and
// is handled, in pieces of this size.
constexpr size_t kLinePiece = 80;

// A "File " name comes from another system. It is looked up in the inbound directory only: a
// name that could lead elsewhere (a separator, a drive, a "." or ".." component) or that would
// act as a search pattern (a wildcard) is refused.
bool is_plain_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?") == std::string_view::npos;
}

// Never offered as the file a TIC carries: a TIC (the one being checked, or another one this run
// works through) or the work copy of one.
bool is_control_file(std::string_view name) {
  return tick::iends_with(name, ".TIC") || tick::is_work_copy(name);
}

bool read_whole(dos::File& f, std::string* out) {
  char buf[16384];
  for (;;) {
    long n = f.read(buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

ExitCode tickchk() {
  const std::string inbound = field_text(plm_cfg.own_inbound);
  const std::vector<dos::FindEntry> tics = dos::find_files(inbound + "*.TIC");
  if (tics.empty()) return ExitCode::ok;

  bool failed = false;  // a TIC that could not be rewritten: the run ends with code 2
  for (const dos::FindEntry& entry : tics) {
    const std::string filnam = inbound + entry.name;
    // Opened for update although only read: a read-only TIC is not replaced.
    dos::File tic;
    if (!tic.open(filnam, dos::File::kReadWrite)) {
      log_printf(1, "Cannot open %s for update", filnam.c_str());
      return ExitCode::file_error;
    }
    dos::File work;
    std::string filbak;
    bool all_taken = false;
    if (!tick::create_work_copy(inbound, entry.name, &work, &filbak, &all_taken)) {
      if (!all_taken) {
        log_printf(1, "Cannot create a work copy of %s: %s", filnam.c_str(),
                   dos::error_text(work.error()).c_str());
        return ExitCode::file_error;
      }
      log_printf(1, "Not checked, every work-copy name is taken : %s", filnam.c_str());
      failed = true;
      continue;
    }

    std::string data;
    bool ok = read_whole(tic, &data);
    if (!ok) log_printf(1, "Cannot read %s", filnam.c_str());
    tic.close();

    bool killit = false;
    for (size_t pos = 0; ok && pos < data.size();) {
      size_t end = std::min(pos + kLinePiece, data.size());
      size_t lf = data.find('\n', pos);
      if (lf != std::string::npos && lf < end) end = lf + 1;
      std::string line = data.substr(pos, end - pos);
      pos = end;

      if (line.compare(0, 5, "File ") == 0) {
        // The name ends at a NUL byte, as a C string would; the path is trimmed as a whole, so
        // blanks after "File " stay part of the name.
        std::string rest = line.substr(5);
        rest.resize(strnlen(rest.c_str(), rest.size()));
        const std::string path(trim(inbound + rest));
        const std::string name = path.size() > inbound.size() ? path.substr(inbound.size()) : "";
        log_printf(2, "TIC  : %s      ", filnam.c_str());
        log_printf(2, "File : %s", path.c_str());

        if (!is_plain_name(name)) {
          log_printf(1, "File name refused, counted as missing : %s", name.c_str());
          if (plm_cfg.kill_tick) killit = true;
        } else if (name.empty() || !dos::file_exists(path)) {
          const dos::FindEntry* found = nullptr;
          std::vector<dos::FindEntry> matches;
          if (!name.empty()) matches = dos::find_files(tick::any_extension(path));
          for (const dos::FindEntry& m : matches) {
            if (!is_control_file(m.name)) {
              found = &m;
              break;
            }
          }
          if (found != nullptr) {
            line = "File " + found->name + "\r\n";
          } else if (plm_cfg.kill_tick) {
            killit = true;
          }
        }
      }
      if (!work.write(line)) {
        log_printf(1, "Cannot write %s: %s", filbak.c_str(), dos::error_text(work.error()).c_str());
        ok = false;
      }
    }

    if (ok && killit) {
      work.close();
      dos::remove(filbak);
      if (dos::remove(filnam)) {
        log_printf(2, "Deleting : %s", filnam.c_str());
      } else {
        log_printf(1, "Cannot delete %s: %s", filnam.c_str(),
                   dos::error_text(dos::last_error()).c_str());
        failed = true;
      }
      continue;
    }
    if (ok && (!work.sync() || !work.close())) {
      log_printf(1, "Cannot write %s: %s", filbak.c_str(), dos::error_text(work.error()).c_str());
      ok = false;
    }
    work.close();
    // The work copy takes the TIC's place in one step: at no moment is neither there.
    if (ok && !dos::rename_replace(filbak, filnam)) {
      log_printf(1, "Cannot replace %s: %s", filnam.c_str(),
                 dos::error_text(dos::last_error()).c_str());
      ok = false;
    }
    if (!ok) {
      dos::remove(filbak);
      failed = true;
    }
  }
  dos::sync_dir(inbound);
  if (failed) return ExitCode::file_error;
  return ExitCode::ok;
}
