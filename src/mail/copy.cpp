#include "mail/copy.h"

#include "dos/dos.h"

namespace mail {

std::string directory_of(std::string_view path) {
  std::string_view dir = dos::dos_directory(path);
  // Without its separator, unless that is the root ("\NAME", "C:\NAME").
  const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
  if (!dir.empty() && !root && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return std::string(dir);
}

}  // namespace mail
