// The lists the area tools write: gathered in memory, written in large blocks, every write
// checked, and put in the old list's place only when complete.

#include "adf/list_writer.h"

#include <cerrno>

#include "log/log.h"

// Lines are collected up to this many bytes before they are written.
constexpr size_t kOutBlock = 256 * 1024;

static void out_flush(ADF_Out* out) {
  if (out->buf.empty()) return;
  if (out->err == 0 && !out->file.file().write(out->buf)) {
    out->err = out->file.file().error() ? out->file.file().error() : EIO;
  }
  out->buf.clear();
}

bool adf_out_create(ADF_Out* out, std::string_view dos_path) {
  out->path.assign(dos_path);
  out->buf.clear();
  out->buf.reserve(kOutBlock + 4096);
  out->err = 0;
  if (!dos_path.empty() && out->file.begin(dos_path)) return true;
  out->err = dos_path.empty() ? ENOENT : out->file.error() ? out->file.error() : EIO;
  log_printf(1, "Cannot create %s: %s", out->path.c_str(), dos::error_text(out->err).c_str());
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

void adf_out_failed(const ADF_Out& out) {
  log_printf(1, "Cannot write %s: %s", out.path.c_str(), dos::error_text(out.err).c_str());
}
