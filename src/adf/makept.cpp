// MAKEPT: turns the areas D'Bridge added by itself ("Area automatically added") into passthrough
// areas. A converted area gets storage 'N', no board, the configured security level and sort
// group, a new description, no message directory, and (with AUTOFORWARD) the configured
// downlinks in its forward list.
//
// DBRIDGE.ADF is rewritten in place, one record at a time: a changed record is written back with
// one write of its 601 bytes as soon as it has been changed, every byte not named above stays as
// it was, and the file is held under an exclusive lock from the first read to the last write and
// flushed to the disk before it is closed. A converted
// area no longer carries the recognition text, so a second run changes nothing.
#include "adf/makept.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "adf/reader.h"
#include "config/config.h"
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

// The longest text a forward slot is given, so that a zero byte always follows it.
constexpr size_t kSlotRoom = 55;

constexpr int kRowChanged = 3;

// The text of a slot as MAKEPT works on it: its length byte's worth of characters, but never
// past the first zero byte or the end of the field.
size_t slot_len(const ForwardSlot& s) {
  return std::min<size_t>(adf_slot(s).size(), strnlen(s.string, sizeof s.string));
}

bool slot_has(const ForwardSlot& s, std::string_view address) {
  return std::string_view(s.string, slot_len(s)).find(address) != std::string_view::npos;
}

// Adds one downlink to the forward list: in the first slot with room for it, separated from the
// text before it by a blank and followed by a blank. A downlink that already stands anywhere in
// the list (as a plain substring, so an empty address always does) is not added again; one that
// finds no room is left out.
void add_downlink(DBridge_ADF* r, std::string_view address) {
  for (const ForwardSlot& s : r->forward) {
    if (slot_has(s, address)) return;
  }
  for (ForwardSlot& s : r->forward) {
    size_t n = slot_len(s);
    if (n == 0 || s.string[n - 1] != ' ') {
      // A full slot that does not end in a blank cannot take the separating blank: leave it be.
      if (n >= kSlotRoom) continue;
      s.string[n++] = ' ';
      s.string[n] = '\0';
      s.len = static_cast<uint8_t>(n);
    }
    if (n + address.size() + 1 > kSlotRoom) continue;
    std::memcpy(s.string + n, address.data(), address.size());
    n += address.size();
    s.string[n++] = ' ';
    s.string[n] = '\0';
    s.len = static_cast<uint8_t>(n);
    return;
  }
}

void convert(DBridge_ADF* r) {
  const bool fido = storage_is_exactly(r->storage, 'F');
  r->storage = 'N';
  std::memcpy(r->description, kNewDescription, sizeof r->description);
  r->desc_len = sizeof r->description;
  r->qbbs = 0;
  r->security = static_cast<uint16_t>(plm_cfg.new_level);
  r->group = static_cast<uint16_t>(plm_cfg.new_sort);
  if (fido) {
    r->dir_len = 0;
    r->fido_dir[0] = '\0';
  }
  if (plm_cfg.auto_down != 0) {
    const int n = std::clamp<int>(plm_cfg.auto_num, 0, 10);
    for (int d = 0; d < n; ++d) {
      add_downlink(r, field_text(plm_cfg.forward[d]));
    }
  }
}

}  // namespace

ExitCode make_pthr() {
  int changed = 0;
  log_puts("Changing auto-added areas to PassThrough", 1);
  select_function_window();
  WGOTOXY(3, 5);
  WPUTS("Changed    :\n");

  if (!adf_exists()) return ExitCode::no_area_file;
  ADF_File adf;
  if (!adf_open_update(&adf)) {
    adf_open_failed(adf, "nothing changed");
    return ExitCode::file_error;
  }

  const unsigned count = adf_count(adf);
  log_printf(2, "Checking %u defined areas", count);

  DBridge_ADF rec;
  for (unsigned i = 0; i < count; ++i) {
    adf_progress(i);
    if (!adf_next(&adf, &rec)) break;
    if (rec.allocated == 0) continue;
    if (std::memcmp(rec.description, kAutoAdded, sizeof kAutoAdded - 1) != 0) continue;
    if (!(storage_is_exactly(rec.storage, 'Q') ||
          (storage_is_exactly(rec.storage, 'F') && plm_cfg.fido_too != 0))) {
      continue;
    }
    convert(&rec);
    if (!adf_rewrite_at(&adf, i, rec)) {
      log_printf(1, "Cannot rewrite area %u of %s: %s", i + 1, adf_path().c_str(),
                 dos::error_text(adf.file.error()).c_str());
      adf_sync(&adf);
      adf_close(&adf);
      return ExitCode::file_error;
    }
    adf_counter(kRowChanged, ++changed);
  }

  log_printf(2, "%d Echomail area(s) changed to passthru", changed);
  if (changed > 0 && !(adf_sync(&adf) && adf_close(&adf))) {
    log_printf(1, "Cannot write %s: %s", adf_path().c_str(),
               dos::error_text(adf.file.error()).c_str());
    return ExitCode::file_error;
  }
  return ExitCode::ok;
}
