#include "misc/misc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/strings.h"
#include "test_util.h"

namespace {

TEST(MakeAsc, WidthBaseAndSign) {
  struct Case {
    int16_t value, basis, len;
    const char* want;
  } cases[] = {
      {100, 36, 3, "02S"},    {200, 36, 3, "05K"}, {201, 36, 3, "05L"},
      {-5, 16, 4, "FFFB"},    {5, 16, 4, "0005"},  {0, 16, 4, "0000"},
      {-1, 16, 4, "FFFF"},    {-1, 36, 3, "EKF"},  // 65535: four base-36 digits, last three
      {-18880, 36, 3, "000"},                      // 46656 = 36^3
      {0x1234, 16, 2, "34"},  {255, 16, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_asc(c.value, c.basis, c.len), c.want)
        << c.value << " base " << c.basis << " width " << c.len;
  }
}

TEST(ParseNode, PartsAndDefaults) {
  struct Case {
    const char* text;
    int16_t zone, net, node, point;
  } cases[] = {
      {"2:250/17", 2, 250, 17, 0},
      {"2:250/17.3", 2, 250, 17, 3},
      {"2:250/17.", 2, 250, 17, 0},
      {"250/17", -7, 250, 17, 0},           // no ':' leaves the zone
      {"17.4", -7, -7, 17, 4},              // no ':' or '/': only node and point
      {"x:  /abc", 0, 0, 0, 0},             // blanks or letters only give 0
      {"1:-2/+3.04", 1, -2, 3, 4},          // sign and leading zeros
      {"1:1234567/65537", 1, 12345, 1, 0},  // the first five characters of a part count
      {"1:2.5/3", 1, 2, 3, 5},              // '.' before '/': the node is "3", the point "5/3"
  };
  for (const Case& c : cases) {
    int16_t zone = -7, net = -7, node = -7, point = -7;
    parse_node(c.text, &zone, &net, &node, &point);
    EXPECT_EQ(zone, c.zone) << c.text;
    EXPECT_EQ(net, c.net) << c.text;
    EXPECT_EQ(node, c.node) << c.text;
    EXPECT_EQ(point, c.point) << c.text;
  }
}

TEST(FormatNode, UnsignedPartsAndThePoint) {
  EXPECT_EQ(format_node(2, 2426, 1500, 0), "2:2426/1500.0");
  EXPECT_EQ(format_node(65535, 1, 2, 3), "65535:1/2.3");
}

TEST(AddBack, AppendsOnceAndNeverOverflows) {
  struct Case {
    const char* in;
    size_t size;
    const char* want;
  } cases[] = {
      {"C:\\MAIL", 80, "C:\\MAIL\\"}, {"C:\\MAIL\\", 80, "C:\\MAIL\\"}, {"", 80, "\\"},
      {"ABCD", 6, "ABCD\\"},  // exactly room for the backslash and the NUL
      {"ABCDE", 6, "ABCDE"},  // a full buffer stays as it is
  };
  for (const Case& c : cases) {
    char buf[80] = {};
    std::strcpy(buf, c.in);
    std::memset(buf + std::strlen(c.in) + 1, 'Z', sizeof buf - std::strlen(c.in) - 1);
    EXPECT_EQ(add_back(buf, c.size), buf);
    EXPECT_STREQ(buf, c.want) << c.in;
    // Nothing written past the buffer's room.
    for (size_t i = c.size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'Z') << c.in;
  }
}

// weekday() follows the local date: run this binary again under faketime on a Sunday and on a
// Saturday; the child checks the day it was told to expect.
TEST(Weekday, FollowsTheLocalDate) {
  const char* expect = std::getenv("PELMORA_EXPECT_WEEKDAY");
  if (expect) {
    EXPECT_EQ(weekday(), std::atoi(expect));
    return;
  }
  if (access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "faketime is not installed";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  struct Case {
    const char* when;
    const char* day;
  } cases[] = {{"2024-03-10 12:00:00", "0"}, {"2024-03-16 23:59:00", "6"}};
  for (const Case& c : cases) {
    std::string out;
    int rc = test::run_program("/usr/bin/faketime", "/", {c.when, self, "--gtest_filter=Weekday.*"},
                               {{"PELMORA_EXPECT_WEEKDAY", c.day},
                                {"TZ", "UTC"},
                                {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                               &out);
    EXPECT_EQ(rc, 0) << c.when << "\n" << out;
  }
}

}  // namespace
