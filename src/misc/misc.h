// Small helpers the functions share: FidoNet addresses, numbers in base 36 and 16, the day of
// the week.
#pragma once

#include <cstdint>
#include <string>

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
