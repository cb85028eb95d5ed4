// The activity log. Each line is shown in the log window and, by level, appended to the log file
// in one write, so that whatever way the process ends the file holds every line logged so far.

#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "misc/strings.h"

namespace {

// The log window is 44 columns wide. The screen copy starts at the time ("HH:MM  ", 7
// characters); a message of up to 36 characters keeps its line end, one of 37 fills the row, and
// a longer one shows its first 36 characters and a '>' that says the rest is in the log file. A
// full row leaves out the line end: the next line starts on the next row anyway.
constexpr size_t kWindowShort = 36;
constexpr size_t kWindowRow = 37;

void show_in_window(ui::StatusScreen& screen, const char* stamp, const char* text) {
  if (screen.windows().log == 0) return;  // the screen is not built (yet)

  char copy[50];
  size_t len = std::strlen(text);
  const char* time_part = stamp + 9;  // "HH:MM" after "MM/DD/YY "
  if (len <= kWindowShort) {
    std::snprintf(copy, sizeof copy, "%.5s  %s\n", time_part, text);
  } else if (len == kWindowRow) {
    std::snprintf(copy, sizeof copy, "%.5s  %s", time_part, text);
  } else {
    std::snprintf(copy, sizeof copy, "%.5s  %.*s>", time_part, static_cast<int>(kWindowShort),
                  text);
  }

  screen.log_line(copy);
}

}  // namespace

std::string datetime() {
  char buf[16];
  std::tm t = dos::local_now();
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u", two(t.tm_mon + 1), two(t.tm_mday),
                two(t.tm_year), two(t.tm_hour), two(t.tm_min));
  return buf;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += '^';
      out += static_cast<char>(b ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

void log_puts(RunLog& run, const char* raw, int16_t level) {
  Log& log = run.log;
  if (raw == nullptr) raw = "";
  // Text from files (names in TIC files, subjects) may hold control characters: shown as "^M",
  // "^[" and so on, every log line is one line that this program wrote.
  const std::string shown = printable(raw);
  const char* text = shown.c_str();
  // One reading of the clock for the window and the file.
  std::string stamp = datetime();

  show_in_window(run.screen, stamp.c_str(), text);

  // The file gets the whole line however long it is.
  if (log.file.is_open() && level <= log.level) {
    std::string line = stamp;
    line += "  ";
    line += text;
    line += "\r\n";
    // A failed write is not reported and does not stop the run.
    (void)log.file.write(line);
  }

  if (log.echo) error_line(run, stamp + "  " + text);

  if (log.sink) log.sink(text, level);
}

void error_line(RunLog& run, std::string_view text) { run.screen.screen.error_line(text); }

void log_printf(RunLog& run, int16_t level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = format_text_v(fmt, ap);
  va_end(ap);
  log_puts(run, text.c_str(), level);
}

bool log_open(RunLog& run, const char* dos_path, int16_t level) {
  log_close(run);
  if (!run.log.file.open(dos_path, dos::File::kAppend)) {
    run.log.open_error = run.log.file.error();
    return false;
  }
  run.log.level = level;
  return true;
}

const dos::Error& log_open_error(const RunLog& run) { return run.log.open_error; }

bool log_is_open(const RunLog& run) { return run.log.file.is_open(); }

void log_close(RunLog& run) {
  run.log.file.close();
  run.log.level = 0;
}

void log_set_sink(RunLog& run, LogSink sink) { run.log.sink = sink; }

void log_set_echo(RunLog& run, bool on) { run.log.echo = on; }
