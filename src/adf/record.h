// DBRIDGE.ADF: the four record versions and one view of a record that every area tool uses,
// whatever the version of the file.
//
//   version  size  D'Bridge releases          forward list
//   587       587  B1046                      5 slots of 56 characters
//   606       606  B1047.A22                  5 slots of 56 characters
//   601       601  B1047.A27 and later 1.x    5 slots of 56 characters
//   1779     1779  B2011 and later (2.x, 3.x) 19 slots of 76 characters
//
// The record of each version is an exact byte image in its own header. AdfLayout gives the
// offsets the tools need, taken from those images; AdfRecord reads and changes the fields of one
// record in place, in the bytes of its own version, so every byte a tool does not change stays
// as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "adf/record_1779.h"
#include "adf/record_587.h"
#include "adf/record_601.h"
#include "adf/record_606.h"
#include "adf/record_text.h"
#include "dos/dos.h"

struct AdfLayout {
  unsigned version;      // the record size, which names the version (PELMORA_ADF_FORMAT)
  const char* releases;  // the D'Bridge releases that write it
  size_t size;
  size_t tag_len, tag, tag_size;
  size_t echo_len, echo_tag, echo_size;
  size_t desc_len, description, desc_size;
  size_t group, storage;
  size_t dir_len, fido_dir, dir_size;
  size_t qbbs;
  size_t orig_len, origin, origin_size;
  size_t purge, preserve, security;
  size_t arc_len, archive, archive_size;
  size_t forward;    // the first forward slot
  unsigned slots;    // forward slots
  size_t slot_size;  // characters of a slot (its length byte not counted)
};

template <class R>
constexpr AdfLayout adf_layout_of(const char* releases) {
  return AdfLayout{
      sizeof(R),
      releases,
      sizeof(R),
      offsetof(R, tag_len),
      offsetof(R, tag),
      sizeof(R::tag),
      offsetof(R, echo_len),
      offsetof(R, echo_tag),
      sizeof(R::echo_tag),
      offsetof(R, desc_len),
      offsetof(R, description),
      sizeof(R::description),
      offsetof(R, group),
      offsetof(R, storage),
      offsetof(R, dir_len),
      offsetof(R, fido_dir),
      sizeof(R::fido_dir),
      offsetof(R, qbbs),
      offsetof(R, orig_len),
      offsetof(R, origin),
      sizeof(R::origin),
      offsetof(R, purge),
      offsetof(R, preserve),
      offsetof(R, security),
      offsetof(R, arc_len),
      offsetof(R, archive),
      sizeof(R::archive),
      offsetof(R, forward),
      sizeof(R::forward) / sizeof(R::forward[0]),
      sizeof(R::forward[0].string),
  };
}

inline constexpr AdfLayout kAdf587 = adf_layout_of<DBridge_ADF_587>("B1046");
inline constexpr AdfLayout kAdf601 = adf_layout_of<DBridge_ADF>("B1047.A27 and later 1.x");
inline constexpr AdfLayout kAdf606 = adf_layout_of<DBridge_ADF_606>("B1047.A22");
inline constexpr AdfLayout kAdf1779 = adf_layout_of<DBridge_ADF_1779>("B2011 and later");

// Every version, in the order their names are tried and listed.
inline constexpr const AdfLayout* kAdfLayouts[] = {&kAdf587, &kAdf601, &kAdf606, &kAdf1779};

inline constexpr size_t kAdfMaxRecordSize = sizeof(DBridge_ADF_1779);
inline constexpr size_t kAdfRecordSize = sizeof(DBridge_ADF);  // the 1.x record most files hold

static_assert(kAdf1779.slots == 19 && kAdf1779.slot_size == 76 && kAdf1779.forward == 316);
static_assert(kAdf587.slots == 5 && kAdf587.slot_size == 56 && kAdf587.forward == 302);
static_assert(kAdf606.forward + 5 * 57 == 606 && kAdf1779.forward + 19 * 77 == 1779);

// The layout of a version named by its record size, or nullptr.
inline const AdfLayout* adf_layout(unsigned version) {
  for (const AdfLayout* l : kAdfLayouts) {
    if (l->version == version) return l;
  }
  return nullptr;
}

// One record in the bytes of its version. The bytes belong to the caller (a read-ahead block or
// a record buffer); the view never reads or writes past the record.
class AdfRecord {
 public:
  AdfRecord() = default;
  AdfRecord(const AdfLayout* layout, char* bytes) : l_(layout), p_(bytes) {}

  const AdfLayout& layout() const { return *l_; }
  char* bytes() const { return p_; }

  uint8_t allocated() const { return u8(0); }
  std::string_view tag() const { return text(l_->tag_len, l_->tag, l_->tag_size); }
  std::string_view description() const {
    return text(l_->desc_len, l_->description, l_->desc_size);
  }
  std::string_view fido_dir() const { return text(l_->dir_len, l_->fido_dir, l_->dir_size); }
  char storage() const { return p_[l_->storage]; }
  uint16_t group() const { return u16(l_->group); }
  uint16_t qbbs() const { return u16(l_->qbbs); }
  int16_t purge() const { return static_cast<int16_t>(u16(l_->purge)); }
  uint16_t preserve() const { return u16(l_->preserve); }
  uint16_t security() const { return u16(l_->security); }

  // The forward list: slots() slots of slot_size() characters each.
  unsigned slots() const { return l_->slots; }
  size_t slot_size() const { return l_->slot_size; }
  uint8_t* slot_len(unsigned s) const {
    return reinterpret_cast<uint8_t*>(p_ + l_->forward + s * (l_->slot_size + 1));
  }
  char* slot_chars(unsigned s) const { return p_ + l_->forward + s * (l_->slot_size + 1) + 1; }
  std::string_view slot(unsigned s) const {
    return adf_text(*slot_len(s), slot_chars(s), l_->slot_size);
  }

  // The raw description field (MAKEPT recognises auto-added areas by its first characters).
  const char* description_field() const { return p_ + l_->description; }

  void set_storage(char c) const { p_[l_->storage] = c; }
  void set_group(uint16_t v) const { set_u16(l_->group, v); }
  void set_qbbs(uint16_t v) const { set_u16(l_->qbbs, v); }
  void set_security(uint16_t v) const { set_u16(l_->security, v); }
  // The whole description field, `desc_size` characters.
  void set_description(const char* field) const {
    std::memcpy(p_ + l_->description, field, l_->desc_size);
    p_[l_->desc_len] = static_cast<char>(l_->desc_size);
  }
  // No message directory: a zero length and a zero first byte.
  void clear_fido_dir() const {
    p_[l_->dir_len] = 0;
    p_[l_->fido_dir] = 0;
  }

  // A defined record that looks like a record of its version: no length byte larger than its
  // field and a printable storage letter. Records of another version read with this layout
  // fail it almost at once; free slots are not judged (they may hold anything).
  bool looks_right() const;

 private:
  uint8_t u8(size_t off) const { return static_cast<uint8_t>(p_[off]); }
  uint16_t u16(size_t off) const { return static_cast<uint16_t>(u8(off) | (u8(off + 1) << 8)); }
  void set_u16(size_t off, uint16_t v) const {
    p_[off] = static_cast<char>(v & 0xFF);
    p_[off + 1] = static_cast<char>(v >> 8);
  }
  std::string_view text(size_t len_off, size_t off, size_t size) const {
    return adf_text(u8(len_off), p_ + off, size);
  }

  const AdfLayout* l_ = &kAdf601;
  char* p_ = nullptr;
};

// The storage kind of an area, by one of two rules. The lists (AREAS.BBS, the purge list) take
// the letter in either case; CHKAREAS's counts and MAKEPT's choice of what to convert take it
// only as D'Bridge writes it, upper case.
inline bool storage_is_any_case(char storage, char kind) {
  return dos::ascii_upper(storage) == kind;
}
inline bool storage_is_exactly(char storage, char kind) { return storage == kind; }

// The test of AdfRecord::looks_right with the offsets of one version known to the compiler: the
// reader runs it on every defined record, so it is a row of byte comparisons with no loads of
// the layout.
template <const AdfLayout& L>
bool adf_looks_right_as(const char* p) {
  auto u8 = [p](size_t off) { return static_cast<unsigned>(static_cast<unsigned char>(p[off])); };
  bool wrong = u8(L.storage) - 0x20 > 0x7E - 0x20;  // not a printable character
  wrong |= u8(L.tag_len) > L.tag_size;
  wrong |= u8(L.echo_len) > L.echo_size;
  wrong |= u8(L.desc_len) > L.desc_size;
  wrong |= u8(L.dir_len) > L.dir_size;
  wrong |= u8(L.orig_len) > L.origin_size;
  wrong |= u8(L.arc_len) > L.archive_size;
  for (unsigned s = 0; s < L.slots; ++s)
    wrong |= u8(L.forward + s * (L.slot_size + 1)) > L.slot_size;
  return !wrong;
}

// The test for records of `layout`'s version.
using AdfCheck = bool (*)(const char*);
inline AdfCheck adf_check_for(const AdfLayout* layout) {
  switch (layout->version) {
    case 587:
      return adf_looks_right_as<kAdf587>;
    case 606:
      return adf_looks_right_as<kAdf606>;
    case 1779:
      return adf_looks_right_as<kAdf1779>;
    default:
      return adf_looks_right_as<kAdf601>;
  }
}

inline bool AdfRecord::looks_right() const { return adf_check_for(l_)(p_); }
