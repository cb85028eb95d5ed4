// The monotonic clock on Windows.

#include <ctime>

#include "dos/dos.h"
#include "dos/internal.h"
#include "dos/win32.h"

namespace dos {

int64_t monotonic_ms() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace dos
