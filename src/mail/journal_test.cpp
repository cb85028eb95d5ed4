/*
 * Runs the journal's record writers, its parser and the rules for claim and copy names on strings
 * held in memory. One test feeds hand-built journals to the parser and compares the kind, the
 * claimed sources and the named mark: a torn tail must read as if it had never been written, while
 * a whole record that breaks the format must make the journal bad. The others send written records
 * back through the parser, give a kept-back source to the next run, and take the program's own
 * file names apart again.
 */
#include "mail/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mail::ParsedJournal;

// The leading newline closes a line that a torn record left open. One case relies on it: kClaimH
// cut to 12 characters ends in "U:\DB\QU", and the batch appended to it must still begin on a line
// of its own.
const std::string kBatch = "\nJ\t2\t0badcafe\t.\n";
// Has no leading newline, so it can only follow text that ends in one, as kBatch does.
const std::string kClaimH = "C\tM\tU:\\DB\\QUEUE\\H-00102S.05L\t100\t1700000000000000000\t.\n";
// Kind Q, so a W record may follow it; the same record after kClaimH, which is kind M, makes the
// journal bad.
const std::string kClaimQ = "C\tQ\tU:\\DB\\OUTBOUND\\Q-00102S.05L\t9\t1700000000000000001\t.\n";
// A copy finds its claim by the source, so this path must equal the one in kClaimH; straight after
// kBatch the record is bad. Cut to 30 characters it keeps "T", a tab, the 24 characters of the
// source, a tab and "C:\". The closing "." field is gone, so the claim must read as not copied.
const std::string kCopyH =
    "T\tU:\\DB\\QUEUE\\H-00102S.05L\tC:\\DB\\INMAIL\\X100102S.05K\t100\t0123abcd\t.\n";

// What a journal reads as: the kind, the files of the open batch (source and whether a copy is
// recorded) and the named mark.
TEST(Journal, ParsesWellFormedTornAndHostileJournals) {
  // `files` and `named` count only in rows that expect open_batch; in the other rows they are
  // fillers that are not compared.
  struct Case {
    const char* name;
    std::string text;
    ParsedJournal::Kind kind;
    std::vector<std::pair<std::string, bool>> files;
    bool named;
  } cases[] = {
      {"empty", "", ParsedJournal::nothing_open, {}, false},
      {"claims only",
       kBatch + kClaimH + kClaimQ,
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", false}, {"U:\\DB\\OUTBOUND\\Q-00102S.05L", false}},
       false},
      {"copy recorded",
       kBatch + kClaimH + kCopyH,
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", true}},
       false},
      {"named",
       kBatch + kClaimH + kCopyH + "\nN\t.\n",
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", true}},
       true},
      {"queue file worked off",
       kBatch + kClaimQ + "W\tU:\\DB\\OUTBOUND\\Q-00102S.05L\t.\n",
       ParsedJournal::open_batch,
       {{"U:\\DB\\OUTBOUND\\Q-00102S.05L", false}},
       false},
      {"a link recorded before its copy",
       kBatch + kClaimH + "L\tU:\\DB\\QUEUE\\H-00102S.05L\tC:\\X\t1\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"a netmail to act on of a mail file",
       kBatch + kClaimH + "A\tU:\\DB\\QUEUE\\H-00102S.05L\tU:\\DB\\NETMAIL\\7.MSG\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"mail file worked off",
       kBatch + kClaimH + "W\tU:\\DB\\QUEUE\\H-00102S.05L\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"done",
       kBatch + kClaimH + kCopyH + "\nN\t.\n\nD\t.\n",
       ParsedJournal::nothing_open,
       {},
       false},
      {"a later batch replaces an earlier one",
       kBatch + kClaimH + "\nD\t.\n" + kBatch + kClaimQ,
       ParsedJournal::open_batch,
       {{"U:\\DB\\OUTBOUND\\Q-00102S.05L", false}},
       false},
      // Torn: a power cut or a kill cut the last record short; it is as if it had not been written.
      {"copy record cut short",
       kBatch + kClaimH + kCopyH.substr(0, 30),
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", false}},
       false},
      {"done mark without its newline",
       kBatch + kClaimH + "\nD\t.",
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", false}},
       false},
      {"record cut short, then a new batch",
       kBatch + kClaimH.substr(0, 12) + kBatch + kClaimQ,
       ParsedJournal::open_batch,
       {{"U:\\DB\\OUTBOUND\\Q-00102S.05L", false}},
       false},
      {"zeros after a power cut",
       kBatch + kClaimH + std::string(512, '\0'),
       ParsedJournal::open_batch,
       {{"U:\\DB\\QUEUE\\H-00102S.05L", false}},
       false},
      // The previous version's journal.
      {"previous version",
       "\nB\t.\nM\tA\tB\tC\t1 2 3 4\t5 6 7\t.\n",
       ParsedJournal::legacy,
       {},
       false},
      {"previous version, done",
       "\nB\t.\nM\tA\tB\tC\t1 2 3 4\t5 6 7\t.\n\nD\t.\n",
       ParsedJournal::nothing_open,
       {},
       false},
      // Hostile or damaged: whole records that are not the program's.
      {"unknown record", kBatch + "X\trm -rf /\t.\n", ParsedJournal::bad, {}, false},
      {"record before any batch", kClaimH, ParsedJournal::bad, {}, false},
      {"claim with a bad size", kBatch + "C\tM\tU:\\A\t-1\t5\t.\n", ParsedJournal::bad, {}, false},
      {"claim of an unknown kind",
       kBatch + "C\tZ\tU:\\A\t1\t5\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"path with a control character",
       kBatch + "C\tM\tU:\\A\x01\t1\t5\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"copy of nothing claimed", kBatch + kCopyH, ParsedJournal::bad, {}, false},
      {"copy recorded twice", kBatch + kClaimH + kCopyH + kCopyH, ParsedJournal::bad, {}, false},
      {"same source claimed twice", kBatch + kClaimH + kClaimH, ParsedJournal::bad, {}, false},
      {"checksum not hex",
       kBatch + kClaimH + "T\tU:\\DB\\QUEUE\\H-00102S.05L\tC:\\X\t1\tzz\t.\n",
       ParsedJournal::bad,
       {},
       false},
      {"token not hex", "\nJ\t2\t../../x\t.\n", ParsedJournal::bad, {}, false},
      {"unknown version", "\nJ\t3\t0badcafe\t.\n", ParsedJournal::bad, {}, false},
      {"record after done", kBatch + kClaimH + "\nD\t.\n" + kClaimQ, ParsedJournal::bad, {}, false},
      {"previous version, bad identity",
       "\nB\t.\nM\tA\tB\tC\t1 x 3 4\t5 6 7\t.\n",
       ParsedJournal::bad,
       {},
       false},
  };
  for (const Case& c : cases) {
    // All rows fail on the same few lines, so the row's name is what tells them apart in the
    // output.
    SCOPED_TRACE(c.name);
    const ParsedJournal p = mail::parse_journal(c.text);
    // EXPECT rather than ASSERT, so that one wrong row does not hide the results of those after
    // it.
    EXPECT_EQ(p.kind, c.kind) << p.error;
    std::vector<std::pair<std::string, bool>> files;
    // The lists are compared in order, so files must come out in the order they were claimed: in
    // "claims only", H before Q.
    for (const mail::FileState& f : p.files) files.push_back({f.source, f.copied});
    if (c.kind == ParsedJournal::open_batch) {
      EXPECT_EQ(files, c.files);
      EXPECT_EQ(p.named, c.named);
      // Holds for each open row because its last batch begins with kBatch; a new row with another
      // token would need a field for it.
      EXPECT_EQ(p.token, "0badcafe");
    }
  }
}

// What the writer produces, the parser reads back.
TEST(Journal, RecordsReadBack) {
  mail::FileState f;
  f.source = "U:\\DB\\QUEUE\\H-00102S.05L";
  f.size = 8 << 20;
  // Nineteen digits, more than a double can hold exactly, so a detour through floating point would
  // show in the last digits.
  f.mtime_ns = 1765000000123456789;
  f.dest = "C:\\DB\\INMAIL\\X110102S.05K";
  f.copy_size = 8 << 20;
  // Has the top bit set: 3735928559 is above the largest int32_t, so a signed 32-bit reading would
  // not give it back.
  f.crc = 0xdeadbeef;
  // Size and time stay 0, so the parser must also take a claim of an empty file.
  mail::FileState q;
  q.kind = 'Q';
  q.source = "U:\\DB\\OUTBOUND\\Q-00102S.05L";
  // The copy record is to carry another destination than the link record, so the name expected in
  // the end is set aside here.
  const std::string linked_to = f.dest;
  f.dest = "C:\\DB\\INMAIL\\X100102S.05K";  // the copy's first name, taken meanwhile
  // The order matters: a copy or a netmail to act on must follow the claim of its source, and a
  // link must follow the copy.
  std::string text = mail::batch_line("00c0ffee") + mail::claim_line(f) + mail::claim_line(q) +
                     mail::copy_line(f) + mail::acting_line(q, "U:\\DB\\NETMAIL\\7.MSG");
  // From here on f.dest is X110102S.05K, the name in the link record. The comparison with g.dest
  // below thus shows that the link record replaces the X100102S.05K of the copy record.
  f.dest = linked_to;
  text += mail::linking_line(f, 1765000000987654321) + std::string(mail::kNamedLine);
  const ParsedJournal p = mail::parse_journal(text);
  // ASSERT here and on the count, because the lines below index into `files`.
  ASSERT_EQ(p.kind, ParsedJournal::open_batch) << p.error;
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[1].acting, std::vector<std::string>{"U:\\DB\\NETMAIL\\7.MSG"});
  const mail::FileState& g = p.files[0];
  EXPECT_TRUE(g.linking);
  EXPECT_EQ(g.link_ctime_ns, 1765000000987654321);
  EXPECT_EQ(g.kind, 'M');
  EXPECT_EQ(g.source, f.source);
  EXPECT_EQ(g.size, f.size);
  EXPECT_EQ(g.mtime_ns, f.mtime_ns);
  EXPECT_TRUE(g.copied);
  EXPECT_EQ(g.dest, f.dest);
  EXPECT_EQ(g.crc, f.crc);
  EXPECT_TRUE(p.named);
}

// Sources kept back, with when (a record of the earlier form, without it, is read too); one the
// sysop gave to the next run is kept back no more.
TEST(Journal, KeptBackUntilGivenBack) {
  mail::FileState k;
  k.source = "U:\\DB\\QUEUE\\N-00102S.05L";
  k.size = 26;
  k.mtime_ns = 1765000000123456789;
  k.kept_since_ns = 1765000000987654321;
  // One field fewer than kept_back_line writes: the time since when it is kept is left out and
  // must read as 0, not known.
  const std::string older = "K\tU:\\DB\\QUEUE\\H-00102S.05L\t18\t1765000000000000000\t.\n";
  // No claim follows the batch line, and the batch still counts as open.
  const std::string text = mail::batch_line("00c0ffee") + mail::kept_back_line(k) + older;
  ParsedJournal p = mail::parse_journal(text);
  ASSERT_EQ(p.kind, ParsedJournal::open_batch) << p.error;
  ASSERT_EQ(p.kept_back.size(), 2u);
  EXPECT_EQ(p.kept_back[0].source, k.source);
  EXPECT_EQ(p.kept_back[0].size, k.size);
  EXPECT_EQ(p.kept_back[0].kept_since_ns, k.kept_since_ns);
  EXPECT_EQ(p.kept_back[1].kept_since_ns, 0);
  // The release is appended after the K record it cancels, and the whole text is parsed afresh.
  // Only the source it names may go; the older record must stay.
  p = mail::parse_journal(text + mail::released_line(k.source));
  ASSERT_EQ(p.kind, ParsedJournal::open_batch) << p.error;
  ASSERT_EQ(p.kept_back.size(), 1u);
  EXPECT_EQ(p.kept_back[0].source, "U:\\DB\\QUEUE\\H-00102S.05L");
  // This line ends in its "." field, so it is a whole record without a source and makes the
  // journal bad, instead of being ignored as torn.
  EXPECT_EQ(mail::parse_journal(text + "G\t.\n").kind, ParsedJournal::bad);
}

// Claim and copy names carry the configuration's token; nothing else reads as one.
TEST(Journal, OwnNames) {
  bool claim = false;
  std::string token, source;
  EXPECT_TRUE(
      mail::parse_own_name(mail::claim_name("0badcafe", "H-00102S.05L"), &claim, &token, &source));
  EXPECT_TRUE(claim);
  EXPECT_EQ(token, "0badcafe");
  EXPECT_EQ(source, "H-00102S.05L");
  // `claim` is still true from the call before, so the check for false also shows that the
  // function sets it for a copy name. The "E-" is part of the name passed in.
  EXPECT_TRUE(
      mail::parse_own_name(mail::temp_name("0badcafe", "E-H-00102S.05L"), &claim, &token, &source));
  EXPECT_FALSE(claim);
  // Near misses: another prefix, a bare source name, a token that is not hex, and a token with no
  // "-" between it and the name.
  for (const char* other : {".pelmora-0000000a.tmp", "H-00102S.05L", ".pelmora-claim-xyz-H",
                            ".pelmora-claim-0badcafeH-00102S.05L"}) {
    EXPECT_FALSE(mail::parse_own_name(other, &claim, &token, &source)) << other;
  }
  // The paths differ in their last byte only, a difference that a CRC-32 always shows.
  EXPECT_NE(mail::config_token("/srv/fido/a"), mail::config_token("/srv/fido/b"));
}

}  // namespace
