// Whether a file is still arriving. A file is taken (mail claimed, a TIC rewritten, a payload's
// Size and Crc written, a TIC or netmail deleted for a file that is missing) only once it has been
// seen unchanged (identity, size, modification and status-change time) across PELMORA_SETTLE
// seconds of this machine's monotonic clock. The time stamps a file carries are compared only
// with themselves, never with a clock: a file server whose clock runs ahead or behind ours
// changes nothing.
//
// A run looks at every candidate, waits once (at most the settle time, and only when that is a
// minute or less) for those not yet proven, and looks at those again. What it saw is kept in the
// observations file .PELMORA.OBS beside PELMORA.PRM, with the boot it was seen in: the next run
// takes a file it finds as the last one saw it, the settle time later, without waiting. After a
// reboot the readings of the monotonic clock mean nothing and a file is proven anew. The file is
// the program's memory only: one that is lost or does not parse costs a wait, never a file.
//
// The same file keeps when a TIC was first seen waiting for its file (PELMORA_TICWAIT).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"

// PELMORA_SETTLE in nanoseconds (default 2 s; a value that is not a whole number of seconds
// counts as the default).
int64_t settle_time_ns();
// PELMORA_TICWAIT in nanoseconds (default 86400 s, a day).
int64_t tic_wait_ns();

// The name of the observations file in the configuration directory.
inline constexpr const char* kObservationsName = ".PELMORA.OBS";

class SettleWatch {
 public:
  // Reads the observations file of the run's configuration directory.
  explicit SettleWatch(Run& run);
  ~SettleWatch();
  SettleWatch(const SettleWatch&) = delete;
  SettleWatch& operator=(const SettleWatch&) = delete;

  enum class Seen {
    settled,  // unchanged across the settle time (or the settle time is 0): may be taken
    waiting,  // changed, or not yet seen unchanged long enough: wait() and look again, or leave
    failed,   // it could not be looked at: error() tells why (ENOENT: it is gone)
  };
  // Looks at a file now, through a fresh open. *seen (when given) is what it looks like.
  Seen look(const dos::HostPath& host, dos::Observed* seen = nullptr);
  // Why the last look() that failed did.
  const dos::Error& error() const { return error_; }
  // Waits, once per watch, until every file look() found waiting could have settled: true when
  // it waited and those files should be looked at again; false when it may not wait (it waited
  // already, the settle time is longer than a minute, the run was interrupted).
  bool wait();

  // How long ago a run first saw this file (by this machine's clock; 0 when this is the first
  // sight, which is recorded). Within one boot the monotonic clock tells, across a reboot this
  // machine's wall clock.
  int64_t age_ns(const dos::HostPath& host);
  // Forgets a file that was taken or deleted.
  void forget(const dos::HostPath& host);

  // Every file this configuration keeps observations of that waits (for --pending), looked at
  // now without recording anything: its host path, how long ago a run first saw it, and why.
  struct Waiting {
    std::string path;
    int64_t age_ns = 0;
    bool for_its_file = false;  // a TIC or netmail kept until PELMORA_TICWAIT (else: arriving)
  };
  std::vector<Waiting> waiting() const;

  // Writes the observations back (the destructor does too); a failure only costs a wait later.
  void save();

  int64_t settle_ns() const { return settle_; }

 private:
  struct Entry {
    dos::Observed seen;
    int64_t since_mono = -1;    // monotonic reading when first seen as it is now (-1: other boot)
    int64_t first_mono = -1;    // monotonic reading when first seen at all (-1: other boot)
    int64_t first_wall = 0;     // wall clock when first seen at all
    bool for_its_file = false;  // age_ns() was asked: it waits for the file it names
  };
  void load();

  Run& run_;
  dos::HostPath file_;
  std::string boot_;
  int64_t settle_;
  std::map<std::string, Entry> entries_;
  int64_t wait_until_ = 0;  // monotonic time by which every waiting file could have settled
  bool waited_ = false;
  bool dirty_ = false;
  dos::Error error_;
};
