// The reader the five area tools share: DBRIDGE.ADF opened, counted and read record by record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adf/record.h"
#include "dos/dos.h"

// The reader. The function works on one record at a time, in a 601-byte buffer of its own; the
// file is never loaded whole. Records are fetched from the disk in blocks of kAdfAhead, as a
// buffered file would, because one system call per 601 bytes makes a large file slow to read.

inline constexpr unsigned kAdfAhead = 218;  // records per block read (128 KB)

struct ADF_File {
  dos::File file;
  std::vector<char> ahead;   // whole records read ahead of the caller
  unsigned ahead_first = 0;  // index of the first record in `ahead`
  unsigned ahead_count = 0;  // whole records in `ahead`
  unsigned index = 0;        // the record adf_next hands out next
};

// The DOS path of the area file: MAILERDIR (which ends in a backslash) and "DBRIDGE.ADF".
std::string adf_path();

// True when the area file exists as a plain file (the directory search of the tools that stop
// with exit code 4 when it is missing).
bool adf_exists();

// Opens the area file for reading, with a shared lock so that it does not open while MAKEPT is
// rewriting it. False when it cannot be opened.
bool adf_open_read(ADF_File* f);

// Opens the area file for reading and writing with an exclusive lock: it fails while any other
// holder has the file open under a lock, and nobody else gets it until it is closed.
bool adf_open_update(ADF_File* f);

// Logs why the area file could not be opened (level 1): in use by another program, no
// permission, ...; `what_stays` says what the run leaves as it was.
void adf_open_failed(const ADF_File& f, const char* what_stays);

// The number of whole records: the file length / 601. The count is a 16-bit number; a file of
// more than 65,535 records (far beyond any real area file) counts as 65,535, and the records
// beyond are not read.
uint16_t adf_count(const ADF_File& f);

// Copies the next record into the caller's buffer. False when no whole record is left (the file
// was cut short behind the count's back): the buffer then must not be used, and the loop stops.
bool adf_next(ADF_File* f, DBridge_ADF* rec);

// Back to the first record, for a further pass.
void adf_rewind(ADF_File* f);

// Writes the buffer over record n with one write of 601 bytes; adf_next then goes on with
// record n + 1.
bool adf_rewrite_at(ADF_File* f, unsigned n, const DBridge_ADF& rec);

// Flushes the file's data to the disk (after rewrites), and closes it.
bool adf_sync(ADF_File* f);
bool adf_close(ADF_File* f);

// The progress line in row 0 of the active window, written for every slot before it is read.
// The first form is the one of AREASBBS, CHKAREAS and PURGELST, the second that of ECHOLIST and
// MAKEPT.
void adf_progress_of(unsigned index, unsigned count);
void adf_progress(unsigned index);

// A counter of the active window: its value at column 20 of the row.
void adf_counter(int row, int value);
