// String helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Appends a backslash unless the text already ends in one; an empty text becomes "\". `size` is
// the buffer's room; a text that fills it is left as it is.
char* add_back(char* buf, size_t size);

// Converts the letters a to z of a text to upper case in place (other bytes stay); returns it.
char* str_upper(char* text);

// Equal but for the case of the letters a to z.
bool iequals(std::string_view a, std::string_view b);

// The bytes that trimming removes from either end of a value, a name or a line: 1 to 32 (blanks
// and control characters) and 128 to 255.
bool is_trim_byte(unsigned char c);
// The text without leading and trailing trim bytes / without trailing ones.
std::string_view trim(std::string_view text);
std::string_view trim_right(std::string_view text);

// The text held in a fixed-size field: up to its first NUL byte, and never past the field's end
// when no NUL is there.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A printf-style text of any length (never cut).
std::string format_text_v(const char* fmt, va_list ap);

// A file name from another system (a TIC file's "File" line, a netmail subject) that Windows
// would not take as a plain file name: a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, COM and LPT with a superscript 1 to 3, with or without an extension, in any case), a name
// ending in a dot or a blank (Windows drops them and finds another file), one holding a ':' (a
// drive or an alternate data stream), one of < > " | ? * or a control character, or one whose
// bytes do not convert cleanly in the DOS code page (dos::name_converts).
// Refused on every system: a Windows program reaching the same directory through a share would be
// fooled by it.
bool is_unsafe_name(std::string_view name);

// The fields of a line of the program's own tab-separated files (one more than its tabs).
std::vector<std::string> split_tabs(const std::string& line);
// A whole decimal number that fits 64 bits, sign allowed; false for anything else.
bool parse_i64(const std::string& text, int64_t* out);

// A span of time as a sysop reads an age: "45 s", "12 min", "5 h", "3 days" (negative: "0 s").
std::string age_text(int64_t ns);
