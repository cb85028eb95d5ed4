// Fault injection: the nth call of an operation fails as a full disk or a dying machine would.

#include <atomic>
#include <mutex>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

constexpr int kOps = static_cast<int>(fault::Op::count_);

struct Armed {
  int remaining = 0;  // calls until the failing one; 0: disarmed
  int err = 0;
};

std::mutex g_mu;
Armed g_armed[kOps];
// True while any fault is armed: every call of the system asks, and nearly always none is.
std::atomic<bool> g_any{false};

}  // namespace

namespace fault {

void fail_nth(Op op, int n, int err) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_armed[static_cast<int>(op)] = Armed{n > 0 ? n : 0, err};
  if (n > 0) g_any.store(true);
}

void clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (Armed& a : g_armed) a = Armed{};
  g_any.store(false);
}

}  // namespace fault

namespace detail {

bool fault_hit(fault::Op op, int* err) {
  if (!g_any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_mu);
  Armed& a = g_armed[static_cast<int>(op)];
  if (a.remaining == 0) return false;
  if (--a.remaining != 0) return false;
  *err = a.err;
  return true;
}

bool fault_armed(fault::Op op) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_armed[static_cast<int>(op)].remaining != 0;
}

}  // namespace detail

}  // namespace dos
