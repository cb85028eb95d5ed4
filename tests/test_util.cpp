#include "test_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>

#include <random>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "main/main.h"
#include "misc/misc.h"
#include "ui/status_screen.h"

namespace fs = std::filesystem;

namespace test {

#ifdef _WIN32
ScratchDir::ScratchDir() {
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    // PELMORA_TEST_TMP, when set, puts the scratch directories on a drive the tests do not map
    // (the tests map C:, and wine keeps its temporary directory there).
    const char* base = std::getenv("PELMORA_TEST_TMP");
    const fs::path dir = base && *base ? fs::path(base) : fs::temp_directory_path();
    const std::string p = (dir / ("pelmora-test-" + std::to_string(rng()))).string();
    if (CreateDirectoryA(p.c_str(), nullptr)) path_ = p;
  }
}
#else
ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "pelmora-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* p = mkdtemp(buf.data());
  path_ = p ? p : "";
}
#endif

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Make read-only files removable again.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}

ChangeDir::~ChangeDir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

std::string read_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& host_path, const std::string& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& host_path) {
  struct stat st;
  return ::stat(host_path.c_str(), &st) == 0;
}

void make_dirs(const std::string& host_path) { fs::create_directories(host_path); }

#ifdef _WIN32
void set_mtime(const std::string& host_path, int64_t sec, long nsec) {
  HANDLE h = CreateFileA(host_path.c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const uint64_t ticks = static_cast<uint64_t>(sec * 10000000 + nsec / 100 + 116444736000000000LL);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
}
#else
void set_mtime(const std::string& host_path, int64_t sec, long nsec) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(sec);
  ts[0].tv_nsec = nsec;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, host_path.c_str(), ts, 0);
}
#endif

static std::vector<std::pair<int, std::string>> g_logged;

static void capture(const char* message, int16_t level) { g_logged.emplace_back(level, message); }

static Config g_config;
static std::optional<Run> g_run;

void reset_globals() {
  reset_process_state();
  // Mail laid out by a test is taken at once (a test of the settle time sets its own).
  ::setenv("PELMORA_SETTLE", "0", 1);
  ::setenv("PELMORA_TICWAIT", "0", 1);
  g_logged.clear();
  g_run.reset();
  g_config = Config{};
  g_run.emplace(g_config);
  log_set_sink(*g_run, capture);
}

Run& run() {
  if (!g_run) reset_globals();
  return *g_run;
}

Config& config() { return g_config; }

PLM_Cfg& cfg() { return g_config.record; }

const std::vector<std::pair<int, std::string>>& logged() { return g_logged; }

std::vector<std::string> logged_texts() {
  std::vector<std::string> out;
  for (auto& [lvl, text] : g_logged) out.push_back(text);
  return out;
}

bool can_trace() {
#ifdef _WIN32
  // strace traces Linux processes, not the Windows programs wine runs.
  return false;
#else
  return ::access("/usr/bin/strace", X_OK) == 0 &&
         run_program("/usr/bin/strace", ".", {"-qq", "-o", "/dev/null", "true"}) == 0;
#endif
}

std::map<std::string, std::string> under_strace(std::map<std::string, std::string> env) {
  std::string options = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] : "";
  if (options.empty()) {
    const char* given = std::getenv("ASAN_OPTIONS");
    options = given ? given : "";
  }
  env["ASAN_OPTIONS"] = options + (options.empty() ? "" : ":") + "detect_leaks=0";
  return env;
}

#ifdef _WIN32
namespace {

// One argument as the C runtime of the child splits its command line again.
void append_quoted(std::string* cmd, const std::string& arg) {
  if (!cmd->empty()) cmd->push_back(' ');
  cmd->push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    cmd->append(backslashes, '\\');
    backslashes = 0;
    cmd->push_back(c);
  }
  cmd->append(backslashes * 2, '\\');
  cmd->push_back('"');
}

// CreateProcess cannot start a program by a path of MAX_PATH characters or more, and the
// programs of a checkout deep in the file system have such paths. Each is started instead through
// a hard link to it (a copy where no link can be made) in a directory of this test process under
// the temporary directory, made at its first start and removed when the tests end.
class Startable {
 public:
  ~Startable() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  std::string operator()(const std::string& program) {
    if (program.size() < kRoom) return program;
    if (const auto it = made_.find(program); it != made_.end()) return it->second;
    std::error_code ec;
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path(ec) /
             ("pelmora-programs-" + std::to_string(GetCurrentProcessId()));
      fs::create_directories(dir_, ec);
    }
    // The long path itself is reached with the \\?\ prefix, which lifts the limit.
    const fs::path from(L"\\\\?\\" + fs::path(program).make_preferred().wstring());
    const fs::path to = dir_ / fs::path(program).filename();
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return made_[program] = ec ? program : to.string();
  }

 private:
  static constexpr size_t kRoom = MAX_PATH - 20;  // the quotes, ".exe" added in a search
  fs::path dir_;
  std::map<std::string, std::string> made_;
};

}  // namespace

// Windows: the child gets the environment of this process with the entries set around its start,
// its standard output through a pipe and standard error into a file; a child that has not ended
// after two minutes is ended (a hang fails the test instead of the whole run).
int run_program(const std::string& program, const std::string& dir,
                const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                std::string* out, std::string* err) {
  std::map<std::string, std::string> e = env;
  if (!e.count("PELMORA_SCREEN")) e["PELMORA_SCREEN"] = "off";
  // Mail laid out by a test is taken at once (a test of the settle time sets its own).
  if (!e.count("PELMORA_SETTLE")) e["PELMORA_SETTLE"] = "0";
  if (!e.count("PELMORA_TICWAIT")) e["PELMORA_TICWAIT"] = "0";
  // What the caller's environment could change about a run is taken away for the child (an empty
  // value unsets), as clear_caller_environment() does on POSIX.
  for (char** p = _environ; p && *p; ++p) {
    const std::string_view entry(*p);
    const std::string name(entry.substr(0, entry.find('=')));
    if ((name.starts_with("PELMORA_") || name.starts_with("LC_") || name == "NO_COLOR" ||
         name == "TERM" || name == "LANG") &&
        !e.count(name)) {
      e[name] = "";
    }
  }
  std::map<std::string, std::pair<bool, std::string>> saved;
  for (auto& [k, v] : e) {
    const char* old = std::getenv(k.c_str());
    saved[k] = {old != nullptr, old ? old : ""};
    _putenv_s(k.c_str(), v.c_str());
  }
  static Startable startable;
  std::string cmd;
  append_quoted(&cmd, startable(program));
  for (const std::string& a : args) append_quoted(&cmd, a);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (out) {
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  std::string err_path;
  HANDLE err_file = INVALID_HANDLE_VALUE;
  if (err) {
    err_path = (fs::temp_directory_path() / ("pelmora-stderr-" + std::to_string(GetTickCount64()) +
                                             "-" + std::to_string(GetCurrentProcessId())))
                   .string();
    err_file = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = out ? write_end : nul;
  si.hStdError = err ? err_file : nul;
  PROCESS_INFORMATION pi{};
  // A process start that fails is tried again: under wine on a busy machine a start can fail
  // for want of resources, which says nothing about the program.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "run_program: starting %s failed (error %lu); trying again\n",
                   program.c_str(), GetLastError());
      Sleep(500);
    }
    started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(),
                             &si, &pi);
  }
  for (auto& [k, v] : saved) _putenv_s(k.c_str(), v.first ? v.second.c_str() : "");
  if (write_end) CloseHandle(write_end);
  CloseHandle(nul);
  if (err_file != INVALID_HANDLE_VALUE) CloseHandle(err_file);
  int rc = -1;
  if (started) {
    if (out) {
      out->clear();
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out->append(buf, n);
    }
    if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 124);
      WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) rc = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (read_end) CloseHandle(read_end);
  if (err) {
    *err = read_file(err_path);
    DeleteFileA(err_path.c_str());
  }
  return rc;
}
#else
void clear_caller_environment() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name.starts_with("PELMORA_") || name.starts_with("LC_") || name == "NO_COLOR" ||
        name == "TERM" || name == "LANG") {
      names.emplace_back(name);
    }
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

int run_program(const std::string& program, const std::string& dir,
                const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                std::string* out, std::string* err) {
  int pipefd[2] = {-1, -1};
  if (out && ::pipe(pipefd) != 0) return -1;
  // Standard error goes to a file, read once the child has ended.
  std::string err_path;
  int err_fd = -1;
  if (err) {
    const char* tmp = std::getenv("TMPDIR");
    err_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelmora-stderr-XXXXXX";
    err_fd = ::mkstemp(err_path.data());
    if (err_fd < 0) return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    if (out) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    clear_caller_environment();
    if (!env.count("PELMORA_SCREEN")) ::setenv("PELMORA_SCREEN", "off", 1);
    // Mail laid out by a test is taken at once (a test of the settle time sets its own).
    if (!env.count("PELMORA_SETTLE")) ::setenv("PELMORA_SETTLE", "0", 1);
    if (!env.count("PELMORA_TICWAIT")) ::setenv("PELMORA_TICWAIT", "0", 1);
    for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (out) {
    ::close(pipefd[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (err) {
    ::close(err_fd);
    *err = read_file(err_path);
    ::unlink(err_path.c_str());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
#endif

int run_pelmora(const std::string& dir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, std::string* dump,
                std::string* err) {
  std::map<std::string, std::string> e = env;
  std::string dump_path;
  if (dump) {
    dump_path = dir + "/.screen-dump";
    e["PELMORA_SCREEN_DUMP"] = dump_path;
  }
  int rc = run_program(PELMORA_BIN, dir, args, e, nullptr, err);
  if (dump) {
    *dump = read_file(dump_path);
    std::error_code ec;
    fs::remove(dump_path, ec);
  }
  return rc;
}

#ifdef _WIN32
// Windows keeps byte-range locks per handle: this process holds one with LockFileEx while the
// program runs as a process of its own, as D'Bridge would. The flock kind, which Windows has not,
// stands for an exclusive lock of the whole file.
LockHolder::LockHolder(const std::string& host_path, Kind kind, int64_t start, int64_t len) {
  HANDLE h = CreateFileA(host_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const uint64_t n = len > 0 ? static_cast<uint64_t>(len) : ~uint64_t{0};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(start) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(start) >> 32);
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == posix_read ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  held_ = LockFileEx(h, flags, 0, static_cast<DWORD>(n & 0xFFFFFFFFu), static_cast<DWORD>(n >> 32),
                     &at);
  handle_ = h;
}
LockHolder::~LockHolder() {
  // Closing the handle lets go of its locks.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}
#else
LockHolder::LockHolder(const std::string& host_path, Kind kind, int64_t start, int64_t len) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(host_path.c_str(), kind == posix_read ? O_RDONLY : O_RDWR);
    bool ok = fd >= 0;
    if (ok && kind == flock_exclusive) {
      ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    } else if (ok) {
      struct flock l = {};
      l.l_type = kind == posix_read ? F_RDLCK : F_WRLCK;
      l.l_whence = SEEK_SET;
      l.l_start = static_cast<off_t>(start);
      l.l_len = static_cast<off_t>(len);
      ok = ::fcntl(fd, F_SETLK, &l) == 0;  // the process-associated kind, as Samba's
    }
    const char c = ok ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    char x;
    while (::read(release[0], &x, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char c = 'n';
  if (pid_ > 0 && ::read(ready[0], &c, 1) == 1) held_ = c == 'y';
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}
#endif

}  // namespace test
