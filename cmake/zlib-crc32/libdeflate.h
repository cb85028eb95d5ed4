// The one call of libdeflate the program makes, answered by zlib: the Windows build, for which
// Debian packages zlib (libz-mingw-w64-dev) but not libdeflate. Both compute the CRC-32 of
// ISO 3309 and continue from a previous value (0 to start), so the results are the same.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline uint32_t libdeflate_crc32(uint32_t crc, const void* buffer, size_t len) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(buffer), len));
}
