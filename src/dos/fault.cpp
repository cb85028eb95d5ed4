// Fault injection: the nth call of an operation fails as a full disk or a dying machine would.

#include <atomic>
#include <mutex>
#include <string>

#include "dos/dos.h"
#include "dos/dry_run.h"
#include "dos/internal.h"

namespace dos {

namespace {

constexpr int kOps = static_cast<int>(fault::Op::count_);

struct Armed {
  int remaining = 0;  // calls until the failing one; 0: disarmed
  int err = 0;
};

// The hook at the seam, asked by os.cpp before every call: the faults the tests arm, and the dry
// run's switch with the changes it refused. Process-wide: the seam is reached from every layer
// and thread, none of which hands it a run.
struct Hook {
  std::mutex mu;
  Armed armed[kOps];
  // True while any fault is armed: every call of the system asks, and nearly always none is.
  std::atomic<bool> any{false};
  // Dry-run mode: the calls refused, and the first of them.
  std::atomic<bool> dry_run{false};
  int refused = 0;
  std::string first_refused;
};

Hook g_hook;

}  // namespace

void set_dry_run(bool on) {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  g_hook.dry_run = on;
  g_hook.refused = 0;
  g_hook.first_refused.clear();
}

bool dry_run() { return g_hook.dry_run.load(std::memory_order_relaxed); }

int dry_run_refusals() {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  return g_hook.refused;
}

std::string first_dry_run_refusal() {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  return g_hook.first_refused;
}

namespace fault {

void fail_nth(Op op, int n, int err) {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  g_hook.armed[static_cast<int>(op)] = Armed{n > 0 ? n : 0, err};
  if (n > 0) g_hook.any.store(true);
}

void clear() {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  for (Armed& a : g_hook.armed) a = Armed{};
  g_hook.any.store(false);
}

}  // namespace fault

namespace detail {

bool refuse_in_dry_run(const char* what, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  if (!g_hook.dry_run) return false;
  if (g_hook.refused++ == 0) g_hook.first_refused = std::string(what) + " " + path;
  return true;
}

bool fault_hit(fault::Op op, int* err) {
  if (!g_hook.any.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> lock(g_hook.mu);
  Armed& a = g_hook.armed[static_cast<int>(op)];
  if (a.remaining == 0) return false;
  if (--a.remaining != 0) return false;
  *err = a.err;
  return true;
}

bool fault_armed(fault::Op op) {
  std::lock_guard<std::mutex> lock(g_hook.mu);
  return g_hook.armed[static_cast<int>(op)].remaining != 0;
}

}  // namespace detail

}  // namespace dos
