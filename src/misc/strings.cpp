#include "misc/strings.h"

#include <cstring>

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
  for (char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}
