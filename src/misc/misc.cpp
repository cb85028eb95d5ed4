// File, date and address helpers. Everything that touches the operating system goes through the
// platform layer.

#include "misc/misc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"

namespace {

// One part of an address: at most its first five characters, read as a decimal number (leading
// white space, an optional sign, digits up to the first other character), reduced to 16 bits.
int16_t node_part(const char* begin, const char* end) {
  char buf[6];
  size_t len = end > begin ? static_cast<size_t>(end - begin) : 0;
  if (len > 5) len = 5;
  std::memcpy(buf, begin, len);
  buf[len] = '\0';

  const char* p = buf;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

}  // namespace

void parse_node(const char* add, int16_t* zone, int16_t* net, int16_t* node, int16_t* pt) {
  const char* end = add + std::strlen(add);
  const char* colon = std::strchr(add, ':');
  const char* slash = std::strchr(add, '/');
  const char* dot = std::strchr(add, '.');

  if (colon) *zone = node_part(add, colon);

  // Without a zone the net starts at the beginning of the text.
  const char* net_begin = colon ? colon + 1 : add;
  if (slash) *net = node_part(net_begin, slash);

  // Without a net the node starts where the net would have.
  const char* node_begin = slash ? slash + 1 : net_begin;
  const char* node_end = (dot && dot >= node_begin) ? dot : end;
  *node = node_part(node_begin, node_end);

  *pt = dot ? node_part(dot + 1, end) : 0;
}

std::string format_node(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u:%u/%u.%u", zone, net, node, point);
  return buf;
}

std::string make_asc(int16_t value, int16_t basis, int16_t len) {
  if (len <= 0) return std::string();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string digits;
  if (basis >= 2 && basis <= 36) {
    bool negative = basis == 10 && value < 0;
    // In base 10 the value is signed; in every other base the 16-bit pattern is unsigned.
    uint32_t v = basis == 10 ? static_cast<uint32_t>(negative ? -static_cast<int32_t>(value)
                                                              : static_cast<int32_t>(value))
                             : static_cast<uint16_t>(value);
    do {
      digits.insert(digits.begin(), kDigits[v % static_cast<uint32_t>(basis)]);
      v /= static_cast<uint32_t>(basis);
    } while (v != 0);
    if (negative) digits.insert(digits.begin(), '-');
  }
  size_t want = static_cast<size_t>(len);
  if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
  if (digits.size() > want) digits.erase(0, digits.size() - want);
  for (char& c : digits) c = dos::ascii_upper(c);
  return digits;
}

int weekday() { return dos::weekday_now(); }
