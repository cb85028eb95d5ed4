/*
 * Gathers a line piece by piece until a newline closes it.
 */
#include "misc/text_line.h"

#include <cstring>

bool read_text_line(dos::File& in, std::string* line, bool* ended) {
  line->clear();
  if (ended != nullptr) *ended = false;
  char piece[256];
  while (in.gets(piece, sizeof piece, true)) {
    const size_t len = std::strlen(piece);
    if (len > 0 && piece[len - 1] == '\n') {
      line->append(piece, len - 1);
      if (ended != nullptr) *ended = true;
      return true;
    }
    line->append(piece, len);
  }
  // A last line without a newline still counts; *ended stays false for it.
  return !line->empty();
}
