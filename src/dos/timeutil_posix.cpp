// The monotonic clock.

#include <time.h>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {

// Setting the wall clock does not move this count; 5 s and 1,999,999 ns give 5001.
int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace dos
