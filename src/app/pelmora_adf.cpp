// pelmora-adf: shows a D'Bridge area file as text, and makes an area file from such text.
//
//   pelmora-adf dump [--format N] FILE          every slot of FILE as text, on standard output
//   pelmora-adf build [--format N] TEXT FILE    FILE made from TEXT
//   pelmora-adf --version
//
// N is the record version (587, 601, 606 or 1779, the record size). dump recognises it from the
// file's size unless told, and names it on its first line; build writes 601-byte records unless
// told. A 1779-byte record has the keys forward0 to forward18.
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
#include <algorithm>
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
#include "log/failure.h"
#include "misc/version.h"

namespace {

constexpr char kUsage[] =
    "usage: pelmora-adf dump FILE\n"
    "       pelmora-adf build TEXT FILE\n"
    "       pelmora-adf dump --format N FILE\n"
    "       pelmora-adf build --format N TEXT FILE\n"
    "       pelmora-adf --version\n"
    "\n"
    "dump shows every slot of the D'Bridge area file FILE as text; build makes FILE from such\n"
    "text. Each slot is a block \"[area N]\" of \"key = value\" lines: allocated, tag, storage,\n"
    "board, security, group, purge, preserve, description, directory, forward0 to forward4\n"
    "(forward18 in 1779-byte records).\n"
    "\n"
    "N is the record version: 587 (D'Bridge B1046), 606 (B1047.A22), 601 (B1047.A27 and later\n"
    "1.x) or 1779 (B2011 and later). build writes 601 unless told; dump recognises the version\n"
    "from the file's size unless told.\n";

// The highest slot index build accepts: the area tools read at most 65,535 records.
constexpr long kMaxIndex = 65534;

// ---------------------------------------------------------------------------------------------
// The fields of a record, in the version being dumped or built.

struct TextField {
  std::string key;
  size_t len_off;   // offset of the length byte
  size_t data_off;  // offset of the array
  size_t size;      // size of the array
};

enum class Num { u8, u16, s16 };

struct NumField {
  const char* key;
  size_t off;
  Num type;
};

// A record of the chosen version as bytes.
using Record = std::vector<uint8_t>;

struct Format {
  const AdfLayout* layout = &kAdf601;
  std::vector<TextField> texts;  // tag, description, directory, forward0 ...
  std::vector<NumField> nums;
};

Format format_of(const AdfLayout* l) {
  Format f;
  f.layout = l;
  f.texts = {{"tag", l->tag_len, l->tag, l->tag_size},
             {"description", l->desc_len, l->description, l->desc_size},
             {"directory", l->dir_len, l->fido_dir, l->dir_size}};
  for (unsigned s = 0; s < l->slots; ++s) {
    const size_t at = l->forward + s * (l->slot_size + 1);
    f.texts.push_back({"forward" + std::to_string(s), at, at + 1, l->slot_size});
  }
  f.nums = {{"board", l->qbbs, Num::u16},
            {"security", l->security, Num::u16},
            {"group", l->group, Num::u16},
            {"purge", l->purge, Num::s16},
            {"preserve", l->preserve, Num::u16}};
  return f;
}

long get_num(const Record& r, const NumField& f) {
  const uint8_t* p = r.data() + f.off;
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

void set_num(Record* r, const NumField& f, long v) {
  uint8_t* p = r->data() + f.off;
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  if (f.type != Num::u8) p[1] = static_cast<uint8_t>(u >> 8);
}

// A version named on the command line ("--format N"), or nullptr with a message written.
const AdfLayout* parse_format(const char* text) {
  for (const AdfLayout* l : kAdfLayouts) {
    if (std::to_string(l->version) == text) return l;
  }
  dos::write_stderr(std::string("pelmora-adf: ") + text +
                    " is no record version (587, 601, 606 or 1779)\n");
  return nullptr;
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

void dump_text(std::string* out, const Record& r, const TextField& f, bool all) {
  const uint8_t* b = r.data();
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
    put_key(out, f.key + ".len");
    *out += std::to_string(len);
    *out += '\n';
  }
  if (last > shown) {
    put_key(out, f.key + ".rest");
    quote(out, data + shown, last - shown);
    *out += '\n';
  }
}

void dump_record(std::string* out, const Format& fmt, const Record& r, unsigned index) {
  const bool all = r[0] != 0;
  const uint8_t storage = r[fmt.layout->storage];
  *out += "[area " + std::to_string(index) + "]\n";
  put_key(out, "allocated");
  *out += std::to_string(r[0]) + "\n";
  dump_text(out, r, fmt.texts[0], all);
  if (all || storage != 0) {
    put_key(out, "storage");
    quote(out, &storage, 1);
    *out += '\n';
  }
  for (const NumField& f : fmt.nums) {
    const long v = get_num(r, f);
    if (!all && v == 0) continue;
    put_key(out, f.key);
    *out += std::to_string(v) + "\n";
  }
  for (size_t t = 1; t < fmt.texts.size(); ++t) dump_text(out, r, fmt.texts[t], all);
}

// The version to dump a file of `length` bytes as: the one named, else the one whose records the
// size is a whole number of; with none, 601 (the bytes after the last whole record are named);
// with several, nullptr after a message.
const AdfLayout* dump_layout(const AdfLayout* named, int64_t length, std::string* note) {
  if (named != nullptr) return named;
  const AdfLayout* found = nullptr;
  int fits = 0;
  for (const AdfLayout* l : kAdfLayouts) {
    if (length > 0 && length % static_cast<int64_t>(l->size) == 0) {
      found = l;
      ++fits;
    }
  }
  if (fits > 1) {
    dos::write_stderr("pelmora-adf: the size " + std::to_string(length) +
                      " fits more than one record version; name one with --format\n");
    return nullptr;
  }
  if (found == nullptr) {
    if (length > 0) *note = ", no record version fits the size";
    return &kAdf601;
  }
  return found;
}

int dump(const char* path, const AdfLayout* named) {
  dos::File f;
  if (!f.open(path, dos::File::kRead, dos::Lock::shared)) {
    dos::write_stderr(std::string("pelmora-adf: cannot open ") + path + ": " +
                      failure_reason(path, f.error()) + "\n");
    return 2;
  }
  const int64_t length = f.length();
  std::string note;
  const AdfLayout* layout = dump_layout(named, length, &note);
  if (layout == nullptr) return 1;
  const Format fmt = format_of(layout);
  const int64_t size = static_cast<int64_t>(layout->size);
  const int64_t count = length > 0 ? length / size : 0;
  std::string out = "# " + std::string(path) + ": " + std::to_string(count) + " area slot(s), " +
                    std::to_string(layout->version) + "-byte records (" + layout->releases + ")" +
                    note + "\n";
  Record r(layout->size);
  for (int64_t i = 0; i < count; ++i) {
    if (f.read(r.data(), r.size()) != static_cast<long>(r.size())) {
      dos::write_stderr(std::string("pelmora-adf: cannot read ") + path + "\n");
      dos::write_stdout(out);
      return 2;
    }
    out += '\n';
    dump_record(&out, fmt, r, static_cast<unsigned>(i));
    if (out.size() >= 64 * 1024) {
      dos::write_stdout(out);
      out.clear();
    }
  }
  const int64_t rest = length - count * size;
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

bool finish_texts(Parser* p, const Format& fmt, Record* r, std::vector<TextValue>& values) {
  for (size_t t = 0; t < fmt.texts.size(); ++t) {
    const TextField& f = fmt.texts[t];
    TextValue& v = values[t];
    if (v.text.size() + v.rest.size() > f.size) {
      return p->fail(f.key + " and its rest hold " + std::to_string(v.text.size() + v.rest.size()) +
                     " bytes, the field " + std::to_string(f.size));
    }
    uint8_t* b = r->data();
    b[f.len_off] = static_cast<uint8_t>(v.has_len ? v.len : static_cast<long>(v.text.size()));
    std::memcpy(b + f.data_off, v.text.data(), v.text.size());
    std::memcpy(b + f.data_off + v.text.size(), v.rest.data(), v.rest.size());
    v = TextValue();
  }
  return true;
}

// One "key = value" line of a block.
bool parse_key(Parser* p, const Format& fmt, Record* r, std::vector<TextValue>& texts,
               std::string_view key, std::string_view value) {
  long n = 0;
  if (key == "allocated") {
    if (!parse_number(p, value, 0, 255, &n)) return false;
    (*r)[0] = static_cast<uint8_t>(n);
    return true;
  }
  if (key == "storage") {
    std::string s;
    if (!parse_text(p, value, &s)) return false;
    if (s.size() != 1) return p->fail("storage is one character, such as \"Q\", \"F\" or \"N\"");
    (*r)[fmt.layout->storage] = static_cast<uint8_t>(s[0]);
    return true;
  }
  for (const NumField& f : fmt.nums) {
    if (key != f.key) continue;
    const long lo = f.type == Num::s16 ? -32768 : 0;
    const long hi = f.type == Num::s16 ? 32767 : f.type == Num::u16 ? 65535 : 255;
    if (!parse_number(p, value, lo, hi, &n)) return false;
    set_num(r, f, n);
    return true;
  }
  for (size_t t = 0; t < fmt.texts.size(); ++t) {
    const std::string& base = fmt.texts[t].key;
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

bool write_record(dos::File* out, long index, const Record& r) {
  return out->seek(static_cast<int64_t>(index) * static_cast<int64_t>(r.size())) &&
         out->write(r.data(), r.size());
}

// Reads the text into the open file `out`. 0, or the exit code of the failure (its message
// already written).
int build_into(const Format& fmt, const char* text_path, dos::File& in, dos::File& out) {
  Parser p;
  p.name = text_path;
  std::vector<bool> seen;
  Record rec(fmt.layout->size);
  std::vector<TextValue> texts(fmt.texts.size());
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
        ok = finish_texts(&p, fmt, &rec, texts);
        if (ok && !write_record(&out, index, rec)) io_ok = false;
      }
      if (static_cast<size_t>(n) < seen.size() && seen[n]) {
        ok = p.fail("area " + std::to_string(n) + " is given twice");
        break;
      }
      if (seen.size() <= static_cast<size_t>(n)) seen.resize(n + 1);
      seen[n] = true;
      index = n;
      std::fill(rec.begin(), rec.end(), 0);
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
    ok = parse_key(&p, fmt, &rec, texts, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  if (ok && index >= 0) {
    ok = finish_texts(&p, fmt, &rec, texts);
    if (ok && !write_record(&out, index, rec)) io_ok = false;
  }
  if (!ok) {
    dos::write_stderr("pelmora-adf: " + p.error + "\n");
    return 1;
  }
  // Slots that no block named are holes of zero bytes; the file ends with the highest slot.
  if (!out.truncate(static_cast<int64_t>(seen.size()) * static_cast<int64_t>(rec.size())) ||
      !out.sync() || !out.close()) {
    io_ok = false;
  }
  if (!io_ok) {
    dos::write_stderr(
        "pelmora-adf: cannot write: " + failure_reason(out.error().path, out.error()) + "\n");
    return 2;
  }
  return 0;
}

// The area file is made under a temporary name beside it and takes its name only when the whole
// text was read without a mistake, so a bad text never spoils an existing file.
int build(const char* text_path, const char* file_path, const AdfLayout* layout) {
  dos::File in;
  if (!in.open(text_path, dos::File::kRead)) {
    dos::write_stderr(std::string("pelmora-adf: cannot open ") + text_path + ": " +
                      failure_reason(text_path, in.error()) + "\n");
    return 2;
  }
  const std::string tmp = std::string(file_path) + ".$$$";
  dos::File out;
  if (!out.open(tmp, dos::File::kCreate)) {
    dos::write_stderr("pelmora-adf: cannot create " + tmp + ": " +
                      failure_reason(tmp, out.error()) + "\n");
    return 2;
  }
  int rc = build_into(format_of(layout), text_path, in, out);
  out.close();
  if (rc == 0) {
    if (const dos::Status renamed = dos::rename_replace(tmp, file_path); !renamed) {
      dos::write_stderr(std::string("pelmora-adf: cannot create ") + file_path + ": " +
                        failure_reason(file_path, renamed.error()) + "\n");
      rc = 2;
    }
  }
  if (rc != 0) (void)dos::remove(tmp);  // the half-built file; the message above says why
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args(argv + 1, argv + argc);
  if (args.size() == 1 &&
      (std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0)) {
    dos::write_stdout(kUsage);
    return 0;
  }
  if (args.size() == 1 && std::strcmp(args[0], "--version") == 0) {
    dos::write_stdout(version_line("pelmora-adf") + "\n");
    return 0;
  }
  // "--format N" after the command word.
  const AdfLayout* named = nullptr;
  if (args.size() >= 3 && std::strcmp(args[1], "--format") == 0) {
    named = parse_format(args[2]);
    if (named == nullptr) return 1;
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  if (args.size() == 2 && std::strcmp(args[0], "dump") == 0) return dump(args[1], named);
  if (args.size() == 3 && std::strcmp(args[0], "build") == 0) {
    return build(args[1], args[2], named != nullptr ? named : &kAdf601);
  }
  dos::write_stderr(kUsage);
  return 1;
}
