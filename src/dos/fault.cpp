// Fault injection: the nth call of an operation fails as a full disk or a dying machine would.

#include <cerrno>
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

std::mutex g_mu;
Armed g_armed[kOps];

// Dry-run mode: the calls refused, and the first of them.
bool g_dry_run = false;
int g_refused = 0;
std::string g_first_refused;

const char* op_name(fault::Op op) {
  switch (op) {
    case fault::Op::open:
      return "open";
    case fault::Op::write:
      return "write";
    case fault::Op::sync:
      return "flush";
    case fault::Op::rename:
      return "rename";
    case fault::Op::remove:
      return "remove";
    case fault::Op::link:
      return "link";
    default:
      return "change";
  }
}

}  // namespace

void set_dry_run(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_dry_run = on;
  g_refused = 0;
  g_first_refused.clear();
}

bool dry_run() { return g_dry_run; }

int dry_run_refusals() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_refused;
}

std::string first_dry_run_refusal() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_first_refused;
}

namespace fault {

void fail_nth(Op op, int n, int err) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_armed[static_cast<int>(op)] = Armed{n > 0 ? n : 0, err};
}

void clear() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (Armed& a : g_armed) a = Armed{};
}

}  // namespace fault

namespace detail {

bool refuse_in_dry_run(const char* what, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_dry_run) return false;
  if (g_refused++ == 0) g_first_refused = std::string(what) + " " + path;
  return true;
}

bool fault_hit(fault::Op op, int* err) {
  // Every call that changes a file passes here first: in dry-run mode it never reaches the
  // system. (Opens are refused by File itself, which knows whether the open may write.)
  if (op == fault::Op::write || op == fault::Op::sync || op == fault::Op::rename ||
      op == fault::Op::remove || op == fault::Op::link) {
    if (refuse_in_dry_run(op_name(op), "")) {
      *err = EROFS;
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(g_mu);
  Armed& a = g_armed[static_cast<int>(op)];
  if (a.remaining == 0) return false;
  if (--a.remaining != 0) return false;
  *err = a.err;
  return true;
}

}  // namespace detail

}  // namespace dos
