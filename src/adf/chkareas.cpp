// CHKAREAS: counts the areas of DBRIDGE.ADF by kind and writes AREAS.CHK, the report on the 200
// boards of the QuickBBS message base: which board numbers are free and which boards are
// crosslinked (used by more than one area).
//
// One pass counts; only the use count of each board and a (board, record index) pair per
// QBBS-style area are kept. The tags of crosslinked areas are read again by record index when
// the report is written.
#include "adf/chkareas.h"

#include <cstdio>
#include <string>
#include <vector>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"
#include "ui/status_screen.h"
#include "ui/window.h"

namespace {

constexpr char kRule[] =
    ";==============================================================================\r\n";
constexpr char kDash[] =
    ";------------------------------------------------------------------------------\r\n";
static_assert(sizeof kRule - 1 == 81 && sizeof kDash - 1 == 81);
constexpr char kEmpty[] = ";\r\n";

constexpr int kBoards = 200;  // boards of the QuickBBS message base, numbered 1 to 200

// A QBBS-style area: its board and the index of its record in the area file.
struct dbl_int {
  uint16_t qbbs;
  uint16_t adf;
};

constexpr int kRowQbbs = 3;
constexpr int kRowFido = 4;
constexpr int kRowPass = 5;
constexpr int kRowDeleted = 6;
constexpr int kRowUnused = 7;
constexpr int kRowCross = 8;

// The free board numbers, nine to a row under the "Area" headings.
void put_free_boards(ADF_Out* out, const int* use) {
  char num[16];
  int in_row = 0;
  for (int b = 1; b <= kBoards; ++b) {
    if (use[b] != 0) continue;
    if (in_row == 0) adf_out_put(out, "  ");
    std::snprintf(num, sizeof num, "%4d", b);
    adf_out_put(out, num);
    if (++in_row == 9) {
      adf_out_put(out, "\r\n");
      in_row = 0;
    } else {
      adf_out_put(out, "     ");
    }
  }
  if (in_row != 0) adf_out_put(out, "\r\n");
}

}  // namespace

ExitCode check_areas() {
  log_puts("Creating AREAS.CHK from DBRIDGE.ADF", 1);

  select_function_window();
  WGOTOXY(3, 5);
  WPUTS("QBBS-style :\n");
  WPUTS("     Fido-style :\n");
  WPUTS("     Passthrough:\n");
  WPUTS("     Deleted    :\n");
  WPUTS("     Unused QBBS:\n");
  WPUTS("     Crosslinked:");

  // Use count of each board number 0 to 200. Areas on other numbers are counted as QBBS-style
  // but have no entry here: they are reported in the log instead.
  int use[kBoards + 1] = {};
  std::vector<dbl_int> area;

  if (!adf_exists()) return ExitCode::no_area_file;
  ADF_File adf;
  if (!adf_open_read(&adf)) return ExitCode::ok;

  const unsigned count = adf_count(adf);
  log_printf(2, "Checking %u defined areas", count);

  int qst = 0, fst = 0, pst = 0, dlt = 0, xlk = 0;
  DBridge_ADF rec;
  for (unsigned i = 0; i < count; ++i) {
    adf_progress_of(i, count);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated == 0) {
      adf_counter(kRowDeleted, ++dlt);
    } else if (rec.storage == 'Q') {
      adf_counter(kRowQbbs, ++qst);
      area.push_back({rec.qbbs, static_cast<uint16_t>(i)});
      if (rec.qbbs <= kBoards) {
        if (++use[rec.qbbs] == 2) adf_counter(kRowCross, ++xlk);
      } else {
        std::string tag(adf_tag(rec));
        log_printf(1, "Area %s uses QuickBBS board %u, which does not exist", tag.c_str(),
                   rec.qbbs);
      }
    } else if (rec.storage == 'F') {
      adf_counter(kRowFido, ++fst);
    } else {
      adf_counter(kRowPass, ++pst);
    }
    adf_counter(kRowUnused, kBoards - qst - xlk);
  }

  const int pairs = static_cast<int>(area.size());
  log_printf(2, "%d QBBS style areas have been found", pairs);
  log_printf(2, "%d unallocated echoarea(s) available", kBoards - pairs);

  ADF_Out out;
  if (!adf_out_create(&out, field_text(plm_cfg.check_list))) {
    return ExitCode::file_error;
  }

  adf_out_put(&out, kRule);
  adf_out_put(&out, "; AREAS.CHK created from DBridge.ADF\r\n");
  adf_out_put(&out, std::string("; Created by Pelmora ") + PLM_VERSION + "\r\n");
  adf_out_put(&out, kRule);
  adf_out_put(&out, kEmpty);
  adf_out_put(&out, kRule);
  adf_out_put(&out, "; List of currently unused QBBS areanumbers\r\n");
  adf_out_put(&out, kRule);
  adf_out_put(&out,
              "; Area     Area     Area     Area     Area     Area     Area     Area     Area\r\n");
  adf_out_put(&out, kDash);
  put_free_boards(&out, use);
  adf_out_put(&out, kRule);
  adf_out_put(&out, "; List of crosslinked areas in Quickbase\r\n");
  adf_out_put(&out, kRule);
  adf_out_put(&out, ";    Area  Tag\r\n");
  adf_out_put(&out, kDash);

  bool logged = false;
  char head[16];
  for (int b = 1; b <= kBoards; ++b) {
    if (use[b] <= 1) continue;
    if (!logged) {
      log_puts("Crosslinked area(s) found in QuickBase !!", 1);
      logged = true;
    }
    int written = 0;
    for (const dbl_int& p : area) {
      if (written == use[b]) break;
      if (p.qbbs != b) continue;
      ++written;
      if (!adf_read_at(&adf, p.adf, &rec)) continue;
      std::snprintf(head, sizeof head, "     %4d  ", b);
      std::string line(head);
      line.append(adf_tag(rec));
      line.append("\r\n");
      adf_out_put(&out, line);
    }
    adf_out_put(&out, kEmpty);
  }

  adf_out_put(&out, kRule);
  adf_out_put(&out, "; End of statistical information on Quickbase\r\n");
  adf_out_put(&out, kRule);
  adf_close(&adf);
  if (!adf_out_close(&out)) {
    adf_out_failed(out);
    return ExitCode::file_error;
  }
  return ExitCode::ok;
}
