// A command file: the input is read as `pelmora @FILE` reads it, each line naming a function that
// then runs on a small scratch system (an area file with one area, empty mail directories).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "main/main.h"
#include "scratch.h"

namespace {

// One QBBS area, forwarded to one downlink.
std::string one_area() {
  std::string r(601, '\0');
  r[0] = 1;  // allocated
  r[1] = 4;  // tag length
  r.replace(2, 4, "TEST");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = fuzz::dir("commands");
  static const std::string sys = d + "/SYS";
  static const std::string area = one_area();
  fuzz::reset_globals();
  fuzz::empty_dir(sys);
  for (const char* sub : {"IN", "INMAIL", "NETMAIL", "OUT", "UP"})
    fuzz::dir("commands/SYS/" + std::string(sub));
  fuzz::write_file(sys + "/DBRIDGE.ADF", area);

  fuzz::cfg().own_zone = 2, fuzz::cfg().own_net = 2448, fuzz::cfg().own_node = 5,
  fuzz::cfg().is_node = -1;
  fuzz::cfg().up_zone = 2, fuzz::cfg().up_net = 2448, fuzz::cfg().up_node = 4;
  fuzz::cfg().own_mailer = -1, fuzz::cfg().up_mailer = -1;
  fuzz::set_field(fuzz::cfg().mailer_dir, sys + "/");
  fuzz::set_field(fuzz::cfg().own_inbound, sys + "/IN/");
  fuzz::set_field(fuzz::cfg().own_netmail, sys + "/NETMAIL/");
  fuzz::set_field(fuzz::cfg().own_inmail, sys + "/INMAIL/");
  fuzz::set_field(fuzz::cfg().own_packets, sys + "/OUT/");
  fuzz::set_field(fuzz::cfg().own_queue, sys + "/OUT/");
  fuzz::set_field(fuzz::cfg().up_inmail, sys + "/UP/");
  fuzz::set_field(fuzz::cfg().up_packets, sys + "/UP/");
  fuzz::set_field(fuzz::cfg().up_queue, sys + "/UP/");
  fuzz::set_field(fuzz::cfg().up_netmail, sys + "/UP/");
  fuzz::set_field(fuzz::cfg().purgelist, sys + "/PURGE.LST");
  fuzz::set_field(fuzz::cfg().check_list, sys + "/CHECK.LST");
  fuzz::set_field(fuzz::cfg().echo_list, sys + "/ECHO.LST");
  fuzz::set_field(fuzz::cfg().rescan_file, sys + "/RESCAN.NOW");
  fuzz::cfg().new_level = 9999;

  const std::string cmd = d + "/FUZZ.CMD";
  fuzz::write_file(cmd, data, size);
  (void)read_commands(fuzz::run(), cmd.c_str());
  return 0;
}
