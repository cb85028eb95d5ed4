// GETMAIL. The uplink's D'Bridge keeps the mail packed for this system in its outbound
// directories, named with this system's address tag; it is fetched into this system's inbound
// mail directory under the names this system's mailer expects for mail from the uplink.

#include "mail/getmail.h"

#include <cerrno>

#include "config/config.h"
#include "config/needs.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/log.h"
#include "mail/move.h"
#include "mail/names.h"
#include "mail/preview.h"
#include "mail/sides.h"
#include "misc/misc.h"
#include "misc/strings.h"

namespace {

// What a dry run says of a listed netmail: the run deletes it, or finds it gone already.
mail::MessageResult would_delete_message(Run& run, const std::string& msg_path) {
  dos::FileId id;
  dos::Status can = dos::entry_identity(msg_path, &id);
  if (!can && can.code() == ENOENT) {
    log_printf(run, 1, "Message already gone : %s", msg_path.c_str());
    return mail::MessageResult::ok;
  }
  if (can) can = dos::can_remove(msg_path);
  if (!can) {
    log_puts(run, "ERROR : Unable to delete :", 1);
    log_puts(run, msg_path.c_str(), 1);
    return mail::MessageResult::failed;
  }
  dos::write_stdout("would delete netmail " + msg_path + "\n");
  return mail::MessageResult::ok;
}

mail::MessageResult delete_message(Run& run, const std::string& msg_path) {
  if (dos::dry_run()) return would_delete_message(run, msg_path);
  const dos::Status removed = dos::remove(msg_path);
  if (removed) {
    log_puts(run, "Deleting message :", 1);
    log_puts(run, msg_path.c_str(), 1);
    return mail::MessageResult::ok;
  }
  // One that is gone is not a netmail that cannot be deleted: work_queue tells whether that was
  // to be expected.
  if (removed.code() == ENOENT) return mail::MessageResult::gone;
  log_puts(run, "ERROR : Unable to delete :", 1);
  log_puts(run, msg_path.c_str(), 1);
  return mail::MessageResult::failed;
}

}  // namespace

ExitCode get_mail(Run& run) {
  if (run.cfg.up_mailer) return get_mail_db(run);
  // Only D'Bridge's outbound is known: the run says which keyword to set instead of ending as
  // if the mail had been moved.
  get_mail_fd(run);
  return refuse_for_mailer(run, fn::getmail);
}

mail::Direction mail::getmail_direction(Run& run) {
  const PLM_Cfg& c = run.cfg;
  mail::Direction d;
  d.tag =
      c.is_node ? mail::node_tag(c.own_zone, c.own_net, c.own_node) : mail::point_tag(c.own_point);
  d.receiver_dbridge = c.own_mailer != 0;
  d.delete_level = 1;

  std::string echo = field_text(c.own_inmail);
  if (c.own_mailer) {
    echo += mail::dbridge_name('X', c.up_zone, c.up_net, c.up_node);
  } else if (c.is_node) {
    echo += mail::bundle_name(static_cast<uint16_t>(c.up_net - c.own_net),
                              static_cast<uint16_t>(c.up_node - c.own_node), weekday());
  } else {
    echo += mail::bundle_name(0xFFFF, static_cast<uint16_t>(0 - c.own_point), weekday());
  }
  std::string net = field_text(c.own_inmail);
  net += c.own_mailer ? mail::dbridge_name('P', c.up_zone, c.up_net, c.up_node) : mail::kPacketName;
  const std::string packets_dir = field_text(c.up_packets);
  d.legs[0] = {"***** ECHOMAIL PROCESSING *****", field_text(c.up_queue), echo, 0};
  d.legs[1] = {"***** NETMAIL PROCESSING *****", packets_dir, net, 1};
  d.queue = packets_dir + "Q-" + d.tag;
  d.queue_heading = "Opening Queue-file and deleting netmails";
  d.msg_dir = field_text(c.up_netmail);
  d.each = delete_message;
  d.message_verb = "deleted";
  return d;
}

ExitCode get_mail_db(Run& run) {
  const PLM_Cfg& c = run.cfg;
  log_printf(run, 1, "Searching packets for %d:%d/%d.%d", c.own_zone, c.own_net, c.own_node,
             c.own_point);
  if (ExitCode e = mail::check_sides(run); e != ExitCode::ok) return e;
  if (dos::dry_run()) return mail::preview_move(run, mail::getmail_direction(run));
  return mail::move_mail_and_work_queue(run, mail::getmail_direction(run));
}

void get_mail_fd(Run& run) {
  log_puts(run, " If you're willing to provide me some details of FrontDoor'", 1);
  log_puts(run, " mail handling facilities, I'll be glad to implement this", 1);
  log_puts(run, " function ... until now it is _not_ implemented !!", 1);
}
