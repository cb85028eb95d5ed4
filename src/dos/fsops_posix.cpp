// Deleting and renaming files, the read-only attribute, flushing directories, error texts.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace {

using detail::failure;

// Both names as host paths; ENOENT when either lies on an unmapped drive.
Status host_pair(std::string_view from, std::string_view to, HostPath* hf, HostPath* ht) {
  if (!host_path(from, hf) || hf->empty()) return failure("rename", from, ENOENT);
  if (!host_path(to, ht) || ht->empty()) return failure("rename", to, ENOENT);
  return {};
}

}  // namespace

namespace detail {

FileId file_id(const struct stat& st) {
  FileId id;
  id.dev = static_cast<uint64_t>(st.st_dev);
  id.ino = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.regular = S_ISREG(st.st_mode);
  return id;
}
}  // namespace detail

std::string error_text(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

Status remove(std::string_view dos_path) {
  HostPath host;
  if (!host_path(dos_path, &host) || host.empty()) return failure("remove", dos_path, ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failure("remove", dos_path, errno);
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return failure("remove", dos_path, EACCES);
  detail::DirChange change(host.str(), "");
  if (const int err = os::unlink(host.str()); err != 0) return failure("remove", dos_path, err);
  change.done();
  return {};
}

Status rename_noreplace(std::string_view from, std::string_view to) {
  HostPath hf, ht;
  if (Status s = host_pair(from, to, &hf, &ht); !s) return s;
  return detail::rename_noreplace(hf, ht, from);
}

Status rename_replace(std::string_view from, std::string_view to) {
  HostPath hf, ht;
  if (Status s = host_pair(from, to, &hf, &ht); !s) return s;
  // Two names of one file: rename leaves both in place (a file system that ignores case may
  // change the case of the name instead), so the listings are not edited but read again.
  struct stat sf, st;
  const bool one_file = lstat(hf.c_str(), &sf) == 0 && lstat(ht.c_str(), &st) == 0 &&
                        sf.st_dev == st.st_dev && sf.st_ino == st.st_ino;
  detail::DirChange change(hf.str(), ht.str());
  if (const int err = os::rename(hf.str(), ht.str(), true); err != 0) {
    return failure("rename", from, err);
  }
  if (one_file) {
    change.forget();
  } else {
    change.done();
  }
  return {};
}

EntryKind entry_kind(std::string_view dos_path) {
  HostPath host;
  struct stat st;
  if (!host_path(dos_path, &host) || host.empty() || lstat(host.c_str(), &st) != 0) {
    return EntryKind::none;
  }
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  if (S_ISLNK(st.st_mode)) return EntryKind::link;
  return EntryKind::other;
}

Status entry_identity(std::string_view dos_path, FileId* out) {
  HostPath host;
  if (!host_path(dos_path, &host) || host.empty()) return failure("stat", dos_path, ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failure("stat", dos_path, errno);
  *out = detail::file_id(st);
  return {};
}

Status can_remove(std::string_view dos_path) {
  HostPath host;
  if (!host_path(dos_path, &host) || host.empty()) return failure("stat", dos_path, ENOENT);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return failure("stat", dos_path, errno);
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return failure("remove", dos_path, EACCES);
  const HostPath dir = host.parent();
  if (access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) {
    return failure("remove", dos_path, errno);
  }
  return {};
}

Status sync_dir(std::string_view dos_dir) {
  HostPath host;
  if (!host_path(dos_dir, &host)) return failure("sync", dos_dir, ENOENT);
  return detail::sync_dir(host, dos_dir);
}

namespace {

// Unlinks the host paths whose errs entry is 0, recording each errno. A few workers take the
// files in turn (this thread is one of them): enough to keep the disk busy, and a batch of
// thousands does not start thousands of threads. PELMORA_DELETE_WORKERS=1 keeps them all in this
// thread (the crash tests kill a run at its n-th call of a kind, counted per thread).
void unlink_all(const std::vector<HostPath>& hosts, std::vector<int>& errs) {
  auto unlink_one = [&](size_t i) {
    detail::DirChange change(hosts[i].str(), "");
    if (const int err = os::unlink(hosts[i].str()); err != 0) {
      errs[i] = err;
      return;
    }
    change.done();
  };
  size_t workers = 8;
  // An armed fault counts the deletes in the order of the batch.
  if (env("PELMORA_DELETE_WORKERS") == "1" || detail::fault_armed(fault::Op::remove)) workers = 1;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < hosts.size(); i = next++) {
      if (errs[i] == 0) unlink_one(i);
    }
  };
  std::vector<std::thread> threads;
  const size_t wanted = std::min(workers, hosts.size()) - (hosts.empty() ? 0 : 1);
  for (size_t t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the others (or this one alone) do the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

// The statuses of a batch of removes from their errnos.
std::vector<Status> statuses(const std::vector<int>& errs, const auto& paths) {
  std::vector<Status> out;
  out.reserve(errs.size());
  for (size_t i = 0; i < errs.size(); ++i) {
    if (errs[i] == 0) {
      out.emplace_back();
    } else {
      out.push_back(failure("remove", std::string_view(paths[i]), errs[i]));
    }
  }
  return out;
}

}  // namespace

std::vector<Status> remove_each(const std::vector<std::string>& dos_paths) {
  // The checks in order, here; the unlinks together.
  std::vector<int> errs(dos_paths.size(), 0);
  std::vector<HostPath> hosts(dos_paths.size());
  for (size_t i = 0; i < dos_paths.size(); ++i) {
    struct stat st;
    if (!host_path(dos_paths[i], &hosts[i]) || hosts[i].empty()) {
      errs[i] = ENOENT;
    } else if (lstat(hosts[i].c_str(), &st) != 0) {
      errs[i] = errno;
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
      errs[i] = EACCES;
    }
  }
  unlink_all(hosts, errs);
  return statuses(errs, dos_paths);
}

std::vector<Status> remove_each_host(const std::vector<HostPath>& hosts) {
  std::vector<int> errs(hosts.size(), 0);
  unlink_all(hosts, errs);
  std::vector<std::string> names;
  for (const HostPath& h : hosts) names.push_back(h.str());
  return statuses(errs, names);
}

}  // namespace dos
