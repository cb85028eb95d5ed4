// The end of the process: one action the layers above register (the screen's restore and dump),
// run by the C library when the process ends without the action's owner having cleared it, as an
// exit from deep inside would. The same on every system.

#include "dos/exit_hook.h"

#include <cstdlib>
#include <mutex>

namespace dos {

namespace {

struct ExitHook {
  std::mutex mutex;
  void (*action)(void*) = nullptr;
  void* context = nullptr;
  bool registered = false;
};

ExitHook& hook() {
  static ExitHook* h = new ExitHook;  // never destroyed: read by the handler at exit
  return *h;
}

extern "C" void run_exit_hook() {
  ExitHook& h = hook();
  void (*action)(void*) = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    action = h.action;
    context = h.context;
    h.action = nullptr;
  }
  if (action != nullptr) action(context);
}

}  // namespace

void set_exit_hook(void (*action)(void*), void* context) {
  ExitHook& h = hook();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.registered && action != nullptr) {
    std::atexit(run_exit_hook);
    h.registered = true;
  }
  h.action = action;
  h.context = context;
}

bool env_is_set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace dos
