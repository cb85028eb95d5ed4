#include "mail/queue_file.h"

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

namespace {

// A queue-file line as it is shown in the log: without its line end.
std::string shown_line(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// One line of a queue file as the run works it off: a message's path, or (path empty) a line
// for the log in its place.
struct Item {
  std::string path, line;
};

// Reads the queue file whole: each line read whole, a line longer than D'Bridge writes skipped,
// never taken in pieces (the tail of a long line could read as a message line of its own).
std::vector<Item> read_items(dos::File& queue, const std::string& msg_dir) {
  std::vector<Item> items;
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
  return items;
}

}  // namespace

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

  // The file is read whole first: what it lists is known before any message is acted on.
  const std::vector<Item> items = read_items(queue, msg_dir);
  std::vector<std::string> listed;
  for (const Item& item : items) {
    if (!item.path.empty()) listed.push_back(item.path);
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
