// pelmora --check: compiles PELMORA.CFG in memory and lists what is wrong with it for the
// functions named, one line per finding (errors first, then warnings), then a summary. Changes
// no file, takes no lock, draws no screen.

#include "main/check.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "adf/reader.h"
#include "adf/record.h"
#include "config/config.h"
#include "config/keywords.h"
#include "config/load.h"
#include "config/needs.h"
#include "config/settle.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "mail/identity.h"
#include "mail/kept.h"
#include "mail/move.h"
#include "mail/sides.h"
#include "main/functions.h"
#include "misc/strings.h"

std::string area_file_summary(Run& run, std::string* problem) {
  problem->clear();
  const std::string path = adf_path(run);
  if (!adf_exists(run)) return "";
  const std::string head = "Area file " + shown_path(path) + ": ";
  // Read without a lock, as the check changes nothing and must not wait for a running MAKEPT.
  ADF_File adf;
  if (!adf.file.open(path, dos::File::kRead)) {
    *problem = "Cannot open " + shown_path(path) + ": " + failure_reason(path, adf.file.error());
    return head + "cannot be read";
  }
  // The reader's recognition, with the line the tools would end with when it fails: the size
  // first, then every defined record (as one pass of a tool would).
  run.outcome = Outcome{};
  if (adf_recognise(run, &adf, false) != ExitCode::ok) {
    *problem = run.outcome.line;
    return head + "record version not known";
  }
  AdfRecord rec;
  while (adf_next(&adf, &rec)) {
  }
  if (adf_records_check(run, adf) != ExitCode::ok) {
    *problem = run.outcome.line;
    return head + "record version not known";
  }
  if (adf.guessed) {
    // The reading tools go on with 601-byte records; MAKEPT changes nothing.
    *problem = "DBRIDGE.ADF: size " + std::to_string(adf.size) +
               " fits no known record version; set PELMORA_ADF_FORMAT";
    return head + "record version not known";
  }
  if (adf.size == 0) return head + "empty, no slots";
  return head + std::to_string(adf.layout->version) + "-byte records (" + adf.layout->releases +
         "), " + std::to_string(adf.count) + " slots";
}

namespace {

// One check: what it is for, and what it found.
struct Check {
  Check(Run& r, Config& c) : run(r), config(c) {}

  Run& run;
  Config& config;         // loaded by load(), read by the run's functions as they would
  std::string cfg_shown;  // the configuration file, with its directory
  unsigned named = 0;     // fn:: bits of the functions named
  std::vector<std::string> errors, warnings;
  std::string area_line;  // the summary of DBRIDGE.ADF, "" when not looked at
};

void error(Check* c, const std::string& line) { c->errors.push_back(line); }
void warning(Check* c, const std::string& line) { c->warnings.push_back(line); }

// The functions named on the command line: words, each with the switch it takes, or command
// files whose every line counts.
void name_functions(const std::vector<const char*>& words, Check* c) {
  for (size_t i = 0; i < words.size(); ++i) {
    const char* w = words[i];
    if (w[0] == '@') {
      std::string name(w + 1);
      str_upper(name.data());
      c->run.outcome = Outcome{};
      CommandFileReport report;
      ExitCode e = for_each_command(
          c->run, name.c_str(),
          [c](const PLM_Function* f, const char*) {
            c->named |= f->bit;
            return ExitCode::ok;
          },
          &report);
      if (e != ExitCode::ok) error(c, c->run.outcome.line);
      for (const std::string& line : report.bad_lines) error(c, line);
      if (report.byte_order_mark) {
        warning(c, "The command file " + name +
                       " begins with a UTF-8 byte-order mark; it is skipped (save the file as "
                       "plain text)");
      }
      continue;
    }
    // The word and its switch, when the next word is one.
    FunctionMatch m = match_function({w}, w);
    if (m.function != nullptr && i + 1 < words.size() && words[i + 1][0] != '@') {
      const std::string both = std::string(w) + " " + words[i + 1];
      if (match_function({w, words[i + 1]}, both).function != nullptr) ++i;
    }
    if (m.function != nullptr) {
      c->named |= m.function->bit;
    } else {
      error(c, m.problem);
    }
  }
}

// Loads the configuration as a run would, writing nothing; false when there is none to check.
bool load(const char* prog_path, Check* c) {
  const std::string prefix = config_prefix(c->config, prog_path);
  c->cfg_shown = prefix.empty() ? (dos::HostPath(dos::current_dir()) / "PELMORA.CFG").str()
                                : prefix + "PELMORA.CFG";
  c->run.outcome = Outcome{};
  if (check_config(c->run, &c->config, prog_path, false) != ExitCode::ok) {
    error(c, c->run.outcome.line);
    return false;
  }
  if (!c->config.compiled) {
    warning(c, "No PELMORA.CFG: PELMORA.PRM is checked as it is");
  }
  return true;
}

// Unknown keywords and lines cut at 79 characters; addresses that do not parse whole are
// reported with what needs them.
void text_mistakes(Check* c) {
  const CompileReport& r = c->config.report;
  for (const CompileReport::Problem& p : r.problems) {
    bool address = false;
    for (const CompileReport::BadAddress& b : r.bad_addresses) address |= b.line == p.line;
    if (!address) warning(c, p.message);
  }
  // Values not stored as written: a text longer than its field, a number out of range (errors:
  // the functions that read them refuse to run), an 11th DOWNLINK (left out).
  for (const CompileReport::Unstored& u : r.unstored) {
    if (u.error) {
      error(c, u.message);
    } else {
      warning(c, u.message);
    }
  }
  if (r.byte_order_mark) {
    warning(c, c->config.dir +
                   "PELMORA.CFG begins with a UTF-8 byte-order mark; it is skipped (save the file "
                   "as plain text)");
  }
}

// Keywords given more than once: the last line wins.
void repeated_keywords(Check* c) {
  for (const auto& [word, lines] : c->config.report.keyword_lines) {
    if (lines.size() < 2) continue;
    std::string s = std::string(trim_right(word)) + " is given on lines";
    for (size_t i = 0; i < lines.size(); ++i) {
      s += (i == 0 ? " " : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
    }
    s += "; line " + std::to_string(lines.back()) + " wins";
    warning(c, s);
  }
}

// What the named functions need is an error when missing; what only the others need, a warning
// (so is an address that does not parse whole and that no function uses).
void function_needs(Check* c) {
  std::vector<std::string> errors;
  for (const Finding& f : configuration_lacks(c->config, c->named, true)) {
    if (f.code == ExitCode::ok) {
      warning(c, f.line);
    } else {
      errors.push_back(f.line);
      error(c, f.line);
    }
  }
  constexpr unsigned kAll = (fn::echolist << 1) - 1;
  for (const Finding& f : configuration_lacks(c->config, kAll & ~c->named, true)) {
    if (f.code == ExitCode::ok) continue;
    if (std::find(errors.begin(), errors.end(), f.line) == errors.end()) warning(c, f.line);
  }
  for (const CompileReport::BadAddress& b : c->config.report.bad_addresses) {
    const KeywordRow* k = find_keyword(trim_right(b.keyword));
    if (k != nullptr && (k->needed_by & kAll) != 0 &&
        (k->kind != KeywordKind::list || c->run.cfg.auto_down != 0)) {
      continue;  // reported above
    }
    warning(c, c->config.dir + "PELMORA.CFG line " + std::to_string(b.line) + ": " +
                   std::string(trim_right(b.keyword)) + " " + b.text +
                   " is not a node address (no function uses it)");
  }
}

// The log: named without a level, nothing is written; in a directory that is not there, the run
// goes on without it.
void log_settings(Check* c) {
  const std::string path = field_text(c->run.cfg.log_path);
  if (path.empty()) return;
  if (c->run.cfg.log_type == 0) {
    warning(c,
            "LOGFILE " + path + " is set but LOGLEVEL is not TERSE or VERBOSE: no log is written");
    return;
  }
  const std::string dir(dos::dos_directory(path));
  if (char drive = unmapped_drive(path)) {
    warning(c, "LOGFILE " + path + ": drive " + drive + ": is not mapped (set PELMORA_DRIVE_" +
                   drive + "); the runs go on without a log");
  } else if (!dir.empty() && !dos::is_directory(dir)) {
    warning(c, "LOGFILE " + path + ": the directory " + shown_path(dir) +
                   " does not exist; the runs go on without a log");
  }
}

// Every run writes in the configuration directory: PELMORA.PRM when the text changed, the run
// lock, the journal of the mail moves.
void state_files(Check* c) {
  const std::string& config_dir = c->config.dir;
  const std::string dir = config_dir.empty() ? std::string(".") : config_dir;
  const std::string shown = config_dir.empty() ? dos::current_dir() : config_dir;
  if (!dos::directory_writable(dir)) {
    error(c, "The configuration directory " + shown + " is not writable for " + dos::this_user() +
                 " (it belongs to " + dos::owner_of(dir) +
                 "): PELMORA.PRM, the run lock PELMORA.LCK and the journal .PELMORA.JNL are "
                 "written there");
  }
  // The journal is appended to where it stands: the file itself must be writable.
  const std::string journal = config_dir + ".PELMORA.JNL";
  if (dos::entry_kind(journal) != dos::EntryKind::none && !dos::file_writable(journal)) {
    error(c, shown_path(journal) + " is not writable for " + dos::this_user() + " (it belongs to " +
                 dos::owner_of(journal) + ")");
  }
}

// The area file as the area tools would see it.
void area_file(Check* c) {
  const bool named = (c->named & fn::area_tools) != 0;
  if (c->run.cfg.mailer_dir[0] == '\0' && !named) return;
  std::string problem;
  c->area_line = area_file_summary(c->run, &problem);
  if (c->area_line.empty()) {
    c->area_line = "Area file " + shown_path(adf_path(c->run)) + " not found";
    // The tools end with exit code 4 (PURGELST too, going on with the next function); a
    // MAILERDIR on a drive that is not mapped is said above.
    const std::string mailer_dir = field_text(c->run.cfg.mailer_dir);
    if (named && !unmapped_drive(mailer_dir)) {
      error(c, "DBRIDGE.ADF not found: " + shown_path(adf_path(c->run)));
    }
  }
  // AREASBBS writes AREAS.BBS beside the area file; a read-only one is never replaced.
  const std::string areas_bbs = field_text(c->run.cfg.mailer_dir) + "AREAS.BBS";
  if ((c->named & fn::areasbbs) != 0 && dos::entry_kind(areas_bbs) != dos::EntryKind::none &&
      !dos::file_writable(areas_bbs)) {
    error(c, "The file " + shown_path(areas_bbs) + " is not writable for " + dos::this_user());
  }
  if (problem.empty()) return;
  if ((c->named & fn::area_tools) != 0) {
    error(c, problem);
  } else {
    warning(c, problem);
  }
}

// Claims and copies of the mail move that no journal of this configuration lists (pelmora(1)
// says how to give them back), sources kept back from an older version's batch, and mail
// directories that cannot be listed: errors for a named mail function, which would leave them,
// warnings otherwise.
void mail_claims(Check* c) {
  std::vector<std::string> lines = mail::sides_problems(c->run);
  if (std::string id = mail::identity_problem(c->run); !id.empty()) lines.push_back(id);
  for (std::string& line : mail::unlisted_claims(c->run)) lines.push_back(std::move(line));
  // Each run ends with exit code 2 while one is kept back.
  for (const std::string& source : mail::kept_back_sources(c->run)) {
    lines.push_back(source +
                    " is kept back from an older version's batch: an older Pelmora may have "
                    "delivered it (pelmora --pending says how to resolve it)");
  }
  for (const std::string& line : lines) {
    if ((c->named & fn::mail) != 0) {
      error(c, line);
    } else {
      warning(c, line);
    }
  }
}

// What waits (kept netmail work, files still arriving, TICs waiting for their file): counted for
// a named mail function, with where to see them. Waiting is no error: each run goes on with it.
void waiting_work(Check* c) {
  if ((c->named & fn::mail) == 0) return;
  const size_t kept = mail::read_kept(c->run).size();
  size_t files = 0;
  {
    SettleWatch watch(c->run);
    files = watch.waiting().size();
  }
  if (kept == 0 && files == 0) return;
  warning(c, std::to_string(kept) + " netmail" + (kept == 1 ? "" : "s") +
                 " kept for the next run, " + std::to_string(files) + " file" +
                 (files == 1 ? "" : "s") + " waiting (pelmora --pending lists them)");
}

std::string count(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

ExitCode print(const Check& c) {
  std::string out;
  for (const std::string& e : c.errors) out += "error: " + printable(e) + "\n";
  for (const std::string& w : c.warnings) out += "warning: " + printable(w) + "\n";
  out += "Configuration " + c.cfg_shown + "\n";
  if (c.named != 0) out += "Checked for " + function_names(c.named) + "\n";
  if (!c.area_line.empty()) out += c.area_line + "\n";
  if (c.errors.empty() && c.warnings.empty()) {
    out += "No problems found\n";
  } else {
    out += count(c.errors.size(), "error") + ", " + count(c.warnings.size(), "warning") + "\n";
  }
  dos::write_stdout(out);
  return c.errors.empty() ? ExitCode::ok : ExitCode::no_function;
}

}  // namespace

ExitCode check_configuration(Run& run, Config* config, const char* prog_path,
                             const std::vector<const char*>& words) {
  Check c(run, *config);
  name_functions(words, &c);
  if (load(prog_path, &c)) {
    text_mistakes(&c);
    repeated_keywords(&c);
    function_needs(&c);
    log_settings(&c);
    state_files(&c);
    mail_claims(&c);
    waiting_work(&c);
    area_file(&c);
  }
  return print(c);
}
