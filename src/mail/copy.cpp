#include "mail/copy.h"

namespace mail {

std::string directory_of(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    // Keep a separator that is the root ("\NAME", "C:\NAME").
    bool root = cut == 0 || (cut == 2 && path[1] == ':');
    return std::string(path.substr(0, root ? cut + 1 : cut));
  }
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return "";
}

}  // namespace mail
