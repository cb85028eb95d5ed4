// The configuration text compiler: the input is PELMORA.CFG, compiled into PELMORA.PRM.
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = fuzz::dir("cfg");
  fuzz::reset_globals();
  fuzz::empty_dir(d);
  const std::string cfg = d + "/PELMORA.CFG";
  fuzz::write_file(cfg, data, size);
  (void)compile_cfg(fuzz::run(), cfg.c_str(), (d + "/PELMORA.PRM").c_str(), &fuzz::cfg());
  return 0;
}
