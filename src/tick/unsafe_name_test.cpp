// Names Windows would not take as they stand are refused on every system: in a TIC file's "File"
// line and in the subject of a netmail TICKFIX checks.

#include <gtest/gtest.h>

#include <cstdlib>

#include "misc/strings.h"
#include "tick/tick_util.h"

namespace {

TEST(UnsafeName, DeviceNamesTrailingDotsAndBlanksAndColons) {
  struct Case {
    const char* name;
    bool unsafe;
  } cases[] = {
      {"CON", true},           {"con", true},           {"Nul.txt", true},
      {"AUX.TIC.ZIP", true},   {"PRN ", true},          {"PRN .ZIP", true},
      {"COM1", true},          {"com9.rar", true},      {"LPT1.ZIP", true},
      {"LPT9", true},          {"NODELIST.Z12.", true}, {"NODELIST.Z12 ", true},
      {"A.ZIP:stream", true},  {"C:X.ZIP", true},       {".", true},
      {"COM0", false},         {"COM10", false},        {"LPT", false},
      {"CONSOLE.ZIP", false},  {"ACON", false},         {"NODELIST.Z12", false},
      {"AP200111.RAR", false}, {"NUL_A.ZIP", false},    {"", false},
      {"A<B.ZIP", true},       {"A>B.ZIP", true},       {"A\"B.ZIP", true},
      {"A|B.ZIP", true},       {"A?B.ZIP", true},       {"A*B.ZIP", true},
      {"A\tB.ZIP", true},      {"A\x1f.ZIP", true},     {"A\x7f.ZIP", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_unsafe_name(c.name), c.unsafe) << "'" << c.name << "'";
}

// Names are bytes of the DOS code page: a byte the code page does not define, or a byte string
// it does not give back as it was, is unsafe; so are COM and LPT with a superscript digit, as the
// code page writes it.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(UnsafeName, BytesOfTheDosCodePage) {
  struct Case {
    const char* codepage;
    const char* name;
    bool unsafe;
  } cases[] = {
      {"437", "\x8eRGER.ZIP", false},
      {"437", "\x99RGER.ZIP", false},
      {"437", "COM\xfd.TXT", true},
      {"437", "LPT\xfd", true},  // superscript two
      {"437", "COM\xfc", false},
      {"1252", "\xc4RGER.ZIP", false},
      {"1252", "COM\xb9", true},
      {"1252", "lpt\xb3.zip", true},
      // 0x81 and 0x90 are left undefined by 1252; Windows's own table still gives them the
      // control characters of the same number, and there they come back as they were.
      {"1252", "A\x81.ZIP", !kWindows},
      {"1252", "A\x90.ZIP", !kWindows},
      {"65001", "\xc3\x84RGER.ZIP", false},
      {"65001", "\x8eRGER.ZIP", true},
      {"65001", "\xc3.ZIP", true},
      {"65001", "COM\xc2\xb2", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setenv("PELMORA_CODEPAGE", c.codepage, 1), 0);
    EXPECT_EQ(is_unsafe_name(c.name), c.unsafe) << c.codepage << " '" << c.name << "'";
  }
  unsetenv("PELMORA_CODEPAGE");
}

tick::Lookup everything_exists() {
  tick::Lookup l;
  l.exists = [](const std::string&, bool* there) {
    *there = true;
    return dos::Status();
  };
  l.find = [](const std::string&, std::vector<std::string>* names) {
    *names = {"NUL.RAR", "CON.ZIP"};
    return dos::Status();
  };
  return l;
}

TEST(UnsafeName, RefusedInTicFilesAndNetmailSubjects) {
  for (const char* name : {"CON", "nul.zip", "NODELIST.Z12.", "AUX", "LPT3.RAR"}) {
    SCOPED_TRACE(name);
    // A TIC naming it: refused, even though a file of that name is there.
    auto f =
        tick::check_file_line(std::string("File ") + name + "\r\n", "IN\\", everything_exists());
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->outcome, tick::FileOutcome::refused);
    // A netmail subject naming it: never looked up, counted as missing.
    const tick::Subject s = tick::split_subject(std::string("C:\\IN\\") + name);
    EXPECT_EQ(tick::check_attach(s, 72, true, everything_exists()).outcome,
              tick::AttachOutcome::missing);
  }
  // Nor is an unsafe name found in the directory ever put into a subject.
  tick::Lookup only_unsafe = everything_exists();
  only_unsafe.exists = [](const std::string&, bool* there) {
    *there = false;
    return dos::Status();
  };
  const tick::AttachCheck c = tick::check_attach(
      tick::split_subject("C:\\IN\\NUL.ARJ C:\\IN\\X.TIC"), 72, true, only_unsafe);
  EXPECT_EQ(c.outcome, tick::AttachOutcome::missing);
  EXPECT_EQ(c.new_file, "");
}

}  // namespace
