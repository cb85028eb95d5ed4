/*
 * Compares the configured directories and addresses of the uplink and the downlinks with this
 * system's own and reports each clash as a line of text. Directories are compared by file-system
 * identity, so different spellings of one path still match; addresses are compared by number, part
 * by part. sides_problems only collects the lines, which lets a caller list them without failing
 * the run, while check_sides logs them and turns them into an exit code.
 */
#include "mail/sides.h"

#include <cstdio>

#include "dos/dos.h"
#include "log/failure.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace mail {

namespace {

struct Dir {
  const char* keyword;
  const char* value;
};

// The identity of a directory named by a keyword; false when it cannot be told (not set, not
// mapped, missing: the check of the configuration's needs says so).
bool dir_identity(const char* value, dos::FileId* id) {
  dos::HostPath host;
  if (value[0] == '\0' || !dos::host_path(value, &host) || host.empty()) return false;
  // A regular file has an identity too, but does not count as a directory here.
  return static_cast<bool>(dos::entry_identity_host(dos::absolute_host_dir(host), id)) &&
         !id->regular;
}

std::string address_text(int zone, int net, int node, int point) {
  // Four ints of at most 11 characters, three separators and the terminator take 48 bytes, so 64
  // is enough.
  char t[64];
  if (point != 0)
    std::snprintf(t, sizeof t, "%d:%d/%d.%d", zone, net, node, point);
  else
    std::snprintf(t, sizeof t, "%d:%d/%d", zone, net, node);
  return t;
}

}  // namespace

std::vector<std::string> sides_problems(const Run& run) {
  const PLM_Cfg& c = run.cfg;
  std::vector<std::string> out;
  // Dir keeps bare pointers into these strings, so they must stay alive and unchanged while the
  // two tables are in use.
  const std::string own = field_text(c.own_inmail), packets = field_text(c.own_packets),
                    netmail = field_text(c.own_netmail), queue = field_text(c.own_queue),
                    inbound = field_text(c.own_inbound), up_inmail = field_text(c.up_inmail),
                    up_packets = field_text(c.up_packets), up_netmail = field_text(c.up_netmail),
                    up_queue = field_text(c.up_queue);
  const Dir own_dirs[] = {{"INMAIL", own.c_str()},
                          {"PACKETS", packets.c_str()},
                          {"NETMAIL", netmail.c_str()},
                          {"QUEUE", queue.c_str()},
                          {"INBOUND", inbound.c_str()}};
  const Dir up_dirs[] = {{"U_INMAIL", up_inmail.c_str()},
                         {"U_PACKETS", up_packets.c_str()},
                         {"U_NETMAIL", up_netmail.c_str()},
                         {"U_QUEUE", up_queue.c_str()}};
  for (const Dir& u : up_dirs) {
    dos::FileId uid;
    if (!dir_identity(u.value, &uid)) continue;
    for (const Dir& o : own_dirs) {
      dos::FileId oid;
      // Both numbers must agree, since an inode number is unique only within its device.
      if (!dir_identity(o.value, &oid) || oid.dev != uid.dev || oid.ino != uid.ino) continue;
      out.push_back(std::string(u.keyword) + " " + u.value + " is the same directory as " +
                    o.keyword + " " + o.value +
                    ": the uplink's directories cannot be this system's own (check U_" +
                    "* and PELMORA_DRIVE_*)");
      // One line per uplink directory is enough, even if several own keywords name that same
      // directory.
      break;
    }
  }
  const std::string self = address_text(c.own_zone, c.own_net, c.own_node, c.own_point);
  if (c.own_zone == c.up_zone && c.own_net == c.up_net && c.own_node == c.up_node &&
      c.own_point == c.up_point) {
    out.push_back("ADDRESS " + self +
                  " is the UPLINK's address too: this system cannot be its "
                  "own uplink");
  }
  for (int i = 0; i < c.auto_num && i < 10; ++i) {
    const std::string text = field_text(c.forward[i]);
    // Parts that parse_node leaves unwritten keep these starting values.
    int16_t zone = static_cast<int16_t>(c.own_zone), net = static_cast<int16_t>(c.own_net);
    int16_t node = 0, point = 0;
    parse_node(text.c_str(), &zone, &net, &node, &point);
    // The casts undo the signed storage: net 40000 is held as -25536 and would otherwise not equal
    // an own net of 40000.
    if (static_cast<uint16_t>(zone) == c.own_zone && static_cast<uint16_t>(net) == c.own_net &&
        static_cast<uint16_t>(node) == c.own_node && static_cast<uint16_t>(point) == c.own_point) {
      out.push_back("ADDRESS " + self + " is also listed as DOWNLINK " + text +
                    ": this system cannot be its own downlink");
    }
  }
  return out;
}

ExitCode check_sides(Run& run) {
  ExitCode code = ExitCode::ok;
  for (const std::string& line : sides_problems(run)) {
    code = fail(run, ExitCode::config_unusable, "ERROR: " + line + "; nothing was moved");
  }
  return code;
}

}  // namespace mail
