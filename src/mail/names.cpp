#include "mail/names.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/failure.h"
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
  char& c = path[path.size() - back];
  // Digits, then letters: every name on the way is one DOS and Windows take. A character that is
  // neither (a name made elsewhere) starts over at '0'.
  char next;
  if (c >= '0' && c <= '8') {
    next = static_cast<char>(c + 1);
  } else if (c == '9') {
    next = 'A';
  } else if ((c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y')) {
    next = static_cast<char>(c + 1);
  } else if (c == 'Z' || c == 'z') {
    return false;
  } else {
    next = '0';
  }
  c = next;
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

ExitCode work_queue(Run& run, const dos::HostPath& host, const std::string& shown,
                    const char* heading, const std::string& msg_dir, MessageFn each,
                    const char* verb, bool* read, std::vector<std::string>* failed,
                    const ActingFn& acting) {
  *read = false;
  log_puts(run, heading, 1);
  ExitCode rc = ExitCode::ok;
  dos::File queue;
  if (!queue.open_host_path(host, dos::File::kRead)) {
    log_printf(run, 1, "ERROR: Unable to open queuefile : %s", shown.c_str());
    return failf(run, ExitCode::file_error, "Cannot open the queue file %s: %s", shown.c_str(),
                 dos::error_text(queue.error().code).c_str());
  }

  // The file is read whole first: what it lists is known before any message is acted on. Each
  // item is a message's path, or (path empty) a line for the log in its place.
  struct Item {
    std::string path, line;
  };
  std::vector<Item> items;
  std::vector<std::string> listed;
  // Each line is read whole: a line longer than D'Bridge writes is skipped, never taken in pieces
  // (the tail of a long line could read as a message line of its own).
  char line[kQueueLineMax + 3];
  bool long_line = false;
  std::string long_head;
  while (queue.gets(line, sizeof line, true)) {
    const size_t len = std::strlen(line);
    const bool ends = len > 0 && line[len - 1] == '\n';
    if (long_line || (!ends && len >= kQueueLineMax + 1)) {
      if (!long_line) long_head = shown_line(line);
      long_line = !ends;
      if (!long_line) {
        items.push_back({"", "ERROR: Queuefile line too long, skipped : " + long_head + "..."});
      }
      continue;
    }
    long number = 0;
    switch (parse_queue_line(line, &number)) {
      case QueueLine::other:
        break;
      case QueueLine::message:
        items.push_back({msg_dir + std::to_string(number) + ".MSG", ""});
        listed.push_back(items.back().path);
        break;
      case QueueLine::no_number:
        items.push_back({"", "ERROR: No message number in queuefile line : " + shown_line(line)});
        break;
      case QueueLine::out_of_range:
        items.push_back(
            {"", "ERROR: Message number out of range in queuefile line : " + shown_line(line)});
        break;
    }
  }
  if (long_line) {
    items.push_back({"", "ERROR: Queuefile line too long, skipped : " + long_head + "..."});
  }
  queue.close();
  std::set<std::string> to_act;
  if (acting && !listed.empty() && !acting(listed, &to_act)) return run.outcome.code;

  bool acted = false;  // a message was handed to `each`
  for (const Item& item : items) {
    if (item.path.empty()) {
      log_printf(run, 1, "%s", item.line.c_str());
      continue;
    }
    acted = true;
    switch (each(run, item.path)) {
      case MessageResult::ok:
        break;
      case MessageResult::gone:
        if (!to_act.count(item.path)) {
          // Handled or killed by the sysop since the mailer wrote the queue file, or acted on
          // by a run that was stopped before it deleted the queue file: nothing is left to do.
          log_printf(run, 1, "Message already gone : %s", item.path.c_str());
          break;
        }
        rc = failf(run, ExitCode::file_error,
                   "ERROR: Netmail %s listed in %s was there when this run read the queue file and "
                   "was gone before it could be %s: another program took it meanwhile",
                   item.path.c_str(), shown.c_str(), verb);
        break;
      case MessageResult::failed:
        rc = failf(run, ExitCode::file_error, "Netmail %s listed in %s could not be %s",
                   item.path.c_str(), shown.c_str(), verb);
        if (failed) failed->push_back(item.path);
        break;
    }
  }
  if (acted && !dos::dry_run()) {
    // A deleted message must not come back after a power cut that the queue file's deletion
    // survives: the message directory is on the disk first.
    dos::HostPath dir;
    dos::Status synced = dos::lookup_host_path(msg_dir.empty() ? "." : msg_dir, &dir);
    if (synced) synced = dos::sync_dir_host(dir);
    if (!synced) {
      return failf(run, ExitCode::file_error,
                   "Cannot flush %s: %s; the queue file %s is worked off again by the next run",
                   msg_dir.c_str(), dos::error_text(synced.code()).c_str(), shown.c_str());
    }
  }
  *read = true;
  return rc;
}

}  // namespace mail
