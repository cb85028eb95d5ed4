#include "tick/tick_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos/dry_run.h"
#include "log/failure.h"

namespace tick {

bool iends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

size_t name_start(std::string_view path) { return path.size() - dos::dos_name(path).size(); }

std::string any_extension(std::string_view path) {
  // Only a point in the last component counts: a point in a directory name would turn the
  // pattern into a search of the parent directory.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < 1 || dot < name_start(path)) return std::string(path);
  return std::string(path.substr(0, dot + 1)) + "*";
}

bool is_work_copy(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  if (iequals(ext, "BAD")) return true;
  return ext.size() == 3 && dos::ascii_upper(ext[0]) == 'B' && dos::ascii_upper(ext[1]) == 'A' &&
         ext[2] >= '0' && ext[2] <= '9';
}

Lookup disk_lookup() {
  Lookup l;
  l.exists = [](const std::string& path, bool* there) { return dos::file_exists(path, there); };
  l.find = [](const std::string& pattern, std::vector<std::string>* names) {
    std::vector<dos::FindEntry> found;
    const dos::Status listed = dos::find_files(pattern, &found);
    names->clear();
    for (dos::FindEntry& e : found) names->push_back(std::move(e.name));
    return listed;
  };
  return l;
}

ExitCode cannot_list(Run& run, std::string_view dir, const dos::Error& error) {
  const std::string shown = dir.empty() ? std::string(".") : std::string(dir);
  return failf(run, ExitCode::file_error, "Cannot list %s: %s", shown.c_str(),
               failure_reason(shown, error).c_str());
}

dos::HostPath watch_path(std::string_view dos_path) {
  dos::HostPath host;
  if (!dos::host_path(dos_path, &host)) return {};
  return host;
}

bool payload_settled(SettleWatch& watch, const std::string& path) {
  const dos::HostPath host = watch_path(path);
  SettleWatch::Seen seen = watch.look(host);
  if (seen == SettleWatch::Seen::waiting && watch.wait()) seen = watch.look(host);
  return seen != SettleWatch::Seen::waiting;
}

std::set<std::string> still_arriving(SettleWatch& watch, const std::vector<std::string>& paths) {
  std::set<std::string> waiting;
  for (const std::string& p : paths) {
    const dos::HostPath host = watch_path(p);
    if (host.empty()) continue;
    if (watch.look(host) == SettleWatch::Seen::waiting) waiting.insert(p);
  }
  if (waiting.empty() || !watch.wait()) return waiting;
  std::set<std::string> still;
  for (const std::string& p : waiting) {
    if (watch.look(watch_path(p)) == SettleWatch::Seen::waiting) still.insert(p);
  }
  return still;
}

Unlocked open_unlocked(Run& run, dos::File& f, const std::string& path, bool no_follow) {
  // A shared flock is refused only where another holds the exclusive one; readers do not stand in
  // the way.
  // A dry run opens it for reading only: the locks are tested all the same.
  const dos::File::Mode mode =
      dos::dry_run() ? (no_follow ? dos::File::kReadNoFollow : dos::File::kRead)
                     : (no_follow ? dos::File::kReadWriteNoFollow : dos::File::kReadWrite);
  const bool opened = f.open(path, mode, dos::Lock::shared);
  if (!opened && f.error().code != EWOULDBLOCK) {
    return {ExitCode::file_error, f.error()};  // the caller says why
  }
  // What the open for update would refuse: a file with its read-only bit, one this user may not
  // write, or one in a directory where it could not be replaced or deleted.
  if (opened && dos::dry_run() && (!dos::file_writable(path) || !dos::can_remove(path))) {
    f.close();
    return {ExitCode::file_error, dos::Error{"open", path, EACCES}};
  }
  dos::RecordLock lock = opened ? f.write_locked() : dos::RecordLock::busy;
  switch (lock) {
    case dos::RecordLock::free:
    case dos::RecordLock::unsupported:  // nothing can be tested: as before such locks existed
      return {};
    case dos::RecordLock::busy:
      f.close();
      return {failf(run, ExitCode::file_error, "Left %s alone: another program holds it locked",
                    path.c_str()),
              dos::Error{}};
    case dos::RecordLock::failed:
      break;
  }
  const dos::Error why = f.error();
  f.close();
  return {failf(run, ExitCode::file_error, "Cannot test the locks of %s: %s", path.c_str(),
                failure_reason(path, why).c_str()),
          dos::Error{}};
}

bool has_high_byte(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string shown_bytes(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

namespace {

// A "File " name comes from another system. It is looked up in the inbound directory only: a
// name that could lead elsewhere (a separator, a drive, a "." or ".." component) or that would
// act as a search pattern (a wildcard) is refused, and so is a name Windows would not take as it
// stands (is_unsafe_name).
bool is_plain_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("\\/:*?") == std::string_view::npos && !is_unsafe_name(name);
}

// Never offered as the file a TIC carries: a TIC (the one being checked, or another one this run
// works through) or the work copy of one.
bool is_control_file(std::string_view name) {
  return iends_with(name, ".TIC") || is_work_copy(name);
}

}  // namespace

std::optional<FileLine> check_file_line(std::string_view line, std::string_view inbound,
                                        const Lookup& lookup) {
  if (line.substr(0, 5) != "File ") return std::nullopt;
  // The name ends at a NUL byte, as a C string would; the path is trimmed as a whole, so blanks
  // after "File " stay part of the name.
  std::string_view rest = line.substr(5);
  rest = rest.substr(0, std::min(rest.size(), rest.find('\0')));
  FileLine f;
  f.path = std::string(trim(std::string(inbound) + std::string(rest)));
  f.name = f.path.size() > inbound.size() ? f.path.substr(inbound.size()) : "";
  if (!is_plain_name(f.name)) {
    f.outcome = has_high_byte(f.name) ? FileOutcome::not_found : FileOutcome::refused;
    return f;
  }
  // A search that fails says nothing about the file: neither present nor missing.
  auto unknown = [&f](const dos::Status& failed) {
    f.outcome = FileOutcome::unknown;
    f.error = failed.error();
    return f;
  };
  // A name the system refuses is an unsafe name, never a search that failed.
  auto unsafe = [&f]() {
    f.outcome = has_high_byte(f.name) ? FileOutcome::not_found : FileOutcome::refused;
    return f;
  };
  bool there = false;
  const dos::Status looked = f.name.empty() ? dos::Status() : lookup.exists(f.path, &there);
  if (there) return f;
  if (looked.code() == dos::kUnsafeNameError) return unsafe();
  if (!looked) return unknown(looked);
  if (!f.name.empty()) {
    std::vector<std::string> found;
    const dos::Status listed = lookup.find(any_extension(f.path), &found);
    if (listed.code() == dos::kUnsafeNameError) return unsafe();
    if (!listed) return unknown(listed);
    for (const std::string& m : found) {
      if (is_control_file(m) || is_unsafe_name(m)) continue;
      f.outcome = FileOutcome::replaced;
      f.replacement = m;
      f.new_line = "File " + m + "\r\n";
      return f;
    }
  }
  f.outcome = has_high_byte(f.name) ? FileOutcome::not_found : FileOutcome::missing;
  return f;
}

ExitCode ReplaceGroup::add(std::string path, std::unique_ptr<dos::Replacement> work) {
  work->file().start_sync();  // the disk starts on it now; the group's flush waits less
  pending_.push_back({std::move(path), std::move(work)});
  if (pending_.size() >= kMaxOpen) return commit();
  return ExitCode::ok;
}

ExitCode ReplaceGroup::commit() {
  // Every failure is reported through on_failure_ (the first is the run's outcome); the group
  // answers with the code of one of them.
  ExitCode code = ExitCode::ok;
  std::vector<dos::Replacement*> works;
  for (Pending& p : pending_) works.push_back(p.work.get());
  if (!dos::interrupted()) dos::Replacement::flush_group(works);
  for (Pending& p : pending_) {
    if (dos::interrupted() || p.work->flushed()) continue;
    code = on_failure_(p.path, "write", p.work->error());
    p.work.reset();
  }
  // Stopped: nothing is renamed yet, every file stays as it was.
  if (dos::interrupted()) {
    pending_.clear();
    return code;
  }
  for (Pending& p : pending_) {
    if (!p.work) continue;
    if (!p.work->put_in_place()) {
      code = on_failure_(p.path, "replace", p.work->error());
      continue;
    }
    dos::HostPath dir = p.work->directory();
    if (dirs_.find(dir) == dirs_.end()) dirs_.emplace(std::move(dir), std::move(p.work));
  }
  pending_.clear();
  return code;
}

ExitCode ReplaceGroup::sync_dirs(const std::string& also) {
  ExitCode code = ExitCode::ok;  // as commit()
  if (!also.empty()) {
    dos::HostPath host;
    (void)dos::host_path(also, &host);  // unmapped: the flush below says so
    std::string trimmed = host.str();
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (dirs_.find(dos::HostPath(trimmed)) == dirs_.end()) {
      if (const dos::Status synced = dos::sync_dir(also); !synced) {
        code = on_failure_(also, "flush the directory", synced.error());
      }
    }
  }
  for (auto& [dir, work] : dirs_) {
    if (!work->sync_directory()) {
      code = on_failure_(dir.str(), "flush the directory", work->error());
    }
  }
  dirs_.clear();
  return code;
}

size_t line_end(std::string_view text, size_t pos) {
  const size_t lf = text.find('\n', pos);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

TicPlan plan_tic(std::string_view text, std::string_view inbound, bool kill_missing,
                 const Lookup& lookup) {
  TicPlan plan;
  plan.text.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = line_end(text, pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    std::optional<FileLine> f = check_file_line(line, inbound, lookup);
    if (!f) {
      plan.text += line;
      continue;
    }
    if (f->outcome == FileOutcome::replaced) {
      plan.text += f->new_line;
    } else {
      plan.text += line;
    }
    if ((f->outcome == FileOutcome::missing || f->outcome == FileOutcome::refused) && kill_missing)
      plan.kill = true;
    if (f->outcome == FileOutcome::unknown && !plan.error) plan.error = f->error;
    if (f->outcome == FileOutcome::not_found) plan.keep = true;
    plan.files.push_back(std::move(*f));
  }
  // What the disk holds is not known: the TIC stays as it is, and is never deleted.
  if (plan.error || plan.keep) {
    plan.text = std::string(text);
    plan.kill = false;
  }
  return plan;
}

namespace {

// The value of a "Size" or "Crc" line into *value; false with *problem set when it is unusable.
bool parse_size(std::string_view v, uint64_t* value, std::string* problem) {
  if (!v.empty() && v[0] == '-') {
    *problem = "negative: " + std::string(v);
    return false;
  }
  uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') {
      *problem = "not a number: " + std::string(v);
      return false;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > 0xFFFFFFFFu) {
      *problem = "larger than 4 GB: " + std::string(v);
      return false;
    }
  }
  if (v.empty()) {
    *problem = "not a number: ";
    return false;
  }
  *value = n;
  return true;
}

bool parse_crc(std::string_view v, uint32_t* value, std::string* problem) {
  uint32_t n = 0;
  for (const char c : v) {
    const char u = dos::ascii_upper(c);
    if (!((c >= '0' && c <= '9') || (u >= 'A' && u <= 'F'))) {
      *problem = "not hexadecimal: " + std::string(v);
      return false;
    }
    n = n * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : u - 'A' + 10);
  }
  if (v.empty()) {
    *problem = "not hexadecimal: ";
    return false;
  }
  if (v.size() > 8) {
    *problem = "longer than 8 digits: " + std::string(v);
    return false;
  }
  *value = n;
  return true;
}

}  // namespace

TicSums parse_sums(std::string_view text) {
  TicSums sums;
  bool size_seen = false;
  bool crc_seen = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    const size_t blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    // The value: the rest, trimmed (the line end and a final ^Z included).
    const std::string_view value = trim(line.substr(blank));
    if (iequals(key, "Size")) {
      if (size_seen) {
        sums.size.reset();
        sums.size_problem = "given twice";
        continue;
      }
      size_seen = true;
      uint64_t n = 0;
      if (parse_size(value, &n, &sums.size_problem)) sums.size = n;
    } else if (iequals(key, "Crc")) {
      if (crc_seen) {
        sums.crc.reset();
        sums.crc_problem = "given twice";
        continue;
      }
      crc_seen = true;
      uint32_t n = 0;
      if (parse_crc(value, &n, &sums.crc_problem)) sums.crc = n;
    }
  }
  return sums;
}

namespace {

// The value of a "Size" or "Crc" line: [begin, end) of the line, as parse_sums trims it.
bool value_range(std::string_view line, size_t* begin, size_t* end) {
  const size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return false;
  const std::string_view rest = line.substr(blank);
  const std::string_view value = trim(rest);
  if (value.empty()) return false;
  *begin = blank + static_cast<size_t>(value.data() - rest.data());
  *end = *begin + value.size();
  return true;
}

}  // namespace

std::string rewrite_sums(std::string_view text, uint64_t size, uint32_t crc, std::string* updated) {
  char crc_text[9];
  std::snprintf(crc_text, sizeof crc_text, "%08X", static_cast<unsigned>(crc));
  const std::string size_text = std::to_string(size);
  bool size_done = false, crc_done = false;
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = line_end(text, pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    const std::string_view key = line.substr(0, line.find_first_of(" \t"));
    const bool is_size = iequals(key, "Size"), is_crc = iequals(key, "Crc");
    size_t b = 0, e = 0;
    if ((!is_size && !is_crc) || !value_range(line, &b, &e)) {
      out += line;
      continue;
    }
    out += line.substr(0, b);
    out += is_size ? size_text : std::string(crc_text);
    out += line.substr(e);
    (is_size ? size_done : crc_done) = true;
  }
  *updated = size_done && crc_done ? "Size and Crc" : size_done ? "Size" : crc_done ? "Crc" : "";
  return out;
}

Subject split_subject(std::string_view subject) {
  Subject s;
  const size_t blank = subject.find(' ');
  s.file = std::string(subject.substr(0, blank));
  if (blank != std::string_view::npos) s.rest = std::string(subject.substr(blank));
  s.tic_file = std::string(trim(s.rest));
  s.tic = s.tic_file.substr(0, s.tic_file.find(' '));
  return s;
}

AttachCheck check_attach(const Subject& subject, size_t subject_room, bool dir_is_inbound,
                         const Lookup& lookup) {
  AttachCheck c;
  // A pattern names no one file: whatever it matched, an unrelated file could be sent.
  if (has_wildcard(subject.file)) {
    c.outcome = AttachOutcome::wildcard;
    return c;
  }
  // A name Windows would not take as it stands is not looked up: counted as missing, as a TIC's
  // unsafe name is; but a name with bytes outside ASCII may be there in another code page's
  // spelling, and is never taken for missing.
  const std::string_view name = std::string_view(subject.file).substr(name_start(subject.file));
  auto unsafe = [&c, name]() {
    c.outcome = has_high_byte(name) ? AttachOutcome::not_found : AttachOutcome::missing;
    return c;
  };
  if (is_unsafe_name(name)) return unsafe();
  // A search that fails says nothing about the file: neither present nor missing.
  auto unknown = [&c](const dos::Status& failed) {
    c.outcome = AttachOutcome::unknown;
    c.error = failed.error();
    return c;
  };
  bool there = false;
  const dos::Status looked = lookup.exists(subject.file, &there);
  if (there) return c;
  if (looked.code() == dos::kUnsafeNameError) return unsafe();
  if (!looked) return unknown(looked);
  c.outcome = has_high_byte(name) ? AttachOutcome::not_found : AttachOutcome::missing;
  if (subject.file.empty()) return c;
  // Never a TIC (any TIC, the one the netmail sends along with the file above all), a hidden
  // name, nor a work copy of a TIC in the inbound directory: the mailer would send a control
  // file as the payload.
  const std::string dir = subject.file.substr(0, name_start(subject.file));
  const size_t tic_start = name_start(subject.tic);
  const bool tic_here = iequals(subject.tic.substr(0, tic_start), dir);
  std::vector<std::string> found;
  const dos::Status listed = lookup.find(any_extension(subject.file), &found);
  if (listed.code() == dos::kUnsafeNameError) return c;
  if (!listed) return unknown(listed);
  for (const std::string& m : found) {
    if (m.empty() || m[0] == '.' || iends_with(m, ".TIC") || is_unsafe_name(m)) continue;
    if (tic_here && iequals(m, std::string_view(subject.tic).substr(tic_start))) continue;
    if (dir_is_inbound && is_work_copy(m)) continue;
    c.new_file = dir + m;
    c.new_subject = c.new_file + subject.rest;
    c.outcome =
        c.new_subject.size() >= subject_room ? AttachOutcome::too_long : AttachOutcome::replaced;
    return c;
  }
  return c;
}

bool FlagsScan::decide(FlagsEdit e) {
  outcome_ = e;
  state_ = State::done;
  if (e == FlagsEdit::inserted) {
    begin_ = end_ = 0;
    new_line_ = "\001FLAGS DIR\r";
  }
  return false;
}

bool FlagsScan::feed(std::string_view bytes) {
  static constexpr std::string_view kKludge = "\001FLAGS";
  static constexpr std::string_view kDir = "DIR";
  for (const char c : bytes) {
    if (state_ == State::done) return false;
    const int64_t at = pos_++;
    const char before = last_;
    last_ = c;
    // The text counts up to its first NUL, as the kludge lines of a stored message do.
    if (c == '\0') return decide(state_ == State::search ? FlagsEdit::inserted : FlagsEdit::no_cr);
    if (state_ == State::search) {
      // The marker counts only at a line start; no other byte of the kludge repeats, so a
      // mismatch can only start a new match with a marker.
      if (matched_ == 0 ? c == kKludge[0] && before == '\r' : c == kKludge[matched_]) {
        if (matched_ == 0) begin_ = at;
        if (++matched_ == kKludge.size()) state_ = State::name;
      } else {
        matched_ = 0;
      }
      continue;
    }
    if (state_ == State::name) {
      matched_ = 0;
      // Another kludge whose name begins with FLAGS: text.
      if (c != ' ' && c != '\r') {
        state_ = State::search;
        continue;
      }
      line_ = kKludge.substr(1);
      state_ = State::line;
    }
    // In the flags line, up to its CR.
    if (c == '\r') {
      end_ = at + 1;
      if (has_dir_) return decide(FlagsEdit::has_dir);
      if (static_cast<size_t>(end_ - begin_) > kMaxFlagsLine) return decide(FlagsEdit::too_long);
      new_line_ = std::string(1, kKludge[0]);
      new_line_ += trim_right(line_);
      new_line_ += " DIR\r";
      return decide(FlagsEdit::rebuilt);
    }
    if (line_.size() < kMaxFlagsLine) line_ += c;
    if (c == kDir[matched_]) {
      if (++matched_ == kDir.size()) {
        has_dir_ = true;
        matched_ = 0;
      }
    } else {
      matched_ = c == kDir[0] ? 1 : 0;
    }
  }
  return state_ != State::done;
}

FlagsEdit FlagsScan::finish() {
  if (state_ == State::search) decide(FlagsEdit::inserted);
  if (state_ == State::name || state_ == State::line) decide(FlagsEdit::no_cr);
  return outcome_;
}

FlagsEdit add_dir_flag(const std::string& text, std::string* out) {
  FlagsScan scan;
  scan.feed(text);
  const FlagsEdit e = scan.finish();
  if (e == FlagsEdit::inserted || e == FlagsEdit::rebuilt) {
    *out = text.substr(0, static_cast<size_t>(scan.begin())) + scan.new_line() +
           text.substr(static_cast<size_t>(scan.end()));
  }
  return e;
}

}  // namespace tick
