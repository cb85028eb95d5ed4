// Area files for tests, written from compact tables of areas.
//
//   write_adf(dir / "DB/DBRIDGE.ADF", {
//       {.tag = "ALPHA.ECHO", .storage = 'Q', .board = 7, .fwd = {"1:234/5"}},
//       {.allocated = 0},
//   });
//
// Texts get their length byte from their size and zero bytes after them. Records that need odd
// bytes (length bytes past the field, texts without a zero byte) are made with record() and then
// changed by hand.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adf/reader.h"
#include "config/config.h"
#include "test_util.h"
#include "ui/status_screen.h"

namespace adf_test {

struct Area {
  uint8_t allocated = 1;
  std::string tag{};
  char storage = 'Q';
  uint16_t board = 0;
  uint16_t security = 0;
  uint16_t group = 0;
  int16_t purge = 0;
  uint16_t preserve = 0;
  std::string desc{};
  std::string dir{};
  std::array<std::string, 5> fwd{};
};

inline void put_text(uint8_t* len, char* field, size_t size, const std::string& text) {
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
  *len = static_cast<uint8_t>(text.size());
}

inline DBridge_ADF record(const Area& a) {
  DBridge_ADF r;
  std::memset(&r, 0, sizeof r);
  r.allocated = a.allocated;
  put_text(&r.tag_len, r.tag, sizeof r.tag, a.tag);
  r.storage = a.storage;
  r.qbbs = a.board;
  r.security = a.security;
  r.group = a.group;
  r.purge = a.purge;
  r.preserve = a.preserve;
  put_text(&r.desc_len, r.description, sizeof r.description, a.desc);
  put_text(reinterpret_cast<uint8_t*>(&r.dir_len), r.fido_dir, sizeof r.fido_dir, a.dir);
  for (int s = 0; s < 5; ++s) {
    put_text(&r.forward[s].len, r.forward[s].string, sizeof r.forward[s].string, a.fwd[s]);
  }
  return r;
}

inline std::string image(const std::vector<DBridge_ADF>& recs) {
  std::string out;
  for (const DBridge_ADF& r : recs) out.append(reinterpret_cast<const char*>(&r), sizeof r);
  return out;
}

inline std::string image(const std::vector<Area>& areas) {
  std::vector<DBridge_ADF> recs;
  for (const Area& a : areas) recs.push_back(record(a));
  return image(recs);
}

inline void write_adf(const std::string& host_path, const std::vector<Area>& areas,
                      const std::string& tail = "") {
  test::write_file(host_path, image(areas) + tail);
}

// The record at index n of an area file's bytes.
inline DBridge_ADF record_at(const std::string& bytes, size_t n) {
  DBridge_ADF r;
  std::memcpy(&r, bytes.data() + n * sizeof r, sizeof r);
  return r;
}

// The text of a row of the function window (screen rows 13 to 22, columns 1 to 44).
inline std::string win3_row(int row) {
  std::string line = test::run().screen.screen.row_bytes(13 + row);
  return line.substr(1, 44);
}

// Reads the area file as records of this version, without the record test (for files made to
// hold odd bytes on purpose); AdfEnv ends it after each test.
inline void force_format(const char* version) { setenv("PELMORA_ADF_FORMAT", version, 1); }

// A scratch system: the current directory is a fresh directory holding DB/, MAILERDIR is "DB\\",
// the screen is drawn and the log is captured.
class AdfEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_globals();
    test::run().screen.build();
    test::make_dirs(dir_ / "DB");
    std::strcpy(test::cfg().mailer_dir, "DB\\");
  }

  void TearDown() override { unsetenv("PELMORA_ADF_FORMAT"); }

  std::string adf() const { return dir_ / "DB/DBRIDGE.ADF"; }
  std::string file(const std::string& rel) const { return dir_ / rel; }
  // The logged messages of a level.
  std::vector<std::string> logged(int level) const {
    std::vector<std::string> out;
    for (auto& [lvl, text] : test::logged()) {
      if (lvl == level) out.push_back(text);
    }
    return out;
  }

  test::ScratchDir dir_;
  test::ChangeDir cd_{dir_.path()};
};

}  // namespace adf_test
