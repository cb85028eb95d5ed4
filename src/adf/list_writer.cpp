// The lists the area tools write: gathered in memory, written in blocks, every write checked.

#include "adf/list_writer.h"

#include "log/log.h"

// Lines are collected up to this many bytes before they are written.
constexpr size_t kOutBlock = 32 * 1024;

static void out_flush(ADF_Out* out) {
  if (out->buf.empty()) return;
  if (out->err == 0 && !out->file.write(out->buf))
    out->err = out->file.error() ? out->file.error() : 5;
  out->buf.clear();
}

bool adf_out_create(ADF_Out* out, std::string_view dos_path) {
  out->path.assign(dos_path);
  out->buf.clear();
  out->err = 0;
  if (dos_path.empty()) return false;
  return out->file.open(dos_path, dos::File::kCreate);
}

void adf_out_put(ADF_Out* out, std::string_view text) {
  out->buf.append(text);
  if (out->buf.size() >= kOutBlock) out_flush(out);
}

bool adf_out_close(ADF_Out* out) {
  out_flush(out);
  if (!out->file.close() && out->err == 0) out->err = out->file.error() ? out->file.error() : 5;
  return out->err == 0;
}

void adf_out_failed(const ADF_Out& out) {
  log_printf(1, "Cannot write %s: %s", out.path.c_str(), dos::error_text(out.err).c_str());
}
