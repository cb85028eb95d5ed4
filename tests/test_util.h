// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace test {

// A fresh scratch directory under $TMPDIR, removed with everything in it at the end of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Changes the current directory for the scope (tests that use relative DOS paths).
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();

 private:
  std::string old_;
};

std::string read_file(const std::string& host_path);  // "" when missing
void write_file(const std::string& host_path, const std::string& bytes);
bool exists(const std::string& host_path);
void make_dirs(const std::string& host_path);
// Sets a file's modification time (seconds since the epoch, plus nanoseconds).
void set_mtime(const std::string& host_path, int64_t sec, long nsec = 0);

// Puts the process's state back to its start (reset_process_state), makes a fresh run (run(),
// config()) and then captures every line it logs (see logged()).
void reset_globals();
// The run the unit tests hand to the functions, as the entry point would: a zero configuration
// until a test fills it in (cfg()) or loads one (check_config(run(), &config(), ...)).
Run& run();
Config& config();
PLM_Cfg& cfg();
// The lines logged since reset_globals(), with their levels.
const std::vector<std::pair<int, std::string>>& logged();
// Just the texts.
std::vector<std::string> logged_texts();

// In a child process before it starts the program: removes what the caller's environment could
// change about a run (every PELMORA_* variable, NO_COLOR, TERM, LANG and LC_*), so that a test
// sees only what it sets.
void clear_caller_environment();

// Runs the built `pelmora` in `dir` with the arguments; extra environment entries are added to
// the current environment less clear_caller_environment()'s (PELMORA_SCREEN is off unless
// given). Returns the exit code (or 128 +
// signal). The final screen dump is returned in *dump, standard error in *err, when asked for.
int run_pelmora(const std::string& dir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, std::string* dump = nullptr,
                std::string* err = nullptr);

// Runs any program the same way; output (stdout) in *out and standard error in *err when asked
// for.
int run_program(const std::string& program, const std::string& dir,
                const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, std::string* out = nullptr,
                std::string* err = nullptr);

// strace is installed and may trace here (ptrace can be forbidden in a container).
bool can_trace();
// `env` for a run of the program under strace: LeakSanitizer cannot work under ptrace, so it is
// turned off there; the caller's other sanitizer options are kept.
std::map<std::string, std::string> under_strace(std::map<std::string, std::string> env);

// Another program sharing a file: a helper process that holds a lock on it until the object goes.
// The POSIX kinds lock `len` bytes from `start` (0: to the end of the file, the whole file from
// 0), as Samba does for a Windows program's byte-range lock; the flock kind locks the whole file.
// On Windows this process holds a LockFileEx lock of the same range (exclusive but for
// posix_read; flock_exclusive: the whole file).
class LockHolder {
 public:
  enum Kind { flock_exclusive, posix_write, posix_read };
  LockHolder(const std::string& host_path, Kind kind, int64_t start = 0, int64_t len = 0);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // True once the helper holds its lock (false: it could not be had).
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int release_fd_ = -1;     // closing it lets the helper end
  void* handle_ = nullptr;  // Windows: the handle that holds the lock
  bool held_ = false;
};

}  // namespace test
