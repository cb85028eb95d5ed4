/*
 * Pins the exact strings the name builders produce and the way a taken name is stepped to the next
 * candidate. The first test compares literal results; the second runs a table of paths through
 * step_name, which edits its argument in place, so both the return value and the path are checked.
 */
#include "mail/names.h"

#include <gtest/gtest.h>

namespace {

TEST(MailNames, TagsAndReceivedNames) {
  // This system 1:100/201, uplink 1:100/200.
  EXPECT_EQ(mail::node_tag(1, 100, 201), "00102S.05L");
  EXPECT_EQ(mail::node_tag(1, 100, 200), "00102S.05K");
  EXPECT_EQ(mail::point_tag(5), "POINT.005");
  // A group keeps just its low three base-36 digits: 65535 - 46656 = 18879 gives EKF, and 46656,
  // which is 36 cubed, gives 000.
  EXPECT_EQ(mail::node_tag(65535, 46656, 0), "EKF000.000");
  EXPECT_EQ(mail::dbridge_name('X', 1, 100, 200), "X100102S.05K");
  EXPECT_EQ(mail::dbridge_name('P', 1, 100, 201), "P100102S.05L");
  // Differences wrap at 16 bits: uplink minus this system, and a point's fake net.
  EXPECT_EQ(
      mail::bundle_name(static_cast<uint16_t>(100 - 100), static_cast<uint16_t>(200 - 201), 1),
      "0000FFFF.MO0");
  EXPECT_EQ(mail::bundle_name(0xFFFF, static_cast<uint16_t>(0 - 5), 1), "FFFFFFFB.MO0");
  // 29900 is 74CC; 5 - 200 = -195 wraps to 65341, which is FF3D.
  EXPECT_EQ(
      mail::bundle_name(static_cast<uint16_t>(30000 - 100), static_cast<uint16_t>(5 - 200), 1),
      "74CCFF3D.MO0");
  const char* days[] = {".SU0", ".MO0", ".TU0", ".WE0", ".TH0", ".FR0", ".SA0"};
  for (int d = 0; d < 7; ++d) EXPECT_EQ(mail::day_extension(d), days[d]);
}

TEST(MailNames, StepName) {
  struct Case {
    const char* path;
    bool dbridge;
    // Has no effect when dbridge is true, since the tenth character from the end is stepped for
    // both kinds.
    int netmail;
    const char* after;  // nullptr: no further name
  } cases[] = {
      {"C:\\IN\\X100102S.05K", true, 0, "C:\\IN\\X110102S.05K"},
      {"C:\\IN\\P190102S.05K", true, 1, "C:\\IN\\P1A0102S.05K"},
      {"/in/0000FFFF.MO0", false, 0, "/in/0000FFFF.MO1"},
      {"/in/0000FFFF.MO9", false, 0, "/in/0000FFFF.MOA"},  // never ':' and the signs after it
      {"/in/0000FFFF.MOA", false, 0, "/in/0000FFFF.MOB"},
      {"/in/00000001.PKT", false, 1, "/in/00000002.PKT"},
      {"/in/00000009.PKT", false, 1, "/in/0000000A.PKT"},
      {"/in/0000000Y.PKT", false, 1, "/in/0000000Z.PKT"},
      {"/in/0000FFFF.MOZ", false, 0, nullptr},  // every name up to 'Z' taken
      {"/in/0000FFFF.MOz", false, 0, nullptr},
      {"/in/0000FFFF.MOb", false, 0, "/in/0000FFFF.MOc"},
      {"/in/0000FFFF.MO_", false, 0, "/in/0000FFFF.MO0"},
      {"X1.PKT", true, 1, nullptr},  // too short to hold the name
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    bool stepped = mail::step_name(path, c.dbridge, c.netmail);
    EXPECT_EQ(stepped, c.after != nullptr) << c.path;
    // A refused step must leave the path untouched, so the original is expected back.
    EXPECT_EQ(path, c.after ? c.after : c.path) << c.path;
  }
}

}  // namespace
