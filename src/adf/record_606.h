// DBRIDGE.ADF of D'Bridge B1047.A22: 606-byte records. As the 601-byte record, but the reserved
// block after the alias address is 18 bytes, not 13.
#pragma once

#include "adf/record_text.h"

#pragma pack(push, 1)
// Lays out one area slot as a byte image, so the order, widths and packing of the fields are the
// file format itself. Everything up to alias_point sits where the 601-byte record has it; from
// purge on, each field lies five bytes further, so the two types can't stand in for each other. A
// text is a length byte and an array that need not hold a closing zero.
struct DBridge_ADF_606 {
  uint8_t allocated;       //   0
  int8_t alert_flag;       //   1
  uint8_t tag_len;         //   2
  char tag[16];            //   3
  uint8_t echo_len;        //  19
  char echo_tag[56];       //  20
  uint8_t desc_len;        //  76
  char description[40];    //  77
  uint16_t group;          // 117
  char storage;            // 119
  // Signed here, but adf_text takes it as unsigned: a stored -1 becomes 255 and gives the whole
  // 48-byte field.
  int8_t dir_len;          // 120
  char fido_dir[48];       // 121
  int8_t kind;             // 169
  uint16_t qbbs;           // 170
  int8_t def_pvt;          // 172
  int8_t tiny_seens;       // 173
  uint8_t orig_len;        // 174
  char origin[56];         // 175
  int8_t def_prior;        // 231
  uint16_t alias_zone;     // 232
  uint16_t alias_net;      // 234
  uint16_t alias_node;     // 236
  uint16_t alias_point;    // 238
  uint8_t reserved[18];    // 240
  int16_t purge;           // 258
  uint16_t preserve;       // 260
  uint16_t security;       // 262
  uint8_t arc_len;         // 264
  char archive[52];        // 265
  uint8_t reserved_2[4];   // 317
  // Each slot is 57 bytes, so 321 + 5 * 57 = 606 ends the record.
  ForwardSlot forward[5];  // 321
};
#pragma pack(pop)

// Stops the build when a field changes or the packing is lost: unpacked, group would move from 117
// to 118.
static_assert(sizeof(DBridge_ADF_606) == 606);
static_assert(offsetof(DBridge_ADF_606, tag_len) == 2);
static_assert(offsetof(DBridge_ADF_606, tag) == 3);
static_assert(offsetof(DBridge_ADF_606, echo_len) == 19);
static_assert(offsetof(DBridge_ADF_606, desc_len) == 76);
static_assert(offsetof(DBridge_ADF_606, description) == 77);
static_assert(offsetof(DBridge_ADF_606, group) == 117);
static_assert(offsetof(DBridge_ADF_606, storage) == 119);
static_assert(offsetof(DBridge_ADF_606, dir_len) == 120);
static_assert(offsetof(DBridge_ADF_606, fido_dir) == 121);
static_assert(offsetof(DBridge_ADF_606, qbbs) == 170);
static_assert(offsetof(DBridge_ADF_606, orig_len) == 174);
static_assert(offsetof(DBridge_ADF_606, alias_point) == 238);
static_assert(offsetof(DBridge_ADF_606, reserved) == 240);
static_assert(offsetof(DBridge_ADF_606, purge) == 258);
static_assert(offsetof(DBridge_ADF_606, preserve) == 260);
static_assert(offsetof(DBridge_ADF_606, security) == 262);
static_assert(offsetof(DBridge_ADF_606, arc_len) == 264);
static_assert(offsetof(DBridge_ADF_606, archive) == 265);
static_assert(offsetof(DBridge_ADF_606, forward) == 321);
