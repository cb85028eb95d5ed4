// AREASBBS: writes AREAS.BBS, the area list D'Bridge and QuickBBS tossers read, from DBRIDGE.ADF.
//
// The list has a QBBS-style section (board number, tag, forward list) and, unless the Q switch
// was given, a Fido-style section (message directory, tag, forward list) and a passthrough
// section ("P", tag, forward list). Each section is one pass over the area file, so areas stay in
// file order within their section.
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

// The area line (its first column already in `line`) and the continuation lines of forward
// slots 1 to 4 that are not empty.
void put_area(ADF_Out* out, std::string* line, const DBridge_ADF& r) {
  put_filled(line, adf_tag(r), 18);
  line->append(adf_slot(r.forward[0]));
  line->append("\r\n");
  for (int s = 1; s < 5; ++s) {
    if (r.forward[s].len == 0) continue;
    line->append(";                      ");
    line->append(adf_slot(r.forward[s]));
    line->append("\r\n");
  }
  adf_out_put(out, *line);
}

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

  if (!adf_exists()) return ExitCode::no_area_file;

  // The area file is opened before the list is begun: when it is busy or unreadable, the old
  // list stays as it is.
  ADF_File adf;
  if (!adf_open_read(&adf)) {
    adf_open_failed(adf, "AREAS.BBS not changed");
    return ExitCode::file_error;
  }
  std::string list_path(field_text(plm_cfg.mailer_dir));
  list_path += "AREAS.BBS";
  ADF_Out out;
  if (!adf_out_create(&out, list_path)) return ExitCode::file_error;

  adf_out_put(&out, kRule);
  adf_out_put(&out, "; AREAS.BBS created from DBridge.ADF\r\n");
  adf_out_put(&out, std::string("; Created by Pelmora ") + PLM_VERSION + "\r\n");
  adf_out_put(&out, kRule);
  adf_out_put(&out, kEmpty);
  put_heading(&out, "; QuickBBS-style areas\r\n");

  const unsigned count = adf_count(adf);
  log_puts("Pelmora - Creating list of QBBS-areas", 1);

  int qbbs_areas = 0, fido_areas = 0, passthrough_areas = 0, deleted_areas = 0;
  DBridge_ADF rec;
  std::string line;
  for (unsigned i = 0; i < count; ++i) {
    adf_progress_of(i, count);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated == 0) {
      adf_counter(kRowDeleted, ++deleted_areas);
      continue;
    }
    if (!storage_is_any_case(rec.storage, 'Q')) continue;
    adf_counter(kRowQbbs, ++qbbs_areas);
    line = std::to_string(rec.qbbs);
    if (line.size() < 5) line.append(5 - line.size(), ' ');
    put_area(&out, &line, rec);
  }

  // The Fido-style and passthrough sections: a heading and a further pass over the file each.
  // Deleted slots were counted in the first pass and are skipped silently here.
  auto section = [&](const char* heading, const char* log_line, char storage, int row, int* counter,
                     auto&& begin_line) {
    adf_out_put(&out, kEmpty);
    put_heading(&out, heading);
    adf_rewind(&adf);
    log_puts(log_line, 1);
    for (unsigned i = 0; i < count; ++i) {
      adf_progress_of(i, count);
      if (!adf_next(&adf, &rec)) break;
      if (rec.allocated == 0 || !storage_is_any_case(rec.storage, storage)) continue;
      adf_counter(row, ++*counter);
      begin_line(rec);
      put_area(&out, &line, rec);
    }
  };
  if (plm_cfg.passthru != 0) {
    section("; FIDO-style areas\r\n", "Pelmora - Creating list of Fido-style areas", 'F', kRowFido,
            &fido_areas, [&](const DBridge_ADF& r) {
              line.clear();
              put_filled(&line, adf_fido_dir(r), 50);
            });
    section("; Passthrough areas\r\n", "Pelmora - Creating list of Passthrough areas", 'N',
            kRowPass, &passthrough_areas, [&](const DBridge_ADF&) { line = "P    "; });
  }

  adf_close(&adf);
  if (!adf_out_close(&out)) {
    adf_out_failed(out);
    return ExitCode::file_error;
  }
  return ExitCode::ok;
}
