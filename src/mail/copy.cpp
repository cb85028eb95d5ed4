// The copy step of moving mail from one system's directories to another's.
//
// A copy that stops half-way (a full disk, a dying machine) must never leave a file under the
// destination name that the receiving mailer could pick up, and must never replace a file that is
// already there. So the bytes go to a new hidden file in the destination directory and are
// flushed to the disk (all copies of a batch together); the caller gives it its name later, by a
// rename that fails rather than replace. On any failure here the temporary file is removed and the
// caller keeps the source. Directory searches skip names beginning with '.', so neither mailer nor
// this program ever sees the temporary file.

#include "mail/copy.h"

#include <cerrno>
#include <cstdint>

namespace mail {

namespace {

// The same file, unchanged: identity, size and modification time.
bool same_file(const dos::FileId& a, const dos::FileId& b) {
  return a.regular && b.regular && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

}  // namespace

std::string directory_of(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    // Keep a separator that is the root ("\NAME", "C:\NAME").
    bool root = cut == 0 || (cut == 2 && path[1] == ':');
    return std::string(path.substr(0, root ? cut + 1 : cut));
  }
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return "";
}

CopyResult stage_copy(const std::string& source, const dos::FileId& expected,
                      const std::string& dest, StagedCopy* out, int* err) {
  dos::File in;
  if (!in.open(source, dos::File::kReadNoFollow)) {
    *err = in.error();
    return CopyResult::failed;
  }
  dos::FileId before;
  if (!in.identity(&before)) {
    *err = in.error();
    return CopyResult::failed;
  }
  if (!same_file(before, expected)) return CopyResult::changed;

  dos::File copy;
  std::string host_dest, temp;
  if (!dos::host_path(dest, &host_dest) || host_dest.empty()) {
    *err = ENOENT;
    return CopyResult::failed;
  }
  if (!dos::create_temp_beside(host_dest, &copy, &temp, err)) return CopyResult::failed;

  // From here on every failure removes the temporary file.
  auto fail = [&](int e) {
    copy.close();
    dos::remove(temp);
    *err = e ? e : EIO;
    return e == EINTR ? CopyResult::interrupted : CopyResult::failed;
  };
  if (!copy.copy_from(in, before.size)) return fail(copy.error());
  dos::FileId after;
  if (!in.identity(&after)) return fail(in.error());
  if (!same_file(after, expected)) {
    fail(0);
    return CopyResult::changed;
  }
  in.close();
  copy.start_sync();
  if (!copy.identity(&out->temp_id)) return fail(copy.error());
  if (!copy.close()) return fail(copy.error());

  out->source = source;
  out->temp = temp;
  out->dest = dest;
  out->source_id = expected;
  return CopyResult::ok;
}

bool flush_copy(const StagedCopy& copy, int* err) {
  dos::File f;
  if (f.open(copy.temp, dos::File::kReadNoFollow) && f.sync()) return true;
  *err = f.error() ? f.error() : EIO;
  return false;
}

}  // namespace mail
