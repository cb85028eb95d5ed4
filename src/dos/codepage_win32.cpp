// DOS names in the DOS code page, on Windows.
//
// The program's bytes (DOS paths, host paths, names found in directories) are in the code page DOS
// programs write names in: the OEM code page (CP437, CP850, ...), as a tick processor or D'Bridge
// writes them, unless PELMORA_CODEPAGE names another. Every system call takes them as UTF-16,
// converted here. A conversion that meets bytes the code page does not define never guesses: the
// name then cannot reach any file (see widen), and name_converts() calls it unsafe.

#include <cstdlib>
#include <cwchar>
#include <string>

#include "dos/dos.h"
#include "dos/win32.h"

namespace dos {

namespace win32 {

UINT dos_codepage() {
  wchar_t set[8];
  const DWORD n = GetEnvironmentVariableW(L"PELMORA_CODEPAGE", set, 8);
  if (n > 0 && n < 8) {
    wchar_t* end = nullptr;
    const unsigned long cp = std::wcstoul(set, &end, 10);
    if (end && *end == L'\0' && cp > 0 && cp < 65536 && IsValidCodePage(static_cast<UINT>(cp)))
      return static_cast<UINT>(cp);
  }
  return GetOEMCP();
}

bool widen_exact(std::string_view s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  const UINT cp = dos_codepage();
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), L'\0');
  return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, s.data(), len, out->data(), n) == n;
}

std::wstring widen(std::string_view s) {
  std::wstring out;
  if (widen_exact(s, &out)) return out;
  // Bytes the code page does not define become '?', which no file name holds: the system refuses
  // the name (ERROR_INVALID_NAME) rather than finding or making a file of a guessed name.
  const UINT cp = dos_codepage();
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(cp, 0, s.data(), len, nullptr, 0);
  if (n <= 0) return std::wstring(s.size(), L'?');
  out.assign(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), len, out.data(), n);
  for (wchar_t& c : out) {
    if (c == 0xFFFD) c = L'?';
  }
  return out;
}

bool narrow(const wchar_t* w, std::string* out) {
  out->clear();
  if (!*w) return true;
  const UINT cp = dos_codepage();
  // UTF-8 takes no best-fit flag and tells no lost character; it refuses an unpaired surrogate.
  const bool utf8 = cp == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossy_p = utf8 ? nullptr : &lossy;
  const int n = WideCharToMultiByte(cp, flags, w, -1, nullptr, 0, nullptr, lossy_p);
  if (n <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(cp, flags, w, -1, out->data(), n, nullptr, lossy_p) != n || lossy)
    return false;
  out->resize(static_cast<size_t>(n - 1));  // the terminating NUL
  return true;
}

}  // namespace win32

bool name_converts(std::string_view name) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  std::wstring wide;
  std::string back;
  return win32::widen_exact(name, &wide) && win32::narrow(wide.c_str(), &back) && back == name;
}

bool name_as_utf8(std::string_view name, std::string* out) {
  out->clear();
  std::wstring wide;
  if (!win32::widen_exact(name, &wide)) return false;
  if (wide.empty()) return true;
  const int len = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out->data(), n, nullptr, nullptr) == n;
}

}  // namespace dos
