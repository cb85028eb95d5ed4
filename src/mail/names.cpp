#include "mail/names.h"

#include <cctype>
#include <cstring>

#include "dos/dos.h"
#include "log/log.h"
#include "misc/misc.h"

namespace mail {

namespace {

std::string b36(uint16_t n) { return make_asc(static_cast<int16_t>(n), 36, 3); }
std::string hex(uint16_t n) { return make_asc(static_cast<int16_t>(n), 16, 4); }

// A queue-file line as it is shown in the log: without its line end.
std::string shown_line(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string node_tag(uint16_t zone, uint16_t net, uint16_t node) {
  return b36(zone) + b36(net) + "." + b36(node);
}

std::string point_tag(uint16_t point) { return "POINT." + b36(point); }

std::string day_extension(int weekday) {
  static const char* const kDays[7] = {".SU0", ".MO0", ".TU0", ".WE0", ".TH0", ".FR0", ".SA0"};
  return kDays[(weekday % 7 + 7) % 7];
}

std::string dbridge_name(char kind, uint16_t zone, uint16_t net, uint16_t node) {
  return std::string(1, kind) + "1" + node_tag(zone, net, node);
}

std::string bundle_name(uint16_t first, uint16_t second, int weekday) {
  return hex(first) + hex(second) + day_extension(weekday);
}

bool step_name(std::string& path, bool receiver_dbridge, int netmail) {
  // Position from the end of the path of the character that counts the name up.
  size_t back = receiver_dbridge ? 10 : (netmail ? 5 : 1);
  if (path.size() < back) return false;
  unsigned char& c = reinterpret_cast<unsigned char&>(path[path.size() - back]);
  unsigned next = c + 1u;
  if (next == '\\' || next == '/') ++next;  // never a path separator
  if (next > '~') return false;
  c = static_cast<unsigned char>(next);
  return true;
}

QueueLine parse_queue_line(const char* line, long* number) {
  size_t len = std::strlen(line);
  if (len < 3 || line[2] != 'M') return QueueLine::other;
  if (len < 6) return QueueLine::no_number;
  const char* p = line + 5;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return QueueLine::no_number;
  long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (value <= 65535) value = value * 10 + (*p - '0');  // stops growing once out of range
  }
  if (negative || value < 1 || value > 65535) return QueueLine::out_of_range;
  *number = value;
  return QueueLine::message;
}

void work_queue(const std::string& queue_path, const char* heading, const std::string& msg_dir,
                MessageFn each) {
  if (!dos::file_exists(queue_path)) return;
  log_puts(heading, 1);

  dos::File queue;
  if (!queue.open(queue_path, dos::File::kRead)) {
    log_printf(1, "ERROR: Unable to open queuefile : %s", queue_path.c_str());
    return;
  }

  // At most 80 characters a read: a longer line comes in pieces, each piece taken as a line.
  char line[81];
  while (queue.gets(line, sizeof line, true)) {
    long number = 0;
    switch (parse_queue_line(line, &number)) {
      case QueueLine::other:
        break;
      case QueueLine::message:
        each(msg_dir + std::to_string(number) + ".MSG");
        break;
      case QueueLine::no_number:
        log_printf(1, "ERROR: No message number in queuefile line : %s", shown_line(line).c_str());
        break;
      case QueueLine::out_of_range:
        log_printf(1, "ERROR: Message number out of range in queuefile line : %s",
                   shown_line(line).c_str());
        break;
    }
  }
  queue.close();

  if (dos::remove(queue_path)) {
    log_printf(1, "Deleting queuefile %s", queue_path.c_str());
  } else {
    log_printf(1, "ERROR: Unable to delete %s", queue_path.c_str());
  }
}

}  // namespace mail
