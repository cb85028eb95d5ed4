// The move of a batch of mail files and its journal.
//
// A kill at any moment must leave every file whole at the sender or at the receiver, never at
// both, and never a partial file under a name a mailer reads. The copies are made under hidden
// names first; before the first of them gets its name, the journal lists the batch: each source
// with its identity, each temporary name with the identity of the copy, and the name it is to get.
// The next run reads the journal before anything else:
//   - a copy found under its name (the same file, by identity and size) is complete: its source is
//     deleted, if it is still the file that was copied; the copy is never removed again;
//   - a copy still under its temporary name is removed, and its source moved again normally;
//   - a copy found under neither name was taken by the receiving mailer or lost; its source stays.
// A name that another program took between the search and the rename is stepped, and the new
// name is added to the journal before the rename.
//
// The journal is only ever appended to, so that writing it frees nothing and clearing it is one
// small write that need not wait for the disk. Lines, fields separated by tabs, each line ending
// in a "." field (a line cut short by a kill is ignored; each batch begins on a line of its own):
//   B  .                (a batch begins: what came before is done)
//   M source temp dest  "dev ino size mtime" of the source  "dev ino size" of the copy  .
//   R temp dest  .      (the copy got another name than first listed)
//   D  .                (the batch is done)
// What comes after the last B, unless a D follows, is the batch a killed run left. A done
// journal is emptied at the start of a run once it has grown past kCompactAt; one that the next
// run had to finish, once it is finished.

#include "mail/move.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "mail/copy.h"
#include "mail/names.h"

namespace mail {

namespace {

using dos::EntryKind;

constexpr int64_t kCompactAt = 64 * 1024;

std::string id_text(const dos::FileId& id, bool with_mtime) {
  char buf[96];
  if (with_mtime) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64, id.dev, id.ino,
                  id.size, id.mtime_ns);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRIu64 " %" PRIu64 " %" PRId64, id.dev, id.ino, id.size);
  }
  return buf;
}

bool parse_id(const std::string& s, dos::FileId* id, bool with_mtime) {
  int n = with_mtime ? std::sscanf(s.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64,
                                   &id->dev, &id->ino, &id->size, &id->mtime_ns)
                     : std::sscanf(s.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNd64, &id->dev,
                                   &id->ino, &id->size);
  id->regular = true;
  return n == (with_mtime ? 4 : 3);
}

std::string entry_line(const StagedCopy& c) {
  return "M\t" + c.source + "\t" + c.temp + "\t" + c.dest + "\t" + id_text(c.source_id, true) +
         "\t" + id_text(c.temp_id, false) + "\t.\n";
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char ch : line) {
    if (ch == sep) {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  return out;
}

// Adds to the journal. With `fs`, the journal is flushed by fs's next sync when fs watches its file
// system (*dev tells which), else at once; without, at once. Its directory is flushed too when
// the file is new.
bool write_journal(const std::string& text, const dos::FsSync* fs, uint64_t* dev, int* err) {
  const std::string path = journal_path();
  const bool is_new = dos::entry_kind(path) == EntryKind::none;
  dos::File j;
  dos::FileId id;
  bool ok = j.open(path, dos::File::kAppend) && j.write(text) && j.identity(&id);
  if (ok) {
    if (dev) *dev = id.dev;
    if (!fs || fs->error_of(id.dev) == ENODEV) ok = j.sync();
  }
  if (!ok) *err = j.error() ? j.error() : EIO;
  if (!j.close() && ok) {
    *err = j.error() ? j.error() : EIO;
    ok = false;
  }
  if (ok && is_new) {
    std::string dir = directory_of(path);
    if (!dos::sync_dir(dir.empty() ? "." : dir)) {
      *err = dos::last_error();
      ok = false;
    }
  }
  return ok;
}

// Marks the batch done. Neither this nor emptying the journal is flushed: an entry that comes
// back after a crash finds its copy named and its source gone (or a new file under the source's
// name, which its identity tells apart), and does nothing.
void mark_done() {
  dos::File j;
  if (j.open(journal_path(), dos::File::kAppend)) j.write("\nD\t.\n");
}

void empty_journal() {
  dos::File j;
  j.open(journal_path(), dos::File::kCreate);
}

// The batch a killed run left in the journal; *length: the journal's length.
std::vector<StagedCopy> read_journal(int64_t* length) {
  std::vector<StagedCopy> entries;
  *length = 0;
  const std::string path = journal_path();
  if (dos::entry_kind(path) != EntryKind::regular) return entries;
  dos::File j;
  if (!j.open(path, dos::File::kRead)) return entries;
  *length = j.length();
  if (*length <= 0) return entries;
  std::string text(static_cast<size_t>(*length), '\0');
  if (!j.read_exact(text.data(), text.size())) return entries;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> f = split(line, '\t');
    if (f.back() != ".") continue;
    if ((f[0] == "B" || f[0] == "D") && f.size() == 2) {
      entries.clear();
    } else if (f[0] == "M" && f.size() == 7) {
      StagedCopy c;
      c.source = f[1], c.temp = f[2], c.dest = f[3];
      if (parse_id(f[4], &c.source_id, true) && parse_id(f[5], &c.temp_id, false)) {
        entries.push_back(c);
      }
    } else if (f[0] == "R" && f.size() == 4) {
      for (StagedCopy& c : entries) {
        if (c.temp == f[1]) c.dest = f[2];
      }
    }
  }
  return entries;
}

// Flushes each directory of the list once.
bool sync_dirs(const std::set<std::string>& dirs, std::string* failed, int* err) {
  bool ok = true;
  for (const std::string& d : dirs) {
    if (!dos::sync_dir(d.empty() ? "." : d)) {
      *failed = d;
      *err = dos::last_error();
      ok = false;
    }
  }
  return ok;
}

bool is_copy(const std::string& path, const dos::FileId& copy) {
  dos::FileId now;
  return dos::entry_identity(path, &now) && now.regular && now.dev == copy.dev &&
         now.ino == copy.ino && now.size == copy.size;
}

bool unchanged(const std::string& path, const dos::FileId& was) {
  dos::FileId now;
  return dos::entry_identity(path, &now) && now == was;
}

// Finishes what a killed run left in the journal (see the top of this file).
void recover(int16_t delete_level) {
  int64_t length = 0;
  std::vector<StagedCopy> entries = read_journal(&length);
  if (entries.empty()) {
    if (length > kCompactAt) empty_journal();
    return;
  }
  std::set<std::string> source_dirs;
  for (const StagedCopy& c : entries) {
    if (is_copy(c.dest, c.temp_id)) {
      if (!unchanged(c.source, c.source_id)) continue;
      log_printf(1, "Finishing the interrupted move of %s to %s", c.source.c_str(), c.dest.c_str());
      log_printf(delete_level, "Deleting %s", c.source.c_str());
      if (dos::remove(c.source)) {
        source_dirs.insert(directory_of(c.source));
      } else {
        log_printf(1, "ERROR: Unable to delete %s", c.source.c_str());
      }
    } else if (is_copy(c.temp, c.temp_id)) {
      dos::remove(c.temp);
    }
  }
  std::string dir;
  int err = 0;
  sync_dirs(source_dirs, &dir, &err);
  empty_journal();
}

// A file that is not moved: a failure of the run (the first such line is the one standard error
// gets), while the other files are still moved.
ExitCode cannot_move(const std::string& source, const std::string& dest, const std::string& why) {
  return failf(ExitCode::file_error, "Cannot move %s to %s: %s; it stays where it is",
               source.c_str(), dest.c_str(), why.c_str());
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

std::string journal_path() { return config_dir() + ".PELMORA.JNL"; }

ExitCode move_mail(const Direction& d) {
  ExitCode rc = ExitCode::ok;
  recover(d.delete_level);
  std::set<std::string> dest_dirs;
  for (const Leg& leg : d.legs) dest_dirs.insert(directory_of(leg.to));
  for (const std::string& dir : dest_dirs) clear_stale_temps(dir.empty() ? "." : dir);

  // One flush of each file system for all copies and the journal, watching from before the first
  // copy is written. A directory that cannot be watched has its copies flushed one by one.
  dos::FsSync fs;
  for (const std::string& dir : dest_dirs) fs.watch(dir.empty() ? "." : dir);
  {
    const std::string config = directory_of(journal_path());
    fs.watch(config.empty() ? "." : config);
  }

  // Each copy with the netmail flag of its leg, for stepping its name again at the rename.
  std::vector<StagedCopy> batch;
  std::vector<int> batch_netmail;
  std::set<std::string> reserved;
  bool stop = false;
  for (const Leg& leg : d.legs) {
    if (stop) break;
    log_puts(leg.heading, 1);
    std::string to = leg.to;
    for (const char* prefix : kPrefixes) {
      if (dos::interrupted()) {
        stop = true;
        break;
      }
      const std::string source = leg.from_dir + prefix + d.tag;
      log_printf(1, "Searching for %s", source.c_str());
      const EntryKind kind = dos::entry_kind(source);
      if (kind == EntryKind::none || kind == EntryKind::directory) continue;
      if (kind != EntryKind::regular) {
        rc = failf(ExitCode::file_error, "Cannot move %s: it is %s; it stays where it is",
                   source.c_str(),
                   kind == EntryKind::link ? "a symbolic link, not a file" : "not a regular file");
        continue;
      }
      dos::FileId id;
      if (!dos::can_remove(source) || !dos::entry_identity(source, &id)) {
        rc = failf(ExitCode::file_error,
                   "Cannot move %s: it cannot be deleted (%s); it stays where it is",
                   source.c_str(), dos::error_text(dos::last_error()).c_str());
        continue;
      }
      if (!free_name(to, reserved, d.receiver_dbridge, leg.netmail)) {
        rc = failf(ExitCode::file_error, "ERROR: No free name left for %s, it stays where it is",
                   source.c_str());
        continue;
      }
      log_printf(1, "Copying %s to %s", source.c_str(), to.c_str());
      StagedCopy copy;
      int err = 0;
      switch (stage_copy(source, id, to, &copy, &err)) {
        case CopyResult::ok:
          batch.push_back(copy);
          batch_netmail.push_back(leg.netmail);
          reserved.insert(to);
          break;
        case CopyResult::failed:
          rc = cannot_move(source, to, dos::error_text(err));
          break;
        case CopyResult::changed:
          rc = cannot_move(source, to, "it changed while it was copied");
          break;
        case CopyResult::interrupted:
          stop = true;
          break;
      }
      if (stop) break;
    }
  }

  auto drop_all = [&] {
    for (const StagedCopy& c : batch) dos::remove(c.temp);
    batch.clear();
  };
  if (stop || dos::interrupted()) {
    drop_all();
    return rc;
  }

  // The journal lists the batch before anything is flushed, so that one flush puts both the copies
  // and the journal on the disk. A copy that fails its flush, or whose source changed, is removed
  // again and never named: its line finds neither name after a crash and leaves the source alone.
  if (batch.empty()) return rc;
  std::string journal = "\nB\t.\n";
  for (const StagedCopy& c : batch) journal += entry_line(c);
  int err = 0;
  uint64_t journal_dev = 0;
  bool journal_ok = write_journal(journal, &fs, &journal_dev, &err);
  if (journal_ok) {
    fs.sync();
    const int e = fs.error_of(journal_dev);
    if (e != 0 && e != ENODEV) {
      err = e;
      journal_ok = false;
    }
  }
  if (!journal_ok) {
    // Whose the journal is, when permission is what stops it: a run as another user than the
    // one the configuration directory belongs to.
    std::string whose;
    if (err == EACCES || err == EPERM) {
      const std::string owner = dos::owner_of(journal_path());
      if (!owner.empty()) whose = "; it belongs to " + owner + ", this run is " + dos::this_user();
    }
    for (const StagedCopy& c : batch) {
      cannot_move(c.source, c.dest,
                  "the journal " + journal_path() + " cannot be written (" + dos::error_text(err) +
                      whose + ")");
    }
    drop_all();
    mark_done();
    return ExitCode::file_error;
  }
  for (size_t i = 0; i < batch.size();) {
    int e = fs.error_of(batch[i].temp_id.dev);
    const bool flushed = e == 0 || (e == ENODEV && flush_copy(batch[i], &e));
    if (flushed && unchanged(batch[i].source, batch[i].source_id)) {
      ++i;
      continue;
    }
    rc = cannot_move(batch[i].source, batch[i].dest,
                     flushed ? "it changed while it was copied" : dos::error_text(e));
    dos::remove(batch[i].temp);
    batch.erase(batch.begin() + static_cast<long>(i));
    batch_netmail.erase(batch_netmail.begin() + static_cast<long>(i));
  }
  if (batch.empty()) {
    mark_done();
    return rc;
  }

  // The names. From here on the batch is finished, interrupted or not: renames and deletes are
  // short, and a kill is finished by the next run through the journal.
  std::vector<bool> named(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    StagedCopy& c = batch[i];
    for (;;) {
      if (dos::rename_noreplace(c.temp, c.dest)) {
        named[i] = true;
        break;
      }
      err = dos::last_error();
      // Another program took the name after it was chosen: the next free one, listed in the
      // journal before the rename.
      std::string next = c.dest;
      if (err == EEXIST && free_name(next, reserved, d.receiver_dbridge, batch_netmail[i]) &&
          write_journal("\nR\t" + c.temp + "\t" + next + "\t.\n", nullptr, nullptr, &err)) {
        c.dest = next;
        reserved.insert(next);
        log_printf(1, "Copying %s to %s", c.source.c_str(), c.dest.c_str());
        continue;
      }
      rc = cannot_move(c.source, c.dest, dos::error_text(err));
      dos::remove(c.temp);
      break;
    }
  }

  // A name counts once its directory entry is on the disk; only then may the source go.
  std::set<std::string> flushed_bad;
  {
    std::set<std::string> dirs;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (named[i]) dirs.insert(directory_of(batch[i].dest));
    }
    for (const std::string& dir : dirs) {
      if (!dos::sync_dir(dir.empty() ? "." : dir)) {
        rc = failf(ExitCode::file_error,
                   "ERROR: Cannot flush %s: %s; the files copied into it stay at the sender too",
                   dir.c_str(), dos::error_text(dos::last_error()).c_str());
        flushed_bad.insert(dir);
      }
    }
  }

  // The sources whose copies are on the disk under their names go, all at once; the lines are
  // logged in the order of the files.
  std::vector<std::string> doomed;
  std::vector<size_t> doomed_of(batch.size(), SIZE_MAX);
  std::vector<bool> changed(batch.size(), false);
  for (size_t i = 0; i < batch.size(); ++i) {
    const StagedCopy& c = batch[i];
    if (!named[i] || flushed_bad.count(directory_of(c.dest))) continue;
    if (!unchanged(c.source, c.source_id)) {
      changed[i] = true;
      continue;
    }
    doomed_of[i] = doomed.size();
    doomed.push_back(c.source);
  }
  const std::vector<int> removed = dos::remove_each(doomed);
  std::set<std::string> source_dirs;
  for (size_t i = 0; i < batch.size(); ++i) {
    const StagedCopy& c = batch[i];
    if (changed[i]) {
      rc = failf(ExitCode::file_error,
                 "ERROR: %s changed after it was copied to %s; it stays where it is",
                 c.source.c_str(), c.dest.c_str());
      continue;
    }
    if (doomed_of[i] == SIZE_MAX) continue;
    log_printf(d.delete_level, "Deleting %s", c.source.c_str());
    if (removed[doomed_of[i]] == 0) {
      source_dirs.insert(directory_of(c.source));
    } else {
      rc = failf(ExitCode::file_error, "ERROR: Unable to delete %s", c.source.c_str());
    }
  }
  std::string dir;
  if (!sync_dirs(source_dirs, &dir, &err)) {
    // The journal stays: a source that comes back after a crash is deleted by the next run.
    return failf(ExitCode::file_error, "ERROR: Cannot flush %s: %s", dir.c_str(),
                 dos::error_text(err).c_str());
  }
  mark_done();
  return rc;
}

ExitCode move_mail_and_work_queue(const Direction& direction, const std::string& packets_dir,
                                  const char* heading, const std::string& msg_dir, MessageFn each) {
  const ExitCode rc = move_mail(direction);
  if (dos::interrupted()) return rc;
  const std::string queue = packets_dir + "Q-" + direction.tag;
  if (rc != ExitCode::ok) {
    log_printf(1, "Queue file %s kept: not every file could be moved", queue.c_str());
    return rc;
  }
  work_queue(queue, heading, msg_dir, each);
  return rc;
}

}  // namespace mail
