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

#include <cstdio>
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

// The tag in the window, filled to 16 columns. Control bytes would move the cursor, so they show
// as blanks.
void show_tag(std::string_view tag) {
  char shown[17];
  size_t n = 0;
  for (char c : tag) shown[n++] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
  while (n < 16) shown[n++] = ' ';
  shown[n] = '\0';
  WGOTOXY(kRowName, 20);
  WPUTS(shown);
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
    adf_open_failed(adf, "the purge list not changed");
    return ExitCode::file_error;
  }
  if (ExitCode e = adf_recognise(&adf, false); e != ExitCode::ok) return e;
  ADF_Out out;
  if (!adf_out_create(&out, list_path)) return ExitCode::ok;

  const unsigned count = adf.count;
  AdfRecord rec;
  std::string line;
  char num[32];
  for (unsigned i = 0; i < count; ++i) {
    adf_progress_of(i, count);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0 || !storage_is_any_case(rec.storage(), 'Q')) {
      continue;
    }
    show_tag(rec.tag());

    const int16_t purge = rec.purge();
    const uint16_t preserve = rec.preserve();
    std::snprintf(num, sizeof num, "#%u ", rec.qbbs());
    line = num;
    if (purge > 0) {
      // A message rule: keep at most `purge` messages.
      std::snprintf(num, sizeof num, "-Msgs %d", purge);
      line += num;
      WGOTOXY(kRowDays, 20);
      WPUTS("N/A");
      adf_counter(kRowMsgs, purge);
    } else {
      // An age rule, 0 standing for a week, with a message limit when `preserve` is set.
      const int days = purge == 0 ? 7 : -static_cast<int>(purge);
      std::snprintf(num, sizeof num, "-Days %d", days);
      line += num;
      adf_counter(kRowDays, days);
      if (preserve != 0) {
        std::snprintf(num, sizeof num, " -Msgs %u", preserve);
        line += num;
        adf_counter(kRowMsgs, preserve);
      }
    }
    if (line.size() < 25) line.append(25 - line.size(), ' ');
    line += ';';
    line.append(rec.tag());
    line += "\r\n";
    adf_out_put(&out, line);
  }

  adf_close(&adf);
  if (adf_records_wrong(adf)) {
    adf_out_abandon(&out);
    return ExitCode::no_area_file;
  }
  if (!adf_out_close(&out)) adf_out_failed(out);
  return ExitCode::ok;
}
