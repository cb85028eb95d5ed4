// Names within paths: the parts of a DOS path, and host paths built from a directory and a name.
// Shared by both sides of the platform layer.

#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

#ifdef _WIN32
constexpr char kHostSep = '\\';
constexpr const char* kHostSeps = "\\/";
#else
constexpr char kHostSep = '/';
constexpr const char* kHostSeps = "/";
#endif

size_t dos_name_start(std::string_view dos_path) {
  const size_t cut = dos_path.find_last_of("\\/");
  if (cut != std::string_view::npos) return cut + 1;
  return dos_path.size() >= 2 && dos_path[1] == ':' ? 2 : 0;
}

}  // namespace

namespace detail {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

}  // namespace detail

std::string_view dos_name(std::string_view dos_path) {
  return dos_path.substr(dos_name_start(dos_path));
}

std::string_view dos_directory(std::string_view dos_path) {
  return dos_path.substr(0, dos_name_start(dos_path));
}

HostPath HostPath::parent() const { return HostPath(detail::parent_of(path_)); }

std::string_view HostPath::name() const {
  const size_t cut = path_.find_last_of(kHostSeps);
  return cut == std::string::npos ? std::string_view(path_)
                                  : std::string_view(path_).substr(cut + 1);
}

HostPath HostPath::operator/(std::string_view name) const {
  if (path_.empty()) return HostPath(std::string(name));
  std::string out = path_;
  bool joined = std::string_view(kHostSeps).find(out.back()) != std::string_view::npos;
#ifdef _WIN32
  joined = joined || (out.size() == 2 && out[1] == ':');  // "C:" + name is "C:name"
#endif
  if (!joined) out += kHostSep;
  out += name;
  return HostPath(std::move(out));
}

}  // namespace dos
