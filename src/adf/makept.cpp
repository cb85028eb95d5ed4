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
// with one write in the file's own version, and the file is flushed once. Every byte not named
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
    if (!write_backup(&adf)) return ExitCode::file_error;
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
  return dos::interrupted() ? ExitCode::file_error : ExitCode::ok;
}
