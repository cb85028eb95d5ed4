// Netmail work that could not be done when its queue file was worked off: a listed message that
// could not be deleted (GETMAIL) or flagged as sent (PUTMAIL). The queue file goes as it always
// did; each such message is kept in .PELMORA.NMK beside PELMORA.PRM with what tells it from any
// other message (its file's identity and the CRC-32 of its header), and every later run of that
// function tries it again. A kept message is acted on only while it is still the same message: one
// that is gone, or whose file or header changed (its number used again by a new netmail), is
// dropped with a line and never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "mail/move.h"

namespace mail {

struct KeptMessage {
  char work = 'D';   // 'D' to be deleted (GETMAIL), 'F' to be flagged as sent (PUTMAIL)
  std::string path;  // DOS path of the message
  dos::FileId id;
  bool has_crc = false;  // false: the header could not be read when it was kept
  uint32_t crc = 0;      // CRC-32 of its 190-byte header
  int64_t since = 0;     // wall clock when it was kept (ns)
};

// The name of the kept-work file in the configuration directory.
inline constexpr const char* kKeptName = ".PELMORA.NMK";

// What the file holds; an unreadable or damaged file reads as what could be read of it.
std::vector<KeptMessage> read_kept(Run& run);

// The work letter of a direction: what its queue file's messages get.
char kept_work_of(const Direction& d);

// Tries the kept messages of this direction again, then keeps those of `failed` (listed in a
// queue file this run, not done) that are still there. A run that ends with work kept fails with
// a line (file_error); ok otherwise.
[[nodiscard]] ExitCode settle_kept_work(Run& run, const Direction& d,
                                        const std::vector<std::string>& failed);

// Drops every kept message (pelmora --drop-kept): the sysop has seen to them. The count dropped,
// -1 when the file could not be written.
int drop_kept(Run& run);

}  // namespace mail
