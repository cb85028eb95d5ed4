// CRC-32, the checksum of zip archives and of the Crc line of TIC files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

// Continues a CRC-32 over n more bytes (start with 0).
uint32_t crc32_of(uint32_t crc, const void* data, size_t n);

// What crc32_of_file read: the bytes from the file's position to its end, and their CRC-32.
struct FileCrc {
  int64_t size = 0;
  uint32_t crc = 0;
};

enum class CrcRead {
  done,
  failed,       // a read failed: the file's error() says why
  interrupted,  // a signal came (only when asked to stop for one)
};

// Reads an open file from its position to its end and sums it, in blocks small enough to stay
// in the processor's cache between the read and the CRC. With stop_on_interrupt, a signal ends
// the read between two blocks.
[[nodiscard]] CrcRead crc32_of_file(dos::File& f, FileCrc* out, bool stop_on_interrupt = false);
