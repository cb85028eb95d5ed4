// What GETMAIL and PUTMAIL share: the names D'Bridge gives the mail it queues for a system, the
// names each mailer expects for mail it receives, the stepping of a taken name, and the working off
// of a queue file.
//
// Names used (a base-36 group is make_asc(n, 36, 3), a hex group make_asc(n, 16, 4)):
//   address tag of a node        zone group, net group, ".", node group          00102S.05L
//   address tag of a point       "POINT." and the point group                    POINT.005
//   outbound mail for a system   prefix "H-", "N-", "C-" or "I-" and its tag     H-00102S.05L
//   queue file for a system      "Q-" and its tag                                Q-00102S.05L
//   received by D'Bridge         "X1" (echomail) or "P1" (netmail), the sender's
//                                zone and net groups, ".", its node group        X100102S.05K
//   received by another mailer   echomail: two hex groups of address differences
//                                and the day extension                           0000FFFF.MO0
//                                netmail: "00000001.PKT"
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "misc/exit_code.h"

namespace mail {

// The four outbound prefixes, in the order they are always tried.
inline constexpr const char* kPrefixes[4] = {"H-", "N-", "C-", "I-"};

std::string node_tag(uint16_t zone, uint16_t net, uint16_t node);
std::string point_tag(uint16_t point);

// ".SU0" for 0 (Sunday) ... ".SA0" for 6 (Saturday).
std::string day_extension(int weekday);

// "X1" (kind 'X', echomail) or "P1" (kind 'P', netmail) followed by the sender's address groups.
std::string dbridge_name(char kind, uint16_t zone, uint16_t net, uint16_t node);

// Two hex groups (16-bit differences, wrapping) followed by the day extension.
std::string bundle_name(uint16_t first, uint16_t second, int weekday);

inline constexpr const char* kPacketName = "00000001.PKT";

// Steps the name in `path` to the next candidate: steps the one character that the receiver's
// mailer and the kind of mail select (D'Bridge: the tenth from the end, the first of the zone
// group after "X1"/"P1"; another mailer: the day digit of a bundle, `netmail` 0, or the last digit
// before ".PKT", `netmail` nonzero) through '0' to '9' and on from 'A' to 'Z' (a lower-case letter
// on to 'z'; any other character starts at '0'), so that every name is one DOS and Windows take.
// Returns false, leaving `path` as it was, past 'Z' (every name is taken) or when the path is too
// short to hold the name.
bool step_name(std::string& path, bool receiver_dbridge, int netmail);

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
