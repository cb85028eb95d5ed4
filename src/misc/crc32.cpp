/*
 * Sums bytes in memory or in an open file through libdeflate, carrying the CRC from block to
 * block.
 */
#include "misc/crc32.h"

#include <libdeflate.h>

#include <memory>

uint32_t crc32_of(uint32_t crc, const void* data, size_t n) {
  return libdeflate_crc32(crc, data, n);
}

CrcRead crc32_of_file(dos::File& f, FileCrc* out, bool stop_on_interrupt) {
  constexpr size_t kBlock = 128 << 10;
  const auto buf = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
  *out = FileCrc{};
  for (;;) {
    // Tested before each read, so a signal already pending ends the call with nothing read.
    if (stop_on_interrupt && dos::interrupted()) return CrcRead::interrupted;
    const long n = f.read(buf.get(), kBlock);
    if (n < 0) return CrcRead::failed;
    if (n == 0) return CrcRead::done;
    out->crc = libdeflate_crc32(out->crc, buf.get(), static_cast<size_t>(n));
    out->size += n;
  }
}
