#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/functions.h"

namespace {

TEST(Dispatch, FirstWordOfTheTableWins) {
  struct Case {
    const char* text;
    const char* word;  // nullptr: no function
  } cases[] = {
      {"GETMAIL", "GETMAIL"},
      {"XXPUTMAILGETMAIL", "GETMAIL"},  // anywhere in the text; table order decides
      {"TICKCHK+TICKFIX", "TICKFIX"},
      {"@MAKEPT.CMD", "MAKEPT"},  // a command-file name holding a word runs that word
      {"AREASBBS /Q\n", "AREASBBS"},
      {"ECHOLIST", "ECHOLIST"},
      {"getmail", nullptr},  // callers upper-case first
      {"@DAILY.CMD", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const PLM_Function* f = find_function(c.text);
    if (c.word == nullptr) {
      EXPECT_EQ(f, nullptr) << c.text;
    } else {
      ASSERT_NE(f, nullptr) << c.text;
      EXPECT_STREQ(f->word, c.word);
      EXPECT_EQ(std::string(f->activated), std::string("User activated function ") + c.word);
    }
  }
  EXPECT_EQ(find_function("AREASBBS")->switches, Switches::passthru);
  EXPECT_EQ(find_function("CHKAREAS")->switches, Switches::none);
}

TEST(Dispatch, AreasbbsSwitchOnTheCommandLine) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    int16_t current, want;
  } cases[] = {
      {{"AREASBBS"}, 0, -1},
      {{"AREASBBS", "/Q"}, -1, 0},
      {{"AREASBBS", "-q"}, -1, 0},
      {{"AREASBBS", "Q"}, -1, -1},  // second character is not Q: loaded value kept
      {{"AREASBBS", "Q"}, 0, 0},
      {{"AREASBBS", ""}, 7, 7},
      {{"AREASBBS", "/Q", "X"}, 0, -1},  // three arguments
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"pelmora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(passthru_from_args(static_cast<int>(argv.size()), argv.data(), c.current), c.want)
        << argv.size() - 1 << " arguments, last " << argv.back();
  }
}

TEST(Dispatch, AreasbbsSwitchInACommandFile) {
  struct Case {
    const char* line;
    int16_t current, want;
  } cases[] = {
      {"AREASBBS\n", 0, -1},     {"AREASBBS", 0, -1},    {"AREASBBS Q\n", -1, 0},
      {"AREASBBS X\n", -1, -1},  {"AREASBBS X\n", 0, 0}, {"AREASBBS  Q\n", -1, -1},
      {"AREASBBS /Q\n", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passthru_from_line(c.line, c.current), c.want) << c.line << " from " << c.current;
  }
}

TEST(Dispatch, TickchkUpdateSwitch) {
  EXPECT_EQ(find_function("TICKCHK")->switches, Switches::update_sums);
  EXPECT_EQ(find_function("TICKFIX")->switches, Switches::none);
  struct ArgCase {
    std::vector<const char*> args;  // after the program name
    bool want;
  } arg_cases[] = {
      {{"TICKCHK"}, false},           {{"TICKCHK", "/U"}, true},  {{"TICKCHK", "-u"}, true},
      {{"TICKCHK", "X", "/U"}, true}, {{"TICKCHK", "/Q"}, false}, {{"TICKCHK", "/UX"}, false},
      {{"TICKCHK", "U"}, false},
  };
  for (const ArgCase& c : arg_cases) {
    std::vector<const char*> argv{"pelmora"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(update_switch_in_args(static_cast<int>(argv.size()), argv.data()), c.want)
        << argv.back();
  }
  struct LineCase {
    const char* line;  // upper-cased, as the reader has it
    bool want;
  } line_cases[] = {
      {"TICKCHK\n", false},         {"TICKCHK /U\n", true},       {"TICKCHK -U", true},
      {"TICKCHK  \t/U \r\n", true}, {"TICKCHK /UPDATE\n", false}, {"TICKCHK U\n", false},
      {"TICKCHK/U\n", false},
  };
  for (const LineCase& c : line_cases) EXPECT_EQ(update_switch_in_line(c.line), c.want) << c.line;
}

}  // namespace
