// The console: standard output and standard error, and whether they are a terminal.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"

namespace dos {

namespace {

void write_all(int fd, std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nowhere to report it: the console itself is gone
    p += r;
    n -= static_cast<size_t>(r);
  }
}

}  // namespace

bool stdout_is_terminal() { return isatty(1) == 1; }

bool terminal_size(int* rows, int* cols) {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

void write_stdout(std::string_view s) { write_all(1, s); }
void write_stderr(std::string_view s) { write_all(2, s); }

}  // namespace dos
