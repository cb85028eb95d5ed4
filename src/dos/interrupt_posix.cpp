// Interrupts: the handler records the signal; the program's loops look at it.

#include <signal.h>

#include <csignal>

#include "dos/dos.h"

namespace dos {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) {
  // The first signal counts; a second one while the run winds down changes nothing.
  if (g_signal == 0) g_signal = sig;
}

}  // namespace

void catch_interrupts() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call returns with EINTR, so a wait notices the signal at once.
  sa.sa_flags = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool interrupted() { return g_signal != 0; }

int interrupt_signal() { return g_signal; }

void set_interrupt(int sig) { g_signal = sig; }

}  // namespace dos
