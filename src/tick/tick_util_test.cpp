// The decisions of TICKCHK and TICKFIX over a made-up disk: which line is a "File " line, what
// it names, what replaces a missing file, and which candidates are never offered.
#include "tick/tick_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "misc/message.h"

namespace {

using namespace std::string_literals;

// A disk of the given DOS paths, compared without case; find matches "DIR\NAME.*" patterns
// and gives the names in the order listed. Directory BROKEN\ cannot be listed (EIO).
tick::Lookup fake_disk(std::vector<std::string> paths) {
  tick::Lookup l;
  auto broken = [](const std::string& p) {
    return p.starts_with("BROKEN\\") ? dos::Status(dos::Error{"list", p, EIO}) : dos::Status();
  };
  l.exists = [paths, broken](const std::string& p, bool* there) {
    *there = false;
    if (const dos::Status st = broken(p); !st) return st;
    for (const std::string& q : paths)
      if (iequals(p, q)) *there = true;
    return dos::Status();
  };
  l.find = [paths, broken](const std::string& pattern, std::vector<std::string>* out) {
    out->clear();
    if (const dos::Status st = broken(pattern); !st) return st;
    const std::string stem = pattern.substr(0, pattern.size() - 1);  // up to the '*'
    for (const std::string& q : paths) {
      if (pattern.back() == '*' ? q.size() >= stem.size() && iequals(q.substr(0, stem.size()), stem)
                                : iequals(q, pattern))
        out->push_back(q.substr(tick::name_start(q)));
    }
    return dos::Status();
  };
  return l;
}

TEST(TickDecisions, FileLines) {
  using tick::FileOutcome;
  const tick::Lookup disk = fake_disk(
      {"IN\\HERE.ZIP", "IN\\AP.TIC", "IN\\AP.BAD", "IN\\AP.RAR", "IN\\ONLY.TIC", "IN\\ONLY.BA3"});
  struct Case {
    std::string line;
    bool is_file_line;
    FileOutcome outcome;
    std::string name;
    std::string new_line;
  };
  const std::vector<Case> cases = {
      {"Area FILES\r\n", false, {}, "", ""},
      {"file HERE.ZIP\r\n", false, {}, "", ""},
      {"File\tHERE.ZIP\r\n", false, {}, "", ""},
      {"File here.zip\r\n", true, FileOutcome::present, "here.zip", ""},
      {"File  HERE.ZIP \n", true, FileOutcome::missing, " HERE.ZIP", ""},
      {"File AP.ZIP extra\r\n", true, FileOutcome::replaced, "AP.ZIP extra", "File AP.RAR\r\n"},
      {"File ONLY.ZIP\r\n", true, FileOutcome::missing, "ONLY.ZIP", ""},
      {"File \r\n", true, FileOutcome::missing, "", ""},
      {"File HERE.ZIP\0junk\r\n"s, true, FileOutcome::present, "HERE.ZIP", ""},
      {"File ..\\HERE.ZIP\r\n", true, FileOutcome::refused, "..\\HERE.ZIP", ""},
      {"File *.ZIP\r\n", true, FileOutcome::refused, "*.ZIP", ""},
      {"File C:X\r\n", true, FileOutcome::refused, "C:X", ""},
  };
  for (const Case& c : cases) {
    auto f = tick::check_file_line(c.line, "IN\\", disk);
    ASSERT_EQ(f.has_value(), c.is_file_line) << c.line;
    if (!f) continue;
    EXPECT_EQ(f->outcome, c.outcome) << c.line;
    EXPECT_EQ(f->name, c.name) << c.line;
    EXPECT_EQ(f->path, "IN\\" + c.name) << c.line;
    EXPECT_EQ(f->new_line, c.new_line) << c.line;
  }
}

TEST(TickDecisions, TicPlans) {
  const tick::Lookup disk = fake_disk({"IN\\HERE.ZIP", "IN\\AP.RAR"});
  struct Case {
    std::string text;
    bool kill_missing;
    std::string new_text;
    size_t files;
    bool kill;
  };
  const std::vector<Case> cases = {
      {"Area A\r\nFile HERE.ZIP\r\n", true, "Area A\r\nFile HERE.ZIP\r\n", 1, false},
      {"File AP.ZIP\nDesc x", true, "File AP.RAR\r\nDesc x", 1, false},
      {"File HERE.ZIP\r\nFile GONE.ZIP\r\n", true, "File HERE.ZIP\r\nFile GONE.ZIP\r\n", 2, true},
      {"File GONE.ZIP\r\n", false, "File GONE.ZIP\r\n", 1, false},
  };
  for (const Case& c : cases) {
    tick::TicPlan p = tick::plan_tic(c.text, "IN\\", c.kill_missing, disk);
    EXPECT_EQ(p.text, c.new_text) << c.text;
    EXPECT_EQ(p.files.size(), c.files) << c.text;
    EXPECT_EQ(p.kill, c.kill) << c.text;
  }
}

// Lines are taken whole, whatever their length: a "File " line names its whole name, and no
// piece of a longer line is ever a line of its own, wherever an 80-byte cut would fall (right
// after the '.' for lines of 86 and 166 bytes).
TEST(TickDecisions, LongLinesAreReadWhole) {
  for (size_t len = 79; len <= 300; ++len) {
    // "File " + name + CR LF is `len` bytes.
    const std::string stem(len - 5 - 4 - 2, 'C');
    const std::string line = "File " + stem + ".ZIP\r\n";
    // A long line that has "File " where a cut would fall.
    const std::string body = "Desc " + std::string(len - 7, 'd') + "File X\r\n";
    const std::string tic = "Area A\r\n" + line + body;
    const std::string decoy = "IN\\" + stem.substr(0, 60) + ".ARJ";
    struct Case {
      std::vector<std::string> disk;
      tick::FileOutcome outcome;
      std::string text;
    };
    const Case cases[] = {
        {{"IN\\" + stem + ".ZIP", decoy}, tick::FileOutcome::present, tic},
        {{"IN\\" + stem + ".RAR", decoy},
         tick::FileOutcome::replaced,
         "Area A\r\nFile " + stem + ".RAR\r\n" + body},
        {{decoy}, tick::FileOutcome::missing, tic},
    };
    for (const Case& c : cases) {
      const tick::TicPlan p = tick::plan_tic(tic, "IN\\", false, fake_disk(c.disk));
      ASSERT_EQ(p.files.size(), 1u) << len;
      EXPECT_EQ(p.files[0].name, stem + ".ZIP") << len;
      EXPECT_EQ(p.files[0].outcome, c.outcome) << len;
      EXPECT_EQ(p.text, c.text) << len;
    }
  }
}

// A search that fails is no answer: the TIC stays as it is and is never deleted.
TEST(TickDecisions, AFailedSearchLeavesTheTic) {
  const tick::Lookup disk = fake_disk({});
  const std::string text = "File GONE.ZIP\r\nFile AP.ZIP\r\n";
  tick::TicPlan p = tick::plan_tic(text, "BROKEN\\", true, disk);
  EXPECT_EQ(p.error.code, EIO);
  EXPECT_FALSE(p.kill);
  EXPECT_EQ(p.text, text);
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].outcome, tick::FileOutcome::unknown);
  EXPECT_EQ(p.files[0].error.path, "BROKEN\\GONE.ZIP");
}

// A name outside ASCII that is not there may be there in another code page's spelling; a name
// the system refuses is an unsafe name. Neither is a missing file that kills the TIC or netmail,
// nor a search that failed.
TEST(TickDecisions, NamesOutsideAsciiAndNamesTheSystemRefuses) {
  const tick::Lookup disk = fake_disk({"IN\\\x8eRGER.ZIP"});
  struct Case {
    std::string text;
    tick::FileOutcome outcome;
    bool kill;
  } cases[] = {
      {"File \x8eRGER.ZIP\r\n", tick::FileOutcome::present, false},
      {"File \x99RGER.ZIP\r\n", tick::FileOutcome::not_found, false},  // differs in one byte
      {"File GONE.ZIP\r\nFile \x99RGER.ZIP\r\n", tick::FileOutcome::missing, false},
      {"File A<B.ZIP\r\n", tick::FileOutcome::refused, true},
      {"File A|B\"C.ZIP\r\n", tick::FileOutcome::refused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const tick::TicPlan p = tick::plan_tic(c.text, "IN\\", true, disk);
    ASSERT_FALSE(p.files.empty());
    EXPECT_EQ(p.files[0].outcome, c.outcome);
    EXPECT_EQ(p.kill, c.kill);
    EXPECT_FALSE(p.error);
    if (!c.kill) {
      EXPECT_EQ(p.text, c.text);
    }
  }
  // The system's "invalid name" is an unsafe name: refused, never a listing failure.
  tick::Lookup refusing = disk;
  refusing.exists = [](const std::string& p, bool* there) {
    *there = false;
    return dos::Status(dos::Error{"list", p, dos::kUnsafeNameError});
  };
  auto f = tick::check_file_line("File ODD.ZIP\r\n", "IN\\", refusing);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->outcome, tick::FileOutcome::refused);
  f = tick::check_file_line("File \x8eODD.ZIP\r\n", "IN\\", refusing);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->outcome, tick::FileOutcome::not_found);
  // A netmail's attach alike.
  EXPECT_EQ(tick::check_attach(tick::split_subject("IN\\\x99RGER.ZIP"), 72, true, disk).outcome,
            tick::AttachOutcome::not_found);
  EXPECT_EQ(tick::check_attach(tick::split_subject("IN\\ODD.ZIP"), 72, true, refusing).outcome,
            tick::AttachOutcome::missing);
  EXPECT_EQ(tick::check_attach(tick::split_subject("IN\\*.ZIP"), 72, true, disk).outcome,
            tick::AttachOutcome::wildcard);
  EXPECT_EQ(tick::shown_bytes("C:\\IN\\\x8eRGER.ZIP\x01"), "C:\\IN\\\\x8ERGER.ZIP\\x01");
}

TEST(TickDecisions, SizeAndCrcRewritten) {
  struct Case {
    std::string text;
    std::string want;
    std::string updated;
  };
  const std::vector<Case> cases = {
      {"Area A\r\nSize 1024\r\nCrc 1a2b3c4d\r\nDesc Size 5\r\n\x1a",
       "Area A\r\nSize 7\r\nCrc 0000ABCD\r\nDesc Size 5\r\n\x1a", "Size and Crc"},
      {"SIZE\t  99 \ncrc 0\x1a", "SIZE\t  7 \ncrc 0000ABCD\x1a", "Size and Crc"},
      {"Size 1\n", "Size 7\n", "Size"},
      {"Crc 1\r\n", "Crc 0000ABCD\r\n", "Crc"},
      {"Area A\r\nSize\r\n", "Area A\r\nSize\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string updated;
    EXPECT_EQ(tick::rewrite_sums(c.text, 7, 0xABCD, &updated), c.want) << c.text;
    EXPECT_EQ(updated, c.updated) << c.text;
  }
}

TEST(TickDecisions, Attaches) {
  using tick::AttachOutcome;
  const tick::Lookup disk = fake_disk({"IN\\HERE.ZIP", "IN\\AP.ARJ", "IN\\AP.RAR", "OUT\\X.TIC",
                                       "OUT\\X.BAD", "IN\\W.BAD", "OUT\\W.BAD"});
  struct Case {
    std::string subject;
    bool inbound;
    AttachOutcome outcome;
    std::string new_subject;
  };
  const std::vector<Case> cases = {
      {"IN\\HERE.ZIP OUT\\HERE.TIC", true, AttachOutcome::present, ""},
      {"IN\\AP.ZIP OUT\\AP.TIC", true, AttachOutcome::replaced, "IN\\AP.ARJ OUT\\AP.TIC"},
      {"IN\\AP.ZIP", true, AttachOutcome::replaced, "IN\\AP.ARJ"},
      {"IN\\AP.ZIP " + std::string(62, 'x'), true, AttachOutcome::too_long,
       "IN\\AP.ARJ " + std::string(62, 'x')},
      // The netmail's own TIC is never the file, nor a work copy in the inbound directory.
      {"OUT\\X.ZIP OUT\\X.TIC", false, AttachOutcome::replaced, "OUT\\X.BAD OUT\\X.TIC"},
      {"IN\\W.ZIP OUT\\W.TIC", true, AttachOutcome::missing, ""},
      {"OUT\\W.ZIP OUT\\W.TIC", false, AttachOutcome::replaced, "OUT\\W.BAD OUT\\W.TIC"},
      {" IN\\AP.ZIP", true, AttachOutcome::missing, ""},
      // A pattern is never replaced, whatever it matches.
      {"IN\\*.ZIP OUT\\AP.TIC", true, AttachOutcome::wildcard, ""},
      {"IN\\AP.* OUT\\AP.TIC", true, AttachOutcome::wildcard, ""},
      {"IN\\A?.ZIP", true, AttachOutcome::wildcard, ""},
      {"*", true, AttachOutcome::wildcard, ""},
      {"I?\\AP.ZIP", true, AttachOutcome::wildcard, ""},
      // A directory that cannot be searched: neither present nor missing.
      {"BROKEN\\AP.ZIP", false, AttachOutcome::unknown, ""},
  };
  for (const Case& c : cases) {
    tick::AttachCheck a = tick::check_attach(tick::split_subject(c.subject),
                                             sizeof message_header::subject, c.inbound, disk);
    EXPECT_EQ(a.outcome, c.outcome) << c.subject;
    EXPECT_EQ(a.new_subject, c.new_subject) << c.subject;
  }
}

TEST(TickDecisions, SizeAndCrcLines) {
  struct Case {
    std::string text;
    std::optional<uint64_t> size;
    std::optional<uint32_t> crc;
    std::string size_problem;
    std::string crc_problem;
  };
  const std::vector<Case> cases = {
      {"Area A\r\nSize 1024\r\nCrc 1a2B3c4D\r\n\x1a", 1024, 0x1A2B3C4D, "", ""},
      {"SIZE 0\ncrc cbf43926\x1a", 0, 0xCBF43926, "", ""},  // no line end before the ^Z
      {"Crc 0\nSize 4294967295\n", 4294967295u, 0, "", ""},
      {"Desc Size 5\nLdesc Crc 5\nCrcx 5\n", {}, {}, "", ""},
      {"Crc XYZ\n", {}, {}, "", "not hexadecimal: XYZ"},
      {"Crc 1A2B 3C4D\n", {}, {}, "", "not hexadecimal: 1A2B 3C4D"},
      {"Crc 123456789\n", {}, {}, "", "longer than 8 digits: 123456789"},
      {"Crc 1\nCrc 1\n", {}, {}, "", "given twice"},
      {"Size -1\n", {}, {}, "negative: -1", ""},
      {"Size 4294967296\n", {}, {}, "larger than 4 GB: 4294967296", ""},
      {"Size 99999999999999999999999\n", {}, {}, "larger than 4 GB: 99999999999999999999999", ""},
      {"Size 1k\nSize 2\n", {}, {}, "given twice", ""},
  };
  for (const Case& c : cases) {
    const tick::TicSums s = tick::parse_sums(c.text);
    EXPECT_EQ(s.size, c.size) << c.text;
    EXPECT_EQ(s.crc, c.crc) << c.text;
    EXPECT_EQ(s.size_problem, c.size_problem) << c.text;
    EXPECT_EQ(s.crc_problem, c.crc_problem) << c.text;
  }
}

}  // namespace
