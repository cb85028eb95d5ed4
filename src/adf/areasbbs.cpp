// AREASBBS: writes AREAS.BBS, the area list D'Bridge and QuickBBS tossers read, from DBRIDGE.ADF.
//
// The list has a QBBS-style section (board number, tag, forward list) and, unless the Q switch
// was given, a Fido-style section (message directory, tag, forward list) and a passthrough
// section ("P", tag, forward list). Areas stay in file order within their section; the file is
// read once, the later sections kept in memory while the first is written.
#include "adf/areasbbs.h"

#include <memory>
#include <string>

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
static_assert(sizeof kRule - 1 == 81);
constexpr char kEmpty[] = ";\r\n";

// Rows of the counters in the function window.
constexpr int kRowQbbs = 3;
constexpr int kRowFido = 4;
constexpr int kRowPass = 5;
constexpr int kRowDeleted = 6;

// The area line (its first column already written) and the continuation lines of the forward
// slots after the first that are not empty (4 at most in a 1.x record, 18 in a 2.x one): at most
// 18 + 76 + 2 + 18 * (23 + 76 + 2) bytes after the first column.
char* put_area(char* p, const AdfRecord& r) {
  p = adf_put_filled(p, r.tag(), 18);
  p = adf_put(p, r.slot(0));
  p = adf_put(p, "\r\n");
  for (unsigned s = 1; s < r.slots(); ++s) {
    if (*r.slot_len(s) == 0) continue;
    p = adf_put(p, ";                      ");
    p = adf_put(p, r.slot(s));
    p = adf_put(p, "\r\n");
  }
  return p;
}

// The first column of each section's lines.
char* begin_qbbs(char* p, const AdfRecord& r) {
  char* start = p;
  p = adf_put_uint(p, r.qbbs());
  while (p - start < 5) *p++ = ' ';
  return p;
}
char* begin_fido(char* p, const AdfRecord& r) { return adf_put_filled(p, r.fido_dir(), 50); }
char* begin_passthrough(char* p, const AdfRecord&) { return adf_put(p, "P    "); }

// A whole line of a section: its first column and the area.
char* put_line(char* p, char storage, const AdfRecord& r) {
  p = storage == 'Q'   ? begin_qbbs(p, r)
      : storage == 'F' ? begin_fido(p, r)
                       : begin_passthrough(p, r);
  return put_area(p, r);
}
static_assert(50 + 18 + 76 + 2 + 18 * (23 + 76 + 2) <= kAdfOutRoom);

// The Fido-style and passthrough lines are kept in memory while the QBBS-style section is
// written, so the file is read once. A section that outgrows this is dropped and made by a
// further pass instead, so memory stays bounded whatever the file holds.
constexpr size_t kSectionLimit = 1024 * 1024;

struct Section {
  char storage;
  int row;
  bool kept = true;  // `lines` holds the whole section
  // Room for the whole limit and one more line at once, taken when the first line comes (pages
  // not written cost no memory).
  std::unique_ptr<char[]> lines{};
  size_t used = 0;
};

void put_heading(ADF_Out* out, const char* title) {
  adf_out_put(out, kRule);
  adf_out_put(out, title);
  adf_out_put(out, kRule);
  adf_out_put(out, kEmpty);
}

}  // namespace

ExitCode areas_bbs() {
  log_puts("Creating AREAS.BBS from DBRIDGE.ADF", 1);
  if (plm_cfg.passthru != 0) {
    log_puts("All areas, even passthru and fido-style will be included", 1);
  } else {
    log_puts("Only QBBS-style areas will be added to AREAS.BBS", 1);
  }

  select_function_window();
  WGOTOXY(3, 5);
  WPUTS("QBBS-style  :\n");
  WPUTS("     Fido-style  :\n");
  WPUTS("     Passthrough :\n");
  WPUTS("     Deleted     :");

  if (!adf_exists()) return adf_missing();

  // The area file is opened before the list is begun: when it is busy or unreadable, the old
  // list stays as it is.
  ADF_File adf;
  if (!adf_open_read(&adf)) return adf_open_failed(adf, "AREAS.BBS not changed");
  if (ExitCode e = adf_recognise(&adf, false); e != ExitCode::ok) return e;
  std::string list_path(field_text(plm_cfg.mailer_dir));
  list_path += "AREAS.BBS";
  ADF_Out out;
  if (!adf_out_create(&out, list_path)) return adf_out_failed(out);

  adf_out_put(&out, kRule);
  adf_out_put(&out, "; AREAS.BBS created from DBridge.ADF\r\n");
  adf_out_put(&out, std::string("; Created by Pelmora ") + PLM_VERSION + "\r\n");
  adf_out_put(&out, kRule);
  adf_out_put(&out, kEmpty);
  put_heading(&out, "; QuickBBS-style areas\r\n");

  const unsigned count = adf.count;
  log_puts("Pelmora - Creating list of QBBS-areas", 1);

  const bool all = plm_cfg.passthru != 0;
  Section fido{'F', kRowFido}, passthrough{'N', kRowPass};
  AdfDisplay display(AdfDisplay::Form::of_count, count);
  AdfRecord rec;
  auto keep = [&](Section* sec) {
    display.add(sec->row);
    if (!sec->kept) return;
    if (!sec->lines)
      sec->lines = std::make_unique_for_overwrite<char[]>(kSectionLimit + kAdfOutRoom);
    char* const start = sec->lines.get();
    sec->used = static_cast<size_t>(put_line(start + sec->used, sec->storage, rec) - start);
    if (sec->used > kSectionLimit) {
      sec->kept = false;
      sec->lines.reset();
    }
  };
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0) {
      display.add(kRowDeleted);
    } else if (storage_is_any_case(rec.storage(), 'Q')) {
      display.add(kRowQbbs);
      adf_out_done(&out, put_line(adf_out_room(&out), 'Q', rec));
    } else if (all && storage_is_any_case(rec.storage(), 'F')) {
      keep(&fido);
    } else if (all && storage_is_any_case(rec.storage(), 'N')) {
      keep(&passthrough);
    }
  }
  display.show();

  // The Fido-style and passthrough sections: a heading each, then the lines kept or, for a
  // section too large to keep, a further pass over the file.
  auto section = [&](const char* heading, const char* log_line, Section* sec) {
    adf_out_put(&out, kEmpty);
    put_heading(&out, heading);
    log_puts(log_line, 1);
    if (sec->kept) {
      adf_out_put(&out, std::string_view(sec->lines.get(), sec->used));
      return;
    }
    adf_rewind(&adf);
    for (unsigned i = 0; i < count; ++i) {
      if (!adf_next(&adf, &rec)) break;
      if (rec.allocated() == 0 || !storage_is_any_case(rec.storage(), sec->storage)) continue;
      adf_out_done(&out, put_line(adf_out_room(&out), sec->storage, rec));
    }
  };
  if (all && adf.bad < 0 && !adf.stopped) {
    section("; FIDO-style areas\r\n", "Pelmora - Creating list of Fido-style areas", &fido);
    section("; Passthrough areas\r\n", "Pelmora - Creating list of Passthrough areas",
            &passthrough);
  }

  if (ExitCode e = adf_end_pass(&adf, &out); e != ExitCode::ok) return e;
  if (!adf_out_close(&out)) return adf_out_failed(out);
  return ExitCode::ok;
}
