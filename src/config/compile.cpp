// The configuration compiler: reads PELMORA.CFG line by line into the record and writes the
// record to PELMORA.PRM.
//
// Lines are read whole, however long: a value is stored only when it fits its field, and one
// that does not is reported, never cut. Lines are upper-cased; a line beginning with '%' or a
// blank is skipped; a UTF-8 byte-order mark before the first line is skipped. Every other line is
// compared with the keywords in table order. A keyword whose value is a text (directory, file,
// address, number, list) first replaces the line buffer by its trimmed value, and the keywords
// further down are compared with that value; the flag and level keywords search the untrimmed rest
// of the line and leave the buffer alone.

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
#include "misc/text_line.h"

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

// True when a number's text holds a value from 0 to 65535 (the sign and digits that
// number_value reads; no digits is 0).
bool number_fits(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    if (v > 0xFFFF) return false;
  }
  return !negative || v == 0;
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

// A value the record does not hold as written, kept for the report with the keyword it belongs
// to: every run of a function that reads the keyword is told (an error ends it).
void unstored(Compile& c, const KeywordRow& k, int line_no, const std::string& what, bool error) {
  if (c.report == nullptr) return;
  c.report->unstored.push_back({line_no, k.word,
                                std::string(c.cfg_name) + " line " + std::to_string(line_no) +
                                    ": " + keyword_name(k) + " " + what,
                                error});
}

// A text value that fits its field with its terminating NUL; a longer one is reported.
bool fits(Compile& c, const KeywordRow& k, int line_no, const std::string& stored) {
  if (stored.size() < k.size) return true;
  std::string what = "is " + std::to_string(stored.size()) + " characters";
  if (k.kind == KeywordKind::directory) what += " with its closing backslash";
  what += "; at most " + std::to_string(k.size - 1) + " fit";
  if (k.kind == KeywordKind::directory || k.offset != offsetof(PLM_Cfg, owner_name)) {
    what +=
        ": map a drive letter to the directory (PELMORA_DRIVE_X on Linux, subst or a share on "
        "Windows)";
  }
  unstored(c, k, line_no, what, true);
  return false;
}

void store_downlink(Compile& c, const KeywordRow& k, const char* value, int line_no, bool whole) {
  PLM_Cfg& rec = c.record;
  // The table has room for ten addresses; a line over that is left out and said on every MAKEPT
  // run. An address that does not parse whole is reported as such; one longer than an entry is
  // never whole, and is left out rather than cut into a wrong address.
  if (rec.auto_num < 0 || rec.auto_num >= kMaxDownlinks) {
    unstored(c, k, line_no,
             std::string(value) + " is left out: only " + std::to_string(kMaxDownlinks) +
                 " DOWNLINK lines are kept",
             false);
    return;
  }
  if (!whole && std::strlen(value) > kMaxDownlinkLen) return;
  std::strcpy(rec.forward[rec.auto_num], value);
  ++rec.auto_num;
}

// A problem of the text, kept for the report.
void note(Compile& c, int line_no, const std::string& what, const std::string& text,
          const char* keyword = "") {
  if (c.report == nullptr) return;
  c.report->problems.push_back({line_no,
                                std::string(c.cfg_name) + " line " + std::to_string(line_no) +
                                    ": " + what + ": \"" + text + "\"",
                                keyword});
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
      case KeywordKind::directory: {
        take_value(line, klen);
        // Nothing after the keyword but blanks: as if the line were not there (never "\").
        if (line[0] == '\0') break;
        std::string dir(line);
        if (dir.back() != '\\') dir += '\\';
        if (fits(c, k, line_no, dir)) std::memcpy(field_of(c, k), dir.c_str(), dir.size() + 1);
        break;
      }
      case KeywordKind::file:
        take_value(line, klen);
        if (line[0] == '\0') break;
        if (fits(c, k, line_no, line)) std::memcpy(field_of(c, k), line, std::strlen(line) + 1);
        break;
      case KeywordKind::address: {
        take_value(line, klen);
        // Parsed as always; an address that is not whole is kept in the report, and a function
        // that needs it refuses to run.
        const bool whole = address_parses_whole(line);
        if (!whole) {
          note(c, line_no,
               "the address does not parse whole (" + std::string(trim_right(k.word)) + ")", line,
               k.word);
        }
        note_address(c, k, line_no, line, whole);
        if (!store_address(c, k, line)) return false;
        break;
      }
      case KeywordKind::number:
        take_value(line, klen);
        // A number the field cannot hold would wrap into another one: it is not stored.
        if (!number_fits(line)) {
          unstored(c, k, line_no,
                   std::string(line) + " is out of range: a number from 0 to 65535 fits", true);
          break;
        }
        store16(c, k, number_value(line));
        break;
      case KeywordKind::list: {
        take_value(line, klen);
        const bool whole = address_parses_whole(line);
        if (!whole) {
          note(c, line_no, "the address does not parse whole (DOWNLINK)", line, k.word);
          note_address(c, k, line_no, line, false);
        }
        store_downlink(c, k, line, line_no, whole);
        break;
      }
    }
  }
  return true;
}

// Writes the record under a temporary name beside the precompiled file and then puts it in place
// in one step, so that a failed or interrupted write leaves the old precompiled file as it was
// (still older than the text, so the next run compiles again) instead of a short one.
// Returns the error of the step that failed.
dos::Status write_record(const char* prm_path, const PLM_Cfg& record) {
  dos::Replacement out;
  if (!out.begin(prm_path)) return out.error();
  if (!out.file().write(&record, sizeof record)) return out.file().error();
  if (!out.commit()) return out.error();
  return {};
}

}  // namespace

ExitCode compile_in_memory(RunLog& run, const char* cfg_path, PLM_Cfg* record,
                           CompileReport* report) {
  Compile c{run, *record, report, cfg_path};
  PLM_Cfg& rec = *record;

  dos::File in;
  if (!in.open(cfg_path, dos::File::kRead)) {
    return fail_file(run, ExitCode::file_error, "read", cfg_path, in.error());
  }

  rec.new_level = 9999;
  rec.new_sort = 0;
  rec.auto_num = 0;
  rec.auto_down = 0;
  rec.reserved_1 = 0;

  std::string line;
  int line_no = 0;
  while (read_text_line(in, &line)) {
    ++line_no;
    // A text saved as "UTF-8" by an editor that marks it so begins with a byte-order mark.
    if (line_no == 1 && line.starts_with(kUtf8ByteOrderMark)) {
      line.erase(0, kUtf8ByteOrderMark.size());
      if (report != nullptr) report->byte_order_mark = true;
    }
    const std::string text = line;
    str_upper(line.data());
    bool matched = true;
    if (!line.empty() && line[0] != '%' && line[0] != ' ' &&
        !compile_line(c, line.data(), line_no, &matched)) {
      // The caller that keeps a report logs the line after its own lines of the compile.
      const std::string why = "The uplink address is a point (line " + std::to_string(line_no) +
                              " of " + cfg_path + "): UPLINK must name a node";
      if (report != nullptr) {
        report->fatal_line = why;
        return ExitCode::config_unusable;
      }
      return fail(run, ExitCode::config_unusable, why);
    }
    if (!matched && !trim(text).empty()) note(c, line_no, "unknown keyword", text);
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
  if (const dos::Status written = write_record(prm_path, record); !written) {
    return fail_state_file(run, ExitCode::file_error, "write", prm_path, written.error());
  }
  return ExitCode::ok;
}

ExitCode compile_cfg(RunLog& run, const char* cfg_path, const char* prm_path, PLM_Cfg* record,
                     CompileReport* report) {
  log_puts(run, "Compiling configuration", 1);
  if (ExitCode e = compile_in_memory(run, cfg_path, record, report); e != ExitCode::ok) return e;
  return prm_path == nullptr ? ExitCode::ok : write_precompiled(run, prm_path, *record);
}
