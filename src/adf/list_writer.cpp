// The lists the area tools write: gathered in memory, written in large blocks, every write
// checked, and put in the old list's place only when complete.

#include "adf/list_writer.h"

#include <cerrno>

#include "config/config.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "misc/strings.h"

// Lines are collected up to this many bytes before they are written.
constexpr size_t kOutBlock = 256 * 1024;

static void out_flush(ADF_Out* out) {
  if (out->buf.empty()) return;
  if (out->err == 0 && !out->file.file().write(out->buf)) {
    out->err = out->file.file().error() ? out->file.file().error() : EIO;
  }
  out->buf.clear();
}

// The directory part of a DOS path, "." for a bare name.
static std::string directory_part(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return std::string(path.substr(0, cut + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return ".";
}

void adf_clear_stale_temps(std::string_view dos_path) {
  if (!run_lock_held()) return;
  std::string mailer_dir(field_text(plm_cfg.mailer_dir));
  if (mailer_dir.empty()) mailer_dir = ".";
  clear_stale_temps(mailer_dir);
  const std::string dir = directory_part(dos_path);
  if (!iequals(dir, mailer_dir)) clear_stale_temps(dir);
}

bool adf_out_create(ADF_Out* out, std::string_view dos_path) {
  out->path.assign(dos_path);
  out->buf.clear();
  out->buf.reserve(kOutBlock + 4096);
  out->err = 0;
  out->step = "create";
  if (!dos_path.empty()) {
    adf_clear_stale_temps(dos_path);
    if (out->file.begin(dos_path)) {
      out->step = "write";
      return true;
    }
  }
  out->err = dos_path.empty() ? ENOENT : out->file.error() ? out->file.error() : EIO;
  return false;
}

void adf_out_put(ADF_Out* out, std::string_view text) {
  out->buf.append(text);
  if (out->buf.size() >= kOutBlock) out_flush(out);
}

bool adf_out_close(ADF_Out* out) {
  out_flush(out);
  if (out->err != 0) {
    out->file.abandon();
    return false;
  }
  if (!out->file.commit()) {
    out->err = out->file.error() ? out->file.error() : EIO;
    return false;
  }
  return true;
}

void adf_out_abandon(ADF_Out* out) {
  out->buf.clear();
  out->file.abandon();
}

ExitCode adf_out_failed(const ADF_Out& out) {
  return fail_file(ExitCode::file_error, out.step, out.path, out.err ? out.err : EIO);
}

void adf_out_log_failure(const ADF_Out& out) {
  log_printf(1, "Cannot %s %s: %s", out.step, out.path.c_str(),
             dos::error_text(out.err ? out.err : EIO).c_str());
}
