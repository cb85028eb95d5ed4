/*
 * Turns the steps of a mail batch into journal lines and rebuilds the state of the last batch from
 * them. A record is one line of tab-separated fields closed by a field holding a dot, so the
 * functions that write lines and the parsers that read them must change together. parse_journal()
 * replays the lines in order: a batch record discards what came before it, later records build on
 * the claims already read, and a done record leaves nothing open. The names of claim and temporary
 * files are also built and taken apart here; they carry a token that tells whose they are.
 */
#include "mail/journal.h"

#include <cinttypes>
#include <cstdio>

namespace mail {

namespace {

constexpr std::string_view kClaimPrefix = ".pelmora-claim-";
constexpr std::string_view kTempPrefix = ".pelmora-copy-";

// Keeps empty pieces and returns at least one, even for empty text: "a\n" gives "a" and "".
// parse_journal() relies on this when it drops the last piece and when it reads f[0]. The views
// point into the text behind s, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t cut = s.find(sep, start);
    if (cut == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, cut - start));
    start = cut + 1;
  }
}

// Takes digits only, without sign or blank, and does not read empty text as 0. 19 digits are as
// many as the largest int64_t has.
bool parse_int(std::string_view s, int64_t* out) {
  if (s.empty() || s.size() > 19) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool parse_u64(std::string_view s, uint64_t* out) {
  int64_t v = 0;
  if (!parse_int(s, &v)) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

// Wants exactly eight lower-case digits: 0000001f gives 31, while 1f and 0000001F are refused.
bool parse_hex32(std::string_view s, uint32_t* out) {
  if (s.size() != 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// A configuration's identity (16 hex digits) or the previous version's token (8).
bool is_token(std::string_view s) {
  uint32_t v;
  if (s.size() == 8) return parse_hex32(s, &v);
  return s.size() == 16 && parse_hex32(s.substr(0, 8), &v) && parse_hex32(s.substr(8), &v);
}

// A path as the journal may hold one: not empty, no control characters.
bool is_path(std::string_view s) {
  if (s.empty() || s.size() > 4096) return false;
  for (unsigned char c : s) {
    // Tab and newline, which separate fields and records, fall under this, so an accepted path can
    // be written to a line without splitting it.
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// "dev ino size [mtime]" of the previous version.
bool parse_legacy_id(std::string_view s, uint64_t* dev, uint64_t* ino, int64_t* size,
                     int64_t* mtime) {
  std::vector<std::string_view> f = split(s, ' ');
  // The temporary file's numbers are stored without an mtime; a null mtime asks for three fields
  // and not four.
  if (f.size() != (mtime ? 4u : 3u)) return false;
  return parse_u64(f[0], dev) && parse_u64(f[1], ino) && parse_int(f[2], size) &&
         (!mtime || parse_int(f[3], mtime));
}

using Fields = std::vector<std::string_view>;

// A record of the previous version's batch; nullptr, or why it is bad.
const char* parse_legacy_record(const Fields& f, ParsedJournal* out) {
  const std::string_view type = f[0];
  if (type == "M" && f.size() == 7) {
    LegacyEntry e;
    e.source = std::string(f[1]), e.temp = std::string(f[2]), e.dest = std::string(f[3]);
    if (!is_path(f[1]) || !is_path(f[2]) || !is_path(f[3]) ||
        !parse_legacy_id(f[4], &e.source_dev, &e.source_ino, &e.source_size, &e.source_mtime_ns) ||
        !parse_legacy_id(f[5], &e.temp_dev, &e.temp_ino, &e.temp_size, nullptr)) {
      return "bad copy record";
    }
    out->legacy_entries.push_back(e);
    return nullptr;
  }
  if (type == "R" && f.size() == 4) {
    if (!is_path(f[1]) || !is_path(f[2])) return "bad rename record";
    // A rename changes the destination of each copy made under that temporary name. One that
    // matches no copy is accepted and changes nothing.
    for (LegacyEntry& e : out->legacy_entries) {
      if (e.temp == f[1]) e.dest = std::string(f[2]);
    }
    return nullptr;
  }
  return "unknown record";
}

// The pointer goes into out->files and is good only until another claim is added, so it must not
// be kept from one record to the next.
FileState* listed(ParsedJournal* out, std::string_view source) {
  for (FileState& o : out->files) {
    if (o.source == source) return &o;
  }
  return nullptr;
}

// A record of this version's batch (but J and D); nullptr, or why it is bad.
const char* parse_record(const Fields& f, ParsedJournal* out) {
  // Each type checks its field count, the closing dot included, before it uses its fields, and
  // then the state it builds on: T needs a claim of kind M, W and A one of kind Q, and L an
  // earlier T.
  const std::string_view type = f[0];
  if (type == "C") {
    FileState s;
    if (f.size() != 6 || (f[1] != "M" && f[1] != "Q") || !is_path(f[2]) ||
        !parse_int(f[3], &s.size) || !parse_int(f[4], &s.mtime_ns)) {
      return "bad claim record";
    }
    s.kind = f[1][0];
    s.source = std::string(f[2]);
    // Later records find their file by its source, so a second claim of the same source would make
    // them ambiguous.
    if (listed(out, s.source)) return "a source claimed twice";
    out->files.push_back(s);
  } else if (type == "T") {
    int64_t size = 0;
    uint32_t crc = 0;
    if (f.size() != 6 || !is_path(f[1]) || !is_path(f[2]) || !parse_int(f[3], &size) ||
        !parse_hex32(f[4], &crc)) {
      return "bad copy record";
    }
    FileState* s = listed(out, f[1]);
    // A claim takes one copy; a second T for the same source makes the batch bad.
    if (!s || s->copied || s->kind != 'M') return "a copy of nothing claimed";
    s->copied = true;
    s->dest = std::string(f[2]);
    s->copy_size = size;
    s->crc = crc;
  } else if (type == "W") {
    FileState* s = f.size() == 3 ? listed(out, f[1]) : nullptr;
    if (!s || s->kind != 'Q') return "a queue file worked off that was not claimed";
    s->worked_off = true;
  } else if (type == "A") {
    FileState* s = f.size() == 4 && is_path(f[2]) ? listed(out, f[1]) : nullptr;
    if (!s || s->kind != 'Q') return "a netmail to act on of no queue file claimed";
    // One queue file may have several of these records; the messages are kept in journal order.
    s->acting.emplace_back(f[2]);
  } else if (type == "L") {
    int64_t ctime = 0;
    FileState* s =
        f.size() == 5 && is_path(f[2]) && parse_int(f[3], &ctime) ? listed(out, f[1]) : nullptr;
    if (!s || !s->copied) return "a link of no copy recorded";
    s->linking = true;
    // Replaces the destination that T gave. L may come more than once for a file, and the last
    // name and ctime count.
    s->dest = std::string(f[2]);
    s->link_ctime_ns = ctime;
  } else if (type == "K") {
    FileState s;
    // The form with five fields has no kept_since_ns, which then keeps its default;
    // kept_back_line() writes six.
    if ((f.size() != 5 && f.size() != 6) || !is_path(f[1]) || !parse_int(f[2], &s.size) ||
        !parse_int(f[3], &s.mtime_ns) || (f.size() == 6 && !parse_int(f[4], &s.kept_since_ns))) {
      return "bad kept-back record";
    }
    s.source = std::string(f[1]);
    out->kept_back.push_back(s);
  } else if (type == "G") {
    // Order matters: K and then G leaves nothing kept back, while G and then K leaves the file
    // kept back.
    if (f.size() != 3 || !is_path(f[1])) return "bad given-back record";
    // Whatever it names, nothing more is kept back under that name.
    std::erase_if(out->kept_back, [&](const FileState& k) { return k.source == f[1]; });
  } else if (type == "N") {
    if (f.size() != 2) return "bad named record";
    out->named = true;
  } else {
    return "unknown record";
  }
  return nullptr;
}

}  // namespace

// Only the last batch counts. For J, C, D, J, C the first claim is dropped at the second J, and
// the result is an open batch with one file; with a D after that, the result would be empty. A bad
// record makes the whole journal bad even if a good batch follows, because reading stops there.
ParsedJournal parse_journal(std::string_view text) {
  ParsedJournal out;
  enum { none, v2, v1 } batch = none;
  bool done = false;
  // Clears the half-built batch, so that a caller cannot act on part of a journal that did not
  // parse.
  auto bad = [&](int line, const char* why) {
    out = ParsedJournal();
    out.kind = ParsedJournal::bad;
    out.error_line = line;
    out.error = why;
    return out;
  };
  std::vector<std::string_view> lines = split(text, '\n');
  // The last piece has no newline: a record cut short (or an empty string after the last one).
  lines.pop_back();
  int number = 0;
  for (std::string_view line : lines) {
    // Counts blank and cut-short lines too, so error_line is the line's real place in the text,
    // starting from 1.
    ++number;
    if (line.empty()) continue;
    const Fields f = split(line, '\t');
    if (f.back() != ".") continue;  // cut short and ended by the next record's newline
    const std::string_view type = f[0];
    if (type == "J" || type == "B") {
      // J has four fields (J, 2, the token and the dot); B has two and leaves the token empty.
      if (type == "J" ? f.size() != 4 || f[1] != "2" || !is_token(f[2]) : f.size() != 2) {
        return bad(number, "bad batch record");
      }
      out = ParsedJournal();
      out.token = type == "J" ? std::string(f[2]) : std::string();
      batch = type == "J" ? v2 : v1;
      done = false;
      continue;
    }
    // The oldest journals list copies without marking where a batch begins.
    if (batch == none && (type == "M" || type == "R")) batch = v1;
    if (batch == none) return bad(number, "record before the first batch");
    if (type == "D") {
      if (f.size() != 2) return bad(number, "bad done record");
      done = true;
      continue;
    }
    // J and B were handled above, so a new batch may still follow a finished one; other records
    // may not.
    if (done) return bad(number, "record after the batch was done");
    if (const char* why = batch == v1 ? parse_legacy_record(f, &out) : parse_record(f, &out)) {
      return bad(number, why);
    }
  }
  if (batch == none || done) {
    // After a D, out still holds the finished batch's files, so a fresh object is returned in its
    // place.
    ParsedJournal empty;
    return empty;
  }
  out.kind = batch == v2 ? ParsedJournal::open_batch : ParsedJournal::legacy;
  return out;
}

// The leading newline ends a record that an interrupted write left open. If that was "C", "M",
// "/in/a", its last field is not a dot and parse_journal() skips it. After a complete record the
// newline only makes a blank line, which is skipped as well.
std::string batch_line(std::string_view token) { return "\nJ\t2\t" + std::string(token) + "\t.\n"; }

// Nothing is checked or escaped here. A source with a tab in it would give more than six fields
// and make the batch bad on reading, so it has to satisfy is_path() beforehand.
std::string claim_line(const FileState& f) {
  return "C\t" + std::string(1, f.kind) + "\t" + f.source + "\t" + std::to_string(f.size) + "\t" +
         std::to_string(f.mtime_ns) + "\t.\n";
}

std::string copy_line(const FileState& f) {
  char crc[16];
  // Padded to eight digits because parse_hex32() takes no other length: 0xab12 is written as
  // 0000ab12.
  std::snprintf(crc, sizeof crc, "%08" PRIx32, f.crc);
  return "T\t" + f.source + "\t" + f.dest + "\t" + std::to_string(f.copy_size) + "\t" + crc +
         "\t.\n";
}

std::string worked_off_line(const FileState& f) { return "W\t" + f.source + "\t.\n"; }

std::string acting_line(const FileState& queue, std::string_view message) {
  return "A\t" + queue.source + "\t" + std::string(message) + "\t.\n";
}

std::string linking_line(const FileState& f, int64_t ctime_ns) {
  return "L\t" + f.source + "\t" + f.dest + "\t" + std::to_string(ctime_ns) + "\t.\n";
}

std::string kept_back_line(const FileState& f) {
  return "K\t" + f.source + "\t" + std::to_string(f.size) + "\t" + std::to_string(f.mtime_ns) +
         "\t" + std::to_string(f.kept_since_ns) + "\t.\n";
}

std::string released_line(std::string_view source) { return "G\t" + std::string(source) + "\t.\n"; }

std::string kept_back_text(std::string_view source) {
  const std::string s(source);
  return s +
         " is kept back: an older Pelmora may have delivered it, and its copy cannot be "
         "found to tell; no run takes it while it is there. Ask the uplink whether it "
         "arrived, then delete it (it did) or hand it to the next run with pelmora "
         "--give-back " +
         s + " (it did not)";
}

// Depends on the bytes of the path alone, so another spelling of the same directory counts as
// another one. The eight digits are a form is_token() accepts.
std::string config_token(std::string_view absolute_dir) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08" PRIx32,
                crc32_of(0, absolute_dir.data(), absolute_dir.size()));
  return buf;
}

// Token 0a1b2c3d and source X.PKT give .pelmora-claim-0a1b2c3d-X.PKT. parse_own_name() undoes
// this, so the two must keep the same layout.
std::string claim_name(std::string_view token, std::string_view source_name) {
  return std::string(kClaimPrefix) + std::string(token) + "-" + std::string(source_name);
}

std::string temp_name(std::string_view token, std::string_view source_name) {
  return std::string(kTempPrefix) + std::string(token) + "-" + std::string(source_name);
}

// *claim is set before the token is checked, so the outputs count only when the result is true.
bool parse_own_name(std::string_view name, bool* claim, std::string* token, std::string* source) {
  std::string_view rest;
  if (name.substr(0, kClaimPrefix.size()) == kClaimPrefix) {
    *claim = true;
    rest = name.substr(kClaimPrefix.size());
  } else if (name.substr(0, kTempPrefix.size()) == kTempPrefix) {
    *claim = false;
    rest = name.substr(kTempPrefix.size());
  } else {
    return false;
  }
  // The identity of a configuration, or the token of the previous version.
  for (size_t n : {size_t{16}, size_t{8}}) {
    // n + 2 leaves room for the dash and at least one character of the source name. In
    // 0a1b2c3d-X.PKT the 16-digit try fails, as the text has only 14 characters; the 8-digit try
    // finds the dash at index 8 and gives X.PKT. Later dashes stay part of the source.
    if (rest.size() < n + 2 || rest[n] != '-' || !is_token(rest.substr(0, n))) continue;
    *token = std::string(rest.substr(0, n));
    *source = std::string(rest.substr(n + 1));
    return true;
  }
  return false;
}

}  // namespace mail
