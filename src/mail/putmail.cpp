// PUTMAIL. This system's D'Bridge keeps the mail packed for the uplink in this system's outbound
// directories, named with the uplink's address tag; it is handed into the uplink's inbound mail
// directory under the names the uplink's mailer expects for mail from this system. The stored
// messages that went along stay here, marked as sent.

#include "mail/putmail.h"

#include <cerrno>
#include <cstring>

#include "config/config.h"
#include "config/needs.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/log.h"
#include "mail/move.h"
#include "mail/names.h"
#include "mail/preview.h"
#include "mail/sides.h"
#include "misc/message.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace {

// Sets the sent bit in a stored message's header and waits until it is on the disk (the queue
// file that listed the message is deleted after this). The header is read and written back as
// raw bytes, and nothing behind it is touched. A dry run reads the header and says whether it
// would set the bit.
mail::MessageResult flag_sent(Run& run, const std::string& msg_path) {
  const bool dry = dos::dry_run();
  dos::File msg;
  dos::FileId id;
  if (dos::entry_kind(msg_path) == dos::EntryKind::link) {
    log_printf(run, 1, "ERROR: %s is a symbolic link, not a message; left unchanged",
               msg_path.c_str());
    return mail::MessageResult::failed;
  }
  // A dry run opens it for reading, and asks whether the open for update would be refused: a
  // message with its read-only bit, or one this user may not write (one in a directory this user
  // may not write is taken for refused too, which it rarely is alone).
  const bool refused = dry && dos::entry_kind(msg_path) == dos::EntryKind::regular &&
                       (!dos::file_writable(msg_path) || !dos::can_remove(msg_path));
  if (refused ||
      !msg.open(msg_path, dry ? dos::File::kReadNoFollow : dos::File::kReadWriteNoFollow) ||
      !msg.identity(&id) || !id.regular) {
    // A listed netmail that is gone has nothing left to flag: work_queue tells whether that was
    // to be expected (GETMAIL treats it the same).
    if (msg.error().code == ENOENT) return mail::MessageResult::gone;
    log_printf(run, 1, "Error setting 'sent' flag in %s", msg_path.c_str());
    return mail::MessageResult::failed;
  }
  message_header header;
  auto* raw = reinterpret_cast<char*>(&header);
  if (const dos::ReadExact got = msg.read_exact(raw, sizeof header); !got) {
    msg.close();
    // A read that failed is no short file: it says so as any other failure to flag it.
    if (got.outcome == dos::ReadExact::failed) {
      log_printf(run, 1, "Error setting 'sent' flag in %s", msg_path.c_str());
    } else {
      log_printf(run, 1, "ERROR: %s is shorter than a message header, left unchanged",
                 msg_path.c_str());
    }
    return mail::MessageResult::failed;
  }
  if (header.attribute & kMsgSent) return mail::MessageResult::ok;
  if (dry) {
    dos::write_stdout("would flag netmail " + msg_path + " as sent\n");
    return mail::MessageResult::ok;
  }
  header.attribute = static_cast<uint16_t>(header.attribute | kMsgSent);
  bool ok = msg.seek(0) && msg.write(&header, sizeof header) && msg.sync();
  if (!msg.close()) ok = false;
  if (!ok) {
    log_printf(run, 1, "Error setting 'sent' flag in %s", msg_path.c_str());
    return mail::MessageResult::failed;
  }
  return mail::MessageResult::ok;
}

}  // namespace

ExitCode put_mail(Run& run) {
  if (run.cfg.own_mailer) return put_mail_db(run);
  // Only D'Bridge's outbound is known: the run says which keyword to set instead of ending as
  // if the mail had been moved.
  put_mail_fd(run);
  return refuse_for_mailer(run, fn::putmail);
}

mail::Direction mail::putmail_direction(Run& run) {
  const PLM_Cfg& c = run.cfg;
  mail::Direction d;
  d.tag = mail::node_tag(c.up_zone, c.up_net, c.up_node);
  d.receiver_dbridge = c.up_mailer != 0;
  d.delete_level = 2;

  std::string echo = field_text(c.up_inmail);
  if (c.up_mailer) {
    echo += mail::dbridge_name('X', c.own_zone, c.own_net, c.own_node);
  } else if (c.is_node) {
    echo += mail::bundle_name(static_cast<uint16_t>(c.own_net - c.up_net),
                              static_cast<uint16_t>(c.own_node - c.up_node), weekday());
  } else {
    echo += mail::bundle_name(static_cast<uint16_t>(c.own_fake - c.up_net),
                              static_cast<uint16_t>(c.own_point - c.up_node), weekday());
  }
  std::string net = field_text(c.up_inmail);
  net +=
      c.up_mailer ? mail::dbridge_name('P', c.own_zone, c.own_net, c.own_node) : mail::kPacketName;
  const std::string packets_dir = field_text(c.own_packets);
  d.legs[0] = {"***** ECHOMAIL PROCESSING *****", field_text(c.own_queue), echo, 0};
  d.legs[1] = {"***** NETMAIL PROCESSING *****", packets_dir, net, 1};
  d.queue = packets_dir + "Q-" + d.tag;
  d.queue_heading = "Opening Queue-file and flagging netmail as sent";
  d.msg_dir = field_text(c.own_netmail);
  d.each = flag_sent;
  d.message_verb = "flagged as sent";
  return d;
}

ExitCode put_mail_db(Run& run) {
  const PLM_Cfg& c = run.cfg;
  log_printf(run, 1, "Looking for packets for %d:%d/%d.%d", c.up_zone, c.up_net, c.up_node,
             c.up_point);
  if (ExitCode e = mail::check_sides(run); e != ExitCode::ok) return e;
  if (dos::dry_run()) return mail::preview_move(run, mail::putmail_direction(run));
  return mail::move_mail_and_work_queue(run, mail::putmail_direction(run));
}

void put_mail_fd(Run& run) {
  log_puts(run, " If you're willing to provide me some details of FrontDoor's", 1);
  log_puts(run, " mail handling facilities, I'll be glad to implement this", 1);
  log_puts(run, " function ... until now it is _not_ implemented !!", 1);
}
