// String helpers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Appends a backslash unless the text already ends in one; an empty text becomes "\". `size` is
// the buffer's room; a text that fills it is left as it is.
char* add_back(char* buf, size_t size);

// Converts the letters a to z of a text to upper case in place (other bytes stay); returns it.
char* str_upper(char* text);

// The text held in a fixed-size field: up to its first NUL byte, and never past the field's end
// when no NUL is there.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}
