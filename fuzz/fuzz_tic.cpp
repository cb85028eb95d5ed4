// A TIC file: the input is FUZZ0001.TIC in the inbound, beside a few files it may name; TICKCHK
// reads it and decides whether to rewrite it. The last byte of the input picks KILLEMPTYTIC (bit 0)
// and the switch /U (bit 1).
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "scratch.h"
#include "tick/tick.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string inbound = fuzz::dir("tic/IN");
  fuzz::reset_globals();
  fuzz::empty_dir(inbound);
  fuzz::write_file(inbound + "/FUZZ0001.TIC", data, size);
  fuzz::write_file(inbound + "/AP200111.RAR", "rar");
  fuzz::write_file(inbound + "/NODELIST.Z12", "z12");
  fuzz::write_file(inbound + "/README.TXT", "txt");

  fuzz::set_field(fuzz::cfg().own_inbound, inbound + "/");
  fuzz::cfg().kill_tick = static_cast<int16_t>(size && (data[size - 1] & 1) ? -1 : 0);
  fuzz::run().update_sums = size && (data[size - 1] & 2);
  (void)tickchk(fuzz::run());
  return 0;
}
