// The process's environment and its end: the same C library calls on every system.

#include <cstdlib>
#include <mutex>
#include <vector>

#include "dos/dos.h"

namespace dos {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

void at_exit(void (*fn)()) {
  static std::mutex mu;
  static std::vector<void (*)()> registered;
  std::lock_guard<std::mutex> lock(mu);
  for (auto* f : registered) {
    if (f == fn) return;
  }
  registered.push_back(fn);
  std::atexit(fn);
}

}  // namespace dos
