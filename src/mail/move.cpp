// The move of a batch of mail files, as a small transaction with a journal (mail/journal.h).
//
// Whatever happens between two of the steps below (a kill, a power cut, an I/O error, a second
// configuration working on the same directories, the receiving mailer taking what it finds), no
// file may end up delivered twice, lost, or half written under a name a mailer reads. The steps:
//
//  1. The journal is read first. A batch a killed run left is finished (see recover()).
//  2. Each source that is settled and not locked is listed in the journal (C), which is flushed;
//     then it is renamed, never replacing, to its claim name in its own directory. Only a source
//     whose rename succeeded is this run's: another run (of another configuration) that renamed it
//     first has it, a writer that still appends by name starts a new file. The claims' directories
//     are flushed before anything is copied.
//  3. Each claim is copied to its temporary name beside its destination; the copies are flushed
//     (one flush of each file system) and then recorded in the journal with size and CRC-32 (T),
//     which is flushed. Until then a kill leaves claims that the next run copies again whole, and
//     temporaries it removes.
//  4. The copies get their names (a rename that never replaces; a name taken meanwhile is
//     stepped), the destination directories are flushed, and the batch is marked named (N), which
//     is flushed. A kill in between: a recorded temporary still there is named by the next run,
//     one found under neither name was named and taken by the receiving mailer.
//  5. The claims are deleted, unless one changed after it was copied (a writer that opened it
//     before the claim): that one stays, with a line, for the sysop. Their directories are
//     flushed; the queue file, claimed in step 2 with the mail, is worked off when every mail file
//     was named, and given back otherwise; the batch is marked done (D, not flushed: a batch found
//     named but not done finds its claims gone and does nothing).
//
// Names: the claim of SOURCE is ".pelmora-claim-TOKEN-NAME" in SOURCE's directory, its copy
// ".pelmora-copy-TOKEN-NAME" in the destination directory; TOKEN names the configuration directory,
// so a run finishes or removes only names of its own configuration, and only those its journal
// lists (and they are derived from the journal's sources, never read from it). An entry naming
// anything but a source of this configuration is ignored with a line.

#include "mail/move.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/settle.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "mail/identity.h"
#include "mail/journal.h"
#include "mail/kept.h"
#include "mail/names.h"
#include "misc/strings.h"

namespace mail {

namespace {

using dos::EntryKind;

constexpr int64_t kCompactAt = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Host paths of the program's own names

std::string base_of(std::string_view dos_path) { return std::string(dos::dos_name(dos_path)); }

// The directory part of a DOS path, with its drive and without a trailing separator: where the
// copy of a file is made and what is flushed after the rename. "" for the current one.
std::string directory_of(std::string_view path) {
  std::string_view dir = dos::dos_directory(path);
  // Without its separator, unless that is the root ("\NAME", "C:\NAME").
  const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
  if (!dir.empty() && !root && (dir.back() == '\\' || dir.back() == '/')) dir.remove_suffix(1);
  return std::string(dir);
}

dos::HostPath host_parent(const dos::HostPath& host) { return host.parent(); }

dos::HostPath host_of(const std::string& dos_path) {
  dos::HostPath h;
  if (!dos::host_path(dos_path, &h)) return {};
  return h;
}

// ---------------------------------------------------------------------------------------------
// The journal file

// Appends to the journal; with `flush`, waits until it is on the disk (and its directory, when
// the file is new). The error of the step that failed.
dos::Status append_journal(Run& run, std::string_view text, bool flush) {
  const dos::HostPath path = journal_path(run);
  dos::FileId id;
  const bool is_new = !dos::entry_identity_host(path, &id);
  dos::File j;
  const bool ok =
      j.open_host_path(path, dos::File::kAppend) && j.write(text) && (!flush || j.sync());
  // A failure never reads as success, even one without a reason.
  auto failed = [&] {
    dos::Error e = j.error();
    if (e.code == 0) e = dos::Error{"write", path.str(), EIO};
    return e;
  };
  dos::Status done;
  if (!ok) done = failed();
  if (!j.close() && ok) done = failed();
  if (done && is_new && flush) done = dos::sync_dir_host(path.parent());
  return done;
}

ExitCode journal_failure(Run& run, const dos::Error& error) {
  // Whose the journal is, when permission is what stops it: a run as another user than the one
  // the configuration directory belongs to.
  std::string whose;
  if (error.code == EACCES || error.code == EPERM) {
    const std::string owner = dos::owner_of(journal_path(run));
    if (!owner.empty()) whose = "; it belongs to " + owner + ", this run is " + dos::this_user();
  }
  return failf(run, ExitCode::file_error, "ERROR: Cannot write the journal %s: %s%s",
               journal_path(run).c_str(), dos::error_text(error.code).c_str(), whose.c_str());
}

// ---------------------------------------------------------------------------------------------
// Files of a batch

// Where a journal entry's source belongs: its direction, leg (-1 for the queue file).
struct Place {
  Direction dir;
  int leg = -1;
};

std::vector<Direction> directions(Run& run) {
  return {getmail_direction(run), putmail_direction(run)};
}

bool same_direction(const Direction& a, const Direction& b) {
  return a.tag == b.tag && a.legs[0].from_dir == b.legs[0].from_dir &&
         a.legs[1].from_dir == b.legs[1].from_dir;
}

// A destination's name as the journal may give one: a plain name in the leg's directory.
bool plain_dest(const std::string& dest, const Leg& leg) {
  const std::string name = base_of(dest);
  const std::string dir = directory_of(leg.to);
  return directory_of(dest) == dir && !name.empty() && name[0] != '.' && name.size() <= 12 &&
         dest.size() ==
             name.size() + dir.size() +
                 (dir.empty() || dir.back() == '\\' || dir.back() == '/' || dir.back() == ':' ? 0
                                                                                              : 1);
}

// Where a source belongs among the directions; false when none takes it.
bool place_of(const FileState& f, const std::vector<Direction>& dirs, Place* place) {
  for (const Direction& d : dirs) {
    if (f.kind == 'Q') {
      if (f.source != d.queue) continue;
      place->dir = d;
      place->leg = -1;
      return true;
    }
    for (int l = 0; l < 2; ++l) {
      for (const char* prefix : kPrefixes) {
        if (f.source != d.legs[l].from_dir + prefix + d.tag) continue;
        if (f.copied && !plain_dest(f.dest, d.legs[l])) return false;
        place->dir = d;
        place->leg = l;
        return true;
      }
    }
  }
  return false;
}

// Fills in the host paths of a file whose source and kind are known; false when the source is
// not one this configuration takes (or the destination not in its leg's directory).
bool resolve(FileState& f, const std::vector<Direction>& dirs, Place* place) {
  if (!place_of(f, dirs, place)) return false;
  f.leg = place->leg;
  f.source_host = host_of(f.source);
  if (f.source_host.empty()) return false;
  const std::string name = base_of(f.source);
  f.claim_host = f.source_host.parent() / claim_name(place->dir.token, name);
  if (f.kind == 'M') {
    const std::string dest_dir = directory_of(place->dir.legs[f.leg].to);
    const dos::HostPath dest_host = dest_dir.empty() ? dos::HostPath() : host_of(dest_dir);
    if (!dest_dir.empty() && dest_host.empty()) return false;
    f.temp_host = dest_host / temp_name(place->dir.token, (f.leg == 0 ? "E-" : "N-") + name);
  }
  return true;
}

// CRC-32 of a file (a host path); false when it cannot be read.
bool crc_of_file(const dos::HostPath& host, int64_t* size, uint32_t* crc) {
  dos::File f;
  if (!f.open_host_path(host, dos::File::kRead)) return false;
  FileCrc sums;
  if (crc32_of_file(f, &sums) != CrcRead::done) return false;
  *size = sums.size;
  *crc = sums.crc;
  return true;
}

bool same_claim(const dos::FileId& id, const FileState& f) {
  return id.regular && id.size == f.size && id.mtime_ns == f.mtime_ns;
}

// Steps `to` past every name that is taken by any entry or by a copy of this batch.
bool free_name(std::string& to, const std::set<std::string>& reserved, bool receiver_dbridge,
               int netmail) {
  while (dos::entry_kind(to) != EntryKind::none || reserved.count(to)) {
    if (!step_name(to, receiver_dbridge, netmail)) return false;
  }
  return true;
}

// Flushes each directory (host paths) once; the first failure is reported with `what`.
bool sync_dirs(Run& run, const std::set<dos::HostPath>& dirs, const char* what) {
  bool ok = true;
  for (const dos::HostPath& d : dirs) {
    if (const dos::Status synced = dos::sync_dir_host(d); !synced) {
      (void)failf(run, ExitCode::file_error, "ERROR: Cannot flush %s: %s; %s",
                  d.empty() ? "." : d.c_str(), dos::error_text(synced.code()).c_str(), what);
      ok = false;
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Renames on a file system that cannot rename without replacing
//
// NFS and some FUSE and SMB mounts refuse the rename that never replaces. There a name is moved
// in two steps, a hard link under the new name and the removal of the old one, and a crash
// between them leaves one file under both names. So that the next run can tell, from the journal
// and the files alone, what was done:
//  - A claim (source -> claim name) or a claim given back (claim name -> source) is listed in the
//    journal before the link, as every claim is. Both names on one file means the link was made
//    and the old name not yet removed; recovery keeps the claim name (listed in the journal) and
//    removes the source's. No run claims a source that has a second name: it may be the half of
//    another configuration's interrupted claim, and that configuration's next run finishes it.
//  - A copy being named (temporary -> destination) is recorded first (L) with its status-change
//    time, which the link changes and nothing else does (the mailer taking the new name changes it
//    too). A temporary found with another status-change time was linked: the copy was named, and
//    taken by the mailer when its name is gone. The file system's clock is made to have moved past
//    the recorded time before the link (see past_ctime), so that a coarse clock cannot hide it.
// Every configuration makes and finishes these steps in a directory only while it holds the
// directory's lock (".pelmora-link.lck"), so two never act on the names of one file at once.
// Where the file system has no hard links either, nothing is claimed there.

constexpr const char* kLinkLock = ".pelmora-link.lck";
constexpr const char* kLinkClock = ".pelmora-link.clk";
constexpr int kLinkLockWait = 60;

enum class Rename { claim, give_back, name_copy };

// Takes the link lock of a directory; an error (EBUSY when another run held it for the whole
// wait) when it cannot be had.
dos::Status take_link_lock(const dos::HostPath& dir, dos::RunLock* lock) {
  const dos::HostPath path = dir / kLinkLock;
  switch (lock->acquire(path, kLinkLockWait)) {
    case dos::RunLock::acquired:
      return {};
    case dos::RunLock::busy:
      return dos::Error{"lock", path.str(), EBUSY};
    case dos::RunLock::interrupted:
      return dos::Error{"lock", path.str(), EINTR};
    case dos::RunLock::failed:
      break;
  }
  return lock->error();
}

// Waits until the file system of `dir` stamps a change with a later time than `ctime_ns`: a
// small file of its own is written and looked at until its status-change time is past it (a
// file system that stamps in whole seconds takes up to one). An error when that cannot be seen.
dos::Status past_ctime(const dos::HostPath& dir, int64_t ctime_ns) {
  const dos::HostPath clock = dir / kLinkClock;
  for (int tries = 0; tries < 300; ++tries) {
    dos::File f;
    if (!f.open_host_path(clock, dos::File::kCreate) || !f.write("t", 1) || !f.close()) {
      return f.error();
    }
    dos::Observed now;
    if (const dos::Status seen = dos::observe_host(clock, &now); !seen) return seen;
    if (now.ctime_ns > ctime_ns) return {};
    if (dos::interrupted()) return dos::Error{"wait", clock.str(), EINTR};
    dos::pause_ns(10'000'000);
  }
  return dos::Error{"wait", clock.str(), ETIMEDOUT};
}

// Renames `from` to `to` without replacing (see above). For a copy, `f.dest` names `to`. The
// errors of the rename, and: EMLINK, a claim refused because the source has a second name;
// ENOTSUP, the file system can neither rename without replacing nor link.
dos::Status rename_safely(Run& run, Rename kind, FileState& f, const dos::HostPath& from,
                          const dos::HostPath& to) {
  const dos::Status renamed = dos::rename_only_noreplace_host(from, to);
  if (renamed || renamed.code() != ENOTSUP) return renamed;
  dos::RunLock lock;
  if (const dos::Status locked = take_link_lock(from.parent(), &lock); !locked) return locked;
  if (kind == Rename::claim) {
    uint64_t links = 0;
    if (const dos::Status counted = dos::link_count_host(from, &links); !counted) return counted;
    if (links > 1) return dos::Error{"rename", from.str(), EMLINK};
  }
  if (kind == Rename::name_copy) {
    dos::Observed before;
    if (const dos::Status seen = dos::observe_host(from, &before); !seen) return seen;
    if (const dos::Status past = past_ctime(from.parent(), before.ctime_ns); !past) return past;
    if (dos::Status written = append_journal(run, linking_line(f, before.ctime_ns), true);
        !written) {
      return written;
    }
  }
  if (const dos::Status linked = dos::link_host(from, to); !linked) return linked;
  if (const dos::Status removed = dos::remove_host(from); !removed) {
    // A claim's link is undone (should that fail too, both names stay and the next run finishes
    // the claim). A copy's never is: once linked it may be taken at once, and its changed
    // status-change time tells the next run that it was named.
    if (kind != Rename::name_copy) (void)dos::remove_host(to);
    return removed;
  }
  return {};
}

// Recovery of a claim found under both names (the fallback stopped between its link and its
// removal of the old name): the source's name goes, the claim listed in the journal holds it.
// False when the names cannot be told or the source's name cannot be removed now.
bool finish_two_names(Run& run, FileState& f, const dos::FileId& claim) {
  dos::FileId src;
  const dos::Status st = dos::entry_identity_host(f.source_host, &src);
  if (!st) return st.code() == ENOENT || st.code() == ENOTDIR;
  if (src.dev != claim.dev || src.ino != claim.ino || src.ino_high != claim.ino_high) return true;
  dos::RunLock lock;
  dos::Status done = take_link_lock(f.source_host.parent(), &lock);
  if (done) done = dos::remove_host(f.source_host);
  if (done) done = dos::sync_dir_host(f.source_host.parent());
  if (!done) {
    (void)failf(run, ExitCode::file_error,
                "ERROR: %s has a second name %s (a rename stopped halfway) and cannot be finished "
                "now: %s; the journal keeps its entry",
                f.source.c_str(), f.claim_host.c_str(), dos::error_text(done.code()).c_str());
    return false;
  }
  log_printf(run, 1, "Finishing the interrupted claim of %s", f.source.c_str());
  return true;
}

// What became of a copy whose naming by a link was recorded (L) and stopped.
enum class LinkedCopy {
  named,       // the link was made: the temporary's name is removed now
  not_linked,  // its status-change time is the one recorded: the copy is named anew
  unknown,     // it cannot be told now (said, with the error): the journal keeps its entry
};

// The copy of an entry whose naming by a link was recorded (L) and stopped: the link was made
// when the temporary's status-change time is not the one recorded.
LinkedCopy finish_linked_copy(Run& run, FileState& f) {
  dos::RunLock lock;
  dos::Status st = take_link_lock(f.temp_host.parent(), &lock);
  dos::Observed now;
  if (st) st = dos::observe_host(f.temp_host, &now);
  if (st && now.ctime_ns == f.link_ctime_ns) return LinkedCopy::not_linked;
  if (st) st = dos::remove_host(f.temp_host);
  if (!st) {
    (void)failf(run, ExitCode::file_error,
                "ERROR: Cannot tell whether the copy of %s was named %s: %s; the journal keeps "
                "its entry",
                f.source.c_str(), f.dest.c_str(), dos::error_text(st.code()).c_str());
    return LinkedCopy::unknown;
  }
  log_printf(run, 1, "Finishing the interrupted move of %s to %s", f.source.c_str(),
             f.dest.c_str());
  return LinkedCopy::named;
}

// Gives a claim back under its own name; false (with the claim kept) when that name is taken or
// the rename fails.
bool give_back(Run& run, FileState& f) {
  if (!f.claimed) return true;
  const dos::Status back = rename_safely(run, Rename::give_back, f, f.claim_host, f.source_host);
  if (back) {
    f.claimed = false;
    return true;
  }
  log_printf(run, 1, "ERROR: Cannot give %s back from its claim %s: %s", f.source.c_str(),
             f.claim_host.c_str(), dos::error_text(back.code()).c_str());
  return false;
}

// Deletes a queue file's claim once it was worked off; logs either way.
bool delete_queue(Run& run, FileState& f) {
  const dos::Status removed = dos::remove_host(f.claim_host);
  if (removed) {
    log_printf(run, 1, "Deleting queuefile %s", f.source.c_str());
    f.claimed = false;
    return true;
  }
  log_printf(run, 1, "ERROR: Unable to delete %s", f.source.c_str());
  (void)failf(run, ExitCode::file_error, "Cannot delete the queue file %s: %s", f.source.c_str(),
              dos::error_text(removed.code()).c_str());
  return false;
}

// ---------------------------------------------------------------------------------------------
// Recovery

// What is known of a name of the program's own.
enum class Seen { absent, present, unknown };

// Looks at a name: only "no such file" (and "not a directory", a path through a file) is absence.
// Any other failure (an I/O error, a stale handle of a share, permission) leaves it unknown, with
// a line: nothing is deleted or renamed on its strength, and the entry stays in the journal.
Seen look(Run& run, const dos::HostPath& host, dos::FileId* id) {
  const dos::Status st = dos::entry_identity_host(host, id);
  if (st) return Seen::present;
  if (st.code() == ENOENT || st.code() == ENOTDIR) return Seen::absent;
  (void)failf(run, ExitCode::file_error, "ERROR: Cannot read %s: %s; the journal keeps its entry",
              host.c_str(), dos::error_text(st.code()).c_str());
  return Seen::unknown;
}

// What recovery hands to the run: claims of this direction to be copied again, claims of the
// other direction that could not be given back (they stay listed until a run of theirs), entries
// that could not be judged now (listed again as they were, for the next run), and sources kept
// back from the previous version's batch.
struct Recovered {
  std::vector<FileState> carried, held, unresolved, kept_back;
  bool ok = true;              // false: the run stops (a flush or the journal failed)
  bool finished = false;       // a batch was found and nothing of it is left
  bool foreign_token = false;  // the batch carries the previous version's token, not the identity
};

// The text that lists again, in a new batch, what recovery could not finish.
std::string relisted(const Recovered& rec) {
  std::string text;
  for (const FileState& f : rec.held) text += claim_line(f);
  for (const FileState& f : rec.unresolved) {
    text += claim_line(f);
    if (f.copied) text += copy_line(f);
    // What tells whether its link was made goes along with it.
    if (f.linking) text += linking_line(f, f.link_ctime_ns);
    if (f.worked_off) text += worked_off_line(f);
  }
  for (const FileState& f : rec.kept_back) text += kept_back_line(f);
  return text;
}

// The journal as it stands, read whole.
struct JournalText {
  enum { absent, read, failed } state = absent;
  std::string text;
  std::string why;  // failed: what went wrong
};

JournalText read_journal(Run& run) {
  JournalText out;
  const dos::HostPath path = journal_path(run);
  dos::FileId id;
  if (const dos::Status there = dos::entry_identity_host(path, &id); !there) {
    if (there.code() == ENOENT) return out;
    out.state = JournalText::failed;
    out.why = dos::error_text(there.code());
    return out;
  }
  out.state = JournalText::failed;
  dos::File j;
  if (!id.regular) {
    out.why = "it is not a regular file";
    return out;
  }
  if (!j.open_host_path(path, dos::File::kRead)) {
    out.why = dos::error_text(j.error().code);
    return out;
  }
  out.text.assign(static_cast<size_t>(std::max<int64_t>(j.length(), 0)), '\0');
  if (const dos::ReadExact got = out.text.empty() ? dos::ReadExact{dos::ReadExact::done}
                                                  : j.read_exact(out.text.data(), out.text.size());
      !got) {
    // Shorter than its length a moment before: it changed under the read, which is no read
    // error of the disk.
    out.why = got.outcome == dos::ReadExact::ended
                  ? std::string("it became shorter while it was read")
                  : dos::error_text(j.error().code);
    return out;
  }
  out.state = JournalText::read;
  return out;
}

// The previous version's batch, finished once: a copy found under its name whose size and CRC-32
// are those of the source (still the file that was copied) has its source deleted; a copy still
// under its temporary name was never delivered, and the source is moved as any other. When
// neither name tells (the receiving mailer took the copy, another file has its name, an error),
// the source is kept back: it stays where it is, no run takes it, and each run says so.
void finish_legacy_entry(Run& run, const LegacyEntry& e, const std::vector<Direction>& dirs,
                         Recovered* out, std::set<dos::HostPath>* source_dirs) {
  FileState f;
  f.source = e.source;
  f.copied = true;
  f.dest = e.dest;
  Place place;
  // The previous version wrote the copy's host path, which may hold anything a host directory
  // can (a backslash, a blank); one written as a DOS path is taken too.
  const bool known = resolve(f, dirs, &place);
  dos::HostPath temp(e.temp);
  if (known && temp.parent() != f.temp_host.parent()) temp = host_of(e.temp);
  if (!known || host_parent(temp) != host_parent(f.temp_host) || !dos::is_temp_name(temp.name())) {
    log_printf(run, 1,
               "Journal entry for %s ignored: not a file of this configuration's mail directories",
               e.source.c_str());
    return;
  }
  dos::FileId src;
  const Seen source = look(run, f.source_host, &src);
  if (source == Seen::absent) return;  // its move was finished
  dos::FileId t;
  const Seen temp_seen = look(run, temp, &t);
  if (source == Seen::present && temp_seen == Seen::present) {
    (void)dos::remove_host(temp);  // never named: the source is moved as any other
    return;
  }
  int64_t src_size = 0, dest_size = 0;
  uint32_t src_crc = 0, dest_crc = 1;
  const bool delivered = source == Seen::present && temp_seen == Seen::absent && src.regular &&
                         src.size == e.source_size && src.mtime_ns == e.source_mtime_ns &&
                         crc_of_file(f.source_host, &src_size, &src_crc) &&
                         crc_of_file(host_of(e.dest), &dest_size, &dest_crc) &&
                         src_size == dest_size && src_size == e.temp_size && src_crc == dest_crc;
  if (delivered) {
    log_printf(run, 1, "Finishing the interrupted move of %s to %s", e.source.c_str(),
               e.dest.c_str());
    log_printf(run, place.dir.delete_level, "Deleting %s", e.source.c_str());
    if (dos::remove_host(f.source_host)) {
      source_dirs->insert(host_parent(f.source_host));
      return;
    }
    log_printf(run, 1, "ERROR: Unable to delete %s", e.source.c_str());
  }
  f.size = src.size;
  f.mtime_ns = src.mtime_ns;
  f.kept_since_ns = dos::wall_clock_ns();
  out->kept_back.push_back(f);
  log_printf(run, 1, "%s may have been delivered as %s by an older Pelmora", e.source.c_str(),
             e.dest.c_str());
  (void)fail(run, ExitCode::file_error, "ERROR: " + kept_back_text(e.source));
}

// Finishes the previous version's batch, and starts one of this version's that keeps back what
// could not be told.
void finish_legacy(Run& run, const ParsedJournal& p, const Direction& d, Recovered* out) {
  const std::vector<Direction> dirs = directions(run);
  std::set<dos::HostPath> source_dirs;
  for (const LegacyEntry& e : p.legacy_entries)
    finish_legacy_entry(run, e, dirs, out, &source_dirs);
  // That version also removed the temporary files its killed runs left in the destination
  // directories before it listed them.
  for (const Leg& leg : d.legs) {
    const std::string dir = directory_of(leg.to);
    clear_stale_temps(run, dir.empty() ? "." : dir);
  }
  (void)sync_dirs(run, source_dirs, "a file deleted may come back");
  if (out->kept_back.empty()) {
    (void)append_journal(run, kDoneLine, false);
    return;
  }
  if (const dos::Status written = append_journal(run, batch_line(d.token) + relisted(*out), true);
      !written) {
    (void)journal_failure(run, written.error());
    out->ok = false;
  }
}

// Sources kept back by an earlier run: they stay kept back while they are there.
void recheck_kept_back(Run& run, const ParsedJournal& p, Recovered* out) {
  for (const FileState& k : p.kept_back) {
    dos::FileId id;
    const Seen there = look(run, host_of(k.source), &id);
    if (there == Seen::absent) {
      log_printf(run, 1, "%s is no longer kept back: it is gone", k.source.c_str());
      continue;
    }
    out->kept_back.push_back(k);
    if (there == Seen::present)
      (void)fail(run, ExitCode::file_error, "ERROR: " + kept_back_text(k.source));
  }
}

// The state of one entry of an open batch, as found now.
struct Entry {
  FileState f;          // as this run takes it on
  FileState as_listed;  // as the journal has it
  Place place;
  dos::FileId claim;
};

// Step 1 of recovery: a recorded copy still under its temporary name and whole gets its name now.
// Seen::present: it was named (now or before); absent: it is to be copied again; unknown: left.
Seen name_recorded_copy(Run& run, Entry& e, std::set<dos::HostPath>* named_dirs) {
  FileState& f = e.f;
  dos::FileId t;
  const Seen temp = look(run, f.temp_host, &t);
  if (temp != Seen::present) return temp == Seen::absent ? Seen::present : Seen::unknown;
  int64_t size = 0;
  uint32_t crc = 0;
  if (!t.regular) {
    (void)failf(run, ExitCode::file_error, "ERROR: %s is not a regular file", f.temp_host.c_str());
    return Seen::unknown;
  }
  if (!crc_of_file(f.temp_host, &size, &crc)) {
    (void)failf(run, ExitCode::file_error, "ERROR: Cannot read %s; the journal keeps its entry",
                f.temp_host.c_str());
    return Seen::unknown;
  }
  if (f.linking) {
    switch (finish_linked_copy(run, f)) {
      case LinkedCopy::named:
        named_dirs->insert(host_parent(f.temp_host));
        return Seen::present;
      case LinkedCopy::unknown:
        return Seen::unknown;
      case LinkedCopy::not_linked:
        break;
    }
  }
  if (size != f.copy_size || crc != f.crc) {
    // Not the copy recorded (cut short by a power cut): the claim is copied again.
    (void)dos::remove_host(f.temp_host);  // a copy under that name is made anew
    f.copied = false;
    return Seen::absent;
  }
  std::set<std::string> none;
  const Leg& leg = e.place.dir.legs[f.leg];
  // No free name left to try: every one is taken.
  dos::Status named = dos::Error{"rename", f.dest, EEXIST};
  while (free_name(f.dest, none, e.place.dir.receiver_dbridge, leg.netmail)) {
    named = rename_safely(run, Rename::name_copy, f, f.temp_host, host_of(f.dest));
    if (named || named.code() != EEXIST) break;
  }
  if (named) {
    named_dirs->insert(host_parent(host_of(f.dest)));
    log_printf(run, 1, "Finishing the interrupted move of %s to %s", f.source.c_str(),
               f.dest.c_str());
    return Seen::present;
  }
  (void)failf(run, ExitCode::file_error, "ERROR: Cannot name the copy of %s as %s: %s",
              f.source.c_str(), f.dest.c_str(), dos::error_text(named.code()).c_str());
  return Seen::unknown;
}

// Step 2: what one entry is now. False when it cannot be judged (then it stays listed).
bool judge_entry(Run& run, Entry& e, std::set<dos::HostPath>* named_dirs) {
  FileState& f = e.f;
  const Seen claim = look(run, f.claim_host, &e.claim);
  if (claim == Seen::unknown) return false;
  if (claim == Seen::present && !e.claim.regular) {
    (void)failf(run, ExitCode::file_error,
                "ERROR: %s is not a regular file; the journal keeps "
                "its entry",
                f.claim_host.c_str());
    return false;
  }
  if (claim == Seen::present && !finish_two_names(run, f, e.claim)) return false;
  f.claimed = claim == Seen::present;
  if (f.kind != 'M') return true;
  if (f.copied) return name_recorded_copy(run, e, named_dirs) != Seen::unknown;
  dos::FileId t;
  const Seen temp = look(run, f.temp_host, &t);
  if (temp == Seen::present) (void)dos::remove_host(f.temp_host);  // copied anew
  return temp != Seen::unknown;
}

// Step 3: the claims whose copies are named are deleted (the journal first says that every copy
// was named); a queue file worked off has only its deletion left. False when the run must stop.
bool delete_delivered(Run& run, const ParsedJournal& p, std::vector<Entry>& entries, Recovered* out,
                      std::set<dos::HostPath>* claim_dirs) {
  bool any = false;
  for (const Entry& e : entries) any = any || (e.f.claimed && e.f.copied);
  if (any && !p.named) {
    if (const dos::Status written = append_journal(run, kNamedLine, true); !written) {
      (void)journal_failure(run, written.error());
      out->ok = false;
      return false;
    }
  }
  for (Entry& e : entries) {
    FileState& f = e.f;
    if (!f.claimed || (!f.copied && !f.worked_off)) continue;
    if (f.worked_off) {
      // Its messages were worked off; only its deletion was left.
      if (delete_queue(run, f)) {
        claim_dirs->insert(host_parent(f.source_host));
      } else {
        out->unresolved.push_back(e.as_listed);
      }
      continue;
    }
    // Delivered: under its name, or taken from there by the receiving mailer.
    if (!same_claim(e.claim, f)) {
      (void)failf(run, ExitCode::file_error,
                  "ERROR: %s changed after it was copied to %s; it stays as %s", f.source.c_str(),
                  f.dest.c_str(), f.claim_host.c_str());
      f.claimed = false;
      continue;
    }
    log_printf(run, 1, "Finishing the interrupted move of %s to %s", f.source.c_str(),
               f.dest.c_str());
    log_printf(run, e.place.dir.delete_level, "Deleting %s", f.source.c_str());
    if (dos::remove_host(f.claim_host)) {
      claim_dirs->insert(host_parent(f.source_host));
    } else {
      (void)failf(run, ExitCode::file_error, "ERROR: Unable to delete %s", f.claim_host.c_str());
      out->unresolved.push_back(e.as_listed);
    }
  }
  return true;
}

// Step 4: claims not copied are carried into this run's batch (this direction's, of a batch of
// this identity) or given back under their own names.
void give_back_rest(Run& run, const Direction& d, std::vector<Entry>& entries, Recovered* out,
                    std::set<dos::HostPath>* claim_dirs) {
  for (Entry& e : entries) {
    FileState& f = e.f;
    if (!f.claimed || f.copied || f.worked_off) continue;
    f.size = e.claim.size;
    f.mtime_ns = e.claim.mtime_ns;
    if (same_direction(e.place.dir, d) && !out->foreign_token) {
      out->carried.push_back(f);
    } else if (!give_back(run, f)) {
      out->held.push_back(f);
    } else {
      claim_dirs->insert(host_parent(f.source_host));
    }
  }
}

// Finishes the batch a killed run left (see the top of this file): names what was recorded,
// deletes what was delivered, gives back the rest.
Recovered recover(Run& run, const ParsedJournal& p, const Direction& d) {
  Recovered out;
  out.foreign_token = p.token != d.token;
  std::vector<Direction> dirs = directions(run);
  for (Direction& dir : dirs) dir.token = p.token;  // the names of that batch
  std::vector<Entry> entries;
  std::set<dos::HostPath> named_dirs, claim_dirs;
  for (const FileState& listed : p.files) {
    Entry e{listed, listed, {}, {}};
    if (!resolve(e.f, dirs, &e.place)) {
      log_printf(
          run, 1,
          "Journal entry for %s ignored: not a file of this configuration's mail directories",
          listed.source.c_str());
      continue;
    }
    if (!judge_entry(run, e, &named_dirs)) {
      out.unresolved.push_back(listed);
      continue;
    }
    entries.push_back(e);
  }
  recheck_kept_back(run, p, &out);
  if (!sync_dirs(run, named_dirs, "the next run finishes the move")) {
    out.ok = false;
    return out;
  }
  if (!delete_delivered(run, p, entries, &out, &claim_dirs)) return out;
  give_back_rest(run, d, entries, &out, &claim_dirs);
  if (!sync_dirs(run, claim_dirs, "the next run finishes the move")) out.ok = false;
  out.finished = out.ok && out.unresolved.empty() && out.held.empty() && out.kept_back.empty();
  return out;
}

// Reads the journal and finishes what it holds. False when the run must not go on (the journal
// cannot be read, or a step of recovery failed in a way that stops the run).
bool read_and_recover(Run& run, const Direction& d, Recovered* rec) {
  const dos::HostPath path = journal_path(run);
  const JournalText j = read_journal(run);
  if (j.state == JournalText::absent) return true;
  if (j.state == JournalText::failed) {
    (void)failf(run, ExitCode::file_error, "ERROR: Cannot read the journal %s: %s", path.c_str(),
                j.why.c_str());
    return false;
  }
  const ParsedJournal p = parse_journal(j.text);
  auto set_aside = [&](const std::string& why) {
    const dos::HostPath aside(path.str() + "." +
                              std::to_string(dos::wall_clock_ns() / 1'000'000'000) + ".bad");
    if (const dos::Status moved = dos::rename_noreplace_host(path, aside); !moved) {
      (void)failf(run, ExitCode::file_error, "ERROR: The journal %s %s and cannot be set aside: %s",
                  path.c_str(), why.c_str(), dos::error_text(moved.code()).c_str());
      return false;
    }
    (void)failf(run, ExitCode::file_error, "ERROR: The journal %s %s; set aside as %s",
                path.c_str(), why.c_str(), aside.c_str());
    return true;
  };
  switch (p.kind) {
    case ParsedJournal::nothing_open:
      if (j.text.size() > kCompactAt) {
        dos::File e;
        e.open_host_path(path, dos::File::kCreate);
      }
      return true;
    case ParsedJournal::bad:
      return set_aside("does not parse (line " + std::to_string(p.error_line) + ": " + p.error +
                       ")");
    case ParsedJournal::legacy:
      finish_legacy(run, p, d, rec);
      return rec->ok;
    case ParsedJournal::open_batch:
      break;
  }
  // This directory's identity, or the token the previous version gave it.
  if (p.token != d.token &&
      p.token != config_token(dos::absolute_host_dir(config_host_dir(run)).str())) {
    return set_aside("was written for another configuration directory (token " + p.token + ")");
  }
  *rec = recover(run, p, d);
  return rec->ok;
}

// ---------------------------------------------------------------------------------------------
// The copy of one claim

enum class Copied { ok, failed, changed, interrupted };

// How a copy ended, with the error of a failure.
struct CopyResult {
  Copied how;
  dos::Error error;
};

// Copies a claim to its temporary name: whole, started on its way to the disk, its size and
// CRC-32 in `f`. On failure the temporary is removed.
CopyResult copy_claim(FileState& f) {
  dos::File in;
  dos::FileId before;
  if (!in.open_host_path(f.claim_host, dos::File::kRead) || !in.identity(&before)) {
    return {Copied::failed, in.error()};
  }
  if (!same_claim(before, f)) return {Copied::changed, {}};
  dos::File out;
  if (!out.open_host_path(f.temp_host, dos::File::kCreateNew)) {
    // A temporary of this name is ours (our token, listed through its claim): one that a killed
    // run left is removed.
    if (out.error().code != EEXIST) return {Copied::failed, out.error()};
    if (const dos::Status removed = dos::remove_host(f.temp_host); !removed) {
      return {Copied::failed, removed.error()};
    }
    if (!out.open_host_path(f.temp_host, dos::File::kCreateNew)) {
      return {Copied::failed, out.error()};
    }
  }
  // A failure never reads as success, even one without a reason.
  auto fail = [&](dos::Error e) {
    out.close();
    (void)dos::remove_host(f.temp_host);  // a temporary left is removed by the next run
    if (e.code == 0) e = dos::Error{"copy", f.temp_host.str(), EIO};
    return CopyResult{e.code == EINTR ? Copied::interrupted : Copied::failed, e};
  };
  auto changed = [&] {
    (void)fail({});
    return CopyResult{Copied::changed, {}};
  };
  const dos::ReadExact copied = out.copy_from(in, before.size);
  // Shorter than when it was claimed: someone changed it, as a change of size after the copy.
  if (copied.outcome == dos::ReadExact::ended) return changed();
  if (!copied) return fail(out.error());
  dos::FileId after;
  if (!in.identity(&after)) return fail(in.error());
  if (!same_claim(after, f)) return changed();
  out.start_sync();
  // The checksum of what was written, read back from the page cache.
  if (!out.seek(0)) return fail(out.error());
  FileCrc sums;
  if (crc32_of_file(out, &sums) != CrcRead::done) return fail(out.error());
  if (sums.size != before.size) return fail({});
  dos::FileId tid;
  if (!out.identity(&tid)) return fail(out.error());
  if (!out.close()) return fail(out.error());
  f.copy_size = sums.size;
  f.crc = sums.crc;
  f.temp_dev = tid.dev;
  return {Copied::ok, {}};
}

// ---------------------------------------------------------------------------------------------
// One run of the move

// The batch of one run and what the run has learnt about it. Each step of the transaction is a
// method, called in order by move_mail_and_work_queue(); a step that returns false ends the run,
// with its outcome in rc().
class Batch {
 public:
  Batch(Run& r, const Direction& d) : run(r), d_(d), dirs_{d} {}

  bool recover() { return read_and_recover(run, d_, &rec_); }
  bool gather();
  bool claim();
  bool copy();
  bool flush_and_record(dos::FsSync& fs);
  bool name();
  bool delete_claims();
  void work_queue_and_close();

  // The run's outcome when this batch made it a failure, else ok. A failure reported in the
  // batch is in the outcome whatever the batch returns: each step reports its own and goes on
  // with the other files. (When an earlier step had failed already, the run ends with that one.)
  ExitCode rc() const { return failed_before_ ? ExitCode::ok : run.outcome.code; }
  // The messages listed in the queue file that could not be worked (kept for the next runs).
  const std::vector<std::string>& failed_messages() const { return failed_messages_; }

 private:
  enum class Take { taken, left, later };
  struct Candidate;
  bool carried(const std::string& source) const;
  Take takeable(const std::string& source, FileState* f);
  bool list_candidates(std::vector<Candidate>* out);
  void look_at(Candidate& c);
  bool look_at_all(std::vector<Candidate>& candidates);
  bool claim_one(FileState& f, std::set<dos::HostPath>* claim_dirs,
                 std::set<dos::HostPath>* unclaimable);
  void look_after_claim(FileState& f);
  void claim_refused(FileState& f, const dos::Error& error, std::set<dos::HostPath>* unclaimable);
  void give_all_back();
  void give_back_or_keep(FileState& f, std::set<dos::HostPath>* back);

  Run& run;
  const Direction& d_;
  const std::vector<Direction> dirs_;
  const bool failed_before_ = run.outcome.code != ExitCode::ok;
  Recovered rec_;
  SettleWatch watch_{run};
  bool looked_again_ = false;  // the run waited once for the files not yet settled
  // The batch: claims carried over from the last run, then what waits now.
  std::vector<FileState> files_;
  bool left_mail_ = false;                    // a mail file waiting now is left for a later run
  bool keep_open_ = false;                    // claims stay listed: no "done" mark
  std::set<std::string> reserved_;            // destination names taken by this run
  std::vector<FileState*> copies_;            // copied and flushed, in the order of the files
  std::set<const FileState*> stays_claimed_;  // changed while copied: copied whole next time
  std::vector<std::string> failed_messages_;
};

// Whether the journal lists the source already: a claim carried over, an entry kept for the next
// run, or a source kept back.
bool Batch::carried(const std::string& source) const {
  for (const auto* list : {&rec_.carried, &rec_.unresolved, &rec_.held, &rec_.kept_back}) {
    for (const FileState& f : *list) {
      if (f.source == source) return true;
    }
  }
  return false;
}

// Whether a source may be taken now; logs why not. `later` when it is not yet proven settled
// and the run may still wait for it (the first look).
Batch::Take Batch::takeable(const std::string& source, FileState* f) {
  dos::Observed seen;
  const SourceState state = look_at_source(run, watch_, source, carried(source), &seen);
  if (state == SourceState::absent) return Take::left;
  if (f->kind == 'M') left_mail_ = true;  // until it is found takeable
  switch (state) {
    case SourceState::unsettled:
      if (!looked_again_) return Take::later;
      log_printf(run, 2,
                 "%s is still being written (not seen unchanged for %lld s); it is left "
                 "for the next run",
                 source.c_str(), static_cast<long long>(watch_.settle_ns() / 1'000'000'000));
      return Take::left;
    case SourceState::locked:
      log_printf(run, 2, "%s is locked by another program; it is left for the next run",
                 source.c_str());
      return Take::left;
    case SourceState::takeable:
      break;
    default:
      return Take::left;
  }
  f->source = source;
  f->size = seen.id.size;
  f->mtime_ns = seen.id.mtime_ns;
  Place place;
  if (!resolve(*f, dirs_, &place)) return Take::left;
  f->settled = seen;
  if (f->kind == 'M') left_mail_ = false;
  return Take::taken;
}

// A file the run may take: a mail file of a leg, or the queue file, and what its looks found.
struct Batch::Candidate {
  std::string source;
  char kind;
  Take take = Take::left;
  FileState f;
};

// The files the run looks at: the four prefixes of each leg (each searched for in the log), and
// the queue file when it is there. False when the run was interrupted.
bool Batch::list_candidates(std::vector<Candidate>* out) {
  for (const Leg& leg : d_.legs) {
    log_puts(run, leg.heading, 1);
    const bool readable = leg_readable(run, leg);
    for (const char* prefix : kPrefixes) {
      if (dos::interrupted()) return false;
      const std::string source = leg.from_dir + prefix + d_.tag;
      log_printf(run, 1, "Searching for %s", source.c_str());
      if (!readable) {
        left_mail_ = true;
        continue;
      }
      out->push_back({source, 'M', Take::left, FileState{}});
    }
  }
  bool there = false;
  const dos::Status looked = dos::file_exists(d_.queue, &there);
  if (!looked) {
    (void)failf(run, ExitCode::file_error, "Cannot list %s: %s", directory_of(d_.queue).c_str(),
                dos::error_text(looked.code()).c_str());
  } else if (!carried(d_.queue) && there) {
    out->push_back({d_.queue, 'Q', Take::left, FileState{}});
  }
  return true;
}

// One look at a candidate. One not yet proven settled leaves the run's judgement of the mail
// left behind to its second look.
void Batch::look_at(Candidate& c) {
  c.f = FileState{};
  c.f.kind = c.kind;
  const bool left_before = left_mail_;
  c.take = takeable(c.source, &c.f);
  if (c.take == Take::later) {
    left_mail_ = left_before;  // decided by the second look
  } else {
    left_mail_ = left_mail_ || left_before;
  }
}

// Every candidate is looked at first; those not yet proven settled are waited for once, all
// together, and looked at again. False when the run was interrupted.
bool Batch::look_at_all(std::vector<Candidate>& candidates) {
  bool later = false;
  for (Candidate& c : candidates) {
    if (dos::interrupted()) return false;
    look_at(c);
    later = later || c.take == Take::later;
  }
  if (!later) return true;
  looked_again_ = true;
  const bool waited = watch_.wait();
  for (Candidate& c : candidates) {
    if (c.take != Take::later) continue;
    if (waited) {
      look_at(c);
    } else {
      log_printf(run, 2, "%s is not yet seen unchanged for %lld s; it is left for the next run",
                 c.source.c_str(), static_cast<long long>(watch_.settle_ns() / 1'000'000'000));
      if (c.kind == 'M') left_mail_ = true;
      c.take = Take::left;
    }
  }
  return true;
}

// Step 1 (after recovery): the files waiting now, of both legs and the queue file. False when
// the run was interrupted or there is nothing to move.
bool Batch::gather() {
  files_ = rec_.carried;
  // What recovery could not finish stays listed: in this run's batch, or in the last one.
  keep_open_ = !relisted(rec_).empty();
  if (keep_open_ && rec_.foreign_token) {
    // Listed under the previous version's token: a batch under the identity would lose its names.
    log_printf(run, 1, "No new batch until the last one of the previous version is finished");
    return false;
  }
  // Mail whose delivery is not known yet: the queue file that lists its netmails waits with it.
  for (const auto* list : {&rec_.unresolved, &rec_.kept_back}) {
    for (const FileState& f : *list) left_mail_ = left_mail_ || f.kind == 'M';
  }
  std::vector<Candidate> candidates;
  if (!list_candidates(&candidates) || !look_at_all(candidates)) return false;
  for (Candidate& c : candidates) {
    if (c.take == Take::taken) files_.push_back(c.f);
  }
  watch_.save();
  if (dos::interrupted()) return false;
  if (files_.empty() && !keep_open_) {
    if (rec_.finished) (void)append_journal(run, kDoneLine, false);  // nothing of it is left
    return false;
  }
  return !files_.empty();
}

// Step 2: the claims, listed and flushed before the first rename; then the renames and the
// flush of the sources' directories.
bool Batch::claim() {
  std::string text = batch_line(d_.token);
  for (const FileState& f : files_) text += claim_line(f);
  text += relisted(rec_);
  if (const dos::Status written = append_journal(run, text, true); !written) {
    (void)journal_failure(run, written.error());
    return false;
  }
  std::set<dos::HostPath> claim_dirs;
  std::set<dos::HostPath> unclaimable;  // directories whose file system cannot claim safely
  for (FileState& f : files_) (void)claim_one(f, &claim_dirs, &unclaimable);
  if (!sync_dirs(run, claim_dirs, "the claims are given back")) {
    give_all_back();
    return false;
  }
  return true;
}

// The claim of one file: its rename to the claim name, then a look at it. True when it is
// claimed now.
bool Batch::claim_one(FileState& f, std::set<dos::HostPath>* claim_dirs,
                      std::set<dos::HostPath>* unclaimable) {
  if (carried(f.source)) {
    f.claimed = true;
    return true;
  }
  if (unclaimable->count(host_parent(f.source_host))) {
    if (f.kind == 'M') left_mail_ = true;
    return false;
  }
  const dos::Status claimed = rename_safely(run, Rename::claim, f, f.source_host, f.claim_host);
  if (!claimed) {
    claim_refused(f, claimed.error(), unclaimable);
    return false;
  }
  f.claimed = true;
  claim_dirs->insert(host_parent(f.source_host));
  watch_.forget(f.source_host);
  look_after_claim(f);
  return f.claimed;
}

// Looked at again just after the rename (which changed its status-change time): a writer that
// went on between the last look and the claim gets its file back.
void Batch::look_after_claim(FileState& f) {
  dos::Observed now;
  if (!dos::observe_host(f.claim_host, &now)) return;
  f.size = now.id.size, f.mtime_ns = now.id.mtime_ns;
  f.claim_ctime_ns = now.ctime_ns;
  dos::FileId was = f.settled.id, is = now.id;
  if (f.settled.id.ino == 0 || was == is) return;
  log_printf(run, 2, "%s changed while it was claimed; it is left for the next run",
             f.source.c_str());
  if (give_back(run, f)) {
    if (f.kind == 'M') left_mail_ = true;
    watch_.forget(f.source_host);
  }
}

// A claim whose rename failed: what the error means, said.
void Batch::claim_refused(FileState& f, const dos::Error& error,
                          std::set<dos::HostPath>* unclaimable) {
  const int err = error.code;
  if (f.kind == 'M' && err != ENOENT) left_mail_ = true;
  if (err == ENOENT) {
    log_printf(run, 2, "%s is gone: another run took it", f.source.c_str());
  } else if (err == EEXIST) {
    // A claim of this configuration that no journal lists (one that changed after its copy was
    // named, or left by hand): the sysop decides, and until then the name waits.
    (void)failf(run, ExitCode::file_error,
                "ERROR: %s waits: its claim %s is listed in no journal; compare it with what "
                "was delivered, then delete it (it arrived) or hand it to the next run with "
                "pelmora --give-back (pelmora --pending lists it)",
                f.source.c_str(), f.claim_host.c_str());
  } else if (err == ENOTSUP) {
    // Neither a rename that never replaces nor a hard link: a claim there could replace a file
    // or be lost to a crash, so nothing of that directory is claimed.
    unclaimable->insert(host_parent(f.source_host));
    (void)failf(run, ExitCode::file_error,
                "ERROR: Nothing in %s is claimed: its file system can neither rename without "
                "replacing nor make a hard link, so it cannot claim safely; %s stays where it is",
                directory_of(f.source).c_str(), f.source.c_str());
  } else if (err == EMLINK) {
    log_printf(run, 1,
               "%s has a second name (a claim stopped halfway by a run of another "
               "configuration, or a hard link); it is left until that is finished",
               f.source.c_str());
  } else if (err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY) {
    log_printf(run, 1, "%s cannot be claimed (%s); it is left for the next run", f.source.c_str(),
               dos::error_text(err).c_str());
  } else {
    (void)failf(run, ExitCode::file_error, "Cannot claim %s: %s; it stays where it is",
                f.source.c_str(), dos::error_text(err).c_str());
  }
}

// Every claim goes back under its own name and every temporary copy goes (an interrupted run, or
// claims whose renames could not be made durable).
void Batch::give_all_back() {
  std::set<dos::HostPath> back;
  for (FileState& f : files_) {
    if (f.claimed) {
      if (give_back(run, f)) {
        back.insert(host_parent(f.source_host));
      } else {
        keep_open_ = true;
      }
    }
    if (f.kind == 'M') {
      dos::FileId t;
      if (dos::entry_identity_host(f.temp_host, &t)) (void)dos::remove_host(f.temp_host);
    }
  }
  sync_dirs(run, back, "a claim given back may come back");
  if (!keep_open_) (void)append_journal(run, kDoneLine, false);
}

// Step 3: the copies, flushed with one flush of each file system (watched from before the first
// copy is written), then recorded.
bool Batch::copy() {
  dos::FsSync fs;
  std::set<dos::HostPath> dest_dirs;
  for (const Leg& leg : d_.legs) {
    const std::string dir = directory_of(leg.to);
    dest_dirs.insert(dir.empty() ? dos::HostPath() : host_of(dir));
  }
  // One that cannot be watched has its copies flushed one by one (below).
  for (const dos::HostPath& dir : dest_dirs) (void)fs.watch(dir);
  std::string to[2] = {d_.legs[0].to, d_.legs[1].to};
  for (FileState& f : files_) {
    if (!f.claimed || f.kind != 'M') continue;
    if (dos::interrupted()) break;
    const Leg& leg = d_.legs[f.leg];
    std::string& dest = to[f.leg];
    if (!free_name(dest, reserved_, d_.receiver_dbridge, leg.netmail)) {
      (void)failf(run, ExitCode::file_error,
                  "ERROR: No free name left for %s, it stays where it is", f.source.c_str());
      continue;
    }
    log_printf(run, 1, "Copying %s to %s", f.source.c_str(), dest.c_str());
    const CopyResult copied = copy_claim(f);
    switch (copied.how) {
      case Copied::ok:
        f.dest = dest;
        reserved_.insert(dest);
        copies_.push_back(&f);
        break;
      case Copied::failed:
        (void)failf(run, ExitCode::file_error, "Cannot move %s to %s: %s; it stays where it is",
                    f.source.c_str(), dest.c_str(), dos::error_text(copied.error.code).c_str());
        break;
      case Copied::changed:
        stays_claimed_.insert(&f);
        (void)failf(run, ExitCode::file_error,
                    "Cannot move %s to %s: it changed while it was copied; it stays as %s and is "
                    "copied whole by the next run",
                    f.source.c_str(), dest.c_str(), f.claim_host.c_str());
        break;
      case Copied::interrupted:
        break;
    }
  }
  if (dos::interrupted()) {
    give_all_back();
    return false;
  }
  return flush_and_record(fs);
}

// The rest of step 3: the copies flushed, those that failed dropped, the others recorded.
bool Batch::flush_and_record(dos::FsSync& fs) {
  fs.sync();
  std::set<dos::HostPath> unwatched;
  for (size_t i = 0; i < copies_.size();) {
    FileState& f = *copies_[i];
    int e = fs.status_of(f.temp_dev).code();
    if (e == ENODEV) {
      dos::File c;
      e = c.open_host_path(f.temp_host, dos::File::kRead) && c.sync()
              ? 0
              : (c.error().code ? c.error().code : EIO);
      unwatched.insert(host_parent(f.temp_host));
    }
    if (e == 0) {
      ++i;
      continue;
    }
    (void)failf(run, ExitCode::file_error, "Cannot move %s to %s: %s; it stays where it is",
                f.source.c_str(), f.dest.c_str(), dos::error_text(e).c_str());
    (void)dos::remove_host(f.temp_host);  // a temporary left is removed by the next run
    copies_.erase(copies_.begin() + static_cast<long>(i));
  }
  if (!sync_dirs(run, unwatched, "the claims are given back")) {
    give_all_back();
    return false;
  }
  if (!copies_.empty()) {
    std::string t;
    for (FileState* f : copies_) {
      t += copy_line(*f);
      f->copied = true;
    }
    // From here on nothing is given back: what the journal recorded is finished, now or by the
    // next run.
    if (const dos::Status written = append_journal(run, t, true); !written) {
      (void)journal_failure(run, written.error());
      return false;
    }
  }
  return true;
}

// Step 4: the names, the flush of their directories, and the named mark.
bool Batch::name() {
  bool all_named = true;
  std::set<dos::HostPath> named_dirs;
  for (FileState* f : copies_) {
    for (;;) {
      const dos::Status named =
          rename_safely(run, Rename::name_copy, *f, f->temp_host, host_of(f->dest));
      if (named) {
        f->named = true;
        named_dirs.insert(host_parent(host_of(f->dest)));
        break;
      }
      const int err = named.code();
      // Another program took the name after it was chosen: the next free one.
      std::string next = f->dest;
      if (err == EEXIST &&
          free_name(next, reserved_, d_.receiver_dbridge, d_.legs[f->leg].netmail)) {
        f->dest = next;
        reserved_.insert(next);
        log_printf(run, 1, "Copying %s to %s", f->source.c_str(), f->dest.c_str());
        continue;
      }
      (void)failf(run, ExitCode::file_error, "ERROR: Cannot name the copy of %s as %s: %s",
                  f->source.c_str(), f->dest.c_str(), dos::error_text(err).c_str());
      all_named = false;
      break;
    }
  }
  if (!sync_dirs(run, named_dirs, "the next run finishes the move") || !all_named) return false;
  if (!copies_.empty()) {
    if (const dos::Status written = append_journal(run, kNamedLine, true); !written) {
      (void)journal_failure(run, written.error());
      return false;
    }
  }
  return true;
}

// Step 5: the claims of the named copies go, all at once; the lines in the order of the files.
bool Batch::delete_claims() {
  std::vector<dos::HostPath> doomed;
  std::vector<FileState*> doomed_files;
  for (FileState* f : copies_) {
    // Checked again against what was copied, through a fresh open: the size and time stamp, and
    // the status-change time seen just after this run claimed it.
    dos::Observed now;
    if (dos::observe_host(f->claim_host, &now) && same_claim(now.id, *f) &&
        (f->claim_ctime_ns == 0 || now.ctime_ns == f->claim_ctime_ns)) {
      doomed.push_back(f->claim_host);
      doomed_files.push_back(f);
    } else {
      (void)failf(run, ExitCode::file_error,
                  "ERROR: %s changed after it was copied to %s; it stays as %s (pelmora --check "
                  "lists it)",
                  f->source.c_str(), f->dest.c_str(), f->claim_host.c_str());
      f->claimed = false;  // not ours to give back or list any more: the sysop decides
    }
  }
  const std::vector<dos::Status> removed = dos::remove_each_host(doomed);
  std::set<dos::HostPath> source_dirs;
  for (size_t i = 0; i < doomed_files.size(); ++i) {
    FileState& f = *doomed_files[i];
    log_printf(run, d_.delete_level, "Deleting %s", f.source.c_str());
    if (removed[i]) {
      f.claimed = false;
      source_dirs.insert(host_parent(f.source_host));
    } else {
      (void)failf(run, ExitCode::file_error, "ERROR: Unable to delete %s", f.source.c_str());
    }
  }
  return sync_dirs(run, source_dirs, "the next run finishes the move");
}

void Batch::give_back_or_keep(FileState& f, std::set<dos::HostPath>* back) {
  if (give_back(run, f)) {
    back->insert(host_parent(f.source_host));
  } else {
    keep_open_ = true;
  }
}

// The queue file lists the messages packed into the netmail packets: it is worked off only when
// every mail file of the batch was named, and given back otherwise (also when it could not be
// opened or deleted: a later run works it off). Then what is left claimed goes back, and the
// batch is marked done unless a claim stays listed.
void Batch::work_queue_and_close() {
  bool every_mail_named = !left_mail_;
  for (const FileState& f : files_) {
    if (f.kind == 'M' && f.claimed && !f.copied) every_mail_named = false;
  }
  std::set<dos::HostPath> back;
  for (FileState& f : files_) {
    if (f.kind != 'Q' || !f.claimed) continue;
    if (!every_mail_named) {
      log_printf(run, 1, "Queue file %s kept: not every file could be moved", f.source.c_str());
      give_back_or_keep(f, &back);
      continue;
    }
    bool read = false;
    // The netmails listed and there now are what this batch acts on, in the journal before the
    // first is touched: one of them gone a moment later was taken by another program, not handled
    // by the sysop long before. (A later run never takes these records as its own: a netmail its
    // stopped predecessor deleted is gone for it, as it should be.)
    auto acting = [&](const std::vector<std::string>& listed, std::set<std::string>* to_act) {
      std::string text;
      for (const std::string& m : listed) {
        dos::FileId id;
        const dos::Status st = dos::entry_identity(m, &id);
        if (!st && (st.code() == ENOENT || st.code() == ENOTDIR)) continue;
        if (to_act->insert(m).second) text += acting_line(f, m);
      }
      if (text.empty()) return true;
      if (const dos::Status written = append_journal(run, text, false); !written) {
        (void)journal_failure(run, written.error());
        return false;
      }
      return true;
    };
    // A failure is reported and counted in the run's outcome.
    (void)work_queue(run, f.claim_host, f.source, d_.queue_heading, d_.msg_dir, d_.each,
                     d_.message_verb, &read, &failed_messages_, acting);
    if (!read) {
      give_back_or_keep(f, &back);  // not worked off: a later run does
      continue;
    }
    // Worked off: from here on only its deletion is due, never a second working off.
    f.worked_off = true;
    if (const dos::Status written = append_journal(run, worked_off_line(f), true); !written)
      (void)journal_failure(run, written.error());
    if (!delete_queue(run, f)) keep_open_ = true;
    back.insert(host_parent(f.source_host));
  }
  // A file whose copy failed goes back under its own name for the next run; one that changed
  // while it was copied stays claimed and is copied whole by the next run.
  for (FileState& f : files_) {
    if (f.kind != 'M' || !f.claimed) continue;
    // A claim whose copy is recorded is never given back: its copy was delivered. One that could
    // not be deleted is deleted by the next run.
    if (f.copied || stays_claimed_.count(&f)) {
      keep_open_ = true;
    } else {
      give_back_or_keep(f, &back);
    }
  }
  sync_dirs(run, back, "a file given back may be claimed again after a crash");
  if (!keep_open_) (void)append_journal(run, kDoneLine, false);
}

}  // namespace

dos::HostPath journal_path(Run& run) { return config_host_dir(run) / ".PELMORA.JNL"; }

std::string config_dir_token(const Run& run) {
  const std::string id = recorded_identity(run);
  if (!id.empty()) return id;
  return config_token(dos::absolute_host_dir(config_host_dir(run)).str());
}

SourceState look_at_source(Run& run, SettleWatch& watch, const std::string& source, bool listed,
                           dos::Observed* seen) {
  const EntryKind kind = dos::entry_kind(source);
  if (kind == EntryKind::none) {
    // Absent, or not to be told now: only the first is no file.
    dos::FileId id;
    const dos::Status st = dos::entry_identity(source, &id);
    if (st || st.code() == ENOENT || st.code() == ENOTDIR) return SourceState::absent;
    (void)fail_file(run, ExitCode::file_error, "read", source, st.error());
    return SourceState::stays;
  }
  if (kind == EntryKind::directory) return SourceState::absent;
  if (kind != EntryKind::regular) {
    (void)failf(run, ExitCode::file_error, "Cannot move %s: it is %s; it stays where it is",
                source.c_str(),
                kind == EntryKind::link ? "a symbolic link, not a file" : "not a regular file");
    return SourceState::stays;
  }
  if (listed) {
    log_printf(run, 2, "%s waits: its earlier claim is moved first", source.c_str());
    return SourceState::stays;
  }
  dos::FileId id;
  dos::Status usable = dos::can_remove(source);
  if (usable) usable = dos::entry_identity(source, &id);
  if (!usable && usable.code() == ENOENT) return SourceState::stays;  // taken meanwhile
  if (!usable) {
    (void)failf(run, ExitCode::file_error,
                "Cannot move %s: it cannot be deleted (%s); it stays where it is", source.c_str(),
                failure_reason(source, usable.error()).c_str());
    return SourceState::stays;
  }
  // Settled by what this machine saw of it over time, never by its time stamp: the clock of
  // the file server that stamped it may run ahead or behind.
  const dos::HostPath host = host_of(source);
  const SettleWatch::Seen look = watch.look(host, seen);
  if (look == SettleWatch::Seen::failed) {
    if (watch.error().code == ENOENT) return SourceState::stays;  // taken meanwhile by another run
    (void)failf(run, ExitCode::file_error, "Cannot move %s: %s; it stays where it is",
                source.c_str(), failure_reason(source, watch.error()).c_str());
    return SourceState::stays;
  }
  if (look == SettleWatch::Seen::waiting) return SourceState::unsettled;
  bool locked = false;
  if (const dos::Status tested = dos::locked_elsewhere_host(host, &locked); !tested) {
    if (tested.code() == ENOENT) return SourceState::stays;  // taken meanwhile by another run
    (void)failf(run, ExitCode::file_error, "Cannot move %s: %s; it stays where it is",
                source.c_str(), failure_reason(source, tested.error()).c_str());
    return SourceState::stays;
  }
  return locked ? SourceState::locked : SourceState::takeable;
}

bool leg_readable(Run& run, const Leg& leg) {
  bool readable = true;
  for (const std::string& dir : {leg.from_dir, directory_of(leg.to)}) {
    std::vector<std::string> names;
    dos::HostPath host;
    int err = 0;
    if (!dir.empty()) {
      err = dos::lookup_host_path(dir, &host).code();
      if (host.empty()) continue;  // unmapped: said per file
    }
    if (err == 0) err = dos::list_dir_host(host, &names).code();
    if (err != 0 && err != ENOENT && err != ENOTDIR) {
      std::string shown = dir.empty() ? "." : dir;
      if (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
      (void)failf(run, ExitCode::file_error, "Cannot list %s: %s", shown.c_str(),
                  dos::error_text(err).c_str());
      readable = false;
    }
  }
  return readable;
}

ExitCode move_mail_and_work_queue(Run& run, const Direction& given) {
  // The identity is made, and on the disk, before any claim carries it.
  Direction d = given;
  if (ExitCode e = config_identity(run, &d.token); e != ExitCode::ok) return e;
  Batch batch(run, d);
  if (batch.recover() && batch.gather() && batch.claim() && batch.copy() && batch.name() &&
      batch.delete_claims()) {
    batch.work_queue_and_close();
  }
  // Netmail work kept from earlier runs is tried again whatever became of this batch; what this
  // run's queue file could not have done is kept with it.
  if (dos::interrupted()) return batch.rc();
  const ExitCode kept = settle_kept_work(run, d, batch.failed_messages());
  return batch.rc() != ExitCode::ok ? batch.rc() : kept;
}

std::vector<std::string> unlisted_claims(Run& run) {
  std::vector<std::string> out;
  const std::vector<Direction> dirs = directions(run);
  const std::string token = config_dir_token(run);
  // What the journal lists, under its token.
  std::set<dos::HostPath> listed;
  if (const JournalText j = read_journal(run); j.state == JournalText::read) {
    ParsedJournal p = parse_journal(j.text);
    if (p.kind == ParsedJournal::open_batch &&
        (p.token == token ||
         p.token == config_token(dos::absolute_host_dir(config_host_dir(run)).str()))) {
      std::vector<Direction> named = dirs;
      for (Direction& d : named) d.token = p.token;
      for (FileState& f : p.files) {
        Place place;
        if (!resolve(f, named, &place)) continue;
        listed.insert(f.claim_host);
        if (f.kind == 'M') listed.insert(f.temp_host);
      }
    }
  } else if (j.state == JournalText::failed) {
    out.push_back("Cannot read the journal " + journal_path(run).str() + ": " + j.why);
  }
  std::set<dos::HostPath> seen;
  for (const Direction& d : dirs) {
    for (const Leg& leg : d.legs) {
      for (const std::string& dir : {leg.from_dir, directory_of(leg.to)}) {
        if (dir.empty() && !seen.insert(dos::HostPath()).second) continue;
        const dos::HostPath host = dir.empty() ? dos::HostPath() : host_of(dir);
        if ((!dir.empty() && host.empty()) || !seen.insert(host).second) continue;
        std::vector<std::string> names;
        if (const dos::Status listed_ok = dos::list_dir_host(host, &names); !listed_ok) {
          if (listed_ok.code() != ENOENT) {
            out.push_back("Cannot list " + dir + ": " + dos::error_text(listed_ok.code()));
          }
          continue;
        }
        for (const std::string& name : names) {
          bool claim = false;
          std::string tok, source;
          if (!parse_own_name(name, &claim, &tok, &source)) continue;
          const dos::HostPath path = host / name;
          if (listed.count(path)) continue;
          std::string line = (claim ? "Claim of " : "Unfinished copy of ") + source +
                             " not listed in the journal: " + path.str();
          if (tok != token) line += " (made by another configuration directory)";
          out.push_back(line);
        }
      }
    }
  }
  return out;
}

std::vector<std::string> kept_back_sources(Run& run) {
  std::vector<std::string> out;
  const JournalText j = read_journal(run);
  if (j.state != JournalText::read) return out;
  for (const FileState& k : parse_journal(j.text).kept_back) out.push_back(k.source);
  return out;
}

std::vector<std::string> journal_waiting(Run& run) {
  std::vector<std::string> out;
  const JournalText j = read_journal(run);
  if (j.state != JournalText::read) return out;
  const ParsedJournal p = parse_journal(j.text);
  const int64_t now = dos::wall_clock_ns();
  for (const FileState& k : p.kept_back) {
    const std::string since =
        k.kept_since_ns > 0 ? "  (kept back " + age_text(now - k.kept_since_ns) + " ago)" : "";
    out.push_back("kept back           " + k.source + since +
                  ": an older Pelmora may have delivered it and its copy cannot be found; ask the "
                  "uplink whether it arrived, then delete it (it did) or hand it to the next run "
                  "with pelmora --give-back " +
                  k.source + " (it did not)");
  }
  for (const LegacyEntry& e : p.legacy_entries) {
    out.push_back("older batch         " + e.source + " to " + e.dest +
                  ": left by an older Pelmora; the next GETMAIL or PUTMAIL finishes it");
  }
  return out;
}

namespace {

// The journal as --give-back needs it: read and parsed, or the failure said.
ExitCode journal_for_give_back(Run& run, ParsedJournal* p) {
  const JournalText j = read_journal(run);
  if (j.state == JournalText::failed) {
    return failf(run, ExitCode::file_error, "Cannot read the journal %s: %s",
                 journal_path(run).c_str(), j.why.c_str());
  }
  if (j.state == JournalText::read) *p = parse_journal(j.text);
  return ExitCode::ok;
}

// Whether a path as the sysop gives it names a DOS path: the text itself (in any case), or the
// host file it maps to.
bool names_source(const std::string& given, const std::string& dos_path) {
  if (iequals(given, dos_path)) return true;
  const dos::HostPath host = host_of(dos_path), other(given);
  return !host.empty() && host.name() == other.name() &&
         dos::absolute_host_dir(host.parent()) == dos::absolute_host_dir(other.parent());
}

// --give-back of a source kept back (see finish_legacy_entry): the journal says that it is no
// longer kept back, and the next run moves it as new mail. file_error when the path names no
// source kept back.
ExitCode release_kept_back(Run& run, const std::string& path) {
  ParsedJournal p;
  if (ExitCode e = journal_for_give_back(run, &p); e != ExitCode::ok) return e;
  const FileState* kept = nullptr;
  for (const FileState& k : p.kept_back) {
    if (p.kind == ParsedJournal::open_batch && names_source(path, k.source)) kept = &k;
  }
  if (!kept) {
    return failf(run, ExitCode::file_error,
                 "%s is not a claim (a name .pelmora-claim-ID-NAME) or a source kept back, as "
                 "pelmora --pending lists them",
                 path.c_str());
  }
  if (const dos::Status written = append_journal(run, released_line(kept->source), true);
      !written) {
    return journal_failure(run, written.error());
  }
  log_printf(run, 1, "Gave %s, kept back, to the next run", kept->source.c_str());
  dos::write_stdout("Gave " + kept->source +
                    " to the next run: it is no longer kept back, and the next run moves it\n");
  return ExitCode::ok;
}

// The source a claim's name stands for, in this configuration's mail directories: false when it
// is none of theirs.
bool source_of_claim(Run& run, const dos::HostPath& claim, const std::string& source_name,
                     FileState* f) {
  bool known = false;
  for (const Direction& d : directions(run)) {
    std::vector<std::string> sources = {d.queue};
    for (const Leg& leg : d.legs) {
      for (const char* prefix : kPrefixes) sources.push_back(leg.from_dir + prefix + d.tag);
    }
    for (const std::string& source : sources) {
      const dos::HostPath host = host_of(source);
      if (host.empty() || host.name() != source_name ||
          dos::absolute_host_dir(host.parent()) != dos::absolute_host_dir(claim.parent())) {
        continue;
      }
      f->source = source;
      f->kind = source == d.queue ? 'Q' : 'M';
      f->source_host = host;
      known = true;
    }
  }
  f->claim_host = claim;
  return known;
}

// Whether the journal's open batch lists the claim (the next run finishes it).
bool journal_lists(Run& run, const ParsedJournal& p, const FileState& f) {
  if (p.kind != ParsedJournal::open_batch) return false;
  std::vector<Direction> named = directions(run);
  for (Direction& d : named) d.token = p.token;
  for (FileState listed : p.files) {
    Place place;
    if (!resolve(listed, named, &place)) continue;
    if (listed.claim_host.name() == f.claim_host.name() && listed.source == f.source) return true;
  }
  return false;
}

// The claim's name is taken by a new file: a claim of this configuration is listed in a batch of
// its own, and the next run of its function moves it, before the new file, as it finishes any
// batch a stopped run left.
ExitCode hand_claim_to_next_run(Run& run, FileState& f, const dos::FileId& id,
                                const std::string& token, const std::string& claim_path) {
  f.size = id.size;
  f.mtime_ns = id.mtime_ns;
  if (const dos::Status written = append_journal(run, batch_line(token) + claim_line(f), true);
      !written) {
    return journal_failure(run, written.error());
  }
  log_printf(run, 1, "Gave %s to the next run: %s has a new file", claim_path.c_str(),
             f.source.c_str());
  dos::write_stdout("Gave " + claim_path + " to the next run: a new file has the name " + f.source +
                    ", and the next run moves the claim first\n");
  return ExitCode::ok;
}

// Why a claim cannot go back under its name.
std::string give_back_refusal(const dos::Status& back, bool batch_open) {
  if (back.code() != EEXIST) return dos::error_text(back.code());
  return batch_open ? "a file of that name is there, and the journal's last batch is not "
                      "finished: run the function first, then this again"
                    : "a file of that name is there, and the claim is another configuration "
                      "directory's";
}

}  // namespace

ExitCode give_back_claim(Run& run, const std::string& claim_path) {
  const dos::HostPath claim(claim_path);
  bool is_claim = false;
  std::string token, source_name;
  if (!parse_own_name(claim.name(), &is_claim, &token, &source_name) || !is_claim) {
    return release_kept_back(run, claim_path);
  }
  // Only in a directory this configuration takes mail from, and only for a source it takes.
  FileState f;
  if (!source_of_claim(run, claim, source_name, &f)) {
    return failf(run, ExitCode::file_error,
                 "%s is not a claim of a mail file in this configuration's mail directories",
                 claim_path.c_str());
  }
  // A claim that the journal lists is the next run's to finish: given back now, it could be
  // delivered twice.
  ParsedJournal p;
  if (ExitCode e = journal_for_give_back(run, &p); e != ExitCode::ok) return e;
  if (journal_lists(run, p, f)) {
    return failf(run, ExitCode::file_error,
                 "%s is listed in the journal: the next GETMAIL or PUTMAIL finishes it",
                 claim_path.c_str());
  }
  // The journal holds a batch still to be finished (or not to be read).
  const bool batch_open = p.kind != ParsedJournal::nothing_open;
  dos::FileId id;
  if (const dos::Status there = dos::entry_identity_host(claim, &id); !there) {
    return failf(run, ExitCode::file_error, "Cannot give %s back: %s", claim_path.c_str(),
                 dos::error_text(there.code()).c_str());
  }
  if (!id.regular) {
    return failf(run, ExitCode::file_error, "Cannot give %s back: it is not a regular file",
                 claim_path.c_str());
  }
  f.claimed = true;
  const dos::Status back = rename_safely(run, Rename::give_back, f, claim, f.source_host);
  if (!back && back.code() == EEXIST && token == config_dir_token(run) && !batch_open) {
    return hand_claim_to_next_run(run, f, id, token, claim_path);
  }
  if (!back) {
    return failf(run, ExitCode::file_error, "Cannot give %s back as %s: %s", claim_path.c_str(),
                 f.source.c_str(), give_back_refusal(back, batch_open).c_str());
  }
  if (const dos::Status synced = dos::sync_dir_host(f.source_host.parent()); !synced) {
    return failf(run, ExitCode::file_error, "Gave %s back as %s, but cannot flush %s: %s",
                 claim_path.c_str(), f.source.c_str(), f.source_host.parent().c_str(),
                 dos::error_text(synced.code()).c_str());
  }
  log_printf(run, 1, "Gave %s back as %s", claim_path.c_str(), f.source.c_str());
  dos::write_stdout("Gave " + claim_path + " back as " + f.source + "\n");
  return ExitCode::ok;
}

}  // namespace mail
