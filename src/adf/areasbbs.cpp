// AREASBBS: writes AREAS.BBS, the area list D'Bridge and QuickBBS tossers read, from DBRIDGE.ADF.
//
// The list has a QBBS-style section (board number, tag, forward list) and, unless the Q switch
// was given, a Fido-style section (message directory, tag, forward list) and a passthrough
// section ("P", tag, forward list). Areas stay in file order within their section; the file is
// read once, the later sections kept in memory while the first is written.
#include "adf/areasbbs.h"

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

// `text` followed by blanks up to `width` characters; a longer text gets none.
void put_filled(std::string* line, std::string_view text, size_t width) {
  line->append(text);
  if (text.size() < width) line->append(width - text.size(), ' ');
}

// The area line (its first column already in `line`) and the continuation lines of the forward
// slots after the first that are not empty (4 at most in a 1.x record, 18 in a 2.x one).
void put_area(std::string* line, const AdfRecord& r) {
  put_filled(line, r.tag(), 18);
  line->append(r.slot(0));
  line->append("\r\n");
  for (unsigned s = 1; s < r.slots(); ++s) {
    if (*r.slot_len(s) == 0) continue;
    line->append(";                      ");
    line->append(r.slot(s));
    line->append("\r\n");
  }
}

// The first column of each section's lines.
void begin_qbbs(std::string* line, const AdfRecord& r) {
  *line = std::to_string(r.qbbs());
  if (line->size() < 5) line->append(5 - line->size(), ' ');
}
void begin_fido(std::string* line, const AdfRecord& r) {
  line->clear();
  put_filled(line, r.fido_dir(), 50);
}
void begin_passthrough(std::string* line, const AdfRecord&) { *line = "P    "; }

// The Fido-style and passthrough lines are kept in memory while the QBBS-style section is
// written, so the file is read once. A section that outgrows this is dropped and made by a
// further pass instead, so memory stays bounded whatever the file holds.
constexpr size_t kSectionLimit = 1024 * 1024;

struct Section {
  char storage;
  int row;
  bool kept = true;  // `lines` holds the whole section
  std::string lines{};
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
  std::string line;
  auto keep = [&](Section* sec) {
    display.add(sec->row);
    if (!sec->kept) return;
    sec->row == kRowFido ? begin_fido(&line, rec) : begin_passthrough(&line, rec);
    put_area(&line, rec);
    // Room for the whole limit at once, so the buffer never doubles past it (pages not written
    // cost no memory).
    if (sec->lines.empty()) sec->lines.reserve(kSectionLimit + 64 * 1024);
    sec->lines += line;
    if (sec->lines.size() > kSectionLimit) {
      sec->kept = false;
      std::string().swap(sec->lines);
    }
  };
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated() == 0) {
      display.add(kRowDeleted);
    } else if (storage_is_any_case(rec.storage(), 'Q')) {
      display.add(kRowQbbs);
      begin_qbbs(&line, rec);
      put_area(&line, rec);
      adf_out_put(&out, line);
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
      adf_out_put(&out, sec->lines);
      return;
    }
    adf_rewind(&adf);
    for (unsigned i = 0; i < count; ++i) {
      if (!adf_next(&adf, &rec)) break;
      if (rec.allocated() == 0 || !storage_is_any_case(rec.storage(), sec->storage)) continue;
      sec->storage == 'F' ? begin_fido(&line, rec) : begin_passthrough(&line, rec);
      put_area(&line, rec);
      adf_out_put(&out, line);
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
