// Interrupts on Windows: Ctrl-C and Ctrl-Break end a run as SIGINT does on Linux, closing the
// console (or logging off, shutting down) as SIGHUP does. The handler runs on a thread of its own
// and only records the event; the program's loops look at it.

#include <csignal>

#include "dos/dos.h"
#include "dos/win32.h"

namespace dos {

namespace {

// The numbers of the Linux signals, so that the exit code (128 + the number) and the log line
// are the same on both systems.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;

// How long a run has to finish after the console is closed (the system allows 5 seconds).
constexpr DWORD kCloseGraceMs = 4000;

volatile std::sig_atomic_t g_signal = 0;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (g_signal == 0) g_signal = kSigInt;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_signal == 0) g_signal = kSigHup;
      // The process ends when this handler returns, and the system ends it anyway 5 seconds
      // after the event: the handler waits a little less, while the run winds down (its loops
      // stop at the next file, record or block, and a busy file is not tried again) and ends the
      // process itself, which ends this wait too.
      Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return g_signal != 0; }

int interrupt_signal() { return g_signal; }

void set_interrupt(int sig) { g_signal = sig; }

}  // namespace dos
