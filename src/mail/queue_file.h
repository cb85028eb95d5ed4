// A queue file: the list of stored netmails D'Bridge writes beside the mail it queues for a
// system ("Q-" and the system's address tag). Each line whose third character is 'M' names a
// message by its number; the functions work the file off, message by message, once the mail it
// belongs to is moved.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "misc/exit_code.h"

namespace mail {

// A queue-file line: whether it names a stored message, and which.
enum class QueueLine {
  other,         // third character not 'M': not a message line
  message,       // *number holds a message number 1..65535
  no_number,     // an 'M' line without digits from its sixth character on
  out_of_range,  // an 'M' line whose number is below 1 or above 65535
};

// Reads one line as the queue reader hands it over (newline included or not). The number is
// read from the sixth character on: leading white space, an optional sign, decimal digits.
QueueLine parse_queue_line(const char* line, long* number);

// What became of one message a queue file lists. Cannot be ignored: a message that was not deleted
// or flagged is a failure of the run. `gone`: there is no such message (any more); work_queue
// decides whether that is a failure (see there).
enum class [[nodiscard]] MessageResult{ok, failed, gone};
using MessageFn = MessageResult (*)(Run& run, const std::string& msg_path);

// The longest queue-file line D'Bridge writes, its line end not counted.
inline constexpr size_t kQueueLineMax = 79;

// Works off a queue file: logs `heading`, hands each message number listed to `each` together
// with the path `msg_dir` + number + ".MSG", and logs the lines that list no usable number and the
// lines longer than kQueueLineMax (read whole and skipped). `host` is where the file is now (its
// claim name), `shown` the name it is logged under; the caller deletes it. *read: the file was
// opened and read to its end. file_error (with a level-1 line) when it cannot be opened or a
// message failed ("... could not be <verb>"), else ok. The paths of the messages that failed go
// to *failed (when given), to be kept and tried again. After the messages, the message directory
// is flushed, so that a deletion is on the disk before the queue file's is: when it cannot be,
// *read stays false and the queue file is worked off again later.
//
// `acting`, when given, is handed every message path the file lists before any is acted on, and
// fills in those this batch is to act on (it records them in the journal); false stops the
// working off (*read stays false). A listed message that is gone is no failure ("Message already
// gone : PATH"): it was handled or killed by the sysop. One that `acting` named is: the batch saw
// it there a moment before, so something else acted on it meanwhile.
using ActingFn =
    std::function<bool(const std::vector<std::string>& listed, std::set<std::string>* acting)>;
ExitCode work_queue(Run& run, const dos::HostPath& host, const std::string& shown,
                    const char* heading, const std::string& msg_dir, MessageFn each,
                    const char* verb, bool* read, std::vector<std::string>* failed = nullptr,
                    const ActingFn& acting = nullptr);

}  // namespace mail
