// The few questions about directories and users the entry point asks.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos/dos.h"

namespace dos {

// Answers questions about paths and users from stat, access, getcwd and the password database. A
// DOS path is first turned into a host path, where an empty result stands for the current
// directory; one that cannot be converted gives false or an empty string. Nothing is kept between
// calls, so an answer holds only for the moment it is given.
bool is_directory(std::string_view dos_path) {
  HostPath host;
  if (!host_path(dos_path, &host)) return false;
  struct stat st;
  return stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool host_of(std::string_view dos_path, std::string* host) {
  HostPath h;
  if (!host_path(dos_path, &h)) return false;
  // The current directory (appended, not assigned: g++ 12 warns on the assignment in release
  // builds).
  host->clear();
  if (h.empty()) host->push_back('.');
  *host += h.str();
  return true;
}

// A uid without a password entry gives its number instead, so uid 1234 becomes "1234".
std::string user_name(uid_t uid) {
  struct passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

}  // namespace

// Creating an entry takes search permission on the directory as well as write, hence X_OK too.
bool directory_writable(std::string_view dos_dir) {
  std::string host;
  return host_of(dos_dir, &host) && access(host.c_str(), W_OK | X_OK) == 0;
}

bool file_writable(std::string_view dos_path) {
  std::string host;
  return host_of(dos_path, &host) && access(host.c_str(), W_OK) == 0;
}

std::string owner_of(std::string_view dos_path) {
  std::string host;
  struct stat st;
  if (!host_of(dos_path, &host) || stat(host.c_str(), &st) != 0) return "";
  return user_name(st.st_uid);
}

std::string owner_of(const HostPath& path) {
  struct stat st;
  if (stat(path.empty() ? "." : path.c_str(), &st) != 0) return "";
  return user_name(st.st_uid);
}

std::string this_user() { return user_name(geteuid()); }

// Empty when getcwd fails, as it does when the path and its terminator need more than 4096 bytes.
std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace dos
