// A GETMAIL queue file: the input is the uplink's Q- file for this system, beside a packet and a
// bundle waiting in the uplink's outbound and a few stored messages the queue may name.
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "mail/getmail.h"
#include "mail/names.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = fuzz::dir("queue");
  static const std::string packets = d + "/UP/PACKETS", queue = d + "/UP/QUEUE",
                           netmail = d + "/UP/NETMAIL", inmail = d + "/INMAIL";
  fuzz::reset_globals();
  for (const std::string& p : {packets, queue, netmail, inmail}) fuzz::empty_dir(p);

  fuzz::cfg().own_zone = 2, fuzz::cfg().own_net = 2448, fuzz::cfg().own_node = 5,
  fuzz::cfg().is_node = -1;
  fuzz::cfg().up_zone = 2, fuzz::cfg().up_net = 2448, fuzz::cfg().up_node = 4;
  fuzz::cfg().own_mailer = -1, fuzz::cfg().up_mailer = -1;
  fuzz::set_field(fuzz::cfg().own_inmail, inmail + "/");
  fuzz::set_field(fuzz::cfg().up_packets, packets + "/");
  fuzz::set_field(fuzz::cfg().up_queue, queue + "/");
  fuzz::set_field(fuzz::cfg().up_netmail, netmail + "/");

  const std::string tag =
      mail::node_tag(fuzz::cfg().own_zone, fuzz::cfg().own_net, fuzz::cfg().own_node);
  fuzz::write_file(packets + "/Q-" + tag, data, size);
  fuzz::write_file(packets + "/N-" + tag, "packet");
  fuzz::write_file(queue + "/H-" + tag, "bundle");
  for (const char* n : {"1", "2", "65535"}) {
    fuzz::write_file(netmail + "/" + n + ".MSG", "message");
  }
  (void)get_mail(fuzz::run());
  return 0;
}
