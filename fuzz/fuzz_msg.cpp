// A stored message (*.MSG, header and text): the input is 1.MSG in the netmail directory.
// TICKFIX works on it over an inbound with a few files, then PUTMAIL sets its sent bit from a
// queue file that lists it. Drive C: is the scratch system, so the subjects of real netmails
// ("C:\DB\IN\AP200111.ZIP C:\DB\OUTBOUND\TK000001.TIC") name its files. The last byte of the
// input picks TICKFIX's switches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/config.h"
#include "mail/names.h"
#include "mail/putmail.h"
#include "scratch.h"
#include "tick/tick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = [] {
    std::string p = fuzz::dir("msg");
    setenv("PELMORA_DRIVE_C", p.c_str(), 1);
    return p;
  }();
  static const std::string netmail = d + "/DB/NETMAIL", inbound = d + "/DB/IN",
                           out = d + "/DB/OUTBOUND", up = d + "/UP";
  fuzz::reset_globals();
  for (const std::string& p : {netmail, inbound, out, up}) fuzz::empty_dir(p);
  fuzz::write_file(netmail + "/1.MSG", data, size);
  fuzz::write_file(inbound + "/AP200111.RAR", "rar");
  fuzz::write_file(inbound + "/AP200111.TIC", "Area APPS\r\nFile AP200111.ZIP\r\n");
  fuzz::write_file(inbound + "/NODELIST.Z12", "z12");
  fuzz::write_file(out + "/TK000001.TIC", "Area APPS\r\nFile AP200111.ZIP\r\n");

  const uint8_t sw = size ? data[size - 1] : 0;
  fuzz::set_field(fuzz::cfg().own_netmail, "C:\\DB\\NETMAIL\\");
  fuzz::set_field(fuzz::cfg().own_inbound, "C:\\DB\\IN\\");
  fuzz::set_field(fuzz::cfg().rescan_file, "C:\\DB\\RESCAN.NOW");
  fuzz::cfg().kill_empty = static_cast<int16_t>(sw & 0x01 ? -1 : 0);
  fuzz::cfg().direct_tick = static_cast<int8_t>(sw & 0x02 ? -1 : 0);
  (void)tickfix(fuzz::run());

  // The message may be gone (KILLNOFOUND); PUTMAIL then logs that it cannot flag it.
  fuzz::cfg().own_zone = 2, fuzz::cfg().own_net = 2448, fuzz::cfg().own_node = 5,
  fuzz::cfg().is_node = -1;
  fuzz::cfg().up_zone = 2, fuzz::cfg().up_net = 2448, fuzz::cfg().up_node = 4;
  fuzz::cfg().own_mailer = -1, fuzz::cfg().up_mailer = -1;
  fuzz::set_field(fuzz::cfg().own_packets, out + "/");
  fuzz::set_field(fuzz::cfg().own_queue, out + "/");
  fuzz::set_field(fuzz::cfg().up_inmail, up + "/");
  const std::string tag =
      mail::node_tag(fuzz::cfg().up_zone, fuzz::cfg().up_net, fuzz::cfg().up_node);
  fuzz::write_file(out + "/Q-" + tag, "  M  1\r\n");
  (void)put_mail(fuzz::run());
  return 0;
}
