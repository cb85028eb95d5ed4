/*
 * Gives the configuration directory a lasting 64-bit identity and decides whether the directory
 * still is the one that identity was recorded for. The functions that need this go through
 * judge(), which reads the file afresh and compares the recorded path, device and inode with the
 * present ones; no verdict is kept between calls. config_identity() and adopt_identity() turn the
 * verdict into a new or updated record by way of write_record(), while the others leave the file
 * alone. Because the verdict comes from the disk, a record has to be written before anything looks
 * the identity up again.
 */
#include "mail/identity.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "mail/journal.h"
#include "misc/strings.h"

namespace mail {

namespace {

constexpr std::string_view kMagic = "PELMORA-ID 1";

// What the file holds.
struct Record {
  std::string id;
  uint64_t dev = 0, ino = 0;
  std::string path;
};

// Where the directory is now: its absolute path and device and inode numbers.
struct Place {
  std::string path;
  uint64_t dev = 0, ino = 0;
  // False when the device and inode could not be read; both are then 0 and mean nothing, so
  // judge() does not compare them.
  bool known = false;
};

// What became of the file.
struct Judged {
  enum State {
    none,    // no file yet
    ok,      // the directory is the one recorded (or was moved: `moved`)
    copy,    // neither its path nor its identity is the one recorded
    failed,  // the file cannot be read, does not parse or is not a regular file
  } state = none;
  Record record;
  Place place;
  bool moved = false;  // one of path and identity differs: the record is brought up to date
  int err = 0;         // failed: the errno, or 0 with `why`
  std::string why;
};

// Pads with zeros to exactly 16 lower-case digits, the only form is_id() accepts: 255 becomes
// 00000000000000ff.
std::string hex64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

bool parse_u64(std::string_view s, uint64_t* out) {
  // 20 digits are as many as std::to_string() needs for the largest uint64_t. Empty text is
  // refused, so a missing number is not read as 0.
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

bool is_id(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Accepts just the layout record_text() writes: four lines, each ended by a newline. A path
// holding a newline would give five lines and be refused. On false, r may already hold a device or
// inode number, so it must not be used.
bool parse_record(std::string_view text, Record* r) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != 4 || lines[0] != kMagic || !is_id(lines[1])) return false;
  const size_t blank = lines[2].find(' ');
  if (blank == std::string_view::npos || !parse_u64(lines[2].substr(0, blank), &r->dev) ||
      !parse_u64(lines[2].substr(blank + 1), &r->ino) || lines[3].empty()) {
    return false;
  }
  r->id = std::string(lines[1]);
  r->path = std::string(lines[3]);
  return true;
}

std::string record_text(const Record& r) {
  return std::string(kMagic) + "\n" + r.id + "\n" + std::to_string(r.dev) + " " +
         std::to_string(r.ino) + "\n" + r.path + "\n";
}

Place place_of(const Run& run) {
  Place p;
  const dos::HostPath dir = dos::absolute_host_dir(config_host_dir(run));
  p.path = dir.str();
  dos::FileId id;
  // An empty path is looked up as the current directory. When the lookup fails the path is still
  // returned, with known left false.
  if (dos::entry_identity_host(dir.empty() ? dos::HostPath(".") : dir, &id)) {
    p.dev = id.dev, p.ino = id.ino, p.known = true;
  }
  return p;
}

// Path and directory numbers are compared separately, and one match is enough. With /a, device 5,
// inode 70 recorded, /b with 5 and 70 was renamed and /a with 6 and 70 was mounted anew: both are
// ok with moved set. /b with 6 and 70 is a copy. Record and place are both complete only for ok
// and copy.
Judged judge(const Run& run) {
  Judged j;
  const dos::HostPath path = identity_path(run);
  dos::FileId id;
  if (const dos::Status there = dos::entry_identity_host(path, &id); !there) {
    // Only a file that surely is not there is made anew.
    if (there.code() == ENOENT) return j;
    j.state = Judged::failed;
    j.err = there.code();
    return j;
  }
  // Set ahead of the checks, so that each early return up to the comparison of places reports a
  // failure.
  j.state = Judged::failed;
  if (!id.regular) {
    j.why = "it is not a regular file";
    return j;
  }
  dos::File f;
  if (!f.open_host_path(path, dos::File::kRead)) {
    j.err = f.error().code ? f.error().code : EIO;
    return j;
  }
  // Reads at most 8192 bytes however long the file is, and takes a negative length as 0. An empty
  // text goes on to parse_record(), which refuses it for having no lines.
  std::string text(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(f.length(), 0), 8192)),
                   '\0');
  if (!text.empty() && !f.read_exact(text.data(), text.size())) {
    j.err = f.error().code ? f.error().code : EIO;
    // A short read without an error code means the file ended early; err is cleared so that
    // failure_line() prints why and not an errno text.
    if (j.err == EIO && !f.error().code) j.why = "it became shorter while it was read", j.err = 0;
    return j;
  }
  if (!parse_record(text, &j.record)) {
    j.why = "it does not hold an identity";
    return j;
  }
  j.place = place_of(run);
  const bool same_path = j.place.path == j.record.path;
  // An unknown place does not count as the same directory, so the path alone decides then.
  const bool same_dir = j.place.known && j.place.dev == j.record.dev && j.place.ino == j.record.ino;
  if (!same_path && !same_dir) {
    j.state = Judged::copy;
    return j;
  }
  j.state = Judged::ok;
  j.moved = !same_path || !same_dir;
  return j;
}

std::string failure_line(const Run& run, const Judged& j) {
  return "Cannot read the identity file " + identity_path(run).str() + ": " +
         (j.err ? dos::error_text(j.err) : j.why);
}

std::string copy_line(const Run& run, const Judged& j) {
  return j.place.path + " is not the configuration directory " + j.record.path +
         " that the identity file " + identity_path(run).str() +
         " was made in (a copy of it?): the mail functions stop until the sysop has made sure "
         "that no run works from the original any more and runs pelmora --adopt here";
}

// Writes the record whole: a temporary file beside it, flushed, renamed over it, and the
// directory flushed, as PELMORA.PRM is written.
ExitCode write_record(Run& run, const Record& r) {
  // The name is appended without a separator, so a config.dir that is not empty has to end in one.
  const std::string target = run.config.dir + ".PELMORA.ID";
  dos::Replacement out;
  if (out.begin(target) && out.file().write(record_text(r)) && out.commit()) {
    return ExitCode::ok;
  }
  return fail(run, ExitCode::file_error,
              "ERROR: Cannot write the identity file " + identity_path(run).str() + ": " +
                  dos::error_text(out.error().code ? out.error().code : EIO));
}

// Joins two 32-bit draws and repeats while the result is 0, so 0 is never handed out. Draws of 1
// and 2 give 0x0000000100000002 or 0x0000000200000001, as the order of the two calls is not fixed.
uint64_t random_id() {
  // The system's source of random numbers (getrandom, or the system's generator on Windows).
  std::random_device rd;
  uint64_t v = 0;
  while (v == 0) v = static_cast<uint64_t>(rd()) << 32 | static_cast<uint64_t>(rd());
  return v;
}

}  // namespace

dos::HostPath config_host_dir(const Run& run) {
  const std::string& c = run.config.dir;
  // A directory that begins with a drive, such as C:, is translated to a host path, and an empty
  // path is the answer if that fails. Anything else is taken as a host path already.
  if (c.size() >= 2 && c[1] == ':') {
    dos::HostPath h;
    if (!dos::host_path(c, &h)) return {};
    return h;
  }
  return dos::HostPath(c);
}

dos::HostPath identity_path(const Run& run) { return config_host_dir(run) / ".PELMORA.ID"; }

std::string recorded_identity(const Run& run) {
  const Judged j = judge(run);
  return j.state == Judged::ok || j.state == Judged::copy ? j.record.id : std::string();
}

// When the directory is refused, *id is left untouched. When the record follows a move, *id is set
// before the write, so the exit code and not *id tells whether the call succeeded.
ExitCode config_identity(Run& run, std::string* id) {
  const Judged j = judge(run);
  switch (j.state) {
    case Judged::failed:
      return fail(run, ExitCode::file_error, "ERROR: " + failure_line(run, j));
    case Judged::copy:
      return fail(run, ExitCode::config_unusable, "ERROR: " + copy_line(run, j));
    case Judged::ok:
      *id = j.record.id;
      if (j.moved) {
        // Moved, or its file system mounted anew: the record follows, so that a copy later put
        // in the old place is still told from it.
        Record r = j.record;
        r.path = j.place.path, r.dev = j.place.dev, r.ino = j.place.ino;
        if (dos::dry_run()) {
          if (j.place.known) {
            dos::write_stdout("would record the new place " + r.path + " in " +
                              identity_path(run).str() + "\n");
          }
          return ExitCode::ok;
        }
        log_printf(run, 2, "The configuration directory is now %s; its identity file follows",
                   r.path.c_str());
        // With the place unknown, dev and ino are 0, and writing them would lose the recorded
        // numbers. The old record stays and the run goes on.
        if (j.place.known) return write_record(run, r);
      }
      return ExitCode::ok;
    case Judged::none:
      break;
  }
  // A dry run makes none: it says so, and goes on without one (no batch can carry it yet).
  if (dos::dry_run()) {
    dos::write_stdout(
        "would make the identity file " +
        (dos::absolute_host_dir(config_host_dir(run)) / identity_path(run).name()).str() + "\n");
    id->clear();
    return ExitCode::ok;
  }
  Record r;
  r.id = hex64(random_id());
  const Place p = place_of(run);
  r.path = p.path, r.dev = p.dev, r.ino = p.ino;
  // *id is set only after this succeeds; otherwise a run could name its claims by an identity that
  // the next run does not find on the disk.
  if (ExitCode e = write_record(run, r); e != ExitCode::ok) return e;
  log_printf(run, 2, "Identity %s made for the configuration directory %s", r.id.c_str(),
             r.path.c_str());
  *id = r.id;
  // Has to follow the write: own_temporaries() reads the identity back from the file and would
  // otherwise fall back on the path token.
  own_temporaries(run);
  return ExitCode::ok;
}

void own_temporaries(const Run& run) {
  const std::string path_token = config_token(dos::absolute_host_dir(config_host_dir(run)).str());
  const std::string id = recorded_identity(run);
  // The path token is passed even when there is an identity, since files named by it before the
  // identity was made still belong to this configuration.
  dos::set_temp_owner(id.empty() ? path_token : id, path_token);
}

std::string identity_problem(Run& run) {
  const Judged j = judge(run);
  if (j.state == Judged::failed) return failure_line(run, j);
  if (j.state == Judged::copy) return copy_line(run, j);
  return "";
}

std::string identity_waiting(Run& run) {
  const Judged j = judge(run);
  if (j.state != Judged::copy) return "";
  std::string written;
  dos::Observed seen;
  // If the file cannot be observed, the line is still given, only without the age.
  if (dos::observe_host(identity_path(run), &seen)) {
    written =
        "  (identity file written " + age_text(dos::wall_clock_ns() - seen.id.mtime_ns) + " ago)";
  }
  return "needs --adopt       " + j.place.path + written +
         ": a copy of the configuration directory " + j.record.path +
         "; its GETMAIL and PUTMAIL stop with exit code 3 until you have made sure that no run "
         "works from the original any more and run pelmora --adopt here";
}

// Accepts the copy that config_identity() refuses: the id stays, while path, device and inode are
// replaced, after which judge() finds them matching. A directory that was ok already is recorded
// again too.
ExitCode adopt_identity(Run& run) {
  const Judged j = judge(run);
  if (j.state == Judged::failed)
    return fail(run, ExitCode::file_error, "ERROR: " + failure_line(run, j));
  if (j.state == Judged::none) {
    std::string id;
    return config_identity(run, &id);
  }
  Record r = j.record;
  r.path = j.place.path, r.dev = j.place.dev, r.ino = j.place.ino;
  // Checked before the write, since device and inode would be recorded as 0. config_identity()
  // goes on in this case, but an adoption that records nothing has to fail.
  if (!j.place.known) {
    return fail(run, ExitCode::file_error,
                "ERROR: Cannot read the configuration directory " + j.place.path);
  }
  if (ExitCode e = write_record(run, r); e != ExitCode::ok) return e;
  log_printf(run, 1, "The configuration directory %s keeps the identity %s", r.path.c_str(),
             r.id.c_str());
  return ExitCode::ok;
}

}  // namespace mail
