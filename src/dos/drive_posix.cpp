// Whether a drive letter can be reached, on POSIX systems: only through its variable.

#include "dos/dos.h"

namespace dos {

bool drive_unmapped(char drive) {
  drive = ascii_upper(drive);
  if (drive < 'A' || drive > 'Z') return false;
  return env((std::string("PELMORA_DRIVE_") + drive).c_str()).empty();
}

bool console_vt() { return false; }
bool console_utf8() { return false; }

}  // namespace dos
