#include "adf/reader.h"

#include <cerrno>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "misc/strings.h"
#include "ui/window.h"

std::string adf_path() {
  std::string path(field_text(plm_cfg.mailer_dir));
  path += "DBRIDGE.ADF";
  return path;
}

bool adf_exists() { return dos::file_exists(adf_path()); }

bool adf_open_read(ADF_File* f) {
  *f = ADF_File();
  return f->file.open(adf_path(), dos::File::kRead, dos::Lock::shared);
}

bool adf_open_update(ADF_File* f) {
  *f = ADF_File();
  return f->file.open(adf_path(), dos::File::kReadWrite, dos::Lock::exclusive);
}

void adf_open_failed(const ADF_File& f, const char* what_stays) {
  const int err = f.file.error();
  const std::string why =
      err == EWOULDBLOCK ? std::string("in use by another program (locked)") : dos::error_text(err);
  log_printf(1, "Cannot open %s: %s; %s", adf_path().c_str(), why.c_str(), what_stays);
}

uint16_t adf_count(const ADF_File& f) {
  int64_t len = f.file.length();
  if (len <= 0) return 0;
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

static int64_t offset_of(unsigned n) {
  return static_cast<int64_t>(n) * static_cast<int64_t>(kAdfRecordSize);
}

// Reads up to `size` bytes at the file's position, going on after short reads; the number read.
static size_t read_full(dos::File& file, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    long n = file.read(buf + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

static bool in_ahead(const ADF_File& f, unsigned n) {
  return n >= f.ahead_first && n - f.ahead_first < f.ahead_count;
}

bool adf_next(ADF_File* f, DBridge_ADF* rec) {
  if (!in_ahead(*f, f->index)) {
    f->ahead.resize(kAdfAhead * kAdfRecordSize);
    f->ahead_first = f->index;
    f->ahead_count = 0;
    if (!f->file.seek(offset_of(f->index))) return false;
    f->ahead_count = static_cast<unsigned>(read_full(f->file, f->ahead.data(), f->ahead.size()) /
                                           kAdfRecordSize);
    if (f->ahead_count == 0) return false;
  }
  std::memcpy(rec, f->ahead.data() + (f->index - f->ahead_first) * kAdfRecordSize, kAdfRecordSize);
  ++f->index;
  return true;
}

void adf_rewind(ADF_File* f) {
  // The next pass reads the disk afresh.
  f->ahead_count = 0;
  f->index = 0;
}

bool adf_rewrite_at(ADF_File* f, unsigned n, const DBridge_ADF& rec) {
  f->index = n + 1;
  if (in_ahead(*f, n)) {
    std::memcpy(f->ahead.data() + (n - f->ahead_first) * kAdfRecordSize, &rec, kAdfRecordSize);
  }
  return f->file.seek(offset_of(n)) && f->file.write(&rec, kAdfRecordSize);
}

bool adf_sync(ADF_File* f) { return f->file.sync(); }

bool adf_close(ADF_File* f) { return f->file.close(); }

// The progress lines are written once for every slot, up to 65,535 times a pass, so they are put
// together here rather than through printf: "%4u", right-aligned in four columns, or wider.
static char* put_num4(char* out, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = n; pad < 4; ++pad) *out++ = ' ';
  while (n > 0) *out++ = digits[--n];
  return out;
}

static char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

void adf_progress_of(unsigned index, unsigned count) {
  // "     Reading D'Bridge area %4u of %4u     "
  char line[64];
  char* p = put_text(line, "     Reading D'Bridge area ");
  p = put_num4(p, index + 1);
  p = put_text(p, " of ");
  p = put_num4(p, count);
  p = put_text(p, "     ");
  *p = '\0';
  Wprts(0, 0, 0x70, line);
}

void adf_progress(unsigned index) {
  // "         Reading D'Bridge area %4u         "
  char line[64];
  char* p = put_text(line, "         Reading D'Bridge area ");
  p = put_num4(p, index + 1);
  p = put_text(p, "         ");
  *p = '\0';
  Wprts(0, 0, 0x70, line);
}

void adf_counter(int row, int value) {
  WGOTOXY(row, 20);
  Wputf("%4d", value);
}
