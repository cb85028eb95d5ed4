// PURGELST: the purge list for the MBUtil message-base utility. One line per QBBS-style area:
// "#board", the purge rule D'Bridge holds for the area (an age in days, a message limit, or
// both), blanks up to column 25, and the tag as a comment:
//
//   #12 -Days 30 -Msgs 200   ;ALPHA.ECHO
//   #150 -Msgs 500           ;BETA.ECHO
//
// PURGELST never stops a command file, but every failure is reported as one: an area file that
// is missing or cannot be read, a list that cannot be written (the old list stays whole) gives
// the run its line and exit code, and the functions after it still run (main/main.cpp).
#include "adf/purgelst.h"

#include <cstring>
#include <string>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/log.h"
#include "misc/strings.h"

namespace {

constexpr int kRowName = 3;
constexpr int kRowDays = 4;
constexpr int kRowMsgs = 5;
constexpr char kLabels[] =
    "     Area - Name  :\n"
    "     Datepurge    :\n"
    "     Messagepurge :\n";

// A value row of the window from column 20, as the writes of every record so far have left it:
// a shorter text leaves the end of a longer one before it standing ("N/A" over "1000" shows
// "N/A0"). The window gets it only when the screen will be drawn next and at the end; the work
// per record is a copy of a few bytes.
struct ValueRow {
  int row;
  char cells[17] = {};  // the widest text is a tag of 16 columns
  size_t width = 0;

  void put(std::string_view text) {
    std::memcpy(cells, text.data(), text.size());
    if (width < text.size()) width = text.size();
  }
  // "%4d" of a value from 0 to 65,535: right-aligned in four columns, or five.
  void put_number(unsigned value) {
    char num[5] = {' ', ' ', ' ', ' ', ' '};
    char* d = num + sizeof num;
    do {
      *--d = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    const size_t n = static_cast<size_t>(num + sizeof num - d);
    put(n < 4 ? std::string_view(num + 1, 4) : std::string_view(d, n));
  }
  // The tag filled to 16 columns. Control bytes would move the cursor, so they show as blanks.
  void put_tag(std::string_view tag) {
    for (size_t i = 0; i < 16; ++i) {
      const char c = i < tag.size() ? tag[i] : ' ';
      cells[i] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
    width = 16;
  }
  void show(ui::Progress progress) const {
    if (width == 0) return;
    progress.field(row, std::string(cells, width).c_str());
  }
};

}  // namespace

ExitCode purgelst(Run& run) {
  run.progress().labels(3, 0, kLabels);

  const std::string list_path(field_text(run.cfg.purgelist));
  log_puts(run, "Creating MBUtil compatible purgefile from DBRIDGE.ADF", 1);
  log_printf(run, 1, "Outputfile %s", list_path.c_str());
  // No list named: nothing to write, and PURGELST never ends a run.
  if (list_path.empty()) {
    log_puts(run, "PURGELIST is not set: no purge list written", 1);
    return ExitCode::ok;
  }

  // Without an area file, or with one that cannot be opened (in use, no permission), the old
  // list stays as it is.
  ADF_File adf;
  if (!adf_open_read(run, &adf)) {
    if (!adf_exists(run)) return adf_missing(run);
    return adf_open_failed(run, adf, "the purge list not changed");
  }
  if (ExitCode e = adf_recognise(run, &adf, false); e != ExitCode::ok) return e;
  ADF_Out out;
  if (!adf_out_create(run, &out, list_path)) return adf_out_failed(run, out);

  const unsigned count = adf.count;
  const ui::Progress progress = run.progress();
  AdfDisplay display(progress, AdfDisplay::Form::of_count, count);
  ValueRow name{kRowName}, days_row{kRowDays}, msgs_row{kRowMsgs};
  auto show = [&] {
    display.show();
    name.show(progress);
    days_row.show(progress);
    msgs_row.show(progress);
  };
  AdfRecord rec;
  for (unsigned i = 0; i < count; ++i) {
    if (display.at(i)) show();
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0 || !storage_is_any_case(rec.storage(), 'Q')) {
      continue;
    }
    name.put_tag(rec.tag());

    const int16_t purge = rec.purge();
    const uint16_t preserve = rec.preserve();
    // "#65535 -Days 32768 -Msgs 65535", the blanks up to column 25, ';', the tag, CR LF.
    char* const line = adf_out_room(&out, 32 + 25 + 1 + 16 + 2);
    char* p = line;
    *p++ = '#';
    p = adf_put_uint(p, rec.qbbs());
    *p++ = ' ';
    if (purge > 0) {
      // A message rule: keep at most `purge` messages.
      p = adf_put_uint(adf_put(p, "-Msgs "), static_cast<unsigned>(purge));
      days_row.put("N/A");
      msgs_row.put_number(static_cast<unsigned>(purge));
    } else {
      // An age rule, 0 standing for a week, with a message limit when `preserve` is set.
      const unsigned days = purge == 0 ? 7 : static_cast<unsigned>(-static_cast<int>(purge));
      p = adf_put_uint(adf_put(p, "-Days "), days);
      days_row.put_number(days);
      if (preserve != 0) {
        p = adf_put_uint(adf_put(p, " -Msgs "), preserve);
        msgs_row.put_number(preserve);
      }
    }
    while (p - line < 25) *p++ = ' ';
    *p++ = ';';
    p = adf_put(p, rec.tag());
    adf_out_done(&out, adf_put(p, "\r\n"));
  }
  show();

  if (ExitCode e = adf_end_pass(run, &adf, &out); e != ExitCode::ok) return e;
  if (!adf_out_close(&out)) return adf_out_failed(run, out);
  return ExitCode::ok;
}
