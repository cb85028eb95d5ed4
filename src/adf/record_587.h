// DBRIDGE.ADF of D'Bridge B1046: 587-byte records. Against the 601-byte record there is no alert
// byte after `allocated` (every field up to the alias address sits one byte earlier) and no
// reserved block after the alias address; the archive field is 56 characters.
#pragma once

#include "adf/record_text.h"

#pragma pack(push, 1)
// Maps one 587-byte record byte for byte and feeds kAdf587 through the same layout builder as the
// other versions. The member names the builder uses must therefore match theirs, while offsets and
// sizes may differ; AdfRecord then serves this version without code of its own.
struct DBridge_ADF_587 {
  uint8_t allocated;       //   0
  uint8_t tag_len;         //   1
  char tag[16];            //   2
  uint8_t echo_len;        //  18
  char echo_tag[56];       //  19
  uint8_t desc_len;        //  75
  char description[40];    //  76
  uint16_t group;          // 116
  char storage;            // 118
  // Signed here, but AdfRecord and the record test take the byte as unsigned: a stored -1 counts
  // as 255, more than the 48 characters of fido_dir, and fails the test.
  int8_t dir_len;          // 119
  char fido_dir[48];       // 120
  int8_t kind;             // 168
  uint16_t qbbs;           // 169
  int8_t def_pvt;          // 171
  int8_t tiny_seens;       // 172
  uint8_t orig_len;        // 173
  char origin[56];         // 174
  int8_t def_prior;        // 230
  uint16_t alias_zone;     // 231
  uint16_t alias_net;      // 233
  uint16_t alias_node;     // 235
  uint16_t alias_point;    // 237
  // Lies 14 bytes before its place in the 1779-byte record (253): one for the alert byte, 13 for
  // the reserved block.
  int16_t purge;           // 239
  uint16_t preserve;       // 241
  uint16_t security;       // 243
  uint8_t arc_len;         // 245
  char archive[56];        // 246
  // Follows the archive field directly (246 + 56 = 302); with 57 bytes a slot, 302 + 5 * 57 = 587.
  ForwardSlot forward[5];  // 302
};
#pragma pack(pop)

// The version is recognised by dividing the file size by this number: 1761 bytes are three such
// records.
static_assert(sizeof(DBridge_ADF_587) == 587);
static_assert(offsetof(DBridge_ADF_587, tag_len) == 1);
static_assert(offsetof(DBridge_ADF_587, tag) == 2);
static_assert(offsetof(DBridge_ADF_587, echo_len) == 18);
static_assert(offsetof(DBridge_ADF_587, echo_tag) == 19);
static_assert(offsetof(DBridge_ADF_587, desc_len) == 75);
static_assert(offsetof(DBridge_ADF_587, description) == 76);
static_assert(offsetof(DBridge_ADF_587, group) == 116);
static_assert(offsetof(DBridge_ADF_587, storage) == 118);
static_assert(offsetof(DBridge_ADF_587, dir_len) == 119);
static_assert(offsetof(DBridge_ADF_587, fido_dir) == 120);
static_assert(offsetof(DBridge_ADF_587, kind) == 168);
static_assert(offsetof(DBridge_ADF_587, qbbs) == 169);
static_assert(offsetof(DBridge_ADF_587, def_pvt) == 171);
static_assert(offsetof(DBridge_ADF_587, tiny_seens) == 172);
static_assert(offsetof(DBridge_ADF_587, orig_len) == 173);
static_assert(offsetof(DBridge_ADF_587, origin) == 174);
static_assert(offsetof(DBridge_ADF_587, def_prior) == 230);
static_assert(offsetof(DBridge_ADF_587, alias_zone) == 231);
static_assert(offsetof(DBridge_ADF_587, alias_point) == 237);
static_assert(offsetof(DBridge_ADF_587, purge) == 239);
static_assert(offsetof(DBridge_ADF_587, preserve) == 241);
static_assert(offsetof(DBridge_ADF_587, security) == 243);
static_assert(offsetof(DBridge_ADF_587, arc_len) == 245);
static_assert(offsetof(DBridge_ADF_587, archive) == 246);
static_assert(offsetof(DBridge_ADF_587, forward) == 302);
