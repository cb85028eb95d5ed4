/*
 * Works on text byte by byte: edits C strings in place, trims, compares, formats, splits and
 * parses, and judges whether a foreign file name is usable. Case is folded through
 * dos::ascii_upper. No state is kept between calls. The trimming functions return views into the
 * caller's text, so that text must outlive them.
 */
#include "misc/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"

char* add_back(char* buf, size_t size) {
  if (size == 0) return buf;
  size_t len = strnlen(buf, size);
  if (len > 0 && buf[len - 1] == '\\') return buf;
  // Room for the backslash and the terminating NUL; a full buffer stays as it is.
  if (len + 2 > size) return buf;
  buf[len] = '\\';
  buf[len + 1] = '\0';
  return buf;
}

char* str_upper(char* text) {
  for (char* p = text; *p; ++p) *p = dos::ascii_upper(*p);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dos::ascii_upper(a[i]) != dos::ascii_upper(b[i])) return false;
  }
  return true;
}

// NUL is the one byte below 33 that is kept, so trimming stops at it.
bool is_trim_byte(unsigned char c) { return (c >= 1 && c <= 32) || c >= 128; }

std::string_view trim_right(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && is_trim_byte(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(0, e);
}

std::string_view trim(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && is_trim_byte(static_cast<unsigned char>(text[b]))) ++b;
  return trim_right(text.substr(b));
}

std::string format_text_v(const char* fmt, va_list ap) {
  va_list ap2;
  // The measuring pass uses up ap, so the copy for the writing pass must be taken before it.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string text;
  if (n > 0) {
    // The extra byte takes the NUL that vsnprintf writes; the second resize drops it.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, ap2);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return text;
}

bool is_unsafe_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || std::string_view("<>\"|?*:").find(c) != std::string_view::npos) return true;
  }
  if (name.back() == '.' || name.back() == ' ') return true;
  // Bytes the DOS code page does not take both ways could stand for another name than the one
  // the sender wrote.
  std::string text;
  if (!dos::name_converts(name) || !dos::name_as_utf8(name, &text)) return true;
  // The device names stand before the first dot; blanks before the dot do not change them. The
  // digit of COM and LPT may be a superscript one, 1 to 3.
  std::string_view stem = std::string_view(text).substr(0, text.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up += dos::ascii_upper(c);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
  // The text is UTF-8 by now, so a superscript digit is two bytes. COM10 leaves "10", which
  // matches nothing here and is accepted.
  const std::string_view digit = std::string_view(up).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one.
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return f;
    start = tab + 1;
  }
}

bool parse_i64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Fails on leftover text, as in "12x", and on a value beyond 64 bits, for which strtoll sets
  // errno; *out is then untouched.
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

std::string age_text(int64_t ns) {
  const long long s = ns > 0 ? static_cast<long long>(ns / 1'000'000'000) : 0;
  // Each unit runs until two of the next are full, and fractions are cut: 119 s, then 2 min; 7199
  // s is 119 min, 7200 s is 2 h.
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string(s / 60) + " min";
  if (s < 172800) return std::to_string(s / 3600) + " h";
  return std::to_string(s / 86400) + " days";
}
