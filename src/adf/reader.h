// The reader the five area tools share: DBRIDGE.ADF opened, its record version recognised, and
// read record by record in blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adf/list_writer.h"
#include "adf/record.h"
#include "dos/dos.h"
#include "misc/exit_code.h"
#include "ui/status_screen.h"

// Bytes fetched from the disk at a time: one system call per record would make a large file slow
// to read, so whole records are read ahead in blocks of about this size.
inline constexpr size_t kAdfBlock = 256 * 1024;

struct ADF_File {
  dos::File file;
  const AdfLayout* layout = &kAdf601;
  bool check = true;               // defined records are tested (the version was not forced)
  bool guessed = false;            // no version fits the size: read as 601-byte records
  int64_t size = 0;                // bytes in the file
  unsigned count = 0;              // whole records read (at most 65,535)
  long bad = -1;                   // index of the first defined record that did not look right
  bool stopped = false;            // an interrupt (SIGINT, SIGTERM, SIGHUP) ended the pass
  std::vector<char> ahead;         // whole records read ahead of the caller
  unsigned ahead_first = 0;        // index of the first record in `ahead`
  unsigned ahead_count = 0;        // whole records in `ahead`
  unsigned index = 0;              // the record adf_next hands out next
  int64_t pos = -1;                // the file's position after the last block read, -1 unknown
  AdfCheck looks_right = nullptr;  // the test of the layout's version (set when a block is read)
  dos::Error open_error;           // why the open failed when the file itself opened (a lock)
};

// The DOS path of the area file: MAILERDIR (which ends in a backslash) and "DBRIDGE.ADF".
std::string adf_path(Run& run);
// The DOS path of MAKEPT's backup copy beside it: DBRIDGE.PLB.
std::string adf_backup_path(Run& run);
// The DOS path of the mark that stands beside the backup while MAKEPT writes records back:
// DBRIDGE.PLW.
std::string adf_marker_path(Run& run);

// True when the area file exists as a plain file (the directory search of the tools that stop
// with exit code 4 when it is missing).
bool adf_exists(Run& run);
// The failure of a tool that needs the area file and finds none: "DBRIDGE.ADF not found:
// C:\DB\DBRIDGE.ADF (/srv/fido/db/DBRIDGE.ADF)", exit code 4.
ExitCode adf_missing(Run& run);

// Opens the area file for reading, with a shared lock so that it does not open while MAKEPT is
// rewriting it. False when it cannot be opened, or when another program holds a POSIX write lock
// on any part of it (D'Bridge through Samba or a DOS emulator, writing a record); such locks are
// only tested, none is taken. Where the file system keeps no POSIX locks the test is skipped with
// a line at level 2.
bool adf_open_read(Run& run, ADF_File* f);

// Opens the area file for reading and writing with an exclusive lock, and takes a POSIX write
// lock on the whole file besides: it fails while any other holder has the file open under a lock
// of either kind (a POSIX one on any part of it), and nobody else gets it until it is closed.
bool adf_open_update(Run& run, ADF_File* f);

// The failure when the area file could not be opened: the line says why (in use by another
// program, no permission, ...) and `what_stays` what the run leaves as it was. Exit code 2.
ExitCode adf_open_failed(Run& run, const ADF_File& f, const char* what_stays);

// Recognises the record version of the open file from its size, or takes the one
// PELMORA_ADF_FORMAT (587, 601, 606 or 1779) names; sets the layout and the count and logs the
// version (level 2). For reading, a size that no version divides is read as 601-byte records with
// the bytes after the last whole one ignored (logged at level 1 as guessed). For an update
// (`update`) the version must be certain: a whole number of records of exactly one version. Ok,
// or no_area_file with the reason as the run's failure line (log/failure.h): a forced version
// that does not divide the size, a size several versions divide alike, or (update) one that none
// divides.
ExitCode adf_recognise(Run& run, ADF_File* f, bool update);

// Points *rec at the next record. False when no whole record is left (the file was cut short
// behind the count's back), when an interrupt arrived (f->stopped; looked at once per block) or
// when a defined record does not look like one of the file's version
// (f->bad is then set, and the tool must drop its output: see adf_records_check).
bool adf_next(ADF_File* f, AdfRecord* rec);

// adf_next when the next record is not in the block read ahead.
bool adf_next_block(ADF_File* f, AdfRecord* rec);

// The record sits in the block read ahead nearly always: a view into it, checked, no copy.
inline bool adf_next(ADF_File* f, AdfRecord* rec) {
  const unsigned k = f->index - f->ahead_first;  // wraps to a large number below the block
  if (k >= f->ahead_count) return adf_next_block(f, rec);
  char* const p = f->ahead.data() + k * f->layout->size;
  *rec = AdfRecord(f->layout, p);
  if (f->check && p[0] != 0 && !f->looks_right(p)) {
    f->bad = f->index;
    return false;
  }
  ++f->index;
  return true;
}

// When a pass met a record that does not look like one of the version it was read as:
// no_area_file, with the reason given as the run's failure line (the tool drops what it made and
// ends with this code); else ok.
[[nodiscard]] ExitCode adf_records_check(Run& run, const ADF_File& f);

// Ends a tool's pass: closes the area file and, when a record did not fit the version or the run
// was interrupted, abandons the output (when there is one), so that the old list stays.
// no_area_file, file_error (interrupted) or ok.
ExitCode adf_end_pass(Run& run, ADF_File* adf, ADF_Out* out);

// Back to the first record, for a further pass.
void adf_rewind(ADF_File* f);

// Points *rec at record n in the block read ahead, reading the block from there when n is not in
// it; checked as adf_next checks. The caller may change the bytes in place and write the record
// back with adf_put_back. False as for adf_next.
bool adf_record_at(ADF_File* f, unsigned n, AdfRecord* rec);
// Writes record n (from the block read ahead, by adf_record_at) back whole at its offset with
// one write; the block then still holds what the file holds.
bool adf_put_back(ADF_File* f, unsigned n, const AdfRecord& rec);

// Reads record n into buf (layout->size bytes) / writes it back with one write.
bool adf_read_at(ADF_File* f, unsigned n, char* buf);
bool adf_write_at(ADF_File* f, unsigned n, const char* buf);

// Flushes the file's data to the disk (after rewrites), and closes it.
bool adf_sync(ADF_File* f);
bool adf_close(ADF_File* f);

// The progress line of the function window. The first form is the one of AREASBBS, CHKAREAS
// and PURGELST, the second that of ECHOLIST and MAKEPT.
void adf_progress_of(ui::Progress progress, unsigned index, unsigned count);
void adf_progress(ui::Progress progress, unsigned index);

// The progress line and counters of a pass. The work per record is a number kept here; the
// window gets them only when the screen will be drawn next and once at the end of the pass
// (show), so the final screen is what writing them for every record would leave.
class AdfDisplay {
 public:
  enum class Form { of_count, plain };
  AdfDisplay(ui::Progress progress, Form form, unsigned count)
      : progress_(progress), form_(form), count_(count) {}

  // Before record `index` is read. True when the window was brought up to date (a caller with
  // rows of its own writes them then too).
  // The clock is asked once every 256 records (a few microseconds of reading), not for every
  // one: the screen is drawn at most every 50 ms anyway.
  bool at(unsigned index) {
    started_ = true;
    index_ = index;
    return (index & 255) == 0 && draw_if_due();
  }
  // A counter row: one more, or a value.
  void add(int row) { set(row, value_[row] + 1); }
  void set(int row, int value) {
    value_[row] = value;
    written_[row] = true;
  }
  int value(int row) const { return value_[row]; }
  // Writes the progress line (when a record was reached) and every counter set so far.
  void show();
  // True when a change now would be drawn at once.
  bool draw_due() const { return progress_.draw_due(); }

 private:
  bool draw_if_due();

  static constexpr int kRows = 10;
  ui::Progress progress_;
  Form form_;
  unsigned count_;
  bool started_ = false;
  unsigned index_ = 0;
  int value_[kRows] = {};
  bool written_[kRows] = {};
};
