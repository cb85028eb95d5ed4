// The activity log. Each line is shown in the log window and, by level, appended to the log file
// in one write, so that whatever way the process ends the file holds every line logged so far.

#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "ui/status_screen.h"
#include "ui/window.h"

namespace {

dos::File g_logfile;
LogSink g_sink = nullptr;

// Until the entry point binds the configuration record's fields, the log keeps its own.
int16_t g_own_level = 0;
uint16_t g_own_open = 0;
char g_own_last[128];
LogBinding g_bind{&g_own_level, &g_own_open, g_own_last, sizeof g_own_last};

// The bound level and open flag lie in the packed configuration record, at odd offsets: read and
// written byte-wise, never through an aligned access.
int16_t bound_level() {
  int16_t v;
  std::memcpy(&v, g_bind.level, sizeof v);
  return v;
}
uint16_t open_flag() {
  uint16_t v;
  std::memcpy(&v, g_bind.open_flag, sizeof v);
  return v;
}
void set_open_flag(uint16_t v) { std::memcpy(g_bind.open_flag, &v, sizeof v); }

// The log window is 44 columns wide. The screen copy starts at the time ("HH:MM  ", 7
// characters); a message of up to 36 characters keeps its line end, a longer one is cut to 37
// characters so that the copy fills the row and the next line starts on the next row anyway.
constexpr size_t kWindowShort = 36;
constexpr size_t kWindowCut = 37;

void show_in_window(const char* stamp, const char* text) {
  const WHandle win = log_window();
  if (win == 0) return;  // the screen is not built (yet)
  WHandle prev = WHANDLE();
  WACTIV(win);

  char copy[50];
  size_t len = std::strlen(text);
  const char* time_part = stamp + 9;  // "HH:MM" after "MM/DD/YY "
  if (len <= kWindowShort) {
    std::snprintf(copy, sizeof copy, "%.5s  %s\n", time_part, text);
  } else {
    std::snprintf(copy, sizeof copy, "%.5s  %.*s", time_part, static_cast<int>(kWindowCut), text);
  }

  // Older lines black on cyan, the newest one bright white on cyan.
  WCHGATR(0x30, 0x30);
  WSETTXT(0x3F);
  WPUTS(copy);

  WACTIV(prev);
}

}  // namespace

const char* datetime() {
  static char buf[16];
  std::tm t = dos::local_now();
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u", two(t.tm_mon + 1), two(t.tm_mday),
                two(t.tm_year), two(t.tm_hour), two(t.tm_min));
  return buf;
}

void log_puts(const char* text, int16_t level) {
  if (text == nullptr) text = "";
  // One reading of the clock for the window and the file.
  std::string stamp = datetime();

  // The record's copy of the last line: date, two blanks, message, newline; at most 127
  // characters. The file gets the whole line however long it is.
  std::snprintf(g_bind.last_line, g_bind.last_line_size, "%s  %s\n", stamp.c_str(), text);

  show_in_window(stamp.c_str(), text);

  if (g_logfile.is_open() && open_flag() != 0 && level <= bound_level()) {
    std::string line = stamp;
    line += "  ";
    line += text;
    line += "\r\n";
    // A failed write is not reported and does not stop the run.
    (void)g_logfile.write(line);
  }

  if (g_sink) g_sink(text, level);
}

void log_printf(int16_t level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap2);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  log_puts(text.c_str(), level);
}

bool log_open(const char* dos_path) {
  log_close();
  if (!g_logfile.open(dos_path, dos::File::kAppend)) return false;
  set_open_flag(1);
  return true;
}

void log_close() {
  g_logfile.close();
  set_open_flag(0);
}

void log_set_sink(LogSink sink) { g_sink = sink; }

void log_bind(const LogBinding& binding) { g_bind = binding; }
