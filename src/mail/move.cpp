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
// Journal lines, fields separated by tabs, each line ending in a "." field (a line cut short by a
// kill is ignored):
//   M source temp dest  "dev ino size mtime" of the source  "dev ino size" of the copy  .
//   R temp dest  .      (the copy got another name than first listed)

#include "mail/move.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <set>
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

// Writes the journal afresh (append: adds to it) and flushes it; the directory too when the
// file is new.
bool write_journal(const std::string& text, bool append, int* err) {
  const std::string path = journal_path();
  const bool is_new = dos::entry_kind(path) == EntryKind::none;
  dos::File j;
  bool ok =
      j.open(path, append ? dos::File::kAppend : dos::File::kCreate) && j.write(text) && j.sync();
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

// Empties the journal. Not flushed: an entry that comes back after a crash finds its copy named
// and its source gone (or a new file under the source's name, which its identity tells apart),
// and does nothing.
void clear_journal() {
  const std::string path = journal_path();
  dos::FileId id;
  if (!dos::entry_identity(path, &id) || !id.regular || id.size == 0) return;
  dos::File j;
  j.open(path, dos::File::kCreate);
}

std::vector<StagedCopy> read_journal() {
  std::vector<StagedCopy> entries;
  const std::string path = journal_path();
  if (dos::entry_kind(path) != EntryKind::regular) return entries;
  dos::File j;
  if (!j.open(path, dos::File::kRead)) return entries;
  int64_t length = j.length();
  if (length <= 0) return entries;
  std::string text(static_cast<size_t>(length), '\0');
  if (!j.read_exact(text.data(), text.size())) return entries;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> f = split(line, '\t');
    if (f.back() != ".") continue;
    if (f[0] == "M" && f.size() == 7) {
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
  std::vector<StagedCopy> entries = read_journal();
  if (entries.empty()) {
    clear_journal();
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
  clear_journal();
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

  // Every copy on the disk; a source that changed meanwhile keeps its place.
  std::string journal;
  for (size_t i = 0; i < batch.size();) {
    int err = 0;
    const bool flushed = flush_copy(batch[i], &err);
    if (flushed && unchanged(batch[i].source, batch[i].source_id)) {
      journal += entry_line(batch[i]);
      ++i;
      continue;
    }
    rc = cannot_move(batch[i].source, batch[i].dest,
                     flushed ? "it changed while it was copied" : dos::error_text(err));
    dos::remove(batch[i].temp);
    batch.erase(batch.begin() + static_cast<long>(i));
    batch_netmail.erase(batch_netmail.begin() + static_cast<long>(i));
  }
  if (batch.empty()) return rc;
  int err = 0;
  if (!write_journal(journal, false, &err)) {
    for (const StagedCopy& c : batch) {
      cannot_move(
          c.source, c.dest,
          "the journal " + journal_path() + " cannot be written (" + dos::error_text(err) + ")");
    }
    drop_all();
    clear_journal();
    return ExitCode::file_error;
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
          write_journal("R\t" + c.temp + "\t" + next + "\t.\n", true, &err)) {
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

  std::set<std::string> source_dirs;
  for (size_t i = 0; i < batch.size(); ++i) {
    const StagedCopy& c = batch[i];
    if (!named[i] || flushed_bad.count(directory_of(c.dest))) continue;
    if (!unchanged(c.source, c.source_id)) {
      rc = failf(ExitCode::file_error,
                 "ERROR: %s changed after it was copied to %s; it stays where it is",
                 c.source.c_str(), c.dest.c_str());
      continue;
    }
    log_printf(d.delete_level, "Deleting %s", c.source.c_str());
    if (dos::remove(c.source)) {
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
  clear_journal();
  return rc;
}

}  // namespace mail
