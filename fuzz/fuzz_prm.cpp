// A precompiled configuration: the input is PELMORA.PRM, alone in the configuration directory,
// loaded as at start-up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/config.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string d = [] {
    std::string p = fuzz::dir("prm");
    setenv("PELMORA_DIR", p.c_str(), 1);
    return p;
  }();
  fuzz::reset_globals();
  fuzz::empty_dir(d);
  fuzz::write_file(d + "/PELMORA.PRM", data, size);
  (void)check_config(fuzz::run(), &fuzz::config(), "");
  return 0;
}
