// Small helpers the functions share: file sharing and open modes, rename, counting files,
// FidoNet addresses, numbers in base 36 and 16, the day of the week, copying a file.
#pragma once

#include <cstdint>
#include <string>

// The file-sharing record, filled once by sharing(). Eight signed 16-bit values in this order.
struct Share_t {
  int16_t mode;        // -1 when file sharing is available, else 0
  int16_t deny_read;   // 0x30 / 0
  int16_t deny_write;  // 0x20 / 0
  int16_t deny_rdwr;   // 0x10 / 0
  int16_t deny_none;   // 0x40 / 0
  int16_t read_only;   // 1
  int16_t read_write;  // 4
  int16_t write_only;  // 2
};
static_assert(sizeof(Share_t) == 16);

extern Share_t share;

// Detects file sharing and fills `share`. Here the deny modes are kept with advisory locks, so
// sharing is always reported as loaded.
void sharing();

// Reads zone:net/node[.point]. Without ':' the zone is not written, without '/' the net is not
// written; a missing point gives 0. Each part is read as a decimal number (leading white space,
// optional sign, digits) and reduced to 16 bits.
void parse_node(const char* add, int16_t* zone, int16_t* net, int16_t* node, int16_t* pt);

// An address as "zone:net/node.point", each part unsigned (the point always shown).
std::string format_node(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);

// `value` in base `basis` (unsigned 16-bit in any base but 10), upper case, zero-padded on the
// left or cut to its last `len` digits: exactly `len` characters.
std::string make_asc(int16_t value, int16_t basis, int16_t len);

// The local day of the week: 0 Sunday ... 6 Saturday.
int weekday();
