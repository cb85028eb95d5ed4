// The needs of the functions, read from the keyword table.

#include "config/needs.h"

#include <cstring>
#include <functional>

#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/strings.h"

namespace {

// "PELMORA.CFG line 3: " when the compile saw the keyword, else "".
std::string where(const Config& config, const KeywordRow& k) {
  if (!config.compiled) return "";
  const auto& lines = config.report.keyword_lines;
  auto it = lines.find(k.word);
  if (it == lines.end() || it->second.empty()) return "";
  return config.dir + "PELMORA.CFG line " + std::to_string(it->second.back()) + ": ";
}

void add(std::vector<Finding>* out, const KeywordRow& k, ExitCode code, std::string line,
         bool mailer = false) {
  out->push_back({code, std::move(line), &k, mailer});
}

std::string parent_dir(const std::string& dos_path) {
  return std::string(dos::dos_directory(dos_path));
}

// "GETMAIL needs" or "GETMAIL, PUTMAIL need".
std::string functions_verb(unsigned fns, const char* verb) {
  return function_names(fns) + " " + verb + ((fns & (fns - 1)) != 0 ? "" : "s");
}

bool address_is_zero(const PLM_Cfg& cfg, const KeywordRow& k) {
  uint16_t parts[3];
  std::memcpy(parts, reinterpret_cast<const char*>(&cfg) + k.offset, sizeof parts);
  return parts[0] == 0 && parts[1] == 0 && parts[2] == 0;
}

void address_lacks(const Config& config, const KeywordRow& k, unsigned fns,
                   std::vector<Finding>* out) {
  // The downlinks matter only while MAKEPT adds them to the areas it converts.
  if (k.kind == KeywordKind::list && config.record.auto_down == 0) return;
  bool bad = false;
  if (config.compiled) {
    for (const CompileReport::BadAddress& b : config.report.bad_addresses) {
      if (b.keyword != k.word) continue;
      bad = true;
      const std::string head =
          config.dir + "PELMORA.CFG line " + std::to_string(b.line) + ": " + keyword_name(k);
      add(out, k, ExitCode::config_unusable,
          b.text.empty() ? head + " has no address"
                         : head + " " + b.text + " is not a node address");
    }
  }
  if (!bad && k.need == Need::set && address_is_zero(config.record, k)) {
    add(out, k, ExitCode::config_unusable,
        keyword_name(k) + " is not set: " + functions_verb(k.needed_by & fns, "need") + " " +
            k.meaning);
  }
}

void mailer_lacks(const Config& config, const KeywordRow& k, unsigned fns,
                  std::vector<Finding>* out) {
  if (reinterpret_cast<const char*>(&config.record)[k.offset] != 0) return;
  const bool own = k.offset == offsetof(PLM_Cfg, own_mailer);
  add(out, k, ExitCode::config_unusable,
      where(config, k) + keyword_name(k) + " is not DBRIDGE: " + function_names(k.needed_by & fns) +
          (own ? " hands over only the mail of this system's D'Bridge"
               : " fetches only the mail that the uplink's D'Bridge queued") +
          " (set " + keyword_name(k) + " DBRIDGE)",
      true);
}

void path_lacks(const Config& config, const KeywordRow& k, unsigned fns, bool writable,
                std::vector<Finding>* out) {
  const std::string value = keyword_text(config.record, k);
  const bool directory = k.kind == KeywordKind::directory;
  const std::string name = keyword_name(k);
  if (value.empty()) {
    if (k.need == Need::when_given) return;
    // A mail function given no directory would take the current one for the uplink's: never.
    const unsigned must = directory ? (k.needed_by & fns & fn::mail) : (k.needed_by & fns);
    if (must != 0) {
      add(out, k, ExitCode::file_error,
          name + " is not set: " + functions_verb(must, "need") + " it (" + k.meaning + ")");
    } else if (directory) {
      add(out, k, ExitCode::ok,
          name + " is not set: " + functions_verb(k.needed_by & fns, "work") +
              " in the current directory");
    }
    return;
  }
  const std::string head = where(config, k) + name + " " + value + ": ";
  const std::string dir = directory ? value : parent_dir(value);
  if (char drive = unmapped_drive(value)) {
    add(out, k, ExitCode::file_error,
        head + "drive " + drive + ": is not mapped (set PELMORA_DRIVE_" + drive + ")");
  } else if (!dir.empty() && !dos::is_directory(dir)) {
    // Only "no such file" is a directory that does not exist; any other error is said as it is.
    std::string bare = dir;
    while (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/') &&
           !(bare.size() == 3 && bare[1] == ':')) {
      bare.pop_back();
    }
    bool there = false;
    const dos::Status looked = dos::file_exists(bare, &there);
    add(out, k, ExitCode::file_error,
        looked ? head + "the directory " + shown_path(dir) + " does not exist"
               : head + "Cannot read " + shown_path(dir) + ": " +
                     failure_reason(bare, looked.error()));
  } else if (writable && !dos::directory_writable(dir.empty() ? "." : dir)) {
    add(out, k, ExitCode::file_error,
        head + "the directory " + (dir.empty() ? dos::current_dir() : shown_path(dir)) +
            " is not writable for " + dos::this_user());
  } else if (writable && !directory && dos::entry_kind(value) != dos::EntryKind::none &&
             !dos::file_writable(value)) {
    // A read-only file is never replaced: the run would end with "Cannot create".
    add(out, k, ExitCode::file_error,
        head + "the file " + shown_path(value) + " is not writable for " + dos::this_user());
  }
}

}  // namespace

std::vector<Finding> configuration_lacks(const Config& config, unsigned fns, bool writable) {
  std::vector<Finding> out;
  for (const KeywordRow& k : keyword_table()) {
    if ((k.needed_by & fns) == 0) continue;
    if (k.kind == KeywordKind::address || k.kind == KeywordKind::list)
      address_lacks(config, k, fns, &out);
  }
  for (const KeywordRow& k : keyword_table()) {
    if ((k.needed_by & fns) == 0) continue;
    if (k.kind == KeywordKind::dbridge) mailer_lacks(config, k, fns, &out);
  }
  for (const KeywordRow& k : keyword_table()) {
    if ((k.needed_by & fns) == 0) continue;
    if (k.kind == KeywordKind::directory || k.kind == KeywordKind::file) {
      path_lacks(config, k, fns, writable, &out);
    }
  }
  return out;
}

ExitCode refuse_unless_served(Run& run, unsigned fn, const std::function<ExitCode()>& area_file) {
  // Values of the keywords it reads that the record does not hold as written: the warnings are
  // said on every run, an error ends it.
  for (const CompileReport::Unstored& u : run.config.report.unstored) {
    if ((keyword_readers(u.keyword) & fn) == 0) continue;
    if (u.error) return fail(run, ExitCode::config_unusable, u.message);
    log_puts(run, u.message.c_str(), 1);
    error_line(run, "pelmora: " + printable(u.message));
  }
  bool mailer_unset = false, area_file_tested = false;
  for (const Finding& f : configuration_lacks(run.config, fn, false)) {
    if (f.code == ExitCode::ok) continue;
    // PURGELST without a list named writes none, and says so itself.
    if (fn == fn::purgelst && keyword_text(run.cfg, *f.row).empty()) continue;
    if (f.mailer) {
      mailer_unset = true;
      continue;
    }
    // Addresses come first; the directories of a mail function that will not work anyway are
    // not looked at.
    if (f.code == ExitCode::file_error && mailer_unset) break;
    // The area tools look for the area file in MAILERDIR before they look at their list's path;
    // a MAILERDIR that does not exist holds no area file (exit 4), one on a drive that is not
    // mapped cannot be looked in (exit 2).
    const bool mailer_dir = f.row->offset == offsetof(PLM_Cfg, mailer_dir);
    if (area_file && mailer_dir && !unmapped_drive(keyword_text(run.cfg, *f.row))) continue;
    if (area_file && f.code == ExitCode::file_error && !mailer_dir && !area_file_tested) {
      area_file_tested = true;
      if (ExitCode e = area_file(); e != ExitCode::ok) return e;
    }
    return fail(run, f.code, f.line);
  }
  if (area_file && !area_file_tested) return area_file();
  return ExitCode::ok;
}

ExitCode refuse_for_mailer(Run& run, unsigned fn) {
  for (const Finding& f : configuration_lacks(run.config, fn, false)) {
    if (f.mailer) return fail(run, f.code, f.line);
  }
  return ExitCode::ok;
}
