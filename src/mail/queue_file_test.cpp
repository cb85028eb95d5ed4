#include "mail/queue_file.h"

#include <gtest/gtest.h>

namespace {

TEST(QueueFile, QueueLines) {
  using Q = mail::QueueLine;
  struct Case {
    const char* line;
    Q kind;
    long number;
  } cases[] = {
      {"  M  1234\n", Q::message, 1234},
      {"xxM\t 7 rest\n", Q::message, 7},  // white space skipped
      {"  M 99 7\n", Q::message, 9},      // the number starts at the sixth character
      {"  M  +12abc\n", Q::message, 12},
      {"  M  65535\n", Q::message, 65535},
      {"  m  1234\n", Q::other, 0},  // lower case
      {" M   1234\n", Q::other, 0},  // 'M' in another column
      {"M\n", Q::other, 0},
      {"", Q::other, 0},
      {"  M\n", Q::no_number, 0},  // ends before its sixth character
      {"  M  \n", Q::no_number, 0},
      {"  M  abc\n", Q::no_number, 0},
      {"  M  0\n", Q::out_of_range, 0},
      {"  M  -5\n", Q::out_of_range, 0},
      {"  M  65536\n", Q::out_of_range, 0},
      {"  M  99999999999999999999\n", Q::out_of_range, 0},
  };
  for (const Case& c : cases) {
    long number = 0;
    EXPECT_EQ(mail::parse_queue_line(c.line, &number), c.kind) << c.line;
    if (c.kind == Q::message) {
      EXPECT_EQ(number, c.number) << c.line;
    }
  }
}

}  // namespace
