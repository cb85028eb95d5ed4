// Moving the mail one system has queued for another into the other's inbound mail directory: the
// walk that GETMAIL and PUTMAIL share, in the direction each gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "mail/names.h"
#include "misc/exit_code.h"

class SettleWatch;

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
  // The queue file ("Q-" and the tag in the sender's netmail directory) and its working off.
  std::string queue;
  const char* queue_heading;
  std::string msg_dir;
  MessageFn each;
  const char* message_verb;  // what `each` does to a message: "deleted", "flagged as sent"
  // The configuration's identity in the names of the claims and temporaries and in the
  // journal's batch line: set by the move (config_identity), or by recovery to the batch's.
  std::string token;
};

// The two directions of this configuration (built in getmail.cpp and putmail.cpp): a journal
// entry names a file of one of them, or nothing the program may touch.
Direction getmail_direction(Run& run);
Direction putmail_direction(Run& run);

// Moves every file of the four prefixes of each leg in one batch, then works off the queue file
// (see work_queue) once every file was named. Each source is first claimed: listed in the
// journal, then renamed to its claim name in its own directory; only then copied under a
// temporary name of its own beside its destination, flushed, recorded in the journal with its
// size and checksum, and named. See move.cpp for the order of the steps and what the next run
// makes of each state a kill, a power cut or a failed flush can leave.
//
// Logs "Searching for %s" and "Copying %s to %s" at level 1, "Deleting %s" at the direction's
// level, and a line for every file that is not moved. file_error when a file could not be moved
// or the batch could not be finished, else ok. An interrupted run gives its claims back.
ExitCode move_mail_and_work_queue(Run& run, const Direction& direction);

// What a look at a source found, before any claim: the move and its dry run ask the same
// question and act on the answer each its own way.
enum class SourceState {
  absent,     // no file of that name (or a directory): nothing to take
  stays,      // there, but not to be taken now: said (a failure, or a level-2 line), or taken
              // meanwhile by another run
  unsettled,  // not yet seen unchanged for the settle time (the watch keeps looking)
  locked,     // another program holds it locked
  takeable,   // settled and free: *seen is what was seen
};

// Looks at a source as the move takes one: its kind (a link or another entry that is not a
// regular file stays, with a failure line; an error that is not absence too), whether the journal
// still lists it (`listed`: it waits for its earlier claim, a level-2 line), whether it can be
// deleted afterwards, whether it is settled by `watch` and whether another program locks it.
SourceState look_at_source(Run& run, SettleWatch& watch, const std::string& source, bool listed,
                           dos::Observed* seen);

// Whether both directories of a leg can be listed: one that cannot (an error other than its
// absence) is a failure line and the run's code 2, never a directory without mail. The move and
// its dry run both ask this before they search a leg.
bool leg_readable(Run& run, const Leg& leg);

// The identity of the run's configuration directory as its file holds it (mail/identity.h), or,
// before one was made, the previous version's token: the CRC-32 of its absolute host path.
std::string config_dir_token(const Run& run);

// The journal's host path: ".PELMORA.JNL" in the configuration directory.
dos::HostPath journal_path(Run& run);

// For --check: one line for each claim or temporary file of the program's in the configured mail
// directories that this configuration's journal does not list, and one for each mail directory
// that cannot be listed.
std::vector<std::string> unlisted_claims(Run& run);

// The sources the journal keeps back from the previous version's batch (DOS paths).
std::vector<std::string> kept_back_sources(Run& run);

// For --pending: one line for each entry of the journal that waits on the sysop or on the next
// run: a source kept back from the previous version's journal, and an entry of the previous
// version's batch that the next GETMAIL or PUTMAIL finishes.
std::vector<std::string> journal_waiting(Run& run);

// pelmora --give-back CLAIM: a claim (its path as --pending and --check print it) in one of this
// configuration's mail directories goes back under its source's name, by a rename that never
// replaces, so that the next run takes it as new mail. When a new file has that name (it waits
// for the claim to go), a claim of this configuration is listed in a batch of its own instead,
// which the next run finishes first (the new file follows in the run after). Refused (file_error,
// with a line) for a claim that the journal lists (the next run finishes it), a name that is not
// a claim of a mail directory of this configuration, and a taken name while the journal's last
// batch is not finished or the claim is another configuration's.
// A path that is no claim may name a source kept back from the previous version's batch (its
// DOS path as --pending prints it, or its host path): the journal records that it is no longer
// kept back (G), and the next run moves it. Says on standard output what it did.
[[nodiscard]] ExitCode give_back_claim(Run& run, const std::string& claim_path);

}  // namespace mail
