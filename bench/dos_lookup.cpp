// Drives the platform layer over a directory of many files: case-insensitive name lookups and
// wildcard searches, as the tossers and the file echo tools do. Usage:
//   dos_lookup DIR LOOKUPS SEARCHES
// DIR holds files named ap<6 digits>.pkt / ap<6 digits>.tic in lower case; the program looks
// them up in upper case.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos/dos.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: dos_lookup DIR LOOKUPS SEARCHES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int lookups = std::atoi(argv[2]);
  const int searches = std::atoi(argv[3]);
  long found = 0;
  char name[32];
  for (int i = 0; i < lookups; ++i) {
    std::snprintf(name, sizeof name, "\\AP%06d.PKT", i % 500);
    if (dos::file_exists(dir + name)) ++found;
  }
  for (int i = 0; i < searches; ++i) {
    std::snprintf(name, sizeof name, "\\AP%06d.*", i % 500);
    found += static_cast<long>(dos::find_files(dir + name).size());
  }
  std::printf("%ld\n", found);
  return 0;
}
