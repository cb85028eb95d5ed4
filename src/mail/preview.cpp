// The dry run of the mail move (pelmora --dry-run GETMAIL, PUTMAIL). The journal, the files
// waiting in the sender's directories, the destination names and the queue file are read and
// judged as the move judges them (move.cpp), and what the move would do is printed, one line each:
//
//   would copy C:\DB\QUEUE\H-00102S.05K to ... (its claim from the interrupted run)
//   would wait for U:\DB\QUEUE\H-00102S.05L (still arriving: not seen unchanged for 2 s)
//   would copy U:\DB\QUEUE\H-00102S.05L to C:\DB\INMAIL\X100102S.05K
//   would delete U:\DB\QUEUE\H-00102S.05L
//   would delete netmail C:\DB\NETMAIL\12.MSG        (GETMAIL; PUTMAIL: would flag ... as sent)
//   would delete the queue file U:\DB\PACKETS\Q-00102S.05L
//
// Nothing is claimed, copied, named, deleted or recorded, and nothing is waited for: a file that
// is not yet seen unchanged for the settle time is one the run would wait for, and the dry run
// says so and goes on. What the move would report as a failure without acting (a file that is not
// a regular file, a directory that cannot be listed, a journal that cannot be read) is reported
// the same way, with the same exit code.

#include "mail/preview.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "config/settle.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "mail/identity.h"
#include "mail/journal.h"
#include "mail/kept.h"
#include "mail/names.h"

namespace mail {

namespace {

using dos::EntryKind;

// A journal this long whose batches are all done is emptied by the next run.
constexpr int64_t kCompactAt = 64 * 1024;

void would(const std::string& what) { dos::write_stdout("would " + what + "\n"); }

long long seconds(int64_t ns) { return static_cast<long long>(ns / 1'000'000'000); }

// The directory part of a DOS path without a trailing separator (unless it is the root); "" for
// the current one. As the move takes it.
std::string directory_of(std::string_view path) {
  std::string_view dir = dos::dos_directory(path);
  const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
  if (!dir.empty() && !root && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return std::string(dir);
}

dos::HostPath host_of(const std::string& dos_path) {
  dos::HostPath h;
  if (!dos::host_path(dos_path, &h)) return {};
  return h;
}

// What the journal holds for the run to do first. False when the run would stop there.
struct JournalPlan {
  std::set<std::string> listed;  // sources the journal still lists: a new file of the name waits
  // Claims of this direction the interrupted batch left uncopied: this run copies them first.
  std::vector<std::pair<std::string, int>> carried;  // source, leg (-1: the queue file)
  bool left_mail = false;  // mail of that batch whose delivery is not known: the queue file waits
  bool ok = true;
  bool rest_unknown = false;  // an older Pelmora's batch: what follows it is not previewed
};

bool same_direction(const Direction& a, const Direction& b) {
  return a.tag == b.tag && a.legs[0].from_dir == b.legs[0].from_dir &&
         a.legs[1].from_dir == b.legs[1].from_dir;
}

// Where a journal entry's source belongs: its direction and leg (-1 for the queue file); false
// when it is none of this configuration's.
bool place_of(const FileState& f, const std::vector<Direction>& dirs, Direction* dir, int* leg) {
  for (const Direction& d : dirs) {
    if (f.kind == 'Q' && f.source == d.queue) {
      *dir = d, *leg = -1;
      return true;
    }
    for (int l = 0; l < 2 && f.kind == 'M'; ++l) {
      for (const char* prefix : kPrefixes) {
        if (f.source != d.legs[l].from_dir + prefix + d.tag) continue;
        *dir = d, *leg = l;
        return true;
      }
    }
  }
  return false;
}

bool present(const dos::HostPath& host) {
  dos::FileId id;
  return !host.empty() && dos::entry_identity_host(host, &id).ok();
}

// What finishing the interrupted batch would do, entry by entry (see recover() in move.cpp): a
// recorded copy is named, a delivered claim deleted, a queue file worked off deleted, an
// unfinished copy removed; a claim not yet copied is copied by this run (this direction's) or
// given back under its own name.
void preview_batch(Run& run, const ParsedJournal& p, const Direction& d, bool foreign,
                   JournalPlan* out) {
  const std::vector<Direction> dirs = {getmail_direction(run), putmail_direction(run)};
  for (const FileState& f : p.files) {
    Direction dir;
    int leg = -1;
    if (!place_of(f, dirs, &dir, &leg)) {
      log_printf(
          run, 1,
          "Journal entry for %s ignored: not a file of this configuration's mail directories",
          f.source.c_str());
      continue;
    }
    const dos::HostPath source_host = host_of(f.source);
    if (source_host.empty()) continue;
    const std::string name(dos::dos_name(f.source));
    const dos::HostPath claim = source_host.parent() / claim_name(p.token, name);
    const bool claimed = present(claim);
    if (f.kind == 'Q') {
      if (!claimed) continue;
      if (f.worked_off) {
        would("delete the queue file " + f.source + " (worked off by the interrupted run)");
      } else if (same_direction(dir, d) && !foreign) {
        out->carried.emplace_back(f.source, -1);
        out->listed.insert(f.source);
      } else {
        would("give " + f.source + " back under its own name (claimed by the interrupted run)");
      }
      continue;
    }
    const std::string dest_dir = directory_of(dir.legs[leg].to);
    const dos::HostPath temp = (dest_dir.empty() ? dos::HostPath() : host_of(dest_dir)) /
                               temp_name(p.token, (leg == 0 ? "E-" : "N-") + name);
    if (f.copied) {
      if (present(temp)) would("name the copy of " + f.source + " as " + f.dest);
      if (claimed) would("delete " + f.source + " (its claim, delivered as " + f.dest + ")");
      continue;
    }
    if (present(temp)) would("remove the unfinished copy " + temp.str());
    if (!claimed) continue;
    if (same_direction(dir, d) && !foreign) {
      out->carried.emplace_back(f.source, leg);
      out->listed.insert(f.source);
    } else {
      would("give " + f.source + " back under its own name (claimed by the interrupted run)");
    }
  }
  for (const FileState& k : p.kept_back) out->left_mail = out->left_mail || k.kind == 'M';
}

JournalPlan preview_journal(Run& run, const Direction& d, const std::string& token) {
  JournalPlan out;
  const dos::HostPath path = journal_path(run);
  dos::FileId id;
  if (const dos::Status there = dos::entry_identity_host(path, &id); !there) {
    if (there.code() == ENOENT) return out;
    out.ok = false;
    (void)failf(run, ExitCode::file_error, "ERROR: Cannot read the journal %s: %s", path.c_str(),
                dos::error_text(there.code()).c_str());
    return out;
  }
  std::string text;
  dos::File j;
  int err = 0;
  if (!id.regular) {
    err = EINVAL;
  } else if (!j.open_host_path(path, dos::File::kRead)) {
    err = j.error().code ? j.error().code : EIO;
  } else {
    text.assign(static_cast<size_t>(std::max<int64_t>(j.length(), 0)), '\0');
    if (!text.empty() && !j.read_exact(text.data(), text.size())) {
      err = j.error().code ? j.error().code : EIO;
    }
  }
  if (err != 0) {
    out.ok = false;
    (void)failf(run, ExitCode::file_error, "ERROR: Cannot read the journal %s: %s", path.c_str(),
                id.regular ? dos::error_text(err).c_str() : "it is not a regular file");
    return out;
  }
  const ParsedJournal p = parse_journal(text);
  auto set_aside = [&](const std::string& why) {
    would("set the journal " + path.str() + " aside: it " + why);
    (void)failf(run, ExitCode::file_error, "ERROR: The journal %s %s; a run sets it aside",
                path.c_str(), why.c_str());
  };
  switch (p.kind) {
    case ParsedJournal::nothing_open:
      if (static_cast<int64_t>(text.size()) > kCompactAt) {
        would("empty the journal " + path.str() + " (every batch in it is done)");
      }
      return out;
    case ParsedJournal::bad:
      set_aside("does not parse (line " + std::to_string(p.error_line) + ": " + p.error + ")");
      return out;
    case ParsedJournal::legacy:
      // Which of its sources that version delivered is told by comparing copies, which a real run
      // does first: what the run does after that is not listed.
      would("finish the batch an older Pelmora left in the journal " + path.str() + " (" +
            std::to_string(p.legacy_entries.size()) +
            " files); what the run does after that is not listed");
      out.rest_unknown = true;
      return out;
    case ParsedJournal::open_batch:
      break;
  }
  const std::string old_token = config_token(dos::absolute_host_dir(config_host_dir(run)).str());
  if ((token.empty() || p.token != token) && p.token != old_token) {
    set_aside("was written for another configuration directory (token " + p.token + ")");
    return out;
  }
  preview_batch(run, p, d, token.empty() || p.token != token, &out);
  // Sources kept back stay where they are, and each run says so.
  for (const FileState& k : p.kept_back) {
    out.listed.insert(k.source);
    dos::FileId kid;
    if (dos::entry_identity(k.source, &kid)) {
      (void)fail(run, ExitCode::file_error, "ERROR: " + kept_back_text(k.source));
    }
  }
  return out;
}

enum class Take { taken, left, waits };

// Whether the move would take a source now, as the move judges it (look_at_source), without
// waiting.
Take judge(Run& run, SettleWatch& watch, const JournalPlan& journal, const std::string& source) {
  switch (look_at_source(run, watch, source, journal.listed.count(source) > 0, nullptr)) {
    case SourceState::absent:
      return Take::left;
    case SourceState::stays:
      return Take::waits;
    case SourceState::unsettled:
      would("wait for " + source + " (still arriving: not seen unchanged for " +
            std::to_string(seconds(watch.settle_ns())) + " s)");
      return Take::waits;
    case SourceState::locked:
      would("leave " + source + " for the next run (another program holds it locked)");
      return Take::waits;
    case SourceState::takeable:
      break;
  }
  return Take::taken;
}

// Steps `to` past every name that is taken by any entry or by a copy of this batch.
bool free_name(std::string& to, const std::set<std::string>& reserved, bool receiver_dbridge,
               int netmail) {
  while (dos::entry_kind(to) != EntryKind::none || reserved.count(to)) {
    if (!step_name(to, receiver_dbridge, netmail)) return false;
  }
  return true;
}

}  // namespace

namespace {

// What the dry run found it would take.
struct Plan {
  struct Move {
    std::string source;
    int leg;
    bool carried = false;  // under its claim since the interrupted run
  };
  std::vector<Move> moves;
  bool queue_taken = false;
  bool left_mail = false;  // a mail file stays: the queue file would wait
};

// The sources the run would take: the claims the interrupted batch left, the four prefixes of
// each leg (each searched for in the log) and the queue file. False when interrupted.
bool plan_sources(Run& run, const Direction& d, const JournalPlan& journal, Plan* plan) {
  SettleWatch watch(run);
  plan->left_mail = journal.left_mail;
  for (const auto& [source, leg] : journal.carried) {
    if (leg < 0) {
      plan->queue_taken = true;
    } else {
      plan->moves.push_back({source, leg, true});
    }
  }
  for (int l = 0; l < 2; ++l) {
    const Leg& leg = d.legs[l];
    log_puts(run, leg.heading, 1);
    const bool readable = leg_readable(run, leg);
    for (const char* prefix : kPrefixes) {
      if (dos::interrupted()) return false;
      const std::string source = leg.from_dir + prefix + d.tag;
      log_printf(run, 1, "Searching for %s", source.c_str());
      const Take take = readable ? judge(run, watch, journal, source) : Take::waits;
      if (take == Take::taken) plan->moves.push_back({source, l});
      if (take == Take::waits) plan->left_mail = true;
    }
  }
  bool queue_there = false;
  if (const dos::Status looked = dos::file_exists(d.queue, &queue_there); !looked) {
    (void)failf(run, ExitCode::file_error, "Cannot list %s: %s", directory_of(d.queue).c_str(),
                dos::error_text(looked.code()).c_str());
  } else if (queue_there && !journal.listed.count(d.queue)) {
    plan->queue_taken = judge(run, watch, journal, d.queue) == Take::taken;
  }
  return true;
}

// The copies, under the names the receiving mailer expects (a name taken is stepped), then the
// sources deleted.
void preview_copies(Run& run, const Direction& d, Plan* plan) {
  std::string to[2] = {d.legs[0].to, d.legs[1].to};
  std::set<std::string> reserved;
  std::vector<std::string> copied;
  for (const Plan::Move& m : plan->moves) {
    const Leg& leg = d.legs[m.leg];
    std::string& dest = to[m.leg];
    if (!free_name(dest, reserved, d.receiver_dbridge, leg.netmail)) {
      (void)failf(run, ExitCode::file_error,
                  "ERROR: No free name left for %s, it stays where it is", m.source.c_str());
      plan->left_mail = true;
      continue;
    }
    const char* claim = m.carried ? " (its claim from the interrupted run)" : "";
    would("copy " + m.source + " to " + dest + claim);
    reserved.insert(dest);
    copied.push_back(m.source + claim);
  }
  for (const std::string& source : copied) would("delete " + source);
}

// The queue file: worked off once every mail file is moved. The messages that could not be
// worked are in *failed_messages.
void preview_queue(Run& run, const Direction& d, const Plan& plan,
                   std::vector<std::string>* failed_messages) {
  if (!plan.queue_taken) return;
  if (plan.left_mail) {
    log_printf(run, 1, "Queue file %s kept: not every file could be moved", d.queue.c_str());
    would("keep the queue file " + d.queue + " for a later run (not every mail file is moved now)");
    return;
  }
  bool read = false;
  (void)work_queue(run, host_of(d.queue), d.queue, d.queue_heading, d.msg_dir, d.each,
                   d.message_verb, &read, failed_messages);
  if (read) would("delete the queue file " + d.queue);
}

}  // namespace

ExitCode preview_move(Run& run, const Direction& d) {
  const bool failed_before = run.outcome.code != ExitCode::ok;
  auto rc = [&] { return failed_before ? ExitCode::ok : run.outcome.code; };
  // The identity: a first run makes it (config_identity says so in a dry run).
  std::string token;
  if (ExitCode e = config_identity(run, &token); e != ExitCode::ok) return e;
  const JournalPlan journal = preview_journal(run, d, token);
  if (!journal.ok || journal.rest_unknown) return rc();
  Plan plan;
  if (!plan_sources(run, d, journal, &plan)) return ExitCode::interrupted;
  preview_copies(run, d, &plan);
  std::vector<std::string> failed_messages;
  preview_queue(run, d, plan, &failed_messages);
  if (dos::interrupted()) return ExitCode::interrupted;
  const ExitCode kept = settle_kept_work(run, d, failed_messages);
  return rc() != ExitCode::ok ? rc() : kept;
}

}  // namespace mail
