// MAKEPT: turns the areas D'Bridge added by itself ("Area automatically added") into passthrough
// areas. A converted area gets storage 'N', no board, the configured security level and sort
// group, a new description, no message directory, and (with AUTOFORWARD) the configured
// downlinks in its forward list.
//
// DBRIDGE.ADF is rewritten in place (D'Bridge may hold it open), and only when its record version
// is certain: a whole number of records of exactly one version, or the one PELMORA_ADF_FORMAT
// names. The file is held under an exclusive lock from the first read to the last write. A first
// pass reads every record in blocks, checks that each defined one looks like a record of the
// version, and notes the ones to convert; nothing is written before that pass has seen the whole
// file. Then a flushed backup copy of the whole file is made beside it (DBRIDGE.PLB, replaced on
// each run that changes something), each changed record is written back whole at its offset
// with one write in the file's own version, and the file is flushed once. A mark (DBRIDGE.PLW)
// stands beside the backup while the records are written, so that the next run can put back
// what a stopped one left half written. Every byte not named
// above stays as it was. A converted area no longer carries the recognition text, so a second
// run changes nothing.
#include "adf/makept.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adf/list_writer.h"
#include "adf/reader.h"
#include "config/config.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "ui/status_screen.h"
#include "ui/window.h"

namespace {

constexpr char kAutoAdded[] = "Area automatically added";
static_assert(sizeof kAutoAdded - 1 == 24);
constexpr char kNewDescription[] = "Area changed to passthrough by Pelmora  ";
static_assert(sizeof kNewDescription - 1 == sizeof(DBridge_ADF::description));
static_assert(sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_587::description) &&
              sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_606::description) &&
              sizeof(DBridge_ADF::description) == sizeof(DBridge_ADF_1779::description));

constexpr int kRowChanged = 3;

// The text of a slot as MAKEPT works on it: its length byte's worth of characters, but never
// past the first zero byte or the end of the field.
size_t slot_used(const AdfRecord& r, unsigned s) {
  return std::min<size_t>(r.slot(s).size(), strnlen(r.slot_chars(s), r.slot_size()));
}

bool slot_has(const AdfRecord& r, unsigned s, std::string_view address) {
  return std::string_view(r.slot_chars(s), slot_used(r, s)).find(address) != std::string_view::npos;
}

// Adds one downlink to the forward list: in the first slot with room for it, separated from the
// text before it by a blank and followed by a blank. A slot holds at most its capacity less one
// character, so that a zero byte always follows the text (55 of 56, 75 of 76). A downlink that
// already stands anywhere in the list (as a plain substring, so an empty address always does) is
// not added again; one that finds no room is left out.
void add_downlink(const AdfRecord& r, std::string_view address) {
  for (unsigned s = 0; s < r.slots(); ++s) {
    if (slot_has(r, s, address)) return;
  }
  const size_t room = r.slot_size() - 1;
  for (unsigned s = 0; s < r.slots(); ++s) {
    char* text = r.slot_chars(s);
    size_t n = slot_used(r, s);
    if (n == 0 || text[n - 1] != ' ') {
      // A full slot that does not end in a blank cannot take the separating blank: leave it be.
      if (n >= room) continue;
      text[n++] = ' ';
      text[n] = '\0';
      *r.slot_len(s) = static_cast<uint8_t>(n);
    }
    if (n + address.size() + 1 > room) continue;
    std::memcpy(text + n, address.data(), address.size());
    n += address.size();
    text[n++] = ' ';
    text[n] = '\0';
    *r.slot_len(s) = static_cast<uint8_t>(n);
    return;
  }
}

bool to_convert(const AdfRecord& r) {
  if (r.allocated() == 0) return false;
  if (std::memcmp(r.description_field(), kAutoAdded, sizeof kAutoAdded - 1) != 0) return false;
  return storage_is_exactly(r.storage(), 'Q') ||
         (storage_is_exactly(r.storage(), 'F') && plm_cfg.fido_too != 0);
}

void convert(const AdfRecord& r) {
  const bool fido = storage_is_exactly(r.storage(), 'F');
  r.set_storage('N');
  r.set_description(kNewDescription);
  r.set_qbbs(0);
  r.set_security(static_cast<uint16_t>(plm_cfg.new_level));
  r.set_group(static_cast<uint16_t>(plm_cfg.new_sort));
  if (fido) r.clear_fido_dir();
  if (plm_cfg.auto_down != 0) {
    const int n = std::clamp<int>(plm_cfg.auto_num, 0, 10);
    for (int d = 0; d < n; ++d) {
      add_downlink(r, field_text(plm_cfg.forward[d]));
    }
  }
}

// The backup: a flushed copy of the whole area file as it is before the first write, put in the
// place of the previous one only when complete. The bytes are copied by the kernel where it can
// (a shared copy of the blocks on a file system that has them, no pass through this program).
bool write_backup(ADF_File* adf) {
  dos::Replacement backup;
  const std::string path = adf_backup_path();
  adf->pos = -1;  // the copy moves the file's position
  int err = 0;
  if (!backup.begin(path)) {
    err = backup.error();
  } else if (!adf->file.seek(0)) {
    err = adf->file.error();
  } else if (!backup.file().copy_from(adf->file, adf->size)) {
    err = backup.file().error();
  } else if (!backup.commit()) {
    err = backup.error();
  }
  if (err == 0) return true;
  backup.abandon();
  failf(ExitCode::file_error, "Cannot write the backup %s: %s; %s not changed", path.c_str(),
        dos::error_text(err ? err : EIO).c_str(), adf_path().c_str());
  return false;
}

// Beside the backup while changed records are written back: DBRIDGE.PLW. A run stopped in that
// time (killed, or the machine down) may leave a record half written, since a write that crosses
// a page of the file can end between the pages. The next run, finding the mark, first puts back
// what the backup holds for every record it would convert that the file now holds in neither
// its old nor its converted form, and then converts again. Records nobody else changed meanwhile
// are the only ones touched.
bool mark_writing() {
  dos::File mark;
  if (mark.open(adf_marker_path(), dos::File::kCreate) && mark.sync() && mark.close() &&
      dos::sync_dir(adf_mailer_dir())) {
    return true;
  }
  const int err = mark.error() != 0 ? mark.error() : dos::last_error();
  failf(ExitCode::file_error, "Cannot write %s: %s; %s not changed", adf_marker_path().c_str(),
        dos::error_text(err).c_str(), adf_path().c_str());
  return false;
}

bool unmark_writing() {
  if (dos::remove(adf_marker_path()) && dos::sync_dir(adf_mailer_dir())) return true;
  failf(ExitCode::file_error, "Cannot delete %s: %s", adf_marker_path().c_str(),
        dos::error_text(dos::last_error()).c_str());
  return false;
}

// What a stopped run may have left half written, put back from the backup (see mark_writing).
ExitCode put_back_stopped_run(ADF_File* adf) {
  const std::string backup_path = adf_backup_path();
  dos::File backup;
  if (!backup.open(backup_path, dos::File::kRead)) {
    return failf(ExitCode::file_error,
                 "%s marks a MAKEPT stopped while it wrote, and %s cannot be read: %s; %s not "
                 "changed",
                 adf_marker_path().c_str(), backup_path.c_str(),
                 dos::error_text(backup.error()).c_str(), adf_path().c_str());
  }
  const size_t n = adf->layout->size;
  const unsigned records = static_cast<unsigned>(
      std::min<int64_t>(adf->count, backup.length() / static_cast<int64_t>(n)));
  std::vector<char> old(n), now(n), converted(n);
  unsigned put_back = 0;
  auto failed = [&](unsigned i, int err) {
    adf_sync(adf);
    return failf(ExitCode::file_error, "Cannot put back area %u of %s from %s: %s", i + 1,
                 adf_path().c_str(), backup_path.c_str(), dos::error_text(err).c_str());
  };
  for (unsigned i = 0; i < records; ++i) {
    if (!backup.read_exact(old.data(), n)) return failed(i, backup.error());
    if (!to_convert(AdfRecord(adf->layout, old.data()))) continue;
    if (!adf_read_at(adf, i, now.data())) return failed(i, adf->file.error());
    if (now == old) continue;
    converted = old;
    convert(AdfRecord(adf->layout, converted.data()));
    if (now == converted) continue;
    if (!adf_write_at(adf, i, old.data())) return failed(i, adf->file.error());
    ++put_back;
  }
  if (!adf_sync(adf)) {
    return failf(ExitCode::file_error, "Cannot write %s: %s", adf_path().c_str(),
                 dos::error_text(adf->file.error()).c_str());
  }
  log_printf(1, "A MAKEPT was stopped while it wrote: %u area(s) put back from %s", put_back,
             backup_path.c_str());
  if (!unmark_writing()) return ExitCode::file_error;
  adf_rewind(adf);
  return ExitCode::ok;
}

}  // namespace

ExitCode make_pthr() {
  int changed = 0;
  log_puts("Changing auto-added areas to PassThrough", 1);
  select_function_window();
  WGOTOXY(3, 5);
  WPUTS("Changed    :\n");

  if (!adf_exists()) return adf_missing();
  ADF_File adf;
  if (!adf_open_update(&adf)) return adf_open_failed(adf, "nothing changed");
  if (ExitCode e = adf_recognise(&adf, true); e != ExitCode::ok) return e;
  // The backup's temporary of a killed run.
  adf_clear_stale_temps(adf_backup_path());
  if (dos::file_exists(adf_marker_path())) {
    if (ExitCode e = put_back_stopped_run(&adf); e != ExitCode::ok) return e;
  }

  const unsigned count = adf.count;
  log_printf(2, "Checking %u defined areas", count);

  // The first pass: every record checked, the ones to convert noted.
  std::vector<unsigned> todo;
  AdfDisplay display(AdfDisplay::Form::plain, count);
  AdfRecord rec;
  for (unsigned i = 0; i < count; ++i) {
    display.at(i);
    if (!adf_next(&adf, &rec)) break;
    if (to_convert(rec)) todo.push_back(i);
  }
  display.show();
  if (adf_records_wrong(adf)) {
    log_printf(1, "%s not changed", adf_path().c_str());
    return ExitCode::no_area_file;
  }
  if (adf.stopped) return ExitCode::file_error;  // interrupted before any write

  if (!todo.empty()) {
    if (!write_backup(&adf) || !mark_writing()) return ExitCode::file_error;
    // The records to change, in file order, from the blocks read again: each converted in the
    // block and written back alone.
    for (unsigned i : todo) {
      AdfRecord r;
      if (!adf_record_at(&adf, i, &r)) {
        if (adf.stopped) break;
        continue;
      }
      if (!to_convert(r)) continue;
      convert(r);
      if (!adf_put_back(&adf, i, r)) {
        display.show();
        const std::string why = dos::error_text(adf.file.error());
        adf_sync(&adf);
        adf_close(&adf);
        return failf(ExitCode::file_error, "Cannot rewrite area %u of %s: %s", i + 1,
                     adf_path().c_str(), why.c_str());
      }
      display.set(kRowChanged, ++changed);
      if (ui::draw_due()) display.show();
      // Stopped between two whole records: what was written is flushed below.
      if (dos::interrupted()) break;
    }
  }

  display.show();
  log_printf(2, "%d Echomail area(s) changed to passthru", changed);
  if (changed > 0 && !(adf_sync(&adf) && adf_close(&adf))) {
    return failf(ExitCode::file_error, "Cannot write %s: %s", adf_path().c_str(),
                 dos::error_text(adf.file.error()).c_str());
  }
  // Every record written is whole and on the disk (a stop between two records included).
  if (!todo.empty() && !unmark_writing()) return ExitCode::file_error;
  return dos::interrupted() ? ExitCode::file_error : ExitCode::ok;
}
