// The console on Windows: standard output and standard error, and whether they are a console.
//
// Standard output and standard error carry bytes as they are (binary mode: no LF becomes CR LF).
// The status screen is drawn with VT sequences, which the console of Windows 10 and later takes
// once asked to; the screen's frame and text go out in UTF-8, with the console's output code page
// set to it. A console that refuses VT sequences counts as no terminal, so the run goes on
// without a screen rather than with escape sequences shown as text.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "dos/dos.h"
#include "dos/win32.h"

namespace dos {

namespace {

struct BinaryStreams {
  BinaryStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};
const BinaryStreams g_binary;

// -1: not asked yet; 0: standard output is no console, or one without VT; 1: VT, not UTF-8;
// 2: VT and UTF-8.
int g_console = -1;
UINT g_old_cp = 0;

void restore_code_page() {
  if (g_old_cp != 0) SetConsoleOutputCP(g_old_cp);
}

int console_state() {
  if (g_console >= 0) return g_console;
  g_console = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return g_console;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      !SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return g_console;
  }
  g_console = 1;
  const UINT cp = GetConsoleOutputCP();
  if (cp == CP_UTF8) {
    g_console = 2;
  } else if (SetConsoleOutputCP(CP_UTF8)) {
    g_old_cp = cp;
    std::atexit(restore_code_page);
    g_console = 2;
  }
  return g_console;
}

void write_all(DWORD which, std::string_view s) {
  HANDLE h = GetStdHandle(which);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  while (!s.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(s.size(), 1u << 20));
    if (!WriteFile(h, s.data(), want, &n, nullptr) || n == 0) return;  // the console is gone
    s.remove_prefix(n);
  }
}

}  // namespace

bool stdout_is_terminal() { return console_state() > 0; }

bool console_vt() { return console_state() > 0; }
bool console_utf8() { return console_state() == 2; }

bool terminal_size(int* rows, int* cols) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  *cols = info.srWindow.Right - info.srWindow.Left + 1;
  return *rows > 0 && *cols > 0;
}

void write_stdout(std::string_view s) { write_all(STD_OUTPUT_HANDLE, s); }
void write_stderr(std::string_view s) { write_all(STD_ERROR_HANDLE, s); }

}  // namespace dos
