// The journal of the mail move: what a run has claimed, copied and named, written beside the
// configuration (".PELMORA.JNL") so that the next run can finish a batch that a kill, a power cut
// or a failed flush cut short.
//
// The journal is only appended to. Each record is one line of tab-separated fields that ends in a
// "." field; a line without it (cut short by a power cut, or a tail of zeros) is ignored. Records:
//   J  2  TOKEN  .                    a batch begins; TOKEN names the configuration directory
//   C  KIND  SOURCE  SIZE  MTIME  .   SOURCE (a DOS path; KIND M mail, Q queue file) is claimed:
//                                     renamed to its claim name, SIZE bytes, modified at MTIME (ns)
//   T  SOURCE  DEST  SIZE  CRC  .     its copy, flushed under its temporary name, SIZE bytes with
//                                     CRC-32 CRC (8 hex digits), is to be named DEST
//   A  SOURCE  MESSAGE  .             the queue file SOURCE lists the netmail MESSAGE (a DOS path),
//                                     there when this batch read it: the batch is to act on it
//   L  SOURCE  DEST  CTIME  .         on a file system that cannot rename without replacing, the
//                                     copy of SOURCE is about to get the name DEST by a hard link
//                                     (then its temporary name goes); CTIME (ns) is the copy's
//                                     status-change time before the link, which the link changes
//   N  .                              every copy recorded was named and its directory flushed
//   W  SOURCE  .                      the queue file SOURCE was worked off: only its deletion is
//                                     due
//   K  SOURCE  SIZE  MTIME  SINCE  .  SOURCE is kept back: the previous version may have delivered
//                                     it, and no run takes it while it is there; SINCE (ns of the
//                                     wall clock, shown as its age only) when it was first kept
//                                     back (a record without it is read too)
//   G  SOURCE  .                      the sysop gave SOURCE, kept back, to the next run (pelmora
//                                     --give-back): it is no longer kept back, and is moved as
//                                     new mail
//   D  .                              the batch is done
// What comes before the last J is done. The claim and temporary names are not written: they follow
// from the token and the source (see claim_name, temp_name), so a journal can never name a file
// for the program to touch that is not one of its own names.
//
// A journal of the previous version (1.00B-25) holds batches that begin with "B ." and list "M"
// and "R" records; the parser hands the last one over as it stands, to be finished by that
// version's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "misc/crc32.h"

namespace mail {

// One file of a batch: what the journal says of it, and how far this run has taken it.
struct FileState {
  char kind = 'M';     // 'M' mail file, 'Q' queue file
  std::string source;  // DOS path under which the sender's mailer left it
  int64_t size = 0;    // the claim as it was claimed
  int64_t mtime_ns = 0;
  bool copied = false;  // a flushed copy is recorded (T)
  std::string dest;     // DOS path the copy is to get
  int64_t copy_size = 0;
  uint32_t crc = 0;
  bool worked_off = false;          // a queue file whose messages were worked off (W)
  std::vector<std::string> acting;  // a queue file's netmails this batch is to act on (A)
  bool linking = false;             // a hard link of the copy to `dest` may have been made (L)
  int64_t link_ctime_ns = 0;        // the copy's status-change time before that link
  int64_t kept_since_ns = 0;        // a source kept back (K): since when, 0 when not known
  // This run only, never written:
  int leg = -1;  // index into the direction's legs; -1 for the queue file
  dos::HostPath source_host, claim_host, temp_host;
  uint64_t temp_dev = 0;       // the file system of the copy
  bool claimed = false;        // the claim name holds it now (ours)
  bool named = false;          // the copy got its name
  dos::Observed settled;       // the source as it was seen settled before the claim
  int64_t claim_ctime_ns = 0;  // the claim's status-change time just after it was claimed
};

// A record of the previous version's journal.
struct LegacyEntry {
  std::string source, temp, dest;  // DOS, host, DOS paths
  uint64_t source_dev = 0, source_ino = 0, temp_dev = 0, temp_ino = 0;
  int64_t source_size = 0, source_mtime_ns = 0, temp_size = 0;
};

struct ParsedJournal {
  enum Kind {
    nothing_open,  // empty, or the last batch is done
    open_batch,    // the last batch (of this version) is not done: `files`, `named`
    legacy,        // the last batch is the previous version's and not done: `legacy_entries`
    bad,           // does not parse: `error_line`, `error`
  } kind = nothing_open;
  std::string token;
  std::vector<FileState> files;
  std::vector<FileState> kept_back;  // K records
  bool named = false;
  std::vector<LegacyEntry> legacy_entries;
  int error_line = 0;
  std::string error;
};

// Reads a whole journal. Pure: no file is touched.
ParsedJournal parse_journal(std::string_view text);

// The records, each a line of its own (a leading newline ends a line cut short before it).
std::string batch_line(std::string_view token);
std::string claim_line(const FileState& f);
std::string copy_line(const FileState& f);
std::string worked_off_line(const FileState& f);
std::string kept_back_line(const FileState& f);
std::string released_line(std::string_view source);
std::string acting_line(const FileState& queue, std::string_view message);
std::string linking_line(const FileState& f, int64_t ctime_ns);
inline constexpr std::string_view kNamedLine = "\nN\t.\n";
inline constexpr std::string_view kDoneLine = "\nD\t.\n";

// What a run says of a source kept back (the error line without its "ERROR: ").
std::string kept_back_text(std::string_view source);

// The previous version's token of a configuration directory: 8 hex digits of the CRC-32 of its
// absolute host path. Batches and names of this version carry the directory's identity instead
// (mail/identity.h), 16 hex digits.
std::string config_token(std::string_view absolute_dir);

// ".pelmora-claim-TOKEN-NAME": the name a claimed source carries in its own directory.
std::string claim_name(std::string_view token, std::string_view source_name);
// ".pelmora-copy-TOKEN-NAME": the name of its copy in the destination directory until it is named
// (NAME: "E-" or "N-" for echomail or netmail, then the source's name; the two share a directory).
std::string temp_name(std::string_view token, std::string_view source_name);
// For a claim or temporary name: true, with its token and source name.
bool parse_own_name(std::string_view name, bool* claim, std::string* token, std::string* source);

// CRC-32 (the zip one) of a block, continued from `crc` (0 to start).
using ::crc32_of;

}  // namespace mail
