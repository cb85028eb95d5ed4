// DBRIDGE.ADF of D'Bridge B1047.A27 and the later 1.x releases: 601-byte records.
#pragma once

#include "adf/record_text.h"

#pragma pack(push, 1)
struct DBridge_ADF {
  uint8_t allocated;              //   0  0: a free slot (deleted area), else a defined area
  int8_t alert_flag;              //   1
  uint8_t tag_len;                //   2
  char tag[16];                   //   3  area tag: the area's name in every list
  uint8_t echo_len;               //  19
  char echo_tag[56];              //  20
  uint8_t desc_len;               //  76
  char description[40];           //  77  MAKEPT recognises auto-added areas by it
  uint16_t group;                 // 117  sort group
  char storage;                   // 119  'Q' QuickBBS board, 'F' Fido directory, 'N' passthrough
  int8_t dir_len;                 // 120
  char fido_dir[48];              // 121  message directory of a Fido-style area
  int8_t kind;                    // 169
  uint16_t qbbs;                  // 170  QuickBBS board number (1 to 200)
  int8_t def_pvt;                 // 172
  int8_t tiny_seens;              // 173
  uint8_t orig_len;               // 174
  char origin[56];                // 175
  int8_t def_prior;               // 231
  uint16_t alias_zone;            // 232
  uint16_t alias_net;             // 234
  uint16_t alias_node;            // 236
  uint16_t alias_point;           // 238
  uint8_t i_do_not_know_yet[13];  // 240
  int16_t purge;                  // 253  > 0: keep this many messages; <= 0: days (0 = 7)
  uint16_t preserve;              // 255  message limit with an age rule, 0 none
  uint16_t security;              // 257  access level
  uint8_t arc_len;                // 259
  char archive[52];               // 260
  uint8_t i_do_not_know_2[4];     // 312
  ForwardSlot forward[5];         // 316  the forward list over five slots
};
#pragma pack(pop)

static_assert(sizeof(DBridge_ADF) == 601);
static_assert(offsetof(DBridge_ADF, alert_flag) == 1);
static_assert(offsetof(DBridge_ADF, tag_len) == 2);
static_assert(offsetof(DBridge_ADF, tag) == 3);
static_assert(offsetof(DBridge_ADF, echo_len) == 19);
static_assert(offsetof(DBridge_ADF, echo_tag) == 20);
static_assert(offsetof(DBridge_ADF, desc_len) == 76);
static_assert(offsetof(DBridge_ADF, description) == 77);
static_assert(offsetof(DBridge_ADF, group) == 117);
static_assert(offsetof(DBridge_ADF, storage) == 119);
static_assert(offsetof(DBridge_ADF, dir_len) == 120);
static_assert(offsetof(DBridge_ADF, fido_dir) == 121);
static_assert(offsetof(DBridge_ADF, kind) == 169);
static_assert(offsetof(DBridge_ADF, qbbs) == 170);
static_assert(offsetof(DBridge_ADF, def_pvt) == 172);
static_assert(offsetof(DBridge_ADF, tiny_seens) == 173);
static_assert(offsetof(DBridge_ADF, orig_len) == 174);
static_assert(offsetof(DBridge_ADF, origin) == 175);
static_assert(offsetof(DBridge_ADF, def_prior) == 231);
static_assert(offsetof(DBridge_ADF, alias_zone) == 232);
static_assert(offsetof(DBridge_ADF, alias_net) == 234);
static_assert(offsetof(DBridge_ADF, alias_node) == 236);
static_assert(offsetof(DBridge_ADF, alias_point) == 238);
static_assert(offsetof(DBridge_ADF, i_do_not_know_yet) == 240);
static_assert(offsetof(DBridge_ADF, purge) == 253);
static_assert(offsetof(DBridge_ADF, preserve) == 255);
static_assert(offsetof(DBridge_ADF, security) == 257);
static_assert(offsetof(DBridge_ADF, arc_len) == 259);
static_assert(offsetof(DBridge_ADF, archive) == 260);
static_assert(offsetof(DBridge_ADF, i_do_not_know_2) == 312);
static_assert(offsetof(DBridge_ADF, forward) == 316);

inline std::string_view adf_tag(const DBridge_ADF& r) {
  return adf_text(r.tag_len, r.tag, sizeof r.tag);
}
inline std::string_view adf_slot(const ForwardSlot& s) {
  return adf_text(s.len, s.string, sizeof s.string);
}
