// DOS names in the DOS code page, on a POSIX system.
//
// A DOS program writes the names of files (in TIC files, netmail subjects, queue files, the
// configuration) in the code page of its machine: CP437, CP850, ... A directory on this system
// holds them either as those bytes (a copy made byte for byte) or as their UTF-8 form (a share
// mounted with a UTF-8 character set). A name is looked up as its bytes first and, when it has
// bytes outside ASCII and is not there so, as its UTF-8 form in the code page PELMORA_CODEPAGE
// names (437 when unset). The conversions are glibc's iconv.

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

namespace {

bool all_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The iconv name of the DOS code page: "CP" and the number PELMORA_CODEPAGE gives (65001 is
// UTF-8), "CP437" when it gives none.
std::string charset() {
  const std::string set = env("PELMORA_CODEPAGE");
  if (set.empty() || set.size() > 5 || set.find_first_not_of("0123456789") != std::string::npos)
    return "CP437";
  if (set == "65001") return "UTF-8";
  return "CP" + set;
}

// Converts the whole of `in` from one character set to another; false when a byte does not
// convert or the character set is unknown.
bool convert(const std::string& to, const std::string& from, std::string_view in,
             std::string* out) {
  out->clear();
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string src(in);
  char* inp = src.data();
  size_t inleft = src.size();
  std::string buf(in.size() * 4 + 8, '\0');
  char* outp = buf.data();
  size_t outleft = buf.size();
  const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  const bool ok = r != static_cast<size_t>(-1) && inleft == 0 &&
                  iconv(cd, nullptr, nullptr, &outp, &outleft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  buf.resize(buf.size() - outleft);
  *out = std::move(buf);
  return true;
}

}  // namespace

namespace detail {

bool dos_to_utf8(std::string_view name, std::string* out) {
  if (all_ascii(name)) {
    *out = std::string(name);
    return true;
  }
  return convert("UTF-8", charset(), name, out);
}

bool utf8_to_dos(std::string_view name, std::string* out) {
  if (all_ascii(name)) {
    *out = std::string(name);
    return true;
  }
  return convert(charset(), "UTF-8", name, out);
}

}  // namespace detail

bool name_converts(std::string_view name) {
  if (all_ascii(name)) return true;
  std::string wide, back;
  return detail::dos_to_utf8(name, &wide) && detail::utf8_to_dos(wide, &back) && back == name;
}

bool name_as_utf8(std::string_view name, std::string* out) {
  return detail::dos_to_utf8(name, out);
}

}  // namespace dos
