// pelmora-adf: shows a D'Bridge area file as text, and makes an area file from such text.
//
//   pelmora-adf dump FILE          every slot of FILE as text, on standard output
//   pelmora-adf build TEXT FILE    FILE made from TEXT
//
// The text is line-oriented. Each slot is a block headed "[area N]" (N the slot's index, from 0)
// followed by "key = value" lines. Lines starting with '#' and blank lines are ignored.
//
//   [area 3]
//   allocated   = 1
//   tag         = "ALPHA.ECHO"
//   storage     = "Q"
//   board       = 7
//   security    = 10
//   group       = 0
//   purge       = -30
//   preserve    = 200
//   description = "The alpha echo"
//   directory   = ""
//   forward0    = "1:100/200 1:100/202"
//   forward1    = ""
//   ...
//   forward4    = ""
//
// Numbers are decimal (purge may be negative). Texts stand in double quotes, so leading and
// trailing blanks survive; inside them \\ is a backslash, \" a quote and \xNN any byte. A text is
// stored with its length byte; two optional keys cover what a plain text cannot show:
//   KEY.len  = N     the length byte, when it is larger than the field (the text is then the
//                    whole field);
//   KEY.rest = "..." bytes of the field after the text, up to its last byte that is not zero.
//
// dump writes every key of a defined area and, of a free slot, "allocated" and the keys whose
// field is not zero. build sets every byte the text names and leaves all others zero; slots that
// no block names are free (all zero). So build(dump(F)) is F, byte for byte, for a file F whose
// bytes outside these fields are zero.
//
// Exit codes: 0 done, 1 bad arguments or a mistake in the text, 2 a file cannot be read or
// written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adf/record.h"
#include "dos/dos.h"
#include "misc/version.h"

namespace {

constexpr char kUsage[] =
    "usage: pelmora-adf dump FILE\n"
    "       pelmora-adf build TEXT FILE\n"
    "\n"
    "dump shows every slot of the D'Bridge area file FILE as text; build makes FILE from such\n"
    "text. Each slot is a block \"[area N]\" of \"key = value\" lines: allocated, tag, storage,\n"
    "board, security, group, purge, preserve, description, directory, forward0 to forward4.\n";

// The highest slot index build accepts: the area tools read at most 65,535 records.
constexpr long kMaxIndex = 65534;

// ---------------------------------------------------------------------------------------------
// The text fields of a record.

struct TextField {
  const char* key;
  size_t len_off;   // offset of the length byte
  size_t data_off;  // offset of the array
  size_t size;      // size of the array
};

constexpr TextField kTexts[] = {
    {"tag", offsetof(DBridge_ADF, tag_len), offsetof(DBridge_ADF, tag), 16},
    {"description", offsetof(DBridge_ADF, desc_len), offsetof(DBridge_ADF, description), 40},
    {"directory", offsetof(DBridge_ADF, dir_len), offsetof(DBridge_ADF, fido_dir), 48},
    {"forward0", offsetof(DBridge_ADF, forward) + 0 * 57, offsetof(DBridge_ADF, forward) + 1, 56},
    {"forward1", offsetof(DBridge_ADF, forward) + 1 * 57, offsetof(DBridge_ADF, forward) + 58, 56},
    {"forward2", offsetof(DBridge_ADF, forward) + 2 * 57, offsetof(DBridge_ADF, forward) + 115, 56},
    {"forward3", offsetof(DBridge_ADF, forward) + 3 * 57, offsetof(DBridge_ADF, forward) + 172, 56},
    {"forward4", offsetof(DBridge_ADF, forward) + 4 * 57, offsetof(DBridge_ADF, forward) + 229, 56},
};

enum class Num { u8, u16, s16 };

struct NumField {
  const char* key;
  size_t off;
  Num type;
};

constexpr NumField kNums[] = {
    {"board", offsetof(DBridge_ADF, qbbs), Num::u16},
    {"security", offsetof(DBridge_ADF, security), Num::u16},
    {"group", offsetof(DBridge_ADF, group), Num::u16},
    {"purge", offsetof(DBridge_ADF, purge), Num::s16},
    {"preserve", offsetof(DBridge_ADF, preserve), Num::u16},
};

uint8_t* bytes(DBridge_ADF* r) { return reinterpret_cast<uint8_t*>(r); }
const uint8_t* bytes(const DBridge_ADF& r) { return reinterpret_cast<const uint8_t*>(&r); }

long get_num(const DBridge_ADF& r, const NumField& f) {
  const uint8_t* p = bytes(r) + f.off;
  switch (f.type) {
    case Num::u8:
      return p[0];
    case Num::u16:
      return p[0] | (p[1] << 8);
    case Num::s16:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
  }
  return 0;
}

void set_num(DBridge_ADF* r, const NumField& f, long v) {
  uint8_t* p = bytes(r) + f.off;
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  if (f.type != Num::u8) p[1] = static_cast<uint8_t>(u >> 8);
}

// ---------------------------------------------------------------------------------------------
// dump

void quote(std::string* out, const uint8_t* p, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  *out += '"';
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      *out += static_cast<char>(c);
    } else {
      *out += "\\x";
      *out += hex[c >> 4];
      *out += hex[c & 15];
    }
  }
  *out += '"';
}

void put_key(std::string* out, std::string_view key) {
  *out += key;
  if (key.size() < 11) out->append(11 - key.size(), ' ');
  *out += " = ";
}

void dump_text(std::string* out, const DBridge_ADF& r, const TextField& f, bool all) {
  const uint8_t* b = bytes(r);
  const uint8_t len = b[f.len_off];
  const uint8_t* data = b + f.data_off;
  const size_t shown = len < f.size ? len : f.size;
  size_t last = f.size;  // one past the last byte that is not zero
  while (last > 0 && data[last - 1] == 0) --last;
  if (!all && len == 0 && last == 0) return;
  put_key(out, f.key);
  quote(out, data, shown);
  *out += '\n';
  if (len > f.size) {
    put_key(out, std::string(f.key) + ".len");
    *out += std::to_string(len);
    *out += '\n';
  }
  if (last > shown) {
    put_key(out, std::string(f.key) + ".rest");
    quote(out, data + shown, last - shown);
    *out += '\n';
  }
}

void dump_record(std::string* out, const DBridge_ADF& r, unsigned index) {
  const bool all = r.allocated != 0;
  *out += "[area " + std::to_string(index) + "]\n";
  put_key(out, "allocated");
  *out += std::to_string(r.allocated) + "\n";
  dump_text(out, r, kTexts[0], all);
  if (all || r.storage != 0) {
    put_key(out, "storage");
    quote(out, reinterpret_cast<const uint8_t*>(&r.storage), 1);
    *out += '\n';
  }
  for (const NumField& f : kNums) {
    const long v = get_num(r, f);
    if (!all && v == 0) continue;
    put_key(out, f.key);
    *out += std::to_string(v) + "\n";
  }
  for (size_t t = 1; t < std::size(kTexts); ++t) dump_text(out, r, kTexts[t], all);
}

int dump(const char* path) {
  dos::File f;
  if (!f.open(path, dos::File::kRead, dos::Lock::shared)) {
    dos::write_stderr(std::string("pelmora-adf: cannot open ") + path + ": " +
                      dos::error_text(f.error()) + "\n");
    return 2;
  }
  const int64_t length = f.length();
  const int64_t count = length > 0 ? length / static_cast<int64_t>(kAdfRecordSize) : 0;
  std::string out = "# " + std::string(path) + ": " + std::to_string(count) + " area slot(s)\n";
  DBridge_ADF r;
  for (int64_t i = 0; i < count; ++i) {
    if (f.read(&r, sizeof r) != static_cast<long>(sizeof r)) {
      dos::write_stderr(std::string("pelmora-adf: cannot read ") + path + "\n");
      dos::write_stdout(out);
      return 2;
    }
    out += '\n';
    dump_record(&out, r, static_cast<unsigned>(i));
    if (out.size() >= 64 * 1024) {
      dos::write_stdout(out);
      out.clear();
    }
  }
  const int64_t rest = length - count * static_cast<int64_t>(kAdfRecordSize);
  if (rest > 0) out += "\n# " + std::to_string(rest) + " byte(s) after the last whole slot\n";
  dos::write_stdout(out);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// build

struct Parser {
  const char* name = "";
  int line_no = 0;
  std::string error;

  bool fail(const std::string& what) {
    error = std::string(name) + ":" + std::to_string(line_no) + ": " + what;
    return false;
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_text(Parser* p, std::string_view v, std::string* out) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"')
    return p->fail("a text in quotes expected");
  out->clear();
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return p->fail("a quote inside a text must be written \\\"");
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i + 2 >= v.size()) return p->fail("a text ends in a lone backslash");
    c = v[++i];
    if (c == '\\' || c == '"') {
      *out += c;
    } else if (c == 'x' && i + 3 < v.size() && hex_digit(v[i + 1]) >= 0 &&
               hex_digit(v[i + 2]) >= 0) {
      *out += static_cast<char>(hex_digit(v[i + 1]) * 16 + hex_digit(v[i + 2]));
      i += 2;
    } else {
      return p->fail("unknown escape in a text (use \\\\, \\\" or \\xNN)");
    }
  }
  return true;
}

bool parse_number(Parser* p, std::string_view v, long lo, long hi, long* out) {
  std::string s(v);
  if (s.empty()) return p->fail("a number expected");
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return p->fail("a number expected, not " + s);
  if (n < lo || n > hi) {
    return p->fail(s + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) +
                   ")");
  }
  *out = n;
  return true;
}

// What a block has said about one text field so far.
struct TextValue {
  bool has_text = false, has_len = false, has_rest = false;
  std::string text, rest;
  long len = 0;
};

bool finish_texts(Parser* p, DBridge_ADF* r, TextValue* values) {
  for (size_t t = 0; t < std::size(kTexts); ++t) {
    const TextField& f = kTexts[t];
    TextValue& v = values[t];
    if (v.text.size() + v.rest.size() > f.size) {
      return p->fail(std::string(f.key) + " and its rest hold " +
                     std::to_string(v.text.size() + v.rest.size()) + " bytes, the field " +
                     std::to_string(f.size));
    }
    uint8_t* b = bytes(r);
    b[f.len_off] = static_cast<uint8_t>(v.has_len ? v.len : static_cast<long>(v.text.size()));
    std::memcpy(b + f.data_off, v.text.data(), v.text.size());
    std::memcpy(b + f.data_off + v.text.size(), v.rest.data(), v.rest.size());
    v = TextValue();
  }
  return true;
}

// One "key = value" line of a block.
bool parse_key(Parser* p, DBridge_ADF* r, TextValue* texts, std::string_view key,
               std::string_view value) {
  long n = 0;
  if (key == "allocated") {
    if (!parse_number(p, value, 0, 255, &n)) return false;
    r->allocated = static_cast<uint8_t>(n);
    return true;
  }
  if (key == "storage") {
    std::string s;
    if (!parse_text(p, value, &s)) return false;
    if (s.size() != 1) return p->fail("storage is one character, such as \"Q\", \"F\" or \"N\"");
    r->storage = s[0];
    return true;
  }
  for (const NumField& f : kNums) {
    if (key != f.key) continue;
    const long lo = f.type == Num::s16 ? -32768 : 0;
    const long hi = f.type == Num::s16 ? 32767 : f.type == Num::u16 ? 65535 : 255;
    if (!parse_number(p, value, lo, hi, &n)) return false;
    set_num(r, f, n);
    return true;
  }
  for (size_t t = 0; t < std::size(kTexts); ++t) {
    const std::string base = kTexts[t].key;
    TextValue& v = texts[t];
    if (key == base) {
      v.has_text = true;
      return parse_text(p, value, &v.text);
    }
    if (key == base + ".rest") {
      v.has_rest = true;
      return parse_text(p, value, &v.rest);
    }
    if (key == base + ".len") {
      v.has_len = true;
      return parse_number(p, value, 0, 255, &v.len);
    }
  }
  return p->fail("unknown key " + std::string(key));
}

bool write_record(dos::File* out, long index, const DBridge_ADF& r) {
  return out->seek(static_cast<int64_t>(index) * static_cast<int64_t>(kAdfRecordSize)) &&
         out->write(&r, sizeof r);
}

// Reads the text into the open file `out`. 0, or the exit code of the failure (its message
// already written).
int build_into(const char* text_path, dos::File& in, dos::File& out) {
  Parser p;
  p.name = text_path;
  std::vector<bool> seen;
  DBridge_ADF rec;
  TextValue texts[std::size(kTexts)];
  long index = -1;  // the block being read, -1 before the first
  bool ok = true, io_ok = true;
  std::vector<char> buf(4096);
  while (ok && in.gets(buf.data(), static_cast<int>(buf.size()), true)) {
    ++p.line_no;
    std::string_view line(buf.data());
    if (line.size() == buf.size() - 1 && line.back() != '\n') {
      ok = p.fail("line too long");
      break;
    }
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      constexpr std::string_view head = "[area ";
      long n = 0;
      if (line.substr(0, head.size()) != head || line.back() != ']' ||
          !parse_number(&p, trim(line.substr(head.size(), line.size() - head.size() - 1)), 0,
                        kMaxIndex, &n)) {
        ok = p.error.empty() ? p.fail("a block starts with [area N]") : false;
        break;
      }
      if (index >= 0) {
        ok = finish_texts(&p, &rec, texts);
        if (ok && !write_record(&out, index, rec)) io_ok = false;
      }
      if (static_cast<size_t>(n) < seen.size() && seen[n]) {
        ok = p.fail("area " + std::to_string(n) + " is given twice");
        break;
      }
      if (seen.size() <= static_cast<size_t>(n)) seen.resize(n + 1);
      seen[n] = true;
      index = n;
      std::memset(&rec, 0, sizeof rec);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      ok = p.fail("a line is \"key = value\"");
      break;
    }
    if (index < 0) {
      ok = p.fail("\"key = value\" before the first [area N]");
      break;
    }
    ok = parse_key(&p, &rec, texts, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  if (ok && index >= 0) {
    ok = finish_texts(&p, &rec, texts);
    if (ok && !write_record(&out, index, rec)) io_ok = false;
  }
  if (!ok) {
    dos::write_stderr("pelmora-adf: " + p.error + "\n");
    return 1;
  }
  // Slots that no block named are holes of zero bytes; the file ends with the highest slot.
  if (!out.truncate(static_cast<int64_t>(seen.size()) * static_cast<int64_t>(kAdfRecordSize)) ||
      !out.sync() || !out.close()) {
    io_ok = false;
  }
  if (!io_ok) {
    dos::write_stderr("pelmora-adf: cannot write: " + dos::error_text(out.error()) + "\n");
    return 2;
  }
  return 0;
}

// The area file is made under a temporary name beside it and takes its name only when the whole
// text was read without a mistake, so a bad text never spoils an existing file.
int build(const char* text_path, const char* file_path) {
  dos::File in;
  if (!in.open(text_path, dos::File::kRead)) {
    dos::write_stderr(std::string("pelmora-adf: cannot open ") + text_path + ": " +
                      dos::error_text(in.error()) + "\n");
    return 2;
  }
  const std::string tmp = std::string(file_path) + ".$$$";
  dos::File out;
  if (!out.open(tmp, dos::File::kCreate)) {
    dos::write_stderr("pelmora-adf: cannot create " + tmp + ": " + dos::error_text(out.error()) +
                      "\n");
    return 2;
  }
  int rc = build_into(text_path, in, out);
  out.close();
  if (rc == 0 && !dos::rename_replace(tmp, file_path)) {
    dos::write_stderr(std::string("pelmora-adf: cannot create ") + file_path + ": " +
                      dos::error_text(dos::last_error()) + "\n");
    rc = 2;
  }
  if (rc != 0) dos::remove(tmp);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    dos::write_stdout(kUsage);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    dos::write_stdout(std::string("pelmora-adf ") + PLM_VERSION + "\n");
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
  dos::write_stderr(kUsage);
  return 1;
}
