// Replacing a file whole on Windows, and the program's own temporary files.
//
// The new content is written into a temporary file beside the target, flushed (FlushFileBuffers),
// closed and moved over the target with MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); the directory is flushed after it (win32::flush_directory), which is
// what puts a rename within one volume on the disk. A target that another program holds open is
// tried again for a few seconds, then left as it was.

#include <cerrno>
#include <cstdio>
#include <random>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos {

namespace {

constexpr char kTempPrefix[] = ".pelmora-";
constexpr char kTempSuffix[] = ".tmp";

}  // namespace

bool is_temp_name(std::string_view name) {
  constexpr size_t kPre = sizeof kTempPrefix - 1, kSuf = sizeof kTempSuffix - 1;
  return name.size() > kPre + kSuf && name.substr(0, kPre) == kTempPrefix &&
         name.substr(name.size() - kSuf) == kTempSuffix;
}

Status create_temp_beside(const HostPath& beside, File* out, HostPath* temp) {
  static std::mt19937 rng{std::random_device{}()};
  const HostPath dir = beside.parent();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%08x%s", kTempPrefix, static_cast<unsigned>(rng()),
                  kTempSuffix);
    *temp = dir / name;
    out->path_ = temp->str();
    if (out->open_host(temp->str(), File::kCreateNew, Lock::none)) return {};
    if (out->err_ != EEXIST) break;
  }
  *temp = HostPath();
  return out->error();
}

int remove_stale_temps(std::string_view dos_dir) {
  std::string host;
  if (!win32::host_string(dos_dir, &host)) return 0;
  std::string prefix = host;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(win32::wpath(prefix + kTempPrefix + "*").c_str(), FindExInfoBasic,
                              &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::string> names;
  do {
    std::string name;
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (win32::narrow(fd.cFileName, &name) && is_temp_name(name)) names.push_back(name);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  int removed = 0;
  for (const std::string& name : names) {
    if (DeleteFileW(win32::wpath(prefix + name).c_str())) ++removed;
  }
  return removed;
}

Replacement::~Replacement() { abandon(); }

bool Replacement::fail(const char* op, int err) {
  err_op_ = op;
  err_ = err != 0 ? err : EIO;  // a failure never reads as success, even one without a reason
  abandon();
  return false;
}

bool Replacement::begin(std::string_view target) {
  abandon();
  err_ = 0;
  flushed_ = false;
  std::string host;
  if (!win32::host_string(target, &host) || host.empty()) {
    target_.assign(target.substr(0, target.find('\0')));
    return fail("create", ENOENT);
  }
  target_ = host;
  const DWORD a = GetFileAttributesW(win32::wpath(target_).c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return fail("create", EISDIR);
    if (a & FILE_ATTRIBUTE_DEVICE) return fail("create", EINVAL);
    // A read-only file stays read-only for this program, as an open for writing would fail.
    if (a & FILE_ATTRIBUTE_READONLY) return fail("create", EACCES);
    mode_ = static_cast<int>(a);
  } else {
    mode_ = -1;
  }
  HostPath temp;
  const Status made = create_temp_beside(HostPath(target_), &file_, &temp);
  temp_ = temp.str();
  if (!made) return fail("create", made.code());
  return true;
}

bool Replacement::commit() { return flush() && put_in_place() && sync_directory(); }

bool Replacement::flush() {
  if (temp_.empty()) return fail("replace", EBADF);
  if (!file_.sync()) return fail("sync", file_.err_);
  if (!file_.close()) return fail("close", file_.err_);
  flushed_ = true;
  return true;
}

// Windows has no flush of a whole file system that reports errors: each file is flushed.
void Replacement::flush_group(const std::vector<Replacement*>& group) {
  for (Replacement* r : group) {
    if (!r->temp_.empty() && !r->flushed_) r->flush();
  }
}

bool Replacement::put_in_place() {
  if (temp_.empty() || !flushed_) return fail("replace", EBADF);
  int err = 0;
  if (detail::fault_hit(fault::Op::rename, &err)) return fail("rename", err);
  const std::wstring from = win32::wpath(temp_), to = win32::wpath(target_);
  err = win32::retry_busy(
      [&] {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      },
      {&to});
  if (err != 0) return fail("rename", err);
  temp_.clear();
  return true;
}

HostPath Replacement::directory() const { return HostPath(target_).parent(); }

// The rename is put on the disk by flushing its directory (see dirsync_win32.cpp).
bool Replacement::sync_directory() {
  int err = 0;
  if (detail::fault_hit(fault::Op::sync, &err)) return fail("sync", err);
  err = win32::flush_directory(detail::parent_of(target_));
  if (err != 0) return fail("sync", err);
  return true;
}

void Replacement::abandon() {
  file_.close();
  if (temp_.empty()) return;
  DeleteFileW(win32::wpath(temp_).c_str());
  temp_.clear();
}

}  // namespace dos
