/*
 * Opens DBRIDGE.ADF under a shared or exclusive lock, works out its record layout from the file
 * size, and reads its records in blocks. adf_recognise has to run between the open and any record
 * access, because offsets and block sizes come from the layout it sets. Sequential and
 * single-record access share the read-ahead block and the tracked file position in ADF_File. A
 * suspect record or an interrupt is only noted there during a pass; adf_end_pass turns it into an
 * exit code. The remaining functions build the progress lines.
 */
#include "adf/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/config.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/strings.h"

// The parts are joined with no separator added, so the configured directory must already end in
// one.
static std::string in_mailer_dir(Run& run, const char* name) {
  std::string path(field_text(run.cfg.mailer_dir));
  path += name;
  return path;
}

std::string adf_path(Run& run) { return in_mailer_dir(run, "DBRIDGE.ADF"); }

std::string adf_backup_path(Run& run) { return in_mailer_dir(run, "DBRIDGE.PLB"); }

std::string adf_marker_path(Run& run) { return in_mailer_dir(run, "DBRIDGE.PLW"); }

bool adf_exists(Run& run) { return dos::file_exists(adf_path(run)); }

ExitCode adf_missing(Run& run) {
  return fail(run, ExitCode::no_area_file, "DBRIDGE.ADF not found: " + shown_path(adf_path(run)));
}

// The POSIX record locks of the open file, tested (reading) or taken (update). A lock of another
// holder closes the file again: the open failed as it does under a flock.
static bool record_locks(Run& run, ADF_File* f, bool update) {
  const dos::RecordLock r = update ? f->file.lock_for_write() : f->file.write_locked();
  if (r == dos::RecordLock::free) return true;
  if (r == dos::RecordLock::unsupported) {
    log_printf(run, 2,
               "DBRIDGE.ADF: the file system keeps no POSIX record locks (%s); only flock "
               "locks are seen",
               failure_reason(adf_path(run), f->file.error()).c_str());
    return true;
  }
  // Kept before the close, because adf_open_failed prefers open_error to the file's own error. A
  // busy lock becomes EWOULDBLOCK, which that function words as "in use by another program".
  f->open_error =
      r == dos::RecordLock::busy ? dos::Error{"lock", adf_path(run), EWOULDBLOCK} : f->file.error();
  f->file.close();
  return false;
}

bool adf_open_read(Run& run, ADF_File* f) {
  *f = ADF_File();
  return f->file.open(adf_path(run), dos::File::kRead, dos::Lock::shared) &&
         record_locks(run, f, false);
}

bool adf_open_update(Run& run, ADF_File* f) {
  *f = ADF_File();
  return f->file.open(adf_path(run), dos::File::kReadWrite, dos::Lock::exclusive) &&
         record_locks(run, f, true);
}

ExitCode adf_open_failed(Run& run, const ADF_File& f, const char* what_stays) {
  const std::string path = adf_path(run);
  const dos::Error error = f.open_error ? f.open_error : f.file.error();
  const std::string why = error.code == EWOULDBLOCK
                              ? std::string("in use by another program (locked)")
                              : failure_reason(path, error);
  return failf(run, ExitCode::file_error, "Cannot open %s: %s; %s", path.c_str(), why.c_str(),
               what_stays);
}

namespace {

constexpr char kEnv[] = "PELMORA_ADF_FORMAT";

// The version line of the log, e.g. "DBRIDGE.ADF: 1779-byte records (B2011 and later), 412
// slots".
void log_version(Run& run, const ADF_File& f) {
  log_printf(run, 2, "DBRIDGE.ADF: %u-byte records (%s), %u slots", f.layout->version,
             f.layout->releases, f.count);
}

void set_count(Run& run, ADF_File* f) {
  // The division drops a partial last record: 1300 bytes at 601 each give 2 slots.
  const int64_t n = f->size / static_cast<int64_t>(f->layout->size);
  if (n > 0xFFFF) {
    // The count is 16 bits wide. Reading the first 65,535 records is the useful answer; letting
    // the number wrap would skip nearly the whole file.
    log_printf(run, 1, "DBRIDGE.ADF holds %lld areas, only the first 65535 are read",
               static_cast<long long>(n));
    f->count = 0xFFFF;
  } else {
    f->count = static_cast<unsigned>(n);
  }
}

}  // namespace

// Decides by size alone: a version forced through the environment wins, otherwise exactly one
// layout must divide the size evenly. A size that fits none is refused for an update but read as
// 601-byte records otherwise.
ExitCode adf_recognise(Run& run, ADF_File* f, bool update) {
  f->size = f->file.length();
  if (f->size < 0) f->size = 0;
  f->layout = &kAdf601;
  f->check = true;
  f->guessed = false;
  f->bad = -1;
  const long long size = f->size;

  const std::string forced = dos::env(kEnv);
  if (!forced.empty()) {
    const AdfLayout* l = nullptr;
    for (const AdfLayout* c : kAdfLayouts) {
      if (forced == std::to_string(c->version)) l = c;
    }
    if (l == nullptr) {
      return failf(run, ExitCode::no_area_file,
                   "%s=%s names no record version (587, 601, 606 or 1779); DBRIDGE.ADF not read",
                   kEnv, forced.c_str());
    }
    // An empty file passes this test for every version, as 0 leaves no remainder.
    if (f->size % static_cast<int64_t>(l->size) != 0) {
      return failf(run, ExitCode::no_area_file,
                   "DBRIDGE.ADF: size %lld is not a whole number of %u-byte records (%s=%s); %s",
                   size, l->version, kEnv, forced.c_str(), update ? "not changed" : "not read");
    }
    f->layout = l;
    f->check = false;  // the sysop's word is taken
    set_count(run, f);
    if (f->size > 0) log_version(run, *f);
    return ExitCode::ok;
  }

  // An empty file holds no records in any version.
  if (f->size == 0) return ExitCode::ok;

  const AdfLayout* fits[std::size(kAdfLayouts)];
  size_t n = 0;
  for (const AdfLayout* c : kAdfLayouts) {
    if (f->size % static_cast<int64_t>(c->size) == 0) fits[n++] = c;
  }
  // Several layouts can divide one size: 352,787 bytes are 601 records of 587 bytes or 587 records
  // of 601. Only the environment setting can decide then.
  if (n > 1) {
    std::string names;
    for (size_t i = 0; i < n; ++i) {
      names += i == 0 ? "" : i + 1 == n ? " and " : ", ";
      names += std::to_string(fits[i]->version);
    }
    return failf(run, ExitCode::no_area_file,
                 "DBRIDGE.ADF: size %lld fits %s-byte records alike; set %s", size, names.c_str(),
                 kEnv);
  }
  if (n == 0) {
    const long long rest = f->size % static_cast<int64_t>(kAdf601.size);
    // A guess is good enough for reading, but a write at a wrong record size would land across
    // record boundaries.
    if (update) {
      return failf(run, ExitCode::no_area_file,
                   "DBRIDGE.ADF has %lld bytes after its last whole 601-byte record; not changed",
                   rest);
    }
    f->guessed = true;
    log_printf(run, 1,
               "DBRIDGE.ADF: size %lld fits no known record version; read as 601-byte records, "
               "the last %lld bytes ignored (guessed)",
               size, rest);
  } else {
    f->layout = fits[0];
  }
  set_count(run, f);
  log_version(run, *f);
  return ExitCode::ok;
}

static int64_t offset_of(const ADF_File& f, unsigned n) {
  return static_cast<int64_t>(n) * static_cast<int64_t>(f.layout->size);
}

// The first comparison keeps the unsigned subtraction from wrapping. An ahead_count of 0 makes
// this false for every n, which is how other functions discard the block.
static bool in_ahead(const ADF_File& f, unsigned n) {
  return n >= f.ahead_first && n - f.ahead_first < f.ahead_count;
}

// Refills the block from f->index on, then lets adf_next deliver from it. False means an
// interrupt, a failed seek or read, the end of the file, or less than one whole record left.
bool adf_next_block(ADF_File* f, AdfRecord* rec) {
  const size_t size = f->layout->size;
  // Polled once per block, not per record. The stopped flag lets adf_end_pass tell a cut-off pass
  // from a finished one.
  if (dos::interrupted()) {
    f->stopped = true;
    return false;
  }
  // Rounded down to whole records, so no record is split between two blocks.
  const size_t per_block = kAdfBlock / size;
  f->ahead.resize(per_block * size);
  f->ahead_first = f->index;
  f->ahead_count = 0;
  f->looks_right = adf_check_for(f->layout);
  const int64_t at = offset_of(*f, f->index);
  // A sequential pass finds pos already at the offset and skips the seek. A pos of -1 means
  // unknown and never equals an offset, so it forces one.
  if (f->pos != at && !f->file.seek(at)) return false;
  const long got = f->file.read(f->ahead.data(), f->ahead.size());
  f->pos = got > 0 ? at + got : -1;
  if (got <= 0) return false;
  f->ahead_count = static_cast<unsigned>(static_cast<size_t>(got) / size);
  if (f->ahead_count == 0) return false;
  return adf_next(f, rec);
}

// Meant for after the pass: bad holds the zero-based slot of a suspect record, or -1 for none, and
// is reported counting from 1.
ExitCode adf_records_check(Run& run, const ADF_File& f) {
  if (f.bad < 0) return ExitCode::ok;
  if (f.guessed) {
    return failf(run, ExitCode::no_area_file,
                 "DBRIDGE.ADF: size %lld fits no known record version; set %s",
                 static_cast<long long>(f.size), kEnv);
  }
  return failf(
      run, ExitCode::no_area_file,
      "DBRIDGE.ADF: area %ld does not look like a %u-byte record (%s); another version? set %s",
      f.bad + 1, f.layout->version, f.layout->releases, kEnv);
}

// The file itself is not moved; adf_next_block seeks when pos differs from the new offset.
void adf_rewind(ADF_File* f) {
  // The next pass reads the disk afresh.
  f->ahead_count = 0;
  f->index = 0;
}

// Moves the index that a sequential pass also uses, so such a pass does not resume where it was.
bool adf_record_at(ADF_File* f, unsigned n, AdfRecord* rec) {
  f->index = n;
  return adf_next(f, rec);
}

// Unlike adf_write_at, this leaves pos and the read-ahead block as they are, so it relies on
// write_at not moving the file position.
bool adf_put_back(ADF_File* f, unsigned n, const AdfRecord& rec) {
  return f->file.write_at(offset_of(*f, n), rec.bytes(), f->layout->size);
}

// buf must have room for one whole record of the current layout. A slot inside the read-ahead
// block is copied without touching the file.
bool adf_read_at(ADF_File* f, unsigned n, char* buf) {
  if (in_ahead(*f, n)) {
    std::memcpy(buf, f->ahead.data() + (n - f->ahead_first) * f->layout->size, f->layout->size);
    return true;
  }
  f->pos = -1;
  return f->file.seek(offset_of(*f, n)) && f->file.read_exact(buf, f->layout->size);
}

bool adf_write_at(ADF_File* f, unsigned n, const char* buf) {
  f->ahead_count = 0;  // what was read ahead may no longer be what the file holds
  f->pos = -1;
  return f->file.seek(offset_of(*f, n)) && f->file.write(buf, f->layout->size);
}

bool adf_sync(ADF_File* f) { return f->file.sync(); }

bool adf_close(ADF_File* f) { return f->file.close(); }

// The progress lines are written once for every slot, up to 65,535 times a pass, so they are put
// together here rather than through printf: "%4u", right-aligned in four columns, or wider.
static char* put_num4(char* out, unsigned value) {
  char digits[12];
  int n = 0;
  // Digits come out last first, and 0 still gives one. For 37 this stores '7', '3'; two blanks go
  // out, then the digits reversed: "  37".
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

// index counts from 0 and is shown from 1, so index 10 of 11 reads "  11 of   11". Even two
// ten-digit numbers need only 57 of the 64 bytes, terminator included.
void adf_progress_of(ui::Progress progress, unsigned index, unsigned count) {
  // "     Reading D'Bridge area %4u of %4u     "
  char line[64];
  char* p = put_text(line, "     Reading D'Bridge area ");
  p = put_num4(p, index + 1);
  p = put_text(p, " of ");
  p = put_num4(p, count);
  p = put_text(p, "     ");
  *p = '\0';
  progress.line(line);
}

// With numbers of up to four digits this line is 44 columns wide, the same as the "of" form.
void adf_progress(ui::Progress progress, unsigned index) {
  // "         Reading D'Bridge area %4u         "
  char line[64];
  char* p = put_text(line, "         Reading D'Bridge area ");
  p = put_num4(p, index + 1);
  p = put_text(p, "         ");
  *p = '\0';
  progress.line(line);
}

// True tells the caller that a draw just happened, so it can refresh its own rows at the same
// moment.
bool AdfDisplay::draw_if_due() {
  if (!progress_.draw_due()) return false;
  show();
  return true;
}

void AdfDisplay::show() {
  if (started_) {
    form_ == Form::of_count ? adf_progress_of(progress_, index_, count_)
                            : adf_progress(progress_, index_);
  }
  // Rows without a written value are skipped, so what the window shows there stays.
  for (int row = 0; row < kRows; ++row) {
    if (written_[row]) progress_.counter(row, value_[row]);
  }
}

// Closing first is fine, since the check uses only fields kept in ADF_File. A suspect record takes
// precedence over an interrupt, and either one abandons out. On ok the list is still open and the
// caller must finish it with adf_out_close; out may be null for a pass that writes none.
ExitCode adf_end_pass(Run& run, ADF_File* adf, ADF_Out* out) {
  adf_close(adf);
  ExitCode code = adf_records_check(run, *adf);
  if (code == ExitCode::ok && adf->stopped) code = ExitCode::file_error;  // the old list stays
  if (code != ExitCode::ok && out != nullptr) adf_out_abandon(out);
  return code;
}
