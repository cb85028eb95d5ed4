// The header of a stored netmail message (a file named by its number and ".MSG"), as FidoNet's
// FTS-0001 defines it: 190 bytes, little-endian, followed by the message text up to the end of
// the file. The header is always read and written as one raw block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "message_header is a little-endian image");

#pragma pack(push, 1)
struct message_header {
  char from_user[36];  //   0  sender name, NUL-terminated
  char to_user[36];    //  36
  char subject[72];    //  72  for a file attach: the file's path, then a blank and more
  char date_time[20];  // 144
  uint8_t filler[22];  // 164  the header's numeric fields, carried unchanged
  uint16_t attribute;  // 186
  uint16_t replylink;  // 188
};
#pragma pack(pop)

static_assert(sizeof(message_header) == 190);
static_assert(offsetof(message_header, to_user) == 36);
static_assert(offsetof(message_header, subject) == 72);
static_assert(offsetof(message_header, date_time) == 144);
static_assert(offsetof(message_header, filler) == 164);
static_assert(offsetof(message_header, attribute) == 186);
static_assert(offsetof(message_header, replylink) == 188);

constexpr uint16_t kMsgReceived = 0x0004;
constexpr uint16_t kMsgSent = 0x0008;
constexpr uint16_t kMsgLocal = 0x0100;  // written on this system
