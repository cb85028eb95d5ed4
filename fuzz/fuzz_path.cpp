// The DOS path mapper: the input is a DOS path, mapped to a host path, and a search pattern
// matched against a small scratch tree (drive C: is mapped onto it). The first byte chooses what
// the rest is used for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    std::string r = fuzz::dir("path");
    fuzz::dir("path/Db/In");
    fuzz::dir("path/DB/OUT");
    for (const char* f :
         {"Db/In/AP200111.TIC", "Db/In/ap200111.rar", "Db/In/NODELIST", "Db/In/NODELIST.Z12",
          "DB/OUT/N-00102S.05K", "DB/OUT/Q-00102S.05K", "DB/README", "DB/.hidden"}) {
      fuzz::write_file(r + "/" + f, "x");
    }
    setenv("PELMORA_DRIVE_C", r.c_str(), 1);
    return r;
  }();
  if (size == 0) return 0;
  dos::reset_notices();
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  dos::HostPath host;
  switch (data[0] % 3) {
    case 0:
      (void)dos::lookup_host_path(text, &host);
      break;
    case 1:
      dos::find_files(std::string("C:\\") + std::string(text));
      break;
    default:
      dos::file_exists(std::string("C:\\DB\\") + std::string(text));
      break;
  }
  return 0;
}
