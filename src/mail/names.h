// What GETMAIL and PUTMAIL share: the names D'Bridge gives the mail it queues for a system, the
// names each mailer expects for mail it receives, and the stepping of a taken name (the queue
// file's reading and working off: mail/queue_file.h).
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
#include <string>

#include "config/config.h"
#include "mail/queue_file.h"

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

}  // namespace mail
