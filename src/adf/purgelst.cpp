// PURGELST: the purge list for the MBUtil message-base utility. One line per QBBS-style area:
// "#board", the purge rule D'Bridge holds for the area (an age in days, a message limit, or
// both), blanks up to column 25, and the tag as a comment:
//
//   #12 -Days 30 -Msgs 200   ;ALPHA.ECHO
//   #150 -Msgs 500           ;BETA.ECHO
//
// PURGELST goes on without an area file and when its list cannot be written (the reason is
// logged, the old list stays whole); only an area file that exists but cannot be opened (in use,
// no permission) ends it with a failure.
#include "adf/purgelst.h"

#include <charconv>
#include <cstring>
#include <string>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/log.h"
#include "misc/strings.h"
#include "ui/status_screen.h"
#include "ui/window.h"

namespace {

constexpr int kRowName = 3;
constexpr int kRowDays = 4;
constexpr int kRowMsgs = 5;

// A value row of the window from column 20, as the writes of every record so far have left it:
// a shorter text leaves the end of a longer one before it standing ("N/A" over "1000" shows
// "N/A0"). The window gets it only when the screen will be drawn next and at the end.
struct ValueRow {
  int row;
  std::string cells{};

  void put(std::string_view text) {
    if (cells.size() < text.size()) cells.resize(text.size());
    cells.replace(0, text.size(), text);
  }
  // "%4d": right-aligned in four columns, or wider.
  void put_number(int value) {
    char num[16];
    const auto end = std::to_chars(num, num + sizeof num, value).ptr;
    const size_t n = static_cast<size_t>(end - num);
    if (n < 4) {
      char padded[4] = {' ', ' ', ' ', ' '};
      std::memcpy(padded + 4 - n, num, n);
      put(std::string_view(padded, 4));
    } else {
      put(std::string_view(num, n));
    }
  }
  void show() const {
    if (cells.empty()) return;
    WGOTOXY(row, 20);
    WPUTS(cells.c_str());
  }
};

// The tag filled to 16 columns. Control bytes would move the cursor, so they show as blanks.
std::string shown_tag(std::string_view tag) {
  std::string shown(tag);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  if (shown.size() < 16) shown.append(16 - shown.size(), ' ');
  return shown;
}

}  // namespace

ExitCode purgelst() {
  select_function_window();
  WGOTOXY(3, 0);
  WPUTS("     Area - Name  :\n");
  WPUTS("     Datepurge    :\n");
  WPUTS("     Messagepurge :\n");

  const std::string list_path(field_text(plm_cfg.purgelist));
  log_puts("Creating MBUtil compatible purgefile from DBRIDGE.ADF", 1);
  log_printf(1, "Outputfile %s", list_path.c_str());

  // Without an area file there is nothing to list, and the run goes on. One that exists but
  // cannot be opened (in use, no permission) is a failure: the old list stays as it is.
  ADF_File adf;
  if (!adf_open_read(&adf)) {
    if (!adf_exists()) return ExitCode::ok;
    return adf_open_failed(adf, "the purge list not changed");
  }
  if (ExitCode e = adf_recognise(&adf, false); e != ExitCode::ok) return e;
  ADF_Out out;
  if (!adf_out_create(&out, list_path)) {
    adf_out_log_failure(out);
    return ExitCode::ok;
  }

  const unsigned count = adf.count;
  AdfDisplay display(AdfDisplay::Form::of_count, count);
  ValueRow name{kRowName}, days_row{kRowDays}, msgs_row{kRowMsgs};
  auto show = [&] {
    display.show();
    name.show();
    days_row.show();
    msgs_row.show();
  };
  AdfRecord rec;
  std::string line;
  // Decimal numbers appended to the line (the list is up to 65,535 lines: no printf).
  auto put_num = [&line](long value) {
    char num[24];
    line.append(num, std::to_chars(num, num + sizeof num, value).ptr);
  };
  for (unsigned i = 0; i < count; ++i) {
    if (display.at(i)) show();
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0 || !storage_is_any_case(rec.storage(), 'Q')) {
      continue;
    }
    name.put(shown_tag(rec.tag()));

    const int16_t purge = rec.purge();
    const uint16_t preserve = rec.preserve();
    line = '#';
    put_num(rec.qbbs());
    line += ' ';
    if (purge > 0) {
      // A message rule: keep at most `purge` messages.
      line += "-Msgs ";
      put_num(purge);
      days_row.put("N/A");
      msgs_row.put_number(purge);
    } else {
      // An age rule, 0 standing for a week, with a message limit when `preserve` is set.
      const int days = purge == 0 ? 7 : -static_cast<int>(purge);
      line += "-Days ";
      put_num(days);
      days_row.put_number(days);
      if (preserve != 0) {
        line += " -Msgs ";
        put_num(preserve);
        msgs_row.put_number(preserve);
      }
    }
    if (line.size() < 25) line.append(25 - line.size(), ' ');
    line += ';';
    line.append(rec.tag());
    line += "\r\n";
    adf_out_put(&out, line);
  }
  show();

  if (ExitCode e = adf_end_pass(&adf, &out); e != ExitCode::ok) return e;
  if (!adf_out_close(&out)) adf_out_log_failure(out);
  return ExitCode::ok;
}
