#include "mail/names.h"

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "misc/misc.h"

namespace mail {

namespace {

std::string b36(uint16_t n) { return make_asc(static_cast<int16_t>(n), 36, 3); }
std::string hex(uint16_t n) { return make_asc(static_cast<int16_t>(n), 16, 4); }

}  // namespace

std::string node_tag(uint16_t zone, uint16_t net, uint16_t node) {
  return b36(zone) + b36(net) + "." + b36(node);
}

std::string point_tag(uint16_t point) { return "POINT." + b36(point); }

std::string day_extension(int weekday) {
  static const char* const kDays[7] = {".SU0", ".MO0", ".TU0", ".WE0", ".TH0", ".FR0", ".SA0"};
  return kDays[(weekday % 7 + 7) % 7];
}

std::string dbridge_name(char kind, uint16_t zone, uint16_t net, uint16_t node) {
  return std::string(1, kind) + "1" + node_tag(zone, net, node);
}

std::string bundle_name(uint16_t first, uint16_t second, int weekday) {
  return hex(first) + hex(second) + day_extension(weekday);
}

bool step_name(std::string& path, bool receiver_dbridge, int netmail) {
  // Position from the end of the path of the character that counts the name up.
  size_t back = receiver_dbridge ? 10 : (netmail ? 5 : 1);
  if (path.size() < back) return false;
  char& c = path[path.size() - back];
  // Digits, then letters: every name on the way is one DOS and Windows take. A character that is
  // neither (a name made elsewhere) starts over at '0'.
  char next;
  if (c >= '0' && c <= '8') {
    next = static_cast<char>(c + 1);
  } else if (c == '9') {
    next = 'A';
  } else if ((c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y')) {
    next = static_cast<char>(c + 1);
  } else if (c == 'Z' || c == 'z') {
    return false;
  } else {
    next = '0';
  }
  c = next;
  return true;
}

}  // namespace mail
