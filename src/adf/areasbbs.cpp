// AREASBBS: writes AREAS.BBS, the area list D'Bridge and QuickBBS tossers read, from DBRIDGE.ADF.
//
// The list has a QBBS-style section (board number, tag, forward list) and, unless the Q switch
// was given, a Fido-style section (message directory, tag, forward list) and a passthrough
// section ("P", tag, forward list). Areas stay in file order within their section; the file is
// read once, the later sections kept aside while the first is written.
#include "adf/areasbbs.h"

#include <cerrno>
#include <memory>
#include <string>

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

// Where an area goes. Deleted records are only counted; areas of a storage letter that names no
// section (or a Fido-style or passthrough one with the Q switch) go nowhere.
enum class Place { deleted, qbbs, fido, passthrough, none };

Place place_of(const AdfRecord& r, bool all) {
  if (r.allocated() == 0) return Place::deleted;
  if (storage_is_any_case(r.storage(), 'Q')) return Place::qbbs;
  if (all && storage_is_any_case(r.storage(), 'F')) return Place::fido;
  if (all && storage_is_any_case(r.storage(), 'N')) return Place::passthrough;
  return Place::none;
}

// The Fido-style and passthrough lines are made in the same pass as the QBBS-style ones, so the
// area file is read once. Each later section gathers its lines in a block of memory; a full
// block goes to a scratch file of its own beside the list (a hidden temporary, never flushed),
// which is copied into the list after the QBBS-style section. Memory stays bounded whatever the
// file holds. Where no scratch file can be made, the section is made by a further pass instead.
constexpr size_t kSectionBlock = 256 * 1024;

struct Section {
  Place place;
  char storage;
  int row;
  const char* heading;
  const char* log_line;
  bool kept = true;  // the lines are in `lines` and the scratch file
  // Room for a block and one more line, taken when the first line comes.
  std::unique_ptr<char[]> lines{};
  size_t used = 0;
  dos::File scratch{};  // the blocks written out so far, when there were any
  dos::HostPath scratch_path{};
  int64_t scratched = 0;  // bytes in the scratch file
};

// One AREASBBS pass: the area file read, the list written, the two sections kept for later.
struct Pass {
  bool all = true;  // every section (no Q switch)
  ADF_File adf;
  ADF_Out out;
  Section fido{Place::fido, 'F', kRowFido, "; FIDO-style areas\r\n",
               "Pelmora - Creating list of Fido-style areas"};
  Section passthrough{Place::passthrough, 'N', kRowPass, "; Passthrough areas\r\n",
                      "Pelmora - Creating list of Passthrough areas"};
};

void put_heading(ADF_Out* out, const char* title) {
  adf_out_put(out, kRule);
  adf_out_put(out, title);
  adf_out_put(out, kRule);
  adf_out_put(out, kEmpty);
}

// Says what the pass makes, in the log and as the labels of the function window.
void announce(Run& run, bool all) {
  log_puts(run, "Creating AREAS.BBS from DBRIDGE.ADF", 1);
  log_puts(run,
           all ? "All areas, even passthru and fido-style will be included"
               : "Only QBBS-style areas will be added to AREAS.BBS",
           1);
  run.progress().labels(3, 5,
                        "QBBS-style  :\n"
                        "     Fido-style  :\n"
                        "     Passthrough :\n"
                        "     Deleted     :");
}

// Opens the area file and then begins the list: when the area file is missing, busy or
// unreadable, the old list stays as it is.
ExitCode open_files(Run& run, Pass* pass) {
  if (!adf_exists(run)) return adf_missing(run);
  if (!adf_open_read(run, &pass->adf))
    return adf_open_failed(run, pass->adf, "AREAS.BBS not changed");
  if (ExitCode e = adf_recognise(run, &pass->adf, false); e != ExitCode::ok) return e;
  std::string list_path(field_text(run.cfg.mailer_dir));
  list_path += "AREAS.BBS";
  if (!adf_out_create(run, &pass->out, list_path)) return adf_out_failed(run, pass->out);
  return ExitCode::ok;
}

void put_list_head(ADF_Out* out) {
  adf_out_put(out, kRule);
  adf_out_put(out, "; AREAS.BBS created from DBridge.ADF\r\n");
  adf_out_put(out, std::string("; Created by Pelmora ") + PLM_VERSION + "\r\n");
  adf_out_put(out, kRule);
  adf_out_put(out, kEmpty);
  put_heading(out, "; QuickBBS-style areas\r\n");
}

// Moves the block of a section's lines to its scratch file (made on the first call). False when
// it cannot: the section is then dropped, for a further pass.
bool spill(ADF_Out* out, Section* sec) {
  if (sec->scratch_path.empty() && !dos::create_temp_beside(out->file.directory() / "AREAS.BBS",
                                                            &sec->scratch, &sec->scratch_path)) {
    return false;
  }
  if (!sec->scratch.write(sec->lines.get(), sec->used)) return false;
  sec->scratched += static_cast<int64_t>(sec->used);
  sec->used = 0;
  return true;
}

// Removes a section's scratch file.
void drop_scratch(Section* sec) {
  if (sec->scratch_path.empty()) return;
  sec->scratch.close();
  (void)dos::remove_host(sec->scratch_path);
  sec->scratch_path = dos::HostPath();
  sec->scratched = 0;
}

// Keeps an area's line for a later section.
void keep(ADF_Out* out, Section* sec, const AdfRecord& rec) {
  if (!sec->kept) return;
  if (!sec->lines) sec->lines = std::make_unique_for_overwrite<char[]>(kSectionBlock + kAdfOutRoom);
  char* const start = sec->lines.get();
  sec->used = static_cast<size_t>(put_line(start + sec->used, sec->storage, rec) - start);
  if (sec->used >= kSectionBlock && !spill(out, sec)) {
    sec->kept = false;
    sec->lines.reset();
    drop_scratch(sec);
  }
}

// The pass over the area file: each area is counted, a QBBS-style one written at once, a
// Fido-style or passthrough one kept for its section.
void first_pass(Run& run, Pass* pass) {
  log_puts(run, "Pelmora - Creating list of QBBS-areas", 1);
  const unsigned count = pass->adf.count;
  AdfDisplay display(run.progress(), AdfDisplay::Form::of_count, count);
  AdfRecord rec;
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(&pass->adf, &rec)) break;
    switch (place_of(rec, pass->all)) {
      case Place::deleted:
        display.add(kRowDeleted);
        break;
      case Place::qbbs:
        display.add(kRowQbbs);
        adf_out_done(&pass->out, put_line(adf_out_room(&pass->out), 'Q', rec));
        break;
      case Place::fido:
        display.add(kRowFido);
        keep(&pass->out, &pass->fido, rec);
        break;
      case Place::passthrough:
        display.add(kRowPass);
        keep(&pass->out, &pass->passthrough, rec);
        break;
      case Place::none:
        break;
    }
  }
  display.show();
}

// Copies a section's scratch file into the list, after the lines buffered before it.
void put_scratch(ADF_Out* out, Section* sec) {
  if (sec->scratched == 0) return;
  adf_out_write(out);
  if (out->error) return;
  if (!sec->scratch.seek(0)) {
    adf_out_fail(out, sec->scratch.error());
    return;
  }
  dos::File& list = out->file.file();
  const dos::ReadExact copied = list.copy_from(sec->scratch, sec->scratched);
  if (!copied) adf_out_fail(out, list.error());
}

// A later section: its heading, then the lines kept or, for a section that could not be kept, a
// further pass over the file.
void put_section(Run& run, Pass* pass, Section* sec) {
  adf_out_put(&pass->out, kEmpty);
  put_heading(&pass->out, sec->heading);
  log_puts(run, sec->log_line, 1);
  if (sec->kept) {
    put_scratch(&pass->out, sec);
    drop_scratch(sec);
    adf_out_put(&pass->out, std::string_view(sec->lines.get(), sec->used));
    return;
  }
  adf_rewind(&pass->adf);
  AdfRecord rec;
  for (unsigned i = 0; i < pass->adf.count; ++i) {
    if (!adf_next(&pass->adf, &rec)) break;
    if (place_of(rec, true) != sec->place) continue;
    adf_out_done(&pass->out, put_line(adf_out_room(&pass->out), sec->storage, rec));
  }
}

}  // namespace

ExitCode areas_bbs(Run& run) {
  Pass pass;
  pass.all = run.passthru != 0;
  announce(run, pass.all);
  if (ExitCode e = open_files(run, &pass); e != ExitCode::ok) return e;
  put_list_head(&pass.out);
  first_pass(run, &pass);
  // The later sections only after a whole first pass: a wrong record or an interrupt drops the
  // list anyway.
  if (pass.all && pass.adf.bad < 0 && !pass.adf.stopped) {
    put_section(run, &pass, &pass.fido);
    put_section(run, &pass, &pass.passthrough);
  }
  drop_scratch(&pass.fido);
  drop_scratch(&pass.passthrough);
  if (ExitCode e = adf_end_pass(run, &pass.adf, &pass.out); e != ExitCode::ok) return e;
  if (!adf_out_close(&pass.out)) return adf_out_failed(run, pass.out);
  return ExitCode::ok;
}
