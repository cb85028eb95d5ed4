/*
 * Treats DBRIDGE.ADF as an array of kAdfRecordSize-byte records, shows progress while it is read,
 * and buffers the text of list files. Sequential reads continue from wherever the last read or
 * seek ended. Output follows create, put, close: the first write error stays in err and later
 * blocks are discarded, so a caller can test the result once, at close.
 */
#include "adf/adf.h"

#include <cstring>

#include "ccfg/config.h"
#include "misc/log.h"
#include "ui/window.h"

// A field that fills its whole room may lack a terminator; the view then stops at size.
std::string_view adf_field(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

std::string adf_path() {
  // The name is appended directly, so mailer_dir must already end in a separator.
  std::string path(adf_field(plm_cfg.mailer_dir, sizeof plm_cfg.mailer_dir));
  path += "DBRIDGE.ADF";
  return path;
}

bool adf_exists() { return dos::file_exists(adf_path()); }

bool adf_open_read(dos::File* f) { return f->open(adf_path(), dos::File::kRead, dos::Lock::shared); }

bool adf_open_update(dos::File* f) {
  return f->open(adf_path(), dos::File::kReadWrite, dos::Lock::exclusive);
}

uint16_t adf_count(const dos::File& f) {
  int64_t len = f.length();
  if (len <= 0) return 0;
  // Division drops a partial last record: a length of two and a half records counts as 2.
  int64_t n = len / static_cast<int64_t>(kAdfRecordSize);
  if (n > 0xFFFF) {
    // The count is 16 bits wide. Reading the first 65,535 records is the useful answer; letting
    // the number wrap would skip nearly the whole file.
    log_printf(1, "DBRIDGE.ADF holds %lld areas, only the first 65535 are read",
               static_cast<long long>(n));
    return 0xFFFF;
  }
  return static_cast<uint16_t>(n);
}

bool adf_next(dos::File& f, DBridge_ADF* rec) {
  // A short read, as at the end of the file, returns false.
  return f.read(rec, kAdfRecordSize) == static_cast<long>(kAdfRecordSize);
}

bool adf_rewind(dos::File& f) { return f.seek(0); }

bool adf_read_at(dos::File& f, unsigned n, DBridge_ADF* rec) {
  // Record 0 starts at offset 0 and record 3 at three record sizes, computed in 64 bits.
  return f.seek(static_cast<int64_t>(n) * static_cast<int64_t>(kAdfRecordSize)) && adf_next(f, rec);
}

bool adf_rewrite_at(dos::File& f, unsigned n, const DBridge_ADF& rec) {
  return f.seek(static_cast<int64_t>(n) * static_cast<int64_t>(kAdfRecordSize)) &&
         f.write(&rec, kAdfRecordSize);
}

void adf_progress_of(unsigned index, unsigned count) {
  Wprtf(0, 0, 0x70, "     Reading D'Bridge area %4u of %4u     ", index + 1, count);
}

void adf_progress(unsigned index) {
  Wprtf(0, 0, 0x70, "         Reading D'Bridge area %4u         ", index + 1);
}

void adf_counter(int row, int value) {
  WGOTOXY(row, 20);
  Wputf("%4d", value);
}

// Lines are collected up to this many bytes before they are written.
constexpr size_t kOutBlock = 32 * 1024;

static void out_flush(ADF_Out* out) {
  if (out->buf.empty()) return;
  if (out->err == 0 && !out->file.write(out->buf)) out->err = out->file.error() ? out->file.error() : 5;
  // Cleared even after a failure, so the buffer cannot keep growing.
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
  // An earlier write error takes precedence over one from closing.
  if (!out->file.close() && out->err == 0) out->err = out->file.error() ? out->file.error() : 5;
  return out->err == 0;
}

void adf_out_failed(const ADF_Out& out) {
  log_printf(1, "Cannot write %s: %s", out.path.c_str(), dos::error_text(out.err).c_str());
}
