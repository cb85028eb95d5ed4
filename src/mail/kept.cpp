/*
 * Keeps a list of netmails whose deletion or flagging failed, and works through it again on later
 * runs. The list lives in one text file shared by both directions: settle_kept_work reads it
 * whole, retries the entries of its own direction, adds the new failures and writes the whole list
 * back if it changed. Before an entry is acted on, the message now at its path is described and
 * compared with what was stored.
 */
#include "mail/kept.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "mail/journal.h"
#include "misc/message.h"
#include "misc/strings.h"

namespace mail {

namespace {

// write_all puts this first and read_kept demands it unchanged; a file that begins otherwise reads
// as an empty list.
constexpr const char* kHeader = "PELMORA kept netmail 1";

// Joined without a separator, so config.dir must end in "/".
std::string kept_file(const Run& run) { return run.config.dir + kKeptName; }

// Takes the whole string or nothing, and leaves *out alone on failure. The minus sign is refused
// by hand because strtoull accepts "-1" and returns 18446744073709551615; errno is cleared first
// so that ERANGE can only come from this call.
bool parse_u64(const std::string& s, uint64_t* out, int base = 10) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (*end != '\0' || errno != 0 || s[0] == '-') return false;
  *out = v;
  return true;
}

// What a message looks like now: false when it is not there (*gone) or cannot be looked at.
bool describe(const std::string& path, KeptMessage* k, bool* gone) {
  *gone = false;
  dos::FileId id;
  // ENOENT and ENOTDIR both mean that the path leads nowhere. Other errors leave *gone false, so
  // settle_kept_work holds on to a stored entry.
  if (const dos::Status st = dos::entry_identity(path, &id); !st) {
    *gone = st.code() == ENOENT || st.code() == ENOTDIR;
    return false;
  }
  k->path = path;
  k->id = id;
  k->has_crc = false;
  dos::File f;
  message_header header;
  // An unreadable header is no failure: the message is still described, only without a CRC.
  if (id.regular && f.open(path, dos::File::kReadNoFollow) &&
      f.read_exact(&header, sizeof header)) {
    k->has_crc = true;
    k->crc = crc32_of(0, &header, sizeof header);
  }
  return true;
}

// The same message as the one kept: the same file and header (or, when its header could not be
// read then, the same file, size and time stamp).
bool same_message(const KeptMessage& kept, const KeptMessage& now) {
  // Size and time are compared only when no CRC was stored.
  if (kept.id.dev != now.id.dev || kept.id.ino != now.id.ino) return false;
  if (kept.has_crc) return now.has_crc && now.crc == kept.crc;
  return kept.id.size == now.id.size && kept.id.mtime_ns == now.id.mtime_ns;
}

bool write_all(Run& run, const std::vector<KeptMessage>& all) {
  const std::string file = kept_file(run);
  // An empty list is stored as no file at all, so a file that is already missing counts as
  // success.
  if (all.empty()) {
    const dos::Status removed = dos::remove(file);
    return removed || removed.code() == ENOENT;
  }
  std::string text = std::string(kHeader) + "\n";
  for (const KeptMessage& k : all) {
    char crc[16];
    // Padded to eight digits because read_kept refuses any other length: a CRC of 0xAB is written
    // as 000000AB.
    std::snprintf(crc, sizeof crc, "%08" PRIX32, k.crc);
    // These eight fields and their order must match the checks in read_kept.
    text += std::string(1, k.work) + "\t" + k.path + "\t" + std::to_string(k.id.dev) + "\t" +
            std::to_string(k.id.ino) + "\t" + std::to_string(k.id.size) + "\t" +
            std::to_string(k.id.mtime_ns) + "\t" + (k.has_crc ? crc : "-") + "\t" +
            std::to_string(k.since) + "\n";
  }
  dos::Replacement out;
  return out.begin(file) && out.file().write(text) && out.commit();
}

}  // namespace

// The wording of message_verb decides the letter: changing "deleted" there would turn that
// direction's work into F and leave its stored D entries unmatched.
char kept_work_of(const Direction& d) {
  return std::strcmp(d.message_verb, "deleted") == 0 ? 'D' : 'F';
}

std::vector<KeptMessage> read_kept(Run& run) {
  std::vector<KeptMessage> out;
  dos::File f;
  if (!f.open(kept_file(run), dos::File::kReadNoFollow)) return out;
  char buf[4096];
  bool header = false;
  while (f.gets(buf, sizeof buf, false)) {
    std::string line(buf);
    // A line without its newline was cut short; reading ends there and the entries before it
    // stand.
    if (line.empty() || line.back() != '\n') break;
    line.pop_back();
    if (!header) {
      if (line != kHeader) break;
      header = true;
      continue;
    }
    const std::vector<std::string> fl = split_tabs(line);
    KeptMessage k;
    uint64_t crc = 0;
    if (fl.size() != 8 || fl[0].size() != 1 || (fl[0][0] != 'D' && fl[0][0] != 'F') ||
        fl[1].empty() || !parse_u64(fl[2], &k.id.dev) || !parse_u64(fl[3], &k.id.ino) ||
        !parse_i64(fl[4], &k.id.size) || !parse_i64(fl[5], &k.id.mtime_ns) ||
        !parse_i64(fl[7], &k.since)) {
      log_printf(run, 1, "ERROR: A line of %s does not parse and is dropped: %s",
                 kept_file(run).c_str(), line.c_str());
      continue;
    }
    k.work = fl[0][0];
    k.path = fl[1];
    // Not stored in the file, and same_message does not look at it.
    k.id.regular = true;
    k.has_crc = fl[6] != "-";
    if (k.has_crc && (fl[6].size() != 8 || !parse_u64(fl[6], &crc, 16))) continue;
    k.crc = static_cast<uint32_t>(crc);
    out.push_back(k);
  }
  return out;
}

ExitCode settle_kept_work(Run& run, const Direction& d, const std::vector<std::string>& failed) {
  const char work = kept_work_of(d);
  std::vector<KeptMessage> all = read_kept(run);
  bool changed = false;
  std::vector<KeptMessage> still;
  for (const KeptMessage& k : all) {
    // Entries of the other direction must be carried along, since the file is rewritten whole.
    if (k.work != work) {
      still.push_back(k);
      continue;
    }
    // After an interrupt the remaining entries pass through untried and stay kept.
    if (dos::interrupted()) {
      still.push_back(k);
      continue;
    }
    KeptMessage now;
    bool gone = false;
    if (!describe(k.path, &now, &gone)) {
      if (gone) {
        log_printf(run, 1, "Kept netmail %s is gone; no longer kept", k.path.c_str());
        changed = true;
      } else {
        still.push_back(k);  // cannot be looked at now: tried again later
      }
      continue;
    }
    if (!same_message(k, now)) {
      log_printf(run, 1,
                 "Kept netmail %s is another message now (its file or header changed); left "
                 "untouched and no longer kept",
                 k.path.c_str());
      changed = true;
      continue;
    }
    log_printf(run, 1, "Trying the kept netmail %s again", k.path.c_str());
    if (d.each(run, k.path) != MessageResult::failed) {  // done, or gone meanwhile
      changed = true;
    } else {
      still.push_back(k);
    }
  }
  for (const std::string& path : failed) {
    bool known = false;
    // A path that failed again keeps its old entry and its first `since`. As `still` grows in this
    // loop, a path listed twice in `failed` is added once.
    for (const KeptMessage& k : still) known = known || (k.work == work && k.path == path);
    if (known) continue;
    KeptMessage k;
    bool gone = false;
    if (!describe(path, &k, &gone)) continue;  // gone: nothing left to do to it
    k.work = work;
    k.since = dos::wall_clock_ns();
    if (dos::dry_run()) dos::write_stdout("would keep netmail " + path + " to try it again\n");
    still.push_back(k);
    changed = true;
  }
  ExitCode rc = ExitCode::ok;
  // A dry run keeps nothing: it only says what the kept work would come to.
  if (changed && !dos::dry_run() && !write_all(run, still)) {
    rc = failf(run, ExitCode::file_error, "ERROR: Cannot write %s: the netmail work kept is lost",
               kept_file(run).c_str());
  }
  // Counts this direction only, and in a dry run includes what would have been kept.
  int waiting = 0;
  for (const KeptMessage& k : still) waiting += k.work == work;
  if (waiting != 0) {
    const ExitCode e =
        failf(run, ExitCode::file_error,
              "%d netmail%s listed in queue files still to be %s; each run tries again "
              "(pelmora --pending lists them)",
              waiting, waiting == 1 ? "" : "s", d.message_verb);
    if (rc == ExitCode::ok) rc = e;
  }
  return rc;
}

int drop_kept(Run& run) {
  // Counted before the list is emptied, over both directions; with no file the result is 0.
  const int n = static_cast<int>(read_kept(run).size());
  if (!write_all(run, {})) return -1;
  return n;
}

}  // namespace mail
