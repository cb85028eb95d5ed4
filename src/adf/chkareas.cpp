// CHKAREAS: counts the areas of DBRIDGE.ADF by kind and writes AREAS.CHK, the report on the 200
// boards of the QuickBBS message base: which board numbers are free and which boards are
// crosslinked (used by more than one area).
//
// One pass counts and keeps the tags of the QBBS-style areas by board (at most 65,535 tags of 16
// characters); the report is then written from memory.
#include "adf/chkareas.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"

namespace {

constexpr char kRule[] =
    ";==============================================================================\r\n";
constexpr char kDash[] =
    ";------------------------------------------------------------------------------\r\n";
static_assert(sizeof kRule - 1 == 81 && sizeof kDash - 1 == 81);
constexpr char kEmpty[] = ";\r\n";

constexpr int kBoards = 200;  // boards of the QuickBBS message base, numbered 1 to 200

// An area tag as it stands in the record, at most 16 characters.
struct Tag {
  uint8_t len;
  char text[16];
  std::string_view view() const { return std::string_view(text, len); }
};

static_assert(kAdf587.tag_size == sizeof(Tag::text) && kAdf601.tag_size == sizeof(Tag::text) &&
              kAdf606.tag_size == sizeof(Tag::text) && kAdf1779.tag_size == sizeof(Tag::text));

// What the counting pass finds: the use count of each board number 0 to 200 and, for boards 1
// to 200, the tags of the areas on it in file order. Areas on other numbers are counted as
// QBBS-style but have no entry here: they are reported in the log instead.
struct BoardUse {
  int use[kBoards + 1] = {};
  std::vector<Tag> tags[kBoards + 1];
};

constexpr int kRowQbbs = 3;
constexpr int kRowFido = 4;
constexpr int kRowPass = 5;
constexpr int kRowDeleted = 6;
constexpr int kRowUnused = 7;
constexpr int kRowCross = 8;

// The counting pass: the areas by kind on the window, the boards in *boards.
void count_areas(Run& run, ADF_File* adf, BoardUse* boards) {
  const unsigned count = adf->count;
  log_printf(run, 2, "Checking %u defined areas", count);

  AdfDisplay display(run.progress(), AdfDisplay::Form::of_count, count);
  int pairs = 0;
  AdfRecord rec;
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(adf, &rec)) break;
    if (rec.allocated() == 0) {
      display.add(kRowDeleted);
    } else if (storage_is_exactly(rec.storage(), 'Q')) {
      display.add(kRowQbbs);
      ++pairs;
      const uint16_t board = rec.qbbs();
      if (board <= kBoards) {
        if (++boards->use[board] == 2) display.add(kRowCross);
        if (board != 0) {
          const std::string_view tag = rec.tag();
          Tag& t = boards->tags[board].emplace_back();
          t.len = static_cast<uint8_t>(tag.size());
          // The whole field at once (the bytes after the tag's length are not used).
          std::memcpy(t.text, tag.data(), sizeof t.text);
        }
      } else {
        std::string tag(rec.tag());
        log_printf(run, 1, "Area %s uses QuickBBS board %u, which does not exist", tag.c_str(),
                   board);
      }
    } else if (storage_is_exactly(rec.storage(), 'F')) {
      display.add(kRowFido);
    } else {
      display.add(kRowPass);
    }
    display.set(kRowUnused, kBoards - display.value(kRowQbbs) - display.value(kRowCross));
  }
  display.show();

  if (adf->bad >= 0 || adf->stopped) return;  // nothing to report
  log_printf(run, 2, "%d QBBS style areas have been found", pairs);
  // The free boards are the ones the report lists: 1 to 200 with no area on them.
  int free_boards = 0;
  for (int b = 1; b <= kBoards; ++b) free_boards += boards->use[b] == 0;
  log_printf(run, 2, "%d unallocated echoarea(s) available", free_boards);
}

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

// The report: the free boards, then every crosslinked board with the tags of its areas.
void write_report(Run& run, ADF_Out* out, const BoardUse& boards) {
  adf_out_put(out, kRule);
  adf_out_put(out, "; AREAS.CHK created from DBridge.ADF\r\n");
  adf_out_put(out, std::string("; Created by Pelmora ") + PLM_VERSION + "\r\n");
  adf_out_put(out, kRule);
  adf_out_put(out, kEmpty);
  adf_out_put(out, kRule);
  adf_out_put(out, "; List of currently unused QBBS areanumbers\r\n");
  adf_out_put(out, kRule);
  adf_out_put(out,
              "; Area     Area     Area     Area     Area     Area     Area     Area     Area\r\n");
  adf_out_put(out, kDash);
  put_free_boards(out, boards.use);
  adf_out_put(out, kRule);
  adf_out_put(out, "; List of crosslinked areas in Quickbase\r\n");
  adf_out_put(out, kRule);
  adf_out_put(out, ";    Area  Tag\r\n");
  adf_out_put(out, kDash);

  bool logged = false;
  char head[20];  // room for any int, though boards run to kBoards
  for (int b = 1; b <= kBoards; ++b) {
    if (boards.use[b] <= 1) continue;
    if (!logged) {
      log_puts(run, "Crosslinked area(s) found in QuickBase !!", 1);
      logged = true;
    }
    std::snprintf(head, sizeof head, "     %4d  ", b);
    for (const Tag& t : boards.tags[b]) {
      char* p = adf_out_room(out, 11 + 16 + 2);
      p = adf_put(p, std::string_view(head, 11));
      p = adf_put(p, t.view());
      adf_out_done(out, adf_put(p, "\r\n"));
    }
    adf_out_put(out, kEmpty);
  }

  adf_out_put(out, kRule);
  adf_out_put(out, "; End of statistical information on Quickbase\r\n");
  adf_out_put(out, kRule);
}

}  // namespace

ExitCode check_areas(Run& run) {
  log_puts(run, "Creating AREAS.CHK from DBRIDGE.ADF", 1);

  run.progress().labels(3, 5,
                        "QBBS-style :\n"
                        "     Fido-style :\n"
                        "     Passthrough:\n"
                        "     Deleted    :\n"
                        "     Unused QBBS:\n"
                        "     Crosslinked:");

  if (!adf_exists(run)) return adf_missing(run);
  ADF_File adf;
  if (!adf_open_read(run, &adf)) return adf_open_failed(run, adf, "AREAS.CHK not changed");

  if (ExitCode e = adf_recognise(run, &adf, false); e != ExitCode::ok) return e;

  auto boards = std::make_unique<BoardUse>();
  count_areas(run, &adf, boards.get());
  if (ExitCode e = adf_end_pass(run, &adf, nullptr); e != ExitCode::ok) return e;

  ADF_Out out;
  if (!adf_out_create(run, &out, field_text(run.cfg.check_list))) return adf_out_failed(run, out);
  write_report(run, &out, *boards);
  if (!adf_out_close(&out)) return adf_out_failed(run, out);
  return ExitCode::ok;
}
