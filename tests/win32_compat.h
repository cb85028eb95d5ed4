// The few POSIX calls the tests make, for the Windows test binary (included before every test
// source there). Environment variables work as on POSIX; what Windows has no counterpart for
// (flock, FIFOs, links) fails with ENOSYS, and the tests that need it are listed in
// tests/windows-skip.txt with the reason.
#pragma once

#ifdef _WIN32

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ENOSYS
#define ENOSYS 40
#endif

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
inline int flock(int, int) {
  errno = ENOSYS;
  return -1;
}
inline int mkfifo(const char*, int) {
  errno = ENOSYS;
  return -1;
}
__attribute__((noinline)) inline long readlink(const char*, char*, size_t) {
  errno = ENOSYS;
  return -1;
}
inline int symlink(const char*, const char*) {
  errno = ENOSYS;
  return -1;
}
// Sizes beyond 4 GB, as with a 64-bit off_t.
#define ftruncate ftruncate64
// No links: an entry is what it is.
inline int lstat(const char* path, struct stat* st) { return stat(path, st); }
#define S_ISLNK(m) 0
// Tests that are meaningless for the superuser ask this; Windows has no such user.
inline unsigned geteuid() { return 1000; }
// No user database: the tests that name users run on POSIX systems only.
struct passwd {
  const char* pw_name;
};
inline passwd* getpwuid(unsigned) {
  static passwd none{""};
  return &none;
}

#endif
