// DBRIDGE.ADF, D'Bridge's area definition file: what every record version shares.
//
// The file is a plain array of fixed-size records, one per area slot, with no header or
// trailer. D'Bridge changed the record several times (587, 601, 606 and 1779 bytes: one header
// per version beside this one). Records are byte-packed and little-endian (this program assumes
// a little-endian host, checked below).
//
// Texts are a length byte followed by a fixed array. Only the first `len` bytes belong to the
// text; a length byte larger than its array is taken as the whole array, so no reader ever runs
// past a field (adf_text below).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "DBRIDGE.ADF is a little-endian image");

#pragma pack(push, 1)
// One forward slot of the 1.x records: part of an area's forward list, the addresses as text
// separated by blanks.
struct ForwardSlot {
  uint8_t len;      // number of characters of `string` that belong to the text
  char string[56];  // MAKEPT keeps a zero byte after the text (at most 55 characters)
};

// One forward slot of the 2.x and later records.
struct ForwardSlot76 {
  uint8_t len;
  char string[76];  // MAKEPT keeps a zero byte after the text (at most 75 characters)
};
#pragma pack(pop)

static_assert(sizeof(ForwardSlot) == 57);
static_assert(sizeof(ForwardSlot76) == 77);

// A text by its length byte, bounded by its field: a length byte larger than the field gives the
// whole field. Length bytes are taken as unsigned (dir_len is stored signed).
inline std::string_view adf_text(uint8_t len, const char* field, size_t size) {
  return std::string_view(field, len < size ? len : size);
}
