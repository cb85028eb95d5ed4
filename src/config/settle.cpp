#include "config/settle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/strings.h"

namespace {

constexpr const char* kHeader = "PELMORA observations 1";
// Longer settle times are not waited for within a run: the file is left for the next one.
constexpr int64_t kLongestWait = 60'000'000'000;

int64_t seconds_env(const char* name, int64_t fallback) {
  const std::string v = dos::env(name);
  if (v.empty()) return fallback * 1'000'000'000;
  char* end = nullptr;
  const long long s = std::strtoll(v.c_str(), &end, 10);
  if (*end != '\0' || s < 0 || s > 100LL * 365 * 86400) return fallback * 1'000'000'000;
  return static_cast<int64_t>(s) * 1'000'000'000;
}

std::string state_file(const Run& run) { return run.config.dir + kObservationsName; }

}  // namespace

int64_t settle_time_ns() { return seconds_env("PELMORA_SETTLE", 2); }
int64_t tic_wait_ns() { return seconds_env("PELMORA_TICWAIT", 86400); }

SettleWatch::SettleWatch(Run& run) : run_(run), boot_(dos::boot_id()), settle_(settle_time_ns()) {
  load();
}

SettleWatch::~SettleWatch() { save(); }

// One line per file: PATH DEV INO SIZE MTIME CTIME SINCE FIRST_MONO FIRST_WALL, tab-separated,
// after the header and a line naming the boot the monotonic readings belong to.
void SettleWatch::load() {
  dos::File f;
  if (!f.open(state_file(run_), dos::File::kReadNoFollow)) return;  // none yet, or unreadable
  char buf[8192];
  bool header = false, same_boot = false;
  while (f.gets(buf, sizeof buf, false)) {
    std::string line(buf);
    if (line.empty() || line.back() != '\n') return;  // torn or too long: what came before stays
    line.pop_back();
    if (!header) {
      if (line != kHeader) return;
      header = true;
      continue;
    }
    if (line.rfind("boot\t", 0) == 0) {
      same_boot = !boot_.empty() && line.substr(5) == boot_;
      continue;
    }
    const std::vector<std::string> fl = split_tabs(line);
    if ((fl.size() != 9 && fl.size() != 10) || fl[0].empty()) continue;
    int64_t v[8];
    bool ok = true;
    for (int i = 0; i < 8 && ok; ++i) ok = parse_i64(fl[i + 1], &v[i]);
    if (!ok) continue;
    Entry e;
    e.seen.id.dev = static_cast<uint64_t>(v[0]);
    e.seen.id.ino = static_cast<uint64_t>(v[1]);
    e.seen.id.size = v[2];
    e.seen.id.mtime_ns = v[3];
    e.seen.id.regular = true;
    e.seen.ctime_ns = v[4];
    e.since_mono = same_boot ? v[5] : -1;
    e.first_mono = same_boot ? v[6] : -1;
    e.first_wall = v[7];
    e.for_its_file = fl.size() == 10 && fl[9] == "W";
    entries_[fl[0]] = e;
  }
}

void SettleWatch::save() {
  // A dry run records nothing: what it saw counts for no later run.
  if (!dirty_ || dos::dry_run()) return;
  dirty_ = false;
  std::string text = std::string(kHeader) + "\n";
  if (!boot_.empty()) text += "boot\t" + boot_ + "\n";
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    // Kept while the file is there (another function's file, one this run did not come to).
    dos::FileId id;
    if (const dos::Status st = dos::entry_identity_host(dos::HostPath(it->first), &id);
        !st && (st.code() == ENOENT || st.code() == ENOTDIR)) {
      it = entries_.erase(it);
      continue;
    }
    if (it->first.find_first_of("\t\n\r") == std::string::npos) {
      text += it->first + "\t" + std::to_string(e.seen.id.dev) + "\t" +
              std::to_string(e.seen.id.ino) + "\t" + std::to_string(e.seen.id.size) + "\t" +
              std::to_string(e.seen.id.mtime_ns) + "\t" + std::to_string(e.seen.ctime_ns) + "\t" +
              std::to_string(boot_.empty() ? -1 : e.since_mono) + "\t" +
              std::to_string(boot_.empty() ? -1 : e.first_mono) + "\t" +
              std::to_string(e.first_wall) + (e.for_its_file ? "\tW\n" : "\n");
    }
    ++it;
  }
  dos::Replacement out;
  if (!out.begin(state_file(run_)) || !out.file().write(text) || !out.commit()) {
    log_printf(
        run_, 2, "Cannot keep what this run saw of the files waiting (%s): %s",
        state_file(run_).c_str(),
        failure_reason(state_file(run_), out.error() ? out.error() : out.file().error()).c_str());
  }
}

SettleWatch::Seen SettleWatch::look(const dos::HostPath& host, dos::Observed* seen) {
  dos::Observed now;
  if (const dos::Status st = dos::observe_host(host, &now); !st) {
    error_ = st.error();
    if (st.code() == ENOENT) forget(host);
    return Seen::failed;
  }
  if (seen) *seen = now;
  if (settle_ == 0) return Seen::settled;
  const int64_t mono = dos::monotonic_ns();
  auto it = entries_.find(host.str());
  if (it == entries_.end()) {
    Entry e;
    e.seen = now;
    e.since_mono = e.first_mono = mono;
    e.first_wall = dos::wall_clock_ns();
    entries_[host.str()] = e;
    dirty_ = true;
    wait_until_ = std::max(wait_until_, mono + settle_);
    return Seen::waiting;
  }
  Entry& e = it->second;
  dirty_ = true;
  if (e.seen.id.dev != now.id.dev || e.seen.id.ino != now.id.ino) {
    // Another file under the name: seen for the first time.
    e.first_mono = mono;
    e.first_wall = dos::wall_clock_ns();
    e.for_its_file = false;
  }
  if (!(e.seen == now) || e.since_mono < 0 || e.since_mono > mono) {
    // Changed since last seen, or seen in another boot: proven from now on.
    e.seen = now;
    e.since_mono = mono;
    if (e.first_mono < 0 || e.first_mono > mono) e.first_mono = -1;
    wait_until_ = std::max(wait_until_, mono + settle_);
    return Seen::waiting;
  }
  if (mono - e.since_mono >= settle_) return Seen::settled;
  wait_until_ = std::max(wait_until_, e.since_mono + settle_);
  return Seen::waiting;
}

bool SettleWatch::wait() {
  // A dry run never waits: what is not settled now is what it says it would wait for.
  if (waited_ || settle_ > kLongestWait || dos::interrupted() || dos::dry_run()) return false;
  waited_ = true;
  const int64_t left = wait_until_ - dos::monotonic_ns();
  if (left > 0) dos::pause_ns(left);
  return !dos::interrupted();
}

int64_t SettleWatch::age_ns(const dos::HostPath& host) {
  const int64_t mono = dos::monotonic_ns();
  const int64_t wall = dos::wall_clock_ns();
  auto it = entries_.find(host.str());
  if (it == entries_.end()) {
    Entry e;
    (void)dos::observe_host(host, &e.seen);
    e.since_mono = e.first_mono = mono;
    e.first_wall = wall;
    e.for_its_file = true;
    entries_[host.str()] = e;
    dirty_ = true;
    return 0;
  }
  Entry& e = it->second;
  if (!e.for_its_file) e.for_its_file = dirty_ = true;
  if (dos::Observed now; dos::observe_host(host, &now) &&
                         (now.id.dev != e.seen.id.dev || now.id.ino != e.seen.id.ino)) {
    // Another file under the name: its wait starts now.
    e = Entry{};
    e.seen = now;
    e.since_mono = e.first_mono = mono;
    e.first_wall = wall;
    e.for_its_file = true;
    return 0;
  }
  if (e.first_mono >= 0 && e.first_mono <= mono) return mono - e.first_mono;
  // Seen first in another boot: this machine's wall clock tells, never less than nothing.
  return wall > e.first_wall ? wall - e.first_wall : 0;
}

void SettleWatch::forget(const dos::HostPath& host) {
  if (entries_.erase(host.str())) dirty_ = true;
}

std::vector<SettleWatch::Waiting> SettleWatch::waiting() const {
  std::vector<Waiting> out;
  const int64_t mono = dos::monotonic_ns();
  const int64_t wall = dos::wall_clock_ns();
  for (const auto& [path, e] : entries_) {
    dos::Observed now;
    if (!dos::observe_host(dos::HostPath(path), &now)) continue;  // gone, or cannot be seen
    const bool settled = now == e.seen && e.since_mono >= 0 && e.since_mono <= mono &&
                         mono - e.since_mono >= settle_;
    if (settled && !e.for_its_file) continue;
    Waiting w;
    w.path = path;
    w.for_its_file = e.for_its_file && settled;
    if (e.first_mono >= 0 && e.first_mono <= mono) {
      w.age_ns = mono - e.first_mono;
    } else {
      w.age_ns = wall > e.first_wall ? wall - e.first_wall : 0;
    }
    out.push_back(w);
  }
  return out;
}
