// Moving the mail one system has queued for another into the other's inbound mail directory: the
// walk that GETMAIL and PUTMAIL share, in the direction each gives it.
#pragma once

#include <cstdint>
#include <string>

#include "mail/names.h"
#include "misc/exit_code.h"

namespace mail {

// One kind of mail (echomail or netmail): where the sender keeps it and the name it arrives under.
struct Leg {
  const char* heading;   // logged before the search
  std::string from_dir;  // the sender's directory, ending in a separator
  std::string to;        // the first name tried at the receiver (directory and name)
  int netmail;           // 0 echomail, nonzero netmail: selects the stepped character
};

struct Direction {
  std::string tag;  // the receiver's address tag in the sender's names
  Leg legs[2];
  bool receiver_dbridge;  // the receiver's mailer decides which character is stepped
  int16_t delete_level;   // log level of "Deleting %s"
};

// Moves every file of the four prefixes of each leg in one batch. Each file is copied under a
// hidden name in its destination directory; when every copy is made, one journal entry for the
// batch is written beside the configuration, and the copies and the journal are flushed with one
// flush of each file system (watched from before the first copy). The copies whose sources are
// unchanged get their names, the destination directories are flushed, those sources are deleted
// (all at once), their directories flushed, and the batch is marked done in the journal. A run
// first finishes what a killed run left in the journal and removes leftover temporary files in the
// destination directories.
//
// Logs "Searching for %s" and "Copying %s to %s" at level 1, "Deleting %s" at the direction's
// level, and a line for every file that is not moved, which stays where it is. file_error when a
// file could not be moved, else ok. An interrupted run removes its copies, keeps the sources and
// returns.
ExitCode move_mail(const Direction& direction);

// move_mail, then the queue file Q-<tag> in `packets_dir` worked off (see work_queue) with
// `heading`, `msg_dir` and `each`. The queue lists the messages packed into the netmail packets:
// while a file of the run could not be moved, it waits for the run that moves it ("Queue file %s
// kept: not every file could be moved"), and the messages stay as they are. Interrupted, nothing
// more is done.
ExitCode move_mail_and_work_queue(const Direction& direction, const std::string& packets_dir,
                                  const char* heading, const std::string& msg_dir, MessageFn each);

// The journal's path: ".PELMORA.JNL" in the configuration directory.
std::string journal_path();

}  // namespace mail
