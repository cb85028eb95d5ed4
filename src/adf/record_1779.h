// DBRIDGE.ADF of D'Bridge B2011 and later (2.x, 3.x): 1779-byte records. As the 601-byte record
// up to byte 316; the forward list is 19 slots of 76 characters.
#pragma once

#include "adf/record_text.h"

#pragma pack(push, 1)
// Maps one 1779-byte record byte for byte. The layout builder in record.h turns the member offsets
// and sizes into kAdf1779, through which AdfRecord reads and changes the raw bytes in place, so
// moving or resizing a field here changes what the area tools read. Byte packing keeps words at
// odd offsets, such as group at 117, free of padding.
struct DBridge_ADF_1779 {
  // Must stay at byte 0: adf_next and AdfRecord::allocated read it there without asking the
  // layout. Zero marks a free slot, whose other bytes are not tested.
  uint8_t allocated;          //   0
  int8_t alert_flag;          //   1
  uint8_t tag_len;            //   2
  char tag[16];               //   3
  uint8_t echo_len;           //  19
  char echo_tag[56];          //  20
  uint8_t desc_len;           //  76
  char description[40];       //  77
  uint16_t group;             // 117
  char storage;               // 119
  int8_t dir_len;             // 120
  char fido_dir[48];          // 121
  int8_t kind;                // 169
  uint16_t qbbs;              // 170
  int8_t def_pvt;             // 172
  int8_t tiny_seens;          // 173
  uint8_t orig_len;           // 174
  char origin[56];            // 175
  int8_t def_prior;           // 231
  uint16_t alias_zone;        // 232
  uint16_t alias_net;         // 234
  uint16_t alias_node;        // 236
  uint16_t alias_point;       // 238
  uint8_t reserved[13];       // 240
  int16_t purge;              // 253
  uint16_t preserve;          // 255
  uint16_t security;          // 257
  uint8_t arc_len;            // 259
  char archive[52];           // 260
  // Fills the space behind the shorter archive field: 260 + 52 + 4 = 316, where the forward list
  // starts.
  uint8_t reserved_2[4];      // 312
  // A slot is one length byte and 76 characters, so 316 + 19 * 77 = 1779.
  ForwardSlot76 forward[19];  // 316
};
#pragma pack(pop)

static_assert(sizeof(DBridge_ADF_1779) == 1779);
// The total size alone would not notice two fields trading places; the offsets do.
static_assert(offsetof(DBridge_ADF_1779, tag_len) == 2);
static_assert(offsetof(DBridge_ADF_1779, tag) == 3);
static_assert(offsetof(DBridge_ADF_1779, echo_len) == 19);
static_assert(offsetof(DBridge_ADF_1779, desc_len) == 76);
static_assert(offsetof(DBridge_ADF_1779, description) == 77);
static_assert(offsetof(DBridge_ADF_1779, group) == 117);
static_assert(offsetof(DBridge_ADF_1779, storage) == 119);
static_assert(offsetof(DBridge_ADF_1779, dir_len) == 120);
static_assert(offsetof(DBridge_ADF_1779, fido_dir) == 121);
static_assert(offsetof(DBridge_ADF_1779, qbbs) == 170);
static_assert(offsetof(DBridge_ADF_1779, orig_len) == 174);
static_assert(offsetof(DBridge_ADF_1779, alias_point) == 238);
static_assert(offsetof(DBridge_ADF_1779, purge) == 253);
static_assert(offsetof(DBridge_ADF_1779, preserve) == 255);
static_assert(offsetof(DBridge_ADF_1779, security) == 257);
static_assert(offsetof(DBridge_ADF_1779, arc_len) == 259);
static_assert(offsetof(DBridge_ADF_1779, archive) == 260);
static_assert(offsetof(DBridge_ADF_1779, forward) == 316);
