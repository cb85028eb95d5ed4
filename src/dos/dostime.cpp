// Local time now and the DOS packing of dates and times, over the clocks of each system.

#include <algorithm>
#include <ctime>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/os.h"

namespace dos {

namespace detail {

std::tm local_tm(time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

}  // namespace detail

void pause_ns(int64_t ns) {
  const int64_t until = monotonic_ns() + ns;
  for (;;) {
    if (interrupted()) return;
    const int64_t left = until - monotonic_ns();
    if (left <= 0) return;
    // In slices, so that a signal recorded meanwhile ends the wait soon.
    os::sys::pause_ms(static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 100)));
  }
}

std::tm local_now() { return detail::local_tm(std::time(nullptr)); }

int weekday_now() { return local_now().tm_wday; }

// DOS dates run from 1980 to 2107; a time outside is held at the nearest end.
uint16_t pack_date(const std::tm& t) {
  int year = t.tm_year + 1900;
  if (year < 1980) return (0 << 9) | (1 << 5) | 1;
  if (year > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

uint16_t pack_time(const std::tm& t) {
  return static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

}  // namespace dos
