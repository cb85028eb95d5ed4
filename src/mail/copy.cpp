// copyfile: the copy step of moving mail from one system's directories to another's.
//
// A copy that stops half-way (a full disk, a dying machine) must never leave a file under the
// destination name that the receiving mailer could pick up, and must never replace a file that is
// already there. So the bytes go to a new hidden file in the destination directory, are flushed to
// the disk, and only then get the destination name, by a rename that fails rather than replace.
// The directory entry is flushed last. On any failure the temporary file is removed and the
// caller keeps the source. Directory searches skip names beginning with '.', so neither mailer
// nor this program ever sees the temporary file.

#include "mail/copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "ui/window.h"

namespace {

constexpr size_t kBlock = 4096;

// The directory part of a DOS path, with its drive and without a trailing separator: what the
// temporary file is created in and what is flushed after the rename. "" for the current one.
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

// The directory prefix that a file name is appended to.
std::string name_prefix(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) return std::string(path.substr(0, cut + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return "";
}

void report(int err, const char* dest) {
  cprintf("ERROR: %s : %s\n\r", dos::error_text(err).c_str(), dest);
}

// Reads exactly n bytes; false when the file ends early or the read fails.
bool read_full(dos::File& f, char* buf, size_t n, int* err) {
  size_t got = 0;
  while (got < n) {
    long r = f.read(buf + got, n - got);
    if (r < 0) {
      *err = f.error() ? f.error() : EIO;
      return false;
    }
    if (r == 0) {
      *err = EIO;  // the source is shorter than it was when the copy began
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// Creates a new, not yet existing hidden file in `dir_prefix`; its path in *path.
bool create_temp(const std::string& dir_prefix, dos::File* out, std::string* path, int* err) {
  static std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".pelmora-%08x.tmp", static_cast<unsigned>(rng()));
    *path = dir_prefix + name;
    if (out->open(*path, dos::File::kCreateNew)) return true;
    *err = out->error();
    if (*err != EEXIST) return false;
  }
  return false;
}

}  // namespace

int copyfile(const char* source, const char* dest) {
  dos::File in;
  if (!in.open(source, dos::File::kRead)) {
    report(in.error(), dest);
    return -1;
  }
  int64_t length = in.length();
  if (length < 0) {
    report(in.error() ? in.error() : EIO, dest);
    return -1;
  }

  dos::File out;
  std::string temp;
  int err = 0;
  if (!create_temp(name_prefix(dest), &out, &temp, &err)) {
    report(err, dest);
    return -1;
  }

  // From here on every failure removes the temporary file.
  auto fail = [&](int e) {
    out.close();
    dos::remove(temp);
    report(e, dest);
    return -1;
  };

  char buf[kBlock];
  int64_t left = length;
  while (left > 0) {
    size_t n = left >= static_cast<int64_t>(kBlock) ? kBlock : static_cast<size_t>(left);
    if (!read_full(in, buf, n, &err)) return fail(err);
    if (!out.write(buf, n)) return fail(out.error() ? out.error() : EIO);
    left -= static_cast<int64_t>(n);
  }
  in.close();

  if (!out.sync()) return fail(out.error() ? out.error() : EIO);
  if (!out.close()) return fail(out.error() ? out.error() : EIO);

  if (!dos::rename_noreplace(temp, dest)) {
    err = dos::last_error();
    dos::remove(temp);
    report(err ? err : EEXIST, dest);
    return -1;
  }

  // The name only counts once the directory entry is on the disk; if it cannot be flushed, take
  // the copy back so that the caller keeps the source and no second copy is made.
  std::string dir = directory_of(dest);
  if (!dos::sync_dir(dir.empty() ? "." : dir)) {
    err = dos::last_error();
    dos::remove(dest);
    report(err ? err : EIO, dest);
    return -1;
  }
  return 0;
}
