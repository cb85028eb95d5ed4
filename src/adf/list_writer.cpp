// The lists the area tools write: gathered in memory, written in large blocks, every write
// checked, and put in the old list's place only when complete.

#include "adf/list_writer.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "misc/strings.h"

void adf_out_write(ADF_Out* out) {
  if (out->used == 0) return;
  if (out->dry) {
    out->dry_text.append(out->buf.get(), out->used);
    out->used = 0;
    return;
  }
  if (!out->error) {
    if (out->file.file().write(out->buf.get(), out->used)) {
      // The disk starts on this block now, while the rest of the list is made, so the flush at
      // the end waits for less.
      out->file.file().start_sync();
    } else {
      adf_out_fail(out, out->file.file().error());
    }
  }
  out->used = 0;
}

// The directory part of a DOS path, "." for a bare name.
static std::string directory_part(std::string_view path) {
  const std::string_view dir = dos::dos_directory(path);
  return dir.empty() ? std::string(".") : std::string(dir);
}

std::string adf_mailer_dir(Run& run) {
  const std::string dir(field_text(run.cfg.mailer_dir));
  return dir.empty() ? std::string(1, '.') : dir;
}

void adf_clear_stale_temps(Run& run, std::string_view dos_path) {
  if (!run.lock_held) return;
  const std::string mailer_dir = adf_mailer_dir(run);
  clear_stale_temps(run, mailer_dir);
  const std::string dir = directory_part(dos_path);
  if (!iequals(dir, mailer_dir)) clear_stale_temps(run, dir);
}

bool adf_out_create(Run& run, ADF_Out* out, std::string_view dos_path) {
  out->path.assign(dos_path);
  if (!out->buf) out->buf = std::make_unique_for_overwrite<char[]>(kAdfOutBlock + kAdfOutRoom);
  out->used = 0;
  out->error = dos::Error{};
  out->step = "create";
  out->dry = dos::dry_run();
  out->dry_text.clear();
  if (out->dry && !dos_path.empty()) {
    // The real run would fail to create it in a directory that is not there.
    if (!dos::is_directory(directory_part(dos_path))) {
      adf_out_fail(out, dos::Error{"open", out->path, ENOENT});
      return false;
    }
    out->step = "write";
    return true;
  }
  if (!dos_path.empty()) {
    adf_clear_stale_temps(run, dos_path);
    if (out->file.begin(dos_path)) {
      out->step = "write";
      return true;
    }
  }
  adf_out_fail(out, dos_path.empty() ? dos::Error{"open", "", ENOENT} : out->file.error());
  return false;
}

void adf_out_put(ADF_Out* out, std::string_view text) {
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kAdfOutRoom);
    adf_out_done(out, adf_put(adf_out_room(out, n), text.substr(0, n)));
    text.remove_prefix(n);
  }
}

namespace {

// The lines of a list (each with its CR LF, the last one also without).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t n = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// What a dry run would write: "would write C:\DB\AREAS.BBS (123 lines, 4 changed)", the
// changed lines counted against the list there now, line by line.
void report_dry_list(const ADF_Out& out) {
  const std::vector<std::string_view> now = lines_of(out.dry_text);
  std::string old;
  dos::File f;
  bool there = f.open(out.path, dos::File::kRead);
  if (there) {
    char block[64 * 1024];
    long n;
    while ((n = f.read(block, sizeof block)) > 0) old.append(block, static_cast<size_t>(n));
    there = n == 0;
  }
  std::string what = "would write " + out.path + " (" + std::to_string(now.size()) + " lines, ";
  if (!there) {
    what += "a new file)";
  } else if (old == out.dry_text) {
    what += "unchanged)";
  } else {
    const std::vector<std::string_view> before = lines_of(old);
    size_t changed = 0;
    for (size_t i = 0; i < std::max(now.size(), before.size()); ++i) {
      if (i >= now.size() || i >= before.size() || now[i] != before[i]) ++changed;
    }
    what += std::to_string(changed) + " changed)";
  }
  dos::write_stdout(what + "\n");
}

}  // namespace

bool adf_out_close(ADF_Out* out) {
  adf_out_write(out);
  if (out->dry) {
    report_dry_list(*out);
    out->dry_text.clear();
    return true;
  }
  if (out->error) {
    out->file.abandon();
    return false;
  }
  if (!out->file.commit()) {
    adf_out_fail(out, out->file.error());
    return false;
  }
  return true;
}

void adf_out_fail(ADF_Out* out, dos::Error error) {
  if (out->error) return;
  if (!error) error.code = EIO;
  out->error = std::move(error);
}

void adf_out_abandon(ADF_Out* out) {
  out->used = 0;
  out->dry_text.clear();
  if (out->dry) return;
  out->file.abandon();
}

ExitCode adf_out_failed(Run& run, const ADF_Out& out) {
  return fail_file(run, ExitCode::file_error, out.step, out.path,
                   out.error ? out.error : dos::Error{out.step, out.path, EIO});
}
