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
#include "dos/dos.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace {

enum class Kind { directory, file, address, number, yes, dbridge, level, list };

// Where a keyword stores its value.
enum class Target {
  own_inbound,
  mailer_dir,
  own_inmail,
  own_netmail,
  own_packets,
  own_queue,
  address,
  own_fake,
  log_path,
  log_type,
  own_mailer,
  uplink,
  up_inbound,
  up_inmail,
  up_netmail,
  up_packets,
  up_queue,
  up_mailer,
  direct_tick,
  fido_too,
  kill_empty,
  kill_tick,
  rescan_file,
  check_list,
  purgelist,
  echo_list,
  echo_sec,
  new_level,
  new_sort,
  auto_down,
  downlink,
  owner_name,
};

struct Keyword {
  const char* word;  // matched at the start of the line, its final blank included
  Kind kind;
  Target target;
};

// In the order in which every line is compared with them.
constexpr Keyword kKeywords[] = {
    {"INBOUND ", Kind::directory, Target::own_inbound},
    {"MAILERDIR ", Kind::directory, Target::mailer_dir},
    {"INMAIL ", Kind::directory, Target::own_inmail},
    {"NETMAIL ", Kind::directory, Target::own_netmail},
    {"PACKETS ", Kind::directory, Target::own_packets},
    {"QUEUE ", Kind::directory, Target::own_queue},
    {"ADDRESS ", Kind::address, Target::address},
    {"FAKENET ", Kind::number, Target::own_fake},
    {"LOGFILE ", Kind::file, Target::log_path},
    {"LOGLEVEL ", Kind::level, Target::log_type},
    {"OWNMAILER ", Kind::dbridge, Target::own_mailer},
    {"UPLINK ", Kind::address, Target::uplink},
    {"U_INBOUND ", Kind::directory, Target::up_inbound},
    {"U_INMAIL ", Kind::directory, Target::up_inmail},
    {"U_NETMAIL ", Kind::directory, Target::up_netmail},
    {"U_PACKETS ", Kind::directory, Target::up_packets},
    {"U_QUEUE ", Kind::directory, Target::up_queue},
    {"U_MAILER ", Kind::dbridge, Target::up_mailer},
    {"TICKDIRECT ", Kind::yes, Target::direct_tick},
    {"FIDO2PASS ", Kind::yes, Target::fido_too},
    {"KILLNOFOUND ", Kind::yes, Target::kill_empty},
    {"KILLEMPTYTIC ", Kind::yes, Target::kill_tick},
    {"RESCANFILE ", Kind::file, Target::rescan_file},
    {"CHECKLIST ", Kind::file, Target::check_list},
    {"PURGELIST ", Kind::file, Target::purgelist},
    {"ECHOLIST ", Kind::file, Target::echo_list},
    {"ECHOSEC ", Kind::number, Target::echo_sec},
    {"NEWSECURITY ", Kind::number, Target::new_level},
    {"NEWSORTGROUP ", Kind::number, Target::new_sort},
    {"AUTOFORWARD ", Kind::yes, Target::auto_down},
    {"DOWNLINK ", Kind::list, Target::downlink},
    {"SYSOP ", Kind::file, Target::owner_name},
};

constexpr int kMaxDownlinks = 10;
constexpr size_t kMaxDownlinkLen = sizeof plm_cfg.forward[0] - 1;

// The text field a directory or file keyword fills.
char* text_field(Target t) {
  switch (t) {
    case Target::own_inbound:
      return plm_cfg.own_inbound;
    case Target::mailer_dir:
      return plm_cfg.mailer_dir;
    case Target::own_inmail:
      return plm_cfg.own_inmail;
    case Target::own_netmail:
      return plm_cfg.own_netmail;
    case Target::own_packets:
      return plm_cfg.own_packets;
    case Target::own_queue:
      return plm_cfg.own_queue;
    case Target::log_path:
      return plm_cfg.log_path;
    case Target::up_inbound:
      return plm_cfg.up_inbound;
    case Target::up_inmail:
      return plm_cfg.up_inmail;
    case Target::up_netmail:
      return plm_cfg.up_netmail;
    case Target::up_packets:
      return plm_cfg.up_packets;
    case Target::up_queue:
      return plm_cfg.up_queue;
    case Target::rescan_file:
      return plm_cfg.rescan_file;
    case Target::check_list:
      return plm_cfg.check_list;
    case Target::purgelist:
      return plm_cfg.purgelist;
    case Target::echo_list:
      return plm_cfg.echo_list;
    case Target::owner_name:
      return plm_cfg.owner_name;
    default:
      return nullptr;
  }
}

// Every text field of the record is 80 bytes.
constexpr size_t kTextField = 80;
static_assert(sizeof plm_cfg.own_inbound == kTextField && sizeof plm_cfg.owner_name == kTextField &&
              sizeof plm_cfg.log_path == kTextField && sizeof plm_cfg.echo_list == kTextField);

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

// The 16-bit flags are packed fields: set them by name, never through a pointer.
void set_flag16(Target t, int16_t v) {
  switch (t) {
    case Target::fido_too:
      plm_cfg.fido_too = v;
      break;
    case Target::kill_empty:
      plm_cfg.kill_empty = v;
      break;
    case Target::kill_tick:
      plm_cfg.kill_tick = v;
      break;
    case Target::auto_down:
      plm_cfg.auto_down = v;
      break;
    default:
      break;
  }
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
bool store_address(Target t, const char* value) {
  bool own = t == Target::address;
  // parse_node leaves the zone and the net as they were when the text has no ':' or '/'.
  int16_t zone = static_cast<int16_t>(own ? plm_cfg.own_zone : plm_cfg.up_zone);
  int16_t net = static_cast<int16_t>(own ? plm_cfg.own_net : plm_cfg.up_net);
  int16_t node = static_cast<int16_t>(own ? plm_cfg.own_node : plm_cfg.up_node);
  int16_t point = 0;
  parse_node(value, &zone, &net, &node, &point);
  if (own) {
    plm_cfg.own_zone = static_cast<uint16_t>(zone);
    plm_cfg.own_net = static_cast<uint16_t>(net);
    plm_cfg.own_node = static_cast<uint16_t>(node);
    plm_cfg.own_point = static_cast<uint16_t>(point);
    plm_cfg.is_node = plm_cfg.own_point == 0 ? -1 : 0;
  } else {
    // The uplink must be a node: mail for a point is never queued under a point's address.
    if (point != 0) return false;
    plm_cfg.up_zone = static_cast<uint16_t>(zone);
    plm_cfg.up_net = static_cast<uint16_t>(net);
    plm_cfg.up_node = static_cast<uint16_t>(node);
    plm_cfg.up_point = 0;
  }
  return true;
}

void store_downlink(const char* value, int line_no) {
  // The table has room for ten addresses of 23 characters; a line that does not fit is left out
  // rather than cut into a wrong address.
  if (plm_cfg.auto_num < 0 || plm_cfg.auto_num >= kMaxDownlinks) {
    log_printf(1, "Line %d ignored: over %d DOWNLINKs", line_no, kMaxDownlinks);
    return;
  }
  if (std::strlen(value) > kMaxDownlinkLen) {
    log_printf(1, "Line %d ignored: DOWNLINK too long", line_no);
    return;
  }
  std::strcpy(plm_cfg.forward[plm_cfg.auto_num], value);
  ++plm_cfg.auto_num;
}

// False when the line ends the compile (an uplink that is a point).
bool compile_line(char* line, int line_no) {
  for (const Keyword& k : kKeywords) {
    size_t klen = std::strlen(k.word);
    if (std::strncmp(line, k.word, klen) != 0) continue;
    const char* rest = line + klen;
    switch (k.kind) {
      case Kind::yes: {
        bool on = std::strstr(rest, "YES") != nullptr;
        if (k.target == Target::direct_tick) {
          plm_cfg.direct_tick = on ? -1 : 0;
        } else {
          set_flag16(k.target, on ? -1 : 0);
        }
        break;
      }
      case Kind::dbridge: {
        int8_t on = std::strstr(rest, "DBRIDGE") != nullptr ? -1 : 0;
        if (k.target == Target::own_mailer) {
          plm_cfg.own_mailer = on;
        } else {
          plm_cfg.up_mailer = on;
        }
        break;
      }
      case Kind::level:
        plm_cfg.log_type = std::strstr(rest, "VERBOSE") ? 2 : std::strstr(rest, "TERSE") ? 1 : 0;
        break;
      case Kind::directory: {
        take_value(line, klen);
        char* field = text_field(k.target);
        std::snprintf(field, kTextField, "%s", line);
        add_back(field, kTextField);
        break;
      }
      case Kind::file:
        take_value(line, klen);
        std::snprintf(text_field(k.target), kTextField, "%s", line);
        break;
      case Kind::address:
        take_value(line, klen);
        if (!store_address(k.target, line)) return false;
        break;
      case Kind::number: {
        take_value(line, klen);
        uint16_t v = number_value(line);
        if (k.target == Target::own_fake) plm_cfg.own_fake = v;
        if (k.target == Target::echo_sec) plm_cfg.echo_sec = static_cast<int16_t>(v);
        if (k.target == Target::new_level) plm_cfg.new_level = static_cast<int16_t>(v);
        if (k.target == Target::new_sort) plm_cfg.new_sort = static_cast<int16_t>(v);
        break;
      }
      case Kind::list:
        take_value(line, klen);
        store_downlink(line, line_no);
        break;
    }
  }
  return true;
}

// Writes the record under a temporary name beside the precompiled file and then puts it in place
// in one step, so that a failed or interrupted write leaves the old precompiled file as it was
// (still older than the text, so the next run compiles again) instead of a short one.
bool write_record(const char* prm_path) {
  dos::Replacement out;
  return out.begin(prm_path) && out.file().write(&plm_cfg, sizeof plm_cfg) && out.commit();
}

}  // namespace

ExitCode compile_cfg(const char* cfg_path, const char* prm_path) {
  log_puts("Compiling configuration", 1);

  dos::File in;
  if (!in.open(cfg_path, dos::File::kRead)) return ExitCode::file_error;

  plm_cfg.new_level = 9999;
  plm_cfg.new_sort = 0;
  plm_cfg.auto_num = 0;
  plm_cfg.auto_down = 0;
  plm_cfg.reserved_1 = 0;

  // Room for 79 characters per read, the line end included.
  constexpr int kRead = 80;
  static_assert(kRead <= static_cast<int>(sizeof plm_cfg.text_line));
  char* line = plm_cfg.text_line;
  int line_no = 1;
  while (in.gets(line, kRead, true)) {
    size_t len = std::strlen(line);
    bool ends_line = len > 0 && line[len - 1] == '\n';
    str_upper(line);
    if (line[0] != '%' && line[0] != ' ' && !compile_line(line, line_no)) {
      return ExitCode::point_uplink;
    }
    if (ends_line) ++line_no;
  }
  in.close();

  log_printf(1, "Writing configuration to outputfile %s", prm_path);
  if (!write_record(prm_path)) return ExitCode::file_error;
  return ExitCode::ok;
}
