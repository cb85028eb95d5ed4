// MAKEPT: turns the areas D'Bridge added by itself ("Area automatically added") into passthrough
// areas. A converted area gets storage 'N', no board, the configured security level and sort
// group, a new description, no message directory, and (with AUTOFORWARD) the configured
// downlinks in its forward list.
//
// DBRIDGE.ADF is rewritten in place (D'Bridge may hold it open), and only when its record version
// is certain: a whole number of records of exactly one version, or the one PELMORA_ADF_FORMAT
// names. The file is held under an exclusive flock and a POSIX write lock on the whole file from
// the first read to the last write. A first pass reads every record in blocks, checks that each
// defined one looks like a record of the version, and notes the ones to convert; nothing is
// written before that pass has seen the whole file. Then a flushed backup copy of the whole file
// is made beside it (DBRIDGE.PLB, replaced on each run that changes something but one that
// finishes a stopped run's work), each changed record is written back whole at its offset with
// one write in the file's own version, and the file is flushed once. A mark (DBRIDGE.PLW) that
// names the backup and the records stands beside it while the records are written, so that the
// next run can put back a record a stopped one left torn, and only such a record. Every byte not
// named above stays as it was. A converted area no longer carries the recognition text, so a
// second run changes nothing.
#include "adf/makept.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/crc32.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace {

constexpr char kAutoAdded[] = "Area automatically added";
static_assert(sizeof kAutoAdded - 1 == 24);
constexpr char kNewDescription[] = "Area changed to passthrough by Pelmora  ";
static_assert(sizeof kNewDescription - 1 == sizeof(DBridge_ADF::description));
static_assert(sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_587::description) &&
              sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_606::description) &&
              sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_1779::description));

constexpr int kRowChanged = 3;

// The text of a slot as MAKEPT works on it: its length byte's worth of characters, but never
// past the first zero byte or the end of the field.
size_t slot_used(const AdfRecord& r, unsigned s) {
  return std::min<size_t>(r.slot(s).size(), strnlen(r.slot_chars(s), r.slot_size()));
}

bool slot_has(const AdfRecord& r, unsigned s, std::string_view address) {
  return std::string_view(r.slot_chars(s), slot_used(r, s)).find(address) != std::string_view::npos;
}

// Adds one downlink to the forward list: in the first slot with room for it, separated from the
// text before it by a blank and followed by a blank. A slot holds at most its capacity less one
// character, so that a zero byte always follows the text (55 of 56, 75 of 76). A downlink that
// already stands anywhere in the list (as a plain substring, so an empty address always does) is
// not added again; one that finds no room is left out.
void add_downlink(const AdfRecord& r, std::string_view address) {
  for (unsigned s = 0; s < r.slots(); ++s) {
    if (slot_has(r, s, address)) return;
  }
  const size_t room = r.slot_size() - 1;
  for (unsigned s = 0; s < r.slots(); ++s) {
    char* text = r.slot_chars(s);
    size_t n = slot_used(r, s);
    if (n == 0 || text[n - 1] != ' ') {
      // A full slot that does not end in a blank cannot take the separating blank: leave it be.
      if (n >= room) continue;
      text[n++] = ' ';
      text[n] = '\0';
      *r.slot_len(s) = static_cast<uint8_t>(n);
    }
    if (n + address.size() + 1 > room) continue;
    std::memcpy(text + n, address.data(), address.size());
    n += address.size();
    text[n++] = ' ';
    text[n] = '\0';
    *r.slot_len(s) = static_cast<uint8_t>(n);
    return;
  }
}

// What a conversion depends on besides the record: the settings of the configuration. A stopped
// run's mark keeps the ones it converted with, so that the next run knows the converted bytes
// that run wrote even when the configuration has changed since.
std::string format_text(const char* fmt, ...) __attribute__((format(PELMORA_PRINTF, 1, 2)));
std::string format_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = format_text_v(fmt, ap);
  va_end(ap);
  return s;
}

struct Settings {
  int new_level = 0, new_sort = 0, fido_too = 0, auto_down = 0;
  std::vector<std::string> downlinks;  // the DOWNLINK entries AUTOFORWARD adds, in order
};

Settings configured(Run& run) {
  Settings s;
  s.new_level = run.cfg.new_level;
  s.new_sort = run.cfg.new_sort;
  s.fido_too = run.cfg.fido_too;
  s.auto_down = run.cfg.auto_down;
  const int n = std::clamp<int>(run.cfg.auto_num, 0, 10);
  for (int d = 0; d < n; ++d) s.downlinks.push_back(field_text(run.cfg.forward[d]));
  return s;
}

bool to_convert(const AdfRecord& r, const Settings& s) {
  if (r.allocated() == 0) return false;
  if (std::memcmp(r.description_field(), kAutoAdded, sizeof kAutoAdded - 1) != 0) return false;
  return storage_is_exactly(r.storage(), 'Q') ||
         (storage_is_exactly(r.storage(), 'F') && s.fido_too != 0);
}

void convert(const AdfRecord& r, const Settings& s) {
  const bool fido = storage_is_exactly(r.storage(), 'F');
  r.set_storage('N');
  r.set_description(kNewDescription);
  r.set_qbbs(0);
  r.set_security(static_cast<uint16_t>(s.new_level));
  r.set_group(static_cast<uint16_t>(s.new_sort));
  if (fido) r.clear_fido_dir();
  if (s.auto_down != 0) {
    for (const std::string& d : s.downlinks) add_downlink(r, d);
  }
}

uint32_t crc_of(const char* p, size_t n) { return crc32_of(0, p, n); }

// What a copy came to: done, ended (the area file is shorter than when it was opened), or
// failed, `error` telling why.
struct Copied {
  dos::ReadExact::Outcome outcome = dos::ReadExact::done;
  dos::Error error;
};

// Copies the whole area file into the backup's new file block by block, computing the CRC-32 of
// what it copies on the way (the mark names the backup by it): the file is read once for both.
// Stops with EINTR when an interrupt arrives.
Copied copy_hashed(ADF_File* adf, dos::File* to, uint32_t* crc) {
  adf->pos = -1;  // the copy moves the file's position
  if (!adf->file.seek(0)) return {dos::ReadExact::failed, adf->file.error()};
  std::vector<char> buf(kAdfBlock);
  uint32_t sum = 0;
  for (int64_t left = adf->size; left > 0;) {
    if (dos::interrupted()) return {dos::ReadExact::failed, dos::Error{"copy", "", EINTR}};
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, kAdfBlock));
    if (const dos::ReadExact got = adf->file.read_exact(buf.data(), want); !got) {
      return {got.outcome,
              got.outcome == dos::ReadExact::failed ? adf->file.error() : dos::Error{}};
    }
    sum = crc32_of(sum, buf.data(), want);
    if (!to->write(buf.data(), want)) return {dos::ReadExact::failed, to->error()};
    left -= static_cast<int64_t>(want);
  }
  *crc = sum;
  return {};
}

// The backup: a flushed copy of the whole area file as it is before the first write, put in the
// place of the previous one only when complete. *crc gets the CRC-32 of the bytes it holds.
ExitCode write_backup(Run& run, ADF_File* adf, uint32_t* crc) {
  dos::Replacement backup;
  const std::string path = adf_backup_path(run);
  Copied copied;
  if (!backup.begin(path)) {
    copied = {dos::ReadExact::failed, backup.error()};
  } else {
    copied = copy_hashed(adf, &backup.file(), crc);
    if (copied.outcome == dos::ReadExact::done && !backup.commit()) {
      copied = {dos::ReadExact::failed, backup.error()};
    }
  }
  if (copied.outcome == dos::ReadExact::done) return ExitCode::ok;
  backup.abandon();
  if (!copied.error) copied.error.code = EIO;
  const std::string why = copied.outcome == dos::ReadExact::ended
                              ? adf_path(run) + " became shorter while it was copied"
                              : failure_reason(path, copied.error);
  return failf(run, ExitCode::file_error, "Cannot write the backup %s: %s; %s not changed",
               path.c_str(), why.c_str(), adf_path(run).c_str());
}

// The mark, DBRIDGE.PLW, stands beside the backup while changed records are written back. A run
// stopped in that time (killed, or the machine down) may leave a record half written, since a
// write that crosses a page of the file can end between the pages. The mark says what the run was
// doing: which backup holds the file as it was before (its size and CRC-32), the area file's size
// and record version, the settings it converted with, and for each record it writes the number
// and the CRC-32 of its old and of its converted bytes (the old bytes themselves where the backup
// does not hold them). A text file of lines, the last of which carries the CRC-32 of the rest:
//
//   PELMORA MAKEPT MARK 2
//   backup <size> <crc>
//   areafile <size> <record version>
//   settings <security> <sort group> <fido too> <autoforward>
//   downlink <hex>               one for each DOWNLINK added
//   record <number> <crc old> <crc converted>
//   old <hex>                    after its record line, when the backup does not hold the bytes
//   end <crc of everything before this line>
//
// The mark of the earlier release (1.00B-25) is an empty file.
struct MarkedRecord {
  unsigned n = 0;  // the record's index (0 is the first)
  uint32_t crc_old = 0, crc_new = 0;
  std::string old;  // the old bytes, when the backup does not hold them; else empty
};

struct Mark {
  int64_t backup_size = 0;
  uint32_t backup_crc = 0;
  int64_t adf_size = 0;
  unsigned version = 0;
  Settings settings;
  std::vector<MarkedRecord> records;
};

constexpr std::string_view kMarkHead = "PELMORA MAKEPT MARK 2";

std::string hex_of(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool bytes_of_hex(std::string_view hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

std::string mark_text(const Mark& m) {
  std::string t(kMarkHead);
  t += '\n';
  t += format_text("backup %lld %08x\n", static_cast<long long>(m.backup_size), m.backup_crc);
  t += format_text("areafile %lld %u\n", static_cast<long long>(m.adf_size), m.version);
  t += format_text("settings %d %d %d %d\n", m.settings.new_level, m.settings.new_sort,
                   m.settings.fido_too, m.settings.auto_down);
  for (const std::string& d : m.settings.downlinks) t += "downlink " + hex_of(d) + "\n";
  for (const MarkedRecord& r : m.records) {
    t += format_text("record %u %08x %08x\n", r.n, r.crc_old, r.crc_new);
    if (!r.old.empty()) t += "old " + hex_of(r.old) + "\n";
  }
  t += format_text("end %08x\n", crc_of(t.data(), t.size()));
  return t;
}

// A whole number of the line's next word, in base 10 or 16.
template <class T>
bool take_number(std::string_view* line, T* out, int base = 10) {
  const size_t sp = line->find(' ');
  const std::string_view word = line->substr(0, sp);
  const auto r = std::from_chars(word.data(), word.data() + word.size(), *out, base);
  if (word.empty() || r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
  line->remove_prefix(sp == std::string_view::npos ? line->size() : sp + 1);
  return true;
}

// Reads a mark of this release; false for anything else (cut short, damaged, another form).
bool parse_mark(std::string_view text, Mark* m) {
  // The last line: "end" and the CRC-32 of the lines before it.
  if (text.size() < 14 || text.back() != '\n') return false;
  const size_t end_at = text.rfind('\n', text.size() - 2) + 1;
  std::string_view last = text.substr(end_at, text.size() - 1 - end_at);
  uint32_t crc = 0;
  if (last.substr(0, 4) != "end " || (last.remove_prefix(4), !take_number(&last, &crc, 16)) ||
      !last.empty() || crc != crc_of(text.data(), end_at)) {
    return false;
  }
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < end_at;) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  auto keyword = [](std::string_view* line, std::string_view word) {
    if (line->substr(0, word.size() + 1) != std::string(word) + " ") return false;
    line->remove_prefix(word.size() + 1);
    return true;
  };
  if (lines.size() < 4 || lines[0] != kMarkHead) return false;
  std::string_view l = lines[1];
  long long backup_size = 0, adf_size = 0;
  if (!keyword(&l, "backup") || !take_number(&l, &backup_size) ||
      !take_number(&l, &m->backup_crc, 16) || !l.empty()) {
    return false;
  }
  l = lines[2];
  if (!keyword(&l, "areafile") || !take_number(&l, &adf_size) || !take_number(&l, &m->version) ||
      !l.empty()) {
    return false;
  }
  m->backup_size = backup_size;
  m->adf_size = adf_size;
  l = lines[3];
  Settings& s = m->settings;
  if (!keyword(&l, "settings") || !take_number(&l, &s.new_level) || !take_number(&l, &s.new_sort) ||
      !take_number(&l, &s.fido_too) || !take_number(&l, &s.auto_down) || !l.empty()) {
    return false;
  }
  size_t i = 4;
  for (; i < lines.size() && keyword(&lines[i], "downlink"); ++i) {
    std::string d;
    if (!bytes_of_hex(lines[i], &d)) return false;
    s.downlinks.push_back(std::move(d));
  }
  for (; i < lines.size(); ++i) {
    l = lines[i];
    MarkedRecord r;
    if (!keyword(&l, "record") || !take_number(&l, &r.n) || !take_number(&l, &r.crc_old, 16) ||
        !take_number(&l, &r.crc_new, 16) || !l.empty()) {
      return false;
    }
    if (i + 1 < lines.size() && keyword(&lines[i + 1], "old")) {
      if (!bytes_of_hex(lines[++i], &r.old) || r.old.empty()) return false;
    }
    m->records.push_back(std::move(r));
  }
  return true;
}

// Puts the mark in its place whole (a new file, flushed, renamed over the old mark).
ExitCode write_mark(Run& run, const Mark& m) {
  dos::Replacement mark;
  const std::string text = mark_text(m);
  if (mark.begin(adf_marker_path(run)) && mark.file().write(text) && mark.commit()) {
    return ExitCode::ok;
  }
  dos::Error error = mark.error() ? mark.error() : mark.file().error();
  if (!error) error.code = EIO;
  mark.abandon();
  return failf(run, ExitCode::file_error, "Cannot write %s: %s; no area converted",
               adf_marker_path(run).c_str(), failure_reason(adf_marker_path(run), error).c_str());
}

ExitCode unmark_writing(Run& run) {
  dos::Status done = dos::remove(adf_marker_path(run));
  if (done) done = dos::sync_dir(adf_mailer_dir(run));
  if (done) return ExitCode::ok;
  return failf(run, ExitCode::file_error, "Cannot delete %s: %s", adf_marker_path(run).c_str(),
               failure_reason(adf_marker_path(run), done.error()).c_str());
}

// True when `now` is a record torn between `a` and `b`, as a write stopped in the middle leaves
// it: up to one offset inside the record that is a multiple of 512 in the file (`at` is the
// record's offset) equal to one of them, and from there on equal to the other.
bool torn(const char* now, const char* a, const char* b, size_t n, int64_t at) {
  for (size_t k = static_cast<size_t>((512 - at % 512) % 512); k < n; k += 512) {
    if (k == 0) continue;
    if ((std::memcmp(now, a, k) == 0 && std::memcmp(now + k, b + k, n - k) == 0) ||
        (std::memcmp(now, b, k) == 0 && std::memcmp(now + k, a + k, n - k) == 0)) {
      return true;
    }
  }
  return false;
}

// Why a read of a file came short: the error, or none when the file ended first (it was cut
// short while this run read it).
std::string read_error(std::string_view path, const dos::Error& error) {
  return error ? failure_reason(path, error) : std::string("the file ended early");
}

// The backup of a stopped run, open for reading, with its size and CRC-32.
struct Backup {
  dos::File file;
  int64_t size = 0;
  uint32_t crc = 0;
  int64_t read = 0;  // the bytes the CRC-32 was taken of: another size, it changed meanwhile
};

// Opens the backup and reads it whole for its CRC-32; the error when it cannot be.
dos::Status open_backup(const std::string& path, Backup* b) {
  if (!b->file.open(path, dos::File::kRead)) return b->file.error();
  b->size = b->file.length();
  FileCrc sums;
  if (crc32_of_file(b->file, &sums) != CrcRead::done) return b->file.error();
  b->read = sums.size;
  b->crc = sums.crc;
  return {};
}

// Record n of the backup, when the backup holds it whole.
bool backup_record(Backup* b, size_t size, unsigned n, char* buf) {
  const int64_t at = static_cast<int64_t>(n) * static_cast<int64_t>(size);
  if (at + static_cast<int64_t>(size) > b->size) return false;
  return b->file.seek(at) && b->file.read_exact(buf, size);
}

// A run that finds the mark of a stopped one puts back what that run left torn, in four steps:
// read the mark, check that the backup is the one the mark names, judge each record the mark
// names, and put back the torn ones. Only when the backup is that backup is any record put back
// from it. A record is put back only when it is torn between its old and its converted bytes, as
// a stopped write leaves it; one that changed in any other way since (D'Bridge edits records in
// place) is left as it is. The mark stays: the run goes on to convert what is left, and the
// backup stays the file as it was before the stopped run began.
class StoppedRun {
 public:
  StoppedRun(Run& run, ADF_File* adf)
      : run_(run),
        adf_(adf),
        n_(adf->layout->size),
        mark_path_(adf_marker_path(run)),
        backup_path_(adf_backup_path(run)),
        adf_name_(adf_path(run)),
        old_(n_),
        now_(n_),
        converted_(n_),
        looks_right_(adf_check_for(adf->layout)) {}

  ExitCode read_mark();
  ExitCode check_backup();
  ExitCode judge_records();
  ExitCode put_back();
  const Mark& mark() const { return mark_; }

 private:
  ExitCode mismatch();
  ExitCode backup_failed(unsigned i);
  ExitCode read_failed(unsigned i);
  ExitCode judge_earlier_form();
  ExitCode judge_marked();
  bool judge(unsigned i, bool converted_known, uint32_t crc_new);

  Run& run_;
  ADF_File* adf_;
  const size_t n_;  // bytes in a record
  const std::string mark_path_, backup_path_, adf_name_;
  bool earlier_form_ = false;  // the empty mark of the earlier release: it names nothing
  Mark mark_;
  Backup backup_;
  std::string why_;  // why the backup is not the one the mark names
  std::vector<char> old_, now_, converted_;
  const AdfCheck looks_right_;
  // The torn records to put back, with their old bytes: all are judged before any is written,
  // so a backup or mark found wrong half-way changes nothing.
  std::vector<std::pair<unsigned, std::string>> put_;
};

// Step 1: the mark, whole, in this release's form or the earlier (empty) one.
ExitCode StoppedRun::read_mark() {
  std::string text;
  dos::File m;
  const int64_t len = m.open(mark_path_, dos::File::kRead) ? m.length() : -1;
  if (len >= 0) text.resize(static_cast<size_t>(len));
  if (len < 0 || !m.read_exact(text.data(), text.size())) {
    return failf(run_, ExitCode::file_error, "Cannot read %s: %s; %s not changed",
                 mark_path_.c_str(), read_error(mark_path_, m.error()).c_str(), adf_name_.c_str());
  }
  earlier_form_ = text.empty();
  if (!earlier_form_ && !parse_mark(text, &mark_)) {
    return failf(run_, ExitCode::file_error,
                 "%s is not a mark this MAKEPT can read; %s not changed: check it against the "
                 "backup %s, then delete %s",
                 mark_path_.c_str(), adf_name_.c_str(), backup_path_.c_str(), mark_path_.c_str());
  }
  return ExitCode::ok;
}

ExitCode StoppedRun::mismatch() {
  return failf(run_, ExitCode::file_error,
               "%s is not the backup %s was made with (%s); %s not changed: put that backup "
               "back as %s, or check the area file and delete %s",
               backup_path_.c_str(), mark_path_.c_str(), why_.c_str(), adf_name_.c_str(),
               backup_path_.c_str(), mark_path_.c_str());
}

ExitCode StoppedRun::backup_failed(unsigned i) {
  why_ = format_text("area %u cannot be read from it: %s", i + 1,
                     read_error(backup_path_, backup_.file.error()).c_str());
  return mismatch();
}

ExitCode StoppedRun::read_failed(unsigned i) {
  return failf(run_, ExitCode::file_error, "Cannot read area %u of %s: %s; not changed", i + 1,
               adf_name_.c_str(), read_error(adf_name_, adf_->file.error()).c_str());
}

// Step 2: the backup is the one the mark names (its size and CRC-32, the record version). The
// earlier form names nothing: the backup must only be as large as the area file, and the records
// to look at are those it holds as MAKEPT converts them, converted as this run's settings do.
ExitCode StoppedRun::check_backup() {
  if (const dos::Status opened = open_backup(backup_path_, &backup_); !opened) {
    why_ = opened.code() == ENOENT ? "it is missing" : failure_reason(backup_path_, opened.error());
  } else if (backup_.read != backup_.size) {
    why_ = "it changed while it was read";
  } else if (earlier_form_) {
    if (backup_.size != adf_->size) {
      why_ = format_text("it holds %lld bytes, the area file %lld",
                         static_cast<long long>(backup_.size), static_cast<long long>(adf_->size));
    }
  } else if (backup_.size != mark_.backup_size || backup_.crc != mark_.backup_crc) {
    why_ = format_text("it holds %lld bytes of CRC-32 %08x, not %lld of %08x",
                       static_cast<long long>(backup_.size), backup_.crc,
                       static_cast<long long>(mark_.backup_size), mark_.backup_crc);
  } else if (mark_.version != adf_->layout->version) {
    why_ = format_text("the mark was made for %u-byte records, the area file holds %u-byte ones",
                       mark_.version, adf_->layout->version);
  }
  if (!why_.empty()) return mismatch();
  if (earlier_form_) {
    mark_.backup_size = backup_.size;
    mark_.backup_crc = backup_.crc;
    mark_.settings = configured(run_);
  }
  return ExitCode::ok;
}

// A record of the mark: as it was, as converted, torn between the two (put back), or changed
// otherwise (left). Without the converted bytes (the conversion of this release differs from
// the stopped run's) only their CRC-32 tells a converted record, and none is taken for torn.
// False when the record cannot be read.
bool StoppedRun::judge(unsigned i, bool converted_known, uint32_t crc_new) {
  if (i >= adf_->count) {
    log_printf(run_, 1, "Area %u changed since the stopped MAKEPT; left as it is", i + 1);
    return true;
  }
  if (!adf_read_at(adf_, i, now_.data())) return false;
  if (now_ == old_) return true;
  if (converted_known ? now_ == converted_ : crc_of(now_.data(), n_) == crc_new) return true;
  const int64_t at = static_cast<int64_t>(i) * static_cast<int64_t>(n_);
  if (converted_known && torn(now_.data(), old_.data(), converted_.data(), n_, at)) {
    put_.emplace_back(i, std::string(old_.data(), n_));
    return true;
  }
  const AdfRecord r(adf_->layout, now_.data());
  const std::string_view tag = looks_right_(now_.data()) ? r.tag() : std::string_view("?");
  log_printf(run_, 1, "Area %u (%.*s) changed since the stopped MAKEPT; left as it is", i + 1,
             static_cast<int>(tag.size()), tag.data());
  return true;
}

// The earlier form: every record of the backup MAKEPT would convert.
ExitCode StoppedRun::judge_earlier_form() {
  for (unsigned i = 0; i < adf_->count; ++i) {
    if (!backup_record(&backup_, n_, i, old_.data())) return backup_failed(i);
    if (old_[0] != 0 && !looks_right_(old_.data())) {
      why_ = format_text("its area %u is no %u-byte record", i + 1, adf_->layout->version);
      return mismatch();
    }
    if (!to_convert(AdfRecord(adf_->layout, old_.data()), mark_.settings)) continue;
    converted_ = old_;
    convert(AdfRecord(adf_->layout, converted_.data()), mark_.settings);
    if (!judge(i, true, 0)) return read_failed(i);
  }
  return ExitCode::ok;
}

// This release's form: the records the mark names, their old bytes from the mark or the backup.
ExitCode StoppedRun::judge_marked() {
  for (const MarkedRecord& m : mark_.records) {
    if (!m.old.empty()) {
      if (m.old.size() != n_) {
        why_ = format_text("the mark holds area %u in %zu bytes", m.n + 1, m.old.size());
        return mismatch();
      }
      std::memcpy(old_.data(), m.old.data(), n_);
    } else if (!backup_record(&backup_, n_, m.n, old_.data())) {
      return backup_failed(m.n);
    }
    if (crc_of(old_.data(), n_) != m.crc_old) {
      why_ = format_text("area %u does not hold what the mark says", m.n + 1);
      return mismatch();
    }
    converted_ = old_;
    convert(AdfRecord(adf_->layout, converted_.data()), mark_.settings);
    const bool known = crc_of(converted_.data(), n_) == m.crc_new;
    if (!judge(m.n, known, m.crc_new)) return read_failed(m.n);
  }
  return ExitCode::ok;
}

// Step 3: each record the mark names judged.
ExitCode StoppedRun::judge_records() {
  return earlier_form_ ? judge_earlier_form() : judge_marked();
}

// Step 4: the torn records put back, and the area file flushed.
ExitCode StoppedRun::put_back() {
  for (const auto& [i, bytes] : put_) {
    if (!adf_write_at(adf_, i, bytes.data())) {
      const dos::Error error = adf_->file.error();
      adf_sync(adf_);
      return failf(run_, ExitCode::file_error, "Cannot put back area %u of %s from %s: %s", i + 1,
                   adf_name_.c_str(), backup_path_.c_str(),
                   failure_reason(adf_name_, error).c_str());
    }
  }
  if (!adf_sync(adf_)) {
    return failf(run_, ExitCode::file_error, "Cannot write %s: %s", adf_name_.c_str(),
                 failure_reason(adf_name_, adf_->file.error()).c_str());
  }
  log_printf(run_, 1, "A MAKEPT was stopped while it wrote: %zu area(s) put back from %s",
             put_.size(), backup_path_.c_str());
  adf_rewind(adf_);
  return ExitCode::ok;
}

// The steps in order; *kept gets the backup's identity for the mark of this run.
ExitCode put_back_stopped_run(Run& run, ADF_File* adf, Mark* kept) {
  StoppedRun stopped(run, adf);
  if (ExitCode e = stopped.read_mark(); e != ExitCode::ok) return e;
  if (ExitCode e = stopped.check_backup(); e != ExitCode::ok) return e;
  if (ExitCode e = stopped.judge_records(); e != ExitCode::ok) return e;
  if (ExitCode e = stopped.put_back(); e != ExitCode::ok) return e;
  kept->backup_size = stopped.mark().backup_size;
  kept->backup_crc = stopped.mark().backup_crc;
  return ExitCode::ok;
}

// The old bytes of the records a run that goes on after a stopped one writes: where the backup
// does not hold a record as it is now (D'Bridge changed it since, or added it), the mark keeps
// the bytes itself.
bool note_old_bytes(Run& run, ADF_File* adf, std::vector<MarkedRecord>* records) {
  Backup backup;
  if (!backup.file.open(adf_backup_path(run), dos::File::kRead)) return false;
  backup.size = backup.file.length();
  const size_t n = adf->layout->size;
  std::vector<char> now(n), old(n);
  for (MarkedRecord& m : *records) {
    if (!adf_read_at(adf, m.n, now.data())) return false;
    if (!backup_record(&backup, n, m.n, old.data()) || old != now) {
      m.old.assign(now.data(), n);
    }
  }
  return true;
}

// The first pass: every record checked, the ones to convert noted with the CRC-32 of their bytes
// before and after. Stops early (the caller looks at adf->bad and adf->stopped) at a record that
// does not fit the version or at an interrupt.
std::vector<MarkedRecord> find_records(ADF_File* adf, const Settings& settings,
                                       AdfDisplay* display) {
  const size_t size = adf->layout->size;
  std::vector<MarkedRecord> todo;
  std::vector<char> work(size);
  AdfRecord rec;
  for (unsigned i = 0; i < adf->count; ++i) {
    display->at(i);
    if (!adf_next(adf, &rec)) break;
    if (!to_convert(rec, settings)) continue;
    MarkedRecord m;
    m.n = i;
    m.crc_old = crc_of(rec.bytes(), size);
    std::memcpy(work.data(), rec.bytes(), size);
    convert(AdfRecord(adf->layout, work.data()), settings);
    m.crc_new = crc_of(work.data(), size);
    todo.push_back(std::move(m));
  }
  display->show();
  return todo;
}

// Before the first record is written: the backup (unless a stopped run's is kept) and the mark
// naming it and the records. Nothing of the area file has changed when this fails or an
// interrupt arrives first (file_error then, and no new mark is written: a backup made now is the
// file as it still is; a stopped run's mark stays as it was).
ExitCode prepare_writes(Run& run, ADF_File* adf, bool resumed, std::vector<MarkedRecord> todo,
                        const Settings& settings, Mark* mark) {
  mark->adf_size = adf->size;
  mark->version = adf->layout->version;
  mark->settings = settings;
  if (!resumed) {
    if (ExitCode e = write_backup(run, adf, &mark->backup_crc); e != ExitCode::ok) return e;
    mark->backup_size = adf->size;
  } else if (!note_old_bytes(run, adf, &todo)) {
    return failf(run, ExitCode::file_error, "Cannot read %s or %s; no area converted",
                 adf_path(run).c_str(), adf_backup_path(run).c_str());
  }
  if (dos::interrupted()) return ExitCode::file_error;
  mark->records = std::move(todo);
  return write_mark(run, *mark);
}

// The records to change, in file order, from the blocks read again: each converted in the block
// and written back alone. True when every record of the mark was dealt with; false when an
// interrupt stopped the writes between two whole records (the mark must stay then).
bool write_records(ADF_File* adf, const Mark& mark, const Settings& settings, AdfDisplay* display,
                   int* changed, unsigned* failed_at) {
  for (const MarkedRecord& m : mark.records) {
    AdfRecord r;
    if (!adf_record_at(adf, m.n, &r)) {
      if (adf->stopped) return false;
      continue;
    }
    if (!to_convert(r, settings)) continue;
    convert(r, settings);
    if (!adf_put_back(adf, m.n, r)) {
      *failed_at = m.n;
      return false;
    }
    display->set(kRowChanged, ++*changed);
    if (display->draw_due()) display->show();
    if (dos::interrupted() && &m != &mark.records.back()) return false;
  }
  return true;
}

}  // namespace

namespace {

// Whether a stopped run left its mark (*resumed). Only a mark that surely is not there means no
// stopped run; one that cannot be looked at, or that is no file, stops the run with nothing
// changed.
[[nodiscard]] ExitCode look_for_mark(Run& run, bool* resumed) {
  const std::string mark_path = adf_marker_path(run);
  if (const dos::EntryKind kind = dos::entry_kind(mark_path);
      kind == dos::EntryKind::other || kind == dos::EntryKind::directory) {
    return failf(run, ExitCode::file_error,
                 "Cannot read %s: it is not a regular file; %s not changed", mark_path.c_str(),
                 adf_path(run).c_str());
  }
  if (const dos::Status looked = dos::file_exists(mark_path, resumed); !looked) {
    return failf(run, ExitCode::file_error, "Cannot read %s: %s; %s not changed", mark_path.c_str(),
                 failure_reason(mark_path, looked.error()).c_str(), adf_path(run).c_str());
  }
  return ExitCode::ok;
}

// A dry run's lines: each area it would convert, then the files it would write.
void say_what_would_change(Run& run, ADF_File* adf, const std::vector<MarkedRecord>& todo,
                           bool resumed) {
  for (const MarkedRecord& m : todo) {
    AdfRecord r;
    if (!adf_record_at(adf, m.n, &r)) continue;
    dos::write_stdout("would convert area " + std::to_string(m.n + 1) + " (" +
                      std::string(r.tag()) + ") to passthrough\n");
  }
  if (!todo.empty()) {
    if (!resumed) dos::write_stdout("would write the backup " + adf_backup_path(run) + "\n");
    dos::write_stdout("would rewrite " + std::to_string(todo.size()) + " area(s) of " +
                      adf_path(run) + "\n");
  }
  log_printf(run, 2, "%zu Echomail area(s) would be changed to passthru", todo.size());
}

// The backup and the mark, the records converted, the file flushed and the mark removed once
// every record is written.
[[nodiscard]] ExitCode convert_records(Run& run, ADF_File* adf, bool resumed,
                                       std::vector<MarkedRecord> todo, const Settings& settings,
                                       Mark* mark, AdfDisplay* display) {
  int changed = 0;
  bool finished = true;
  if (!todo.empty()) {
    if (ExitCode e = prepare_writes(run, adf, resumed, std::move(todo), settings, mark);
        e != ExitCode::ok) {
      return e;
    }
    unsigned failed_at = adf->count;
    finished = write_records(adf, *mark, settings, display, &changed, &failed_at);
    if (failed_at != adf->count) {
      display->show();
      const std::string why = failure_reason(adf_path(run), adf->file.error());
      adf_sync(adf);
      adf_close(adf);
      return failf(run, ExitCode::file_error, "Cannot rewrite area %u of %s: %s", failed_at + 1,
                   adf_path(run).c_str(), why.c_str());
    }
  }

  display->show();
  log_printf(run, 2, "%d Echomail area(s) changed to passthru", changed);
  if ((changed > 0 || resumed) && !(adf_sync(adf) && adf_close(adf))) {
    return failf(run, ExitCode::file_error, "Cannot write %s: %s", adf_path(run).c_str(),
                 failure_reason(adf_path(run), adf->file.error()).c_str());
  }
  // Every record written is whole and on the disk. The mark goes only when the work is done.
  if (!finished) return ExitCode::file_error;
  if (resumed || !mark->records.empty()) {
    if (ExitCode e = unmark_writing(run); e != ExitCode::ok) return e;
  }
  return dos::interrupted() ? ExitCode::file_error : ExitCode::ok;
}

}  // namespace

// A run stopped in any way (an interrupt, a failed write, a kill) after the mark was written
// leaves the mark in place: the next run finishes the work and keeps the backup, which is the
// file as it was before the first run began. Only a run that wrote every record removes it.
ExitCode make_pthr(Run& run) {
  log_puts(run, "Changing auto-added areas to PassThrough", 1);
  run.progress().labels(3, 5, "Changed    :\n");

  if (!adf_exists(run)) return adf_missing(run);
  ADF_File adf;
  // A dry run reads the area file and says what it would convert.
  const bool dry = dos::dry_run();
  if (!(dry ? adf_open_read(run, &adf) : adf_open_update(run, &adf))) {
    return adf_open_failed(run, adf, "nothing changed");
  }
  if (ExitCode e = adf_recognise(run, &adf, true); e != ExitCode::ok) return e;
  // The backup's and the mark's temporaries of a killed run.
  if (!dry) adf_clear_stale_temps(run, adf_backup_path(run));
  // A stopped run's mark: what it left torn is put back, and its backup is kept.
  Mark mark;
  bool resumed = false;
  if (ExitCode e = look_for_mark(run, &resumed); e != ExitCode::ok) return e;
  if (resumed && dry) {
    dos::write_stdout("would finish the stopped MAKEPT that " + adf_marker_path(run) +
                      " names: its torn areas put back from " + adf_backup_path(run) + "\n");
  } else if (resumed) {
    if (ExitCode e = put_back_stopped_run(run, &adf, &mark); e != ExitCode::ok) return e;
  }
  const Settings settings = configured(run);
  log_printf(run, 2, "Checking %u defined areas", adf.count);
  AdfDisplay display(run.progress(), AdfDisplay::Form::plain, adf.count);
  std::vector<MarkedRecord> todo = find_records(&adf, settings, &display);
  std::vector<MarkedRecord> listed;
  if (dry) listed = todo;
  if (ExitCode e = adf_records_check(run, adf); e != ExitCode::ok) {
    log_printf(run, 1, "%s not changed", adf_path(run).c_str());
    return e;
  }
  if (adf.stopped) return ExitCode::file_error;  // interrupted before any write
  if (dry) {
    say_what_would_change(run, &adf, listed, resumed);
    return ExitCode::ok;
  }
  return convert_records(run, &adf, resumed, std::move(todo), settings, &mark, &display);
}
