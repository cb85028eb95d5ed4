// The configuration compiler: reads PELMORA.CFG line by line into the record and writes the
// record to PELMORA.PRM.
//
// Each read takes at most 79 characters (the line end included); the rest of a longer line is
// read as a line of its own. Lines are upper-cased; a line beginning with '%' or a blank is
// skipped. Every other line is compared with the keywords in table order. A keyword whose value
// is a text (directory, file, address, number, list) first replaces the line buffer by its
// trimmed value, and the keywords further down are compared with that value; the flag and level
// keywords search the untrimmed rest of the line and leave the buffer alone.

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "config/keywords.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace {

constexpr int kMaxDownlinks = 10;
constexpr size_t kMaxDownlinkLen = sizeof PLM_Cfg::forward[0] - 1;

// One compile: the record it fills, the report it fills when one is asked for, the text's name.
struct Compile {
  RunLog& run;
  PLM_Cfg& record;
  CompileReport* report;
  const char* cfg_name;
};

// The bytes of a keyword's field in the record.
char* field_of(Compile& c, const KeywordRow& k) {
  return reinterpret_cast<char*>(&c.record) + k.offset;
}

// A 16-bit field of the packed record, written byte by byte.
void store16(Compile& c, const KeywordRow& k, uint16_t v) {
  std::memcpy(field_of(c, k), &v, sizeof v);
}

// Every text field of the record is 80 bytes.
constexpr size_t kTextField = 80;
static_assert(sizeof PLM_Cfg::own_inbound == kTextField &&
              sizeof PLM_Cfg::owner_name == kTextField && sizeof PLM_Cfg::log_path == kTextField &&
              sizeof PLM_Cfg::echo_list == kTextField);

// A decimal number: optional sign, digits up to the first other character (none give 0), kept
// as its low 16 bits.
uint16_t number_value(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<uint16_t>(v & 0xFFFF);
}

// Replaces the line buffer by the rest of the line after the keyword, trimmed of bytes 1 to 32
// and 128 to 255 at both ends.
void take_value(char* line, size_t keyword_len) {
  std::memmove(line, line + keyword_len, std::strlen(line + keyword_len) + 1);
  const std::string_view v = trim(line);
  std::memmove(line, v.data(), v.size());
  line[v.size()] = '\0';
}

// False for an uplink that is a point.
bool store_address(Compile& c, const KeywordRow& k, const char* value) {
  const bool own = k.offset == offsetof(PLM_Cfg, own_zone);
  // parse_node leaves the zone and the net as they were when the text has no ':' or '/'.
  uint16_t parts[4];
  std::memcpy(parts, field_of(c, k), sizeof parts);
  int16_t zone = static_cast<int16_t>(parts[0]);
  int16_t net = static_cast<int16_t>(parts[1]);
  int16_t node = static_cast<int16_t>(parts[2]);
  int16_t point = 0;
  parse_node(value, &zone, &net, &node, &point);
  // The uplink must be a node: mail for a point is never queued under a point's address.
  if (!own && point != 0) return false;
  const uint16_t out[4] = {static_cast<uint16_t>(zone), static_cast<uint16_t>(net),
                           static_cast<uint16_t>(node), static_cast<uint16_t>(point)};
  std::memcpy(field_of(c, k), out, sizeof out);
  if (own) c.record.is_node = c.record.own_point == 0 ? -1 : 0;
  return true;
}

void store_downlink(Compile& c, const char* value, int line_no) {
  PLM_Cfg& rec = c.record;
  // The table has room for ten addresses of 23 characters; a line that does not fit is left out
  // rather than cut into a wrong address.
  if (rec.auto_num < 0 || rec.auto_num >= kMaxDownlinks) {
    log_printf(c.run, 1, "Line %d ignored: over %d DOWNLINKs", line_no, kMaxDownlinks);
    return;
  }
  if (std::strlen(value) > kMaxDownlinkLen) {
    log_printf(c.run, 1, "Line %d ignored: DOWNLINK too long", line_no);
    return;
  }
  std::strcpy(rec.forward[rec.auto_num], value);
  ++rec.auto_num;
}

// A problem of the text, kept for the report.
void note(Compile& c, int line_no, const std::string& what, const std::string& text) {
  if (c.report == nullptr) return;
  c.report->problems.push_back({line_no, std::string(c.cfg_name) + " line " +
                                             std::to_string(line_no) + ": " + what + ": \"" + text +
                                             "\""});
}

// An address line that does not parse whole. A later ADDRESS or UPLINK line replaces what an
// earlier one said; every DOWNLINK line stands.
void note_address(Compile& c, const KeywordRow& k, int line_no, const char* text, bool whole) {
  if (c.report == nullptr) return;
  auto& bad = c.report->bad_addresses;
  if (k.kind == KeywordKind::address) {
    std::erase_if(bad, [&](const CompileReport::BadAddress& b) { return b.keyword == k.word; });
  }
  if (!whole) bad.push_back({line_no, k.word, text});
}

// The digits of one part of an address: 1 to 5 of them, at most 65535.
bool number_part(std::string_view t) {
  if (t.empty() || t.size() > 5) return false;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v <= 0xFFFF;
}

}  // namespace

bool address_parses_whole(std::string_view t) {
  // [zone:][net/]node[.point], every part a number.
  size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    if (!number_part(t.substr(0, colon))) return false;
    t.remove_prefix(colon + 1);
  }
  size_t slash = t.find('/');
  if (slash != std::string_view::npos) {
    if (!number_part(t.substr(0, slash))) return false;
    t.remove_prefix(slash + 1);
  }
  size_t dot = t.find('.');
  if (dot != std::string_view::npos) {
    if (!number_part(t.substr(dot + 1))) return false;
    t = t.substr(0, dot);
  }
  return number_part(t);
}

namespace {

// False when the line ends the compile (an uplink that is a point). *matched tells whether any
// keyword matched.
bool compile_line(Compile& c, char* line, int line_no, bool* matched) {
  *matched = false;
  for (const KeywordRow& k : keyword_table()) {
    size_t klen = std::strlen(k.word);
    if (std::strncmp(line, k.word, klen) != 0) continue;
    if (!*matched && c.report != nullptr && k.kind != KeywordKind::list) {
      c.report->keyword_lines[k.word].push_back(line_no);
    }
    *matched = true;
    const char* rest = line + klen;
    switch (k.kind) {
      case KeywordKind::yes:
        // -1 in a field of one or two bytes: every bit set.
        std::memset(field_of(c, k), std::strstr(rest, "YES") != nullptr ? 0xFF : 0, k.size);
        break;
      case KeywordKind::dbridge:
        std::memset(field_of(c, k), std::strstr(rest, "DBRIDGE") != nullptr ? 0xFF : 0, k.size);
        break;
      case KeywordKind::level:
        store16(c, k, std::strstr(rest, "VERBOSE") ? 2 : std::strstr(rest, "TERSE") ? 1 : 0);
        break;
      case KeywordKind::directory:
        take_value(line, klen);
        // Nothing after the keyword but blanks: as if the line were not there (never "\").
        if (line[0] == '\0') break;
        std::snprintf(field_of(c, k), k.size, "%s", line);
        add_back(field_of(c, k), k.size);
        break;
      case KeywordKind::file:
        take_value(line, klen);
        if (line[0] == '\0') break;
        std::snprintf(field_of(c, k), k.size, "%s", line);
        break;
      case KeywordKind::address: {
        take_value(line, klen);
        // Parsed as always; an address that is not whole is kept in the report, and a function
        // that needs it refuses to run.
        const bool whole = address_parses_whole(line);
        if (!whole) {
          note(c, line_no,
               "the address does not parse whole (" + std::string(trim_right(k.word)) + ")", line);
        }
        note_address(c, k, line_no, line, whole);
        if (!store_address(c, k, line)) return false;
        break;
      }
      case KeywordKind::number:
        take_value(line, klen);
        store16(c, k, number_value(line));
        break;
      case KeywordKind::list:
        take_value(line, klen);
        if (!address_parses_whole(line)) {
          note(c, line_no, "the address does not parse whole (DOWNLINK)", line);
          note_address(c, k, line_no, line, false);
        }
        store_downlink(c, line, line_no);
        break;
    }
  }
  return true;
}

// Writes the record under a temporary name beside the precompiled file and then puts it in place
// in one step, so that a failed or interrupted write leaves the old precompiled file as it was
// (still older than the text, so the next run compiles again) instead of a short one.
// Returns 0, or the errno of the step that failed.
int write_record(const char* prm_path, const PLM_Cfg& record) {
  dos::Replacement out;
  if (out.begin(prm_path) && out.file().write(&record, sizeof record) && out.commit()) return 0;
  int err = out.error().code != 0 ? out.error().code : out.file().error().code;
  return err != 0 ? err : 5 /* EIO */;
}

}  // namespace

ExitCode compile_in_memory(RunLog& run, const char* cfg_path, PLM_Cfg* record,
                           CompileReport* report) {
  Compile c{run, *record, report, cfg_path};
  PLM_Cfg& rec = *record;

  dos::File in;
  if (!in.open(cfg_path, dos::File::kRead)) {
    return fail_file(run, ExitCode::file_error, "read", cfg_path, in.error().code);
  }

  rec.new_level = 9999;
  rec.new_sort = 0;
  rec.auto_num = 0;
  rec.auto_down = 0;
  rec.reserved_1 = 0;

  // Room for 79 characters per read, the line end included.
  constexpr int kRead = 80;
  char line[kRead];
  int line_no = 1;
  bool continued = false;  // this read is the rest of a line longer than a read
  while (in.gets(line, kRead, true)) {
    size_t len = std::strlen(line);
    bool ends_line = len > 0 && line[len - 1] == '\n';
    const std::string text(line, ends_line ? len - 1 : len);
    str_upper(line);
    bool matched = true;
    if (line[0] != '%' && line[0] != ' ' && !compile_line(c, line, line_no, &matched)) {
      return failf(run, ExitCode::config_unusable,
                   "The uplink address is a point (line %d of %s): UPLINK must name a node",
                   line_no, cfg_path);
    }
    if (!matched && !trim(text).empty()) {
      note(c, line_no,
           continued ? "the rest of a line over 79 characters matches no keyword"
                     : "unknown keyword",
           text);
    }
    continued = !ends_line;
    if (ends_line) ++line_no;
  }
  in.close();

  // The working buffers and run-time slots carry nothing of the text: zeros, so that the same
  // text always compiles to the same bytes.
  std::memset(rec.text_line, 0, sizeof rec.text_line);
  std::memset(rec.temp_line, 0, sizeof rec.temp_line);
  std::memset(rec.log_line, 0, sizeof rec.log_line);
  rec.passthru = 0;
  rec.logfile = 0;
  return ExitCode::ok;
}

ExitCode write_precompiled(RunLog& run, const char* prm_path, const PLM_Cfg& record) {
  log_printf(run, 1, "Writing configuration to outputfile %s", prm_path);
  if (int err = write_record(prm_path, record); err != 0) {
    return fail_state_file(run, ExitCode::file_error, "write", prm_path, err);
  }
  return ExitCode::ok;
}

ExitCode compile_cfg(RunLog& run, const char* cfg_path, const char* prm_path, PLM_Cfg* record,
                     CompileReport* report) {
  log_puts(run, "Compiling configuration", 1);
  if (ExitCode e = compile_in_memory(run, cfg_path, record, report); e != ExitCode::ok) return e;
  return prm_path == nullptr ? ExitCode::ok : write_precompiled(run, prm_path, *record);
}
