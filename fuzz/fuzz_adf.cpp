// DBRIDGE.ADF: the input's first byte picks the switches and the record version (recognised
// from the size, or one of the four forced), the rest is the area file. The five area tools run
// over it in turn, MAKEPT (which rewrites it) last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "adf/areasbbs.h"
#include "adf/chkareas.h"
#include "adf/echolist.h"
#include "adf/makept.h"
#include "adf/purgelst.h"
#include "config/config.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = fuzz::dir("adf");
  if (size == 0) return 0;
  const uint8_t sw = data[0];
  fuzz::reset_globals();
  fuzz::empty_dir(d);
  fuzz::write_file(d + "/DBRIDGE.ADF", data + 1, size - 1);

  fuzz::set_field(fuzz::cfg().mailer_dir, d + "/");
  fuzz::set_field(fuzz::cfg().purgelist, d + "/PURGE.LST");
  fuzz::set_field(fuzz::cfg().check_list, d + "/CHECK.LST");
  fuzz::set_field(fuzz::cfg().echo_list, d + "/ECHO.LST");
  fuzz::set_field(fuzz::cfg().owner_name, "Fuzz Sysop");
  fuzz::cfg().echo_sec = static_cast<int16_t>(sw & 0x08 ? 100 : 0);
  fuzz::run().passthru = static_cast<int16_t>(sw & 0x01 ? -1 : 0);
  fuzz::cfg().auto_down = static_cast<int16_t>(sw & 0x02 ? -1 : 0);
  fuzz::cfg().fido_too = static_cast<int16_t>(sw & 0x04 ? -1 : 0);
  fuzz::cfg().new_level = static_cast<int16_t>(sw & 0x10 ? 9999 : 10);
  fuzz::cfg().new_sort = 5;
  static const char* const kForced[8] = {nullptr, nullptr, nullptr, nullptr,
                                         "587",   "601",   "606",   "1779"};
  if (const char* v = kForced[sw >> 5]) {
    setenv("PELMORA_ADF_FORMAT", v, 1);
  } else {
    unsetenv("PELMORA_ADF_FORMAT");
  }
  fuzz::set_field(fuzz::cfg().forward[0], "1:234/5");
  fuzz::set_field(fuzz::cfg().forward[1], "2:345/6.7");
  fuzz::cfg().auto_num = 2;

  (void)areas_bbs(fuzz::run());
  (void)check_areas(fuzz::run());
  (void)purgelst(fuzz::run());
  (void)echolist(fuzz::run());
  (void)make_pthr(fuzz::run());
  return 0;
}
