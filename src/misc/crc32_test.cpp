#include "misc/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "test_util.h"

namespace {

uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Sizes around the block of the read loop, and a read that starts inside the file: the sum is
// that of the bytes from the position to the end, checked against zlib's CRC-32.
TEST(Crc32OfFile, SumsFromThePositionToTheEnd) {
  test::ScratchDir dir;
  struct Case {
    size_t size;
    int64_t from;
  } cases[] = {{0, 0},
               {1, 0},
               {(128 << 10) - 1, 0},
               {128 << 10, 0},
               {(300 << 10) + 7, 0},
               {(300 << 10) + 7, 1000}};
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    test::write_file(dir / "F", bytes);
    dos::File f;
    ASSERT_TRUE(f.open(dir / "F", dos::File::kRead));
    ASSERT_TRUE(f.seek(c.from));
    FileCrc got;
    ASSERT_EQ(crc32_of_file(f, &got), CrcRead::done) << c.size;
    const std::string rest = bytes.substr(static_cast<size_t>(c.from));
    EXPECT_EQ(got.size, static_cast<int64_t>(rest.size())) << c.size;
    EXPECT_EQ(got.crc, zlib_crc(rest)) << c.size << " from " << c.from;
  }
}

TEST(Crc32OfFile, ASignalStopsItOnlyWhenAsked) {
  test::reset_globals();
  test::ScratchDir dir;
  test::write_file(dir / "F", "abc");
  dos::set_interrupt(15);
  dos::File f;
  ASSERT_TRUE(f.open(dir / "F", dos::File::kRead));
  FileCrc got;
  EXPECT_EQ(crc32_of_file(f, &got, true), CrcRead::interrupted);
  EXPECT_EQ(crc32_of_file(f, &got), CrcRead::done);
  EXPECT_EQ(got.crc, zlib_crc("abc"));
  dos::set_interrupt(0);
}

}  // namespace
