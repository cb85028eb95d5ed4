/*
 * Checks how command-line words or a command file's line become a function of the table and a
 * value for its switch. match_function decides whether the words name a function at all; the
 * switch readers are then tested apart from it, and the two that take argv do not look at the
 * function word, so they also get inputs match_function would refuse. Each case passes literal
 * text and builds no Run, so the cases share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "main/functions.h"

namespace {

// A function word names its function only whole, with nothing after it but its own switch.
TEST(Dispatch, OnlyAWholeFunctionWordNamesAFunction) {
  // A suggestion is first sought as a table word contained in the text, in table order:
  // PUTMAIL,GETMAIL suggests GETMAIL, which stands earlier in the table. Failing that, the first
  // word must be at most two edits away: GETMIAL takes two replacements, SLEEP is too far from
  // every word.
  struct Case {
    std::vector<std::string_view> words;
    const char* word;     // nullptr: no function
    const char* problem;  // when none
  } cases[] = {
      {{"GETMAIL"}, "GETMAIL", ""},
      {{"getmail"}, "GETMAIL", ""},
      {{"GETMAIL  \t"}, "GETMAIL", ""},
      {{"AREASBBS", "/q"}, "AREASBBS", ""},
      {{"AREASBBS", "-Q"}, "AREASBBS", ""},
      {{"AREASBBS", "Q"}, "AREASBBS", ""},
      {{"TICKCHK", "-u"}, "TICKCHK", ""},
      {{"NOPUTMAIL"}, nullptr, "X is not a function word (did you mean PUTMAIL?)"},
      {{"OLD-PUTMAIL-DISABLED"}, nullptr, "X is not a function word (did you mean PUTMAIL?)"},
      {{"PUTMAIL,GETMAIL"}, nullptr, "X is not a function word (did you mean GETMAIL?)"},
      {{"AREASBBS", "extra", "junk"}, nullptr, "X is not a function word (did you mean AREASBBS?)"},
      {{"TICKCHK", "/Q"}, nullptr, "X is not a function word (did you mean TICKCHK?)"},
      {{"GETMAIL", "/U"}, nullptr, "X is not a function word (did you mean GETMAIL?)"},
      {{"GETMIAL"}, nullptr, "X is not a function word (did you mean GETMAIL?)"},
      {{"SLEEP"}, nullptr, "X is not a function word (see pelmora --help)"},
      {{}, nullptr, "X is not a function word (see pelmora --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : std::string(c.words[0]));
    // The problem names the text as shown to it.
    const FunctionMatch m = match_function(c.words, "X");
    if (c.word == nullptr) {
      EXPECT_EQ(m.function, nullptr);
      EXPECT_EQ(m.problem, c.problem);
    } else {
      // ASSERT leaves the test here, since the next line would dereference a null pointer.
      ASSERT_NE(m.function, nullptr);
      EXPECT_STREQ(m.function->word, c.word);
    }
  }
  EXPECT_EQ(line_words(" AREASBBS\t/Q \r\n"), (std::vector<std::string_view>{"AREASBBS", "/Q"}));
  EXPECT_EQ(match_function({"AREASBBS"}, "").function->switches, Switches::passthru);
  EXPECT_EQ(match_function({"CHKAREAS"}, "").function->switches, Switches::none);
}

// With argc at 3, the second character of the last argument decides: q or Q gives 0, anything else
// keeps current. Other counts give -1, even when /Q is among them. An empty argument has no second
// character to read, so 7 stays 7.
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

// The X line starting from 0 shows that current is kept: from -1, a kept value and a reset to -1
// look the same.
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
  EXPECT_EQ(match_function({"TICKCHK"}, "").function->switches, Switches::update_sums);
  EXPECT_EQ(match_function({"TICKFIX"}, "").function->switches, Switches::none);
  // The scan starts after the function word and goes through all later arguments, so /U is found
  // behind X too.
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
  // The switch must be a whole word set off by blanks or tabs: /UPDATE and TICKCHK/U do not count.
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
