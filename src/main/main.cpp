// The entry point: prepares the screen, loads the configuration, opens the log and runs the one
// function named on the command line or every function named in a command file.

#include "main/main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adf/areasbbs.h"
#include "adf/chkareas.h"
#include "adf/echolist.h"
#include "adf/makept.h"
#include "adf/purgelst.h"
#include "adf/reader.h"
#include "config/config.h"
#include "config/keywords.h"
#include "config/load.h"
#include "config/needs.h"
#include "config/settle.h"
#include "dos/dos.h"
#include "dos/dry_run.h"
#include "log/failure.h"
#include "log/log.h"
#include "log/run_lock.h"
#include "mail/getmail.h"
#include "mail/identity.h"
#include "mail/kept.h"
#include "mail/move.h"
#include "mail/putmail.h"
#include "main/check.h"
#include "main/exit_codes_help.h"
#include "main/functions.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "misc/version.h"
#include "tick/tick.h"

namespace {

// The program's own path and its first argument (upper case), each cut to 79 characters.
struct PLM_Arg {
  char arg_1[80];
  char arg_2[80];
};

constexpr PLM_Function kFunctions[] = {
    {"TICKFIX", "User activated function TICKFIX", tickfix, fn::tickfix, Switches::none},
    {"TICKCHK", "User activated function TICKCHK", tickchk, fn::tickchk, Switches::update_sums},
    {"GETMAIL", "User activated function GETMAIL", get_mail, fn::getmail, Switches::none},
    {"PUTMAIL", "User activated function PUTMAIL", put_mail, fn::putmail, Switches::none},
    {"AREASBBS", "User activated function AREASBBS", areas_bbs, fn::areasbbs, Switches::passthru},
    {"CHKAREAS", "User activated function CHKAREAS", check_areas, fn::chkareas, Switches::none},
    {"PURGELST", "User activated function PURGELST", purgelst, fn::purgelst, Switches::none},
    {"MAKEPT", "User activated function MAKEPT", make_pthr, fn::makept, Switches::none},
    {"ECHOLIST", "User activated function ECHOLIST", echolist, fn::echolist, Switches::none},
};

constexpr char kUsage[] =
    "Usage: pelmora [-v] [-c DIR] FUNCTION [/Q | /U]\n"
    "       pelmora [-v] [-c DIR] @COMMANDFILE\n"
    "       pelmora [-c DIR] --check [FUNCTION... | @COMMANDFILE]\n"
    "       pelmora [-c DIR] --adopt\n"
    "       pelmora [-v] [-c DIR] --dry-run FUNCTION | @COMMANDFILE\n"
    "       pelmora [-c DIR] --pending | --drop-kept | --give-back PATH\n"
    "       pelmora --help | -h | --version\n"
    "\n"
    "Runs one function on a D'Bridge system, or every function listed in a command file\n"
    "(one per line; lines beginning with '%' or a blank are skipped). An argument that begins\n"
    "with '@' is always a command file.\n"
    "\n"
    "Functions: AREASBBS (with /Q: QBBS-style areas only), CHKAREAS, PURGELST, ECHOLIST,\n"
    "           MAKEPT, GETMAIL, PUTMAIL, TICKFIX, TICKCHK (with /U or -U: a replaced file's\n"
    "           Size and Crc are written into its TIC)\n"
    "\n"
    "Options come before the function word or @COMMANDFILE (-v anywhere):\n"
    "  -c DIR, --config DIR  the configuration directory (wins over PELMORA_DIR)\n"
    "  --check, -n  compile PELMORA.CFG in memory and check it for the functions named (for\n"
    "               every function of the command file); changes nothing. Errors (the run\n"
    "               would fail or do the wrong thing) end it with exit code 1, warnings with 0\n"
    "  --adopt      the configuration directory is a copy of another, or was restored to a new\n"
    "               place, and the original is gone: it keeps its identity (.PELMORA.ID) and\n"
    "               its mail functions work again\n"
    "  --dry-run  reads what the function reads and prints, one line each, what it would\n"
    "             change (\"would write C:\\DB\\AREAS.BBS (123 lines, 4 changed)\"); changes\n"
    "             nothing: no file, no PELMORA.PRM, no lock, no log, no journal. Never\n"
    "             waits: a file still arriving is listed as \"would wait for ...\"\n"
    "  --pending    list what waits in this configuration (files still arriving, TICs and\n"
    "               netmails waiting for their file, netmail work kept, claims no journal\n"
    "               lists), with its age and what to do; changes nothing\n"
    "  --drop-kept  forget the netmail work kept for the next runs (once the sysop has seen\n"
    "               to those messages)\n"
    "  --give-back PATH  hand a claim that no journal lists, or a file kept back from an older\n"
    "               version's batch (as --pending names them), to the next run, which moves it\n"
    "               (once the sysop has made sure it was not delivered)\n"
    "  -v, --verbose  also write every line logged, at any level, to standard error (after the\n"
    "                 status screen, when one is shown)\n"
    "\n"
    "The configuration PELMORA.CFG is read from the current directory, or from the directory\n"
    "named by -c or PELMORA_DIR; every run compiles it and rewrites PELMORA.PRM when that\n"
    "differs. DOS drive X: is the host directory in PELMORA_DRIVE_X.\n"
    "\n"
    "A function the configuration cannot serve does nothing and fails: an address it needs\n"
    "that does not parse whole (exit 3), a directory it needs that is missing (exit 2).\n"
    "\n"
    "One run at a time: a run holds a lock on PELMORA.LCK in the configuration directory; a\n"
    "second run waits up to 60 seconds (PELMORA_WAIT=seconds) and then ends with exit code 5.\n"
    "GETMAIL, PUTMAIL, TICKCHK and TICKFIX leave a file not yet seen unchanged for 2\n"
    "seconds (PELMORA_SETTLE=seconds) for the next run.\n"
    "Every run that fails writes one line saying why to standard error and to the log.\n"
    "\n"
    "Exit codes:\n";

void log_notice(void* run, const char* text) { log_puts(*static_cast<RunLog*>(run), text, 1); }

bool is_verbose_option(const char* a) {
  return std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0;
}

// Takes -v / --verbose out of the arguments, wherever they stand; the rest keep their order.
bool take_verbose(int& argc, char** argv) {
  bool verbose = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (is_verbose_option(argv[i])) {
      verbose = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (kept < argc) argv[kept] = nullptr;
  argc = kept;
  return verbose;
}

// The exit-code table with each line longer than 79 columns broken at a blank, the rest
// indented under the meaning.
std::string wrapped_table(std::string_view table) {
  constexpr size_t kWidth = 79, kIndent = 9;
  std::string out;
  while (!table.empty()) {
    size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    size_t indent = 0;
    while (indent + line.size() > kWidth) {
      size_t cut = line.rfind(' ', kWidth - indent);
      if (cut == std::string_view::npos || cut <= kIndent) break;
      out.append(indent, ' ');
      out.append(line.substr(0, cut));
      out += '\n';
      line.remove_prefix(cut + 1);
      indent = kIndent;
    }
    out.append(indent, ' ');
    out.append(line);
    out += '\n';
  }
  return out;
}

// Copies at most the field's room less one character and terminates it.
void copy_arg(char (&field)[80], const char* arg) {
  std::snprintf(field, sizeof field, "%s", arg ? arg : "");
}

}  // namespace

namespace {

// A switch the function takes after its word: /Q, -Q or Q after AREASBBS; /U or -U after
// TICKCHK.
bool is_switch_of(const PLM_Function& f, std::string_view w) {
  switch (f.switches) {
    case Switches::passthru:
      return iequals(w, "/Q") || iequals(w, "-Q") || iequals(w, "Q");
    case Switches::update_sums:
      return iequals(w, "/U") || iequals(w, "-U");
    case Switches::none:
      break;
  }
  return false;
}

// Edits (insert, delete, replace a letter) that turn one word into the other, in any case.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = iequals(a.substr(i - 1, 1), b.substr(j - 1, 1));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The function word a text that is not one most likely meant: the first word of the table it
// holds, else one a slip of two letters away from its first word; nullptr when none is close.
const PLM_Function* likely_meant(const std::vector<std::string_view>& words) {
  std::string all;
  for (std::string_view w : words) all.append(w).push_back(' ');
  str_upper(all.data());
  for (const PLM_Function& f : kFunctions) {
    if (all.find(f.word) != std::string::npos) return &f;
  }
  const PLM_Function* best = nullptr;
  size_t best_distance = 3;
  for (const PLM_Function& f : kFunctions) {
    const size_t d = edit_distance(words.empty() ? std::string_view() : words[0], f.word);
    if (d < best_distance) {
      best = &f;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

FunctionMatch match_function(const std::vector<std::string_view>& words, std::string_view shown) {
  FunctionMatch m;
  std::vector<std::string_view> given;
  for (std::string_view w : words) {
    w = trim_right(w);
    if (!w.empty()) given.push_back(w);
  }
  if (!given.empty()) {
    for (const PLM_Function& f : kFunctions) {
      if (!iequals(given[0], f.word)) continue;
      if (given.size() == 1 || (given.size() == 2 && is_switch_of(f, given[1]))) {
        m.function = &f;
        return m;
      }
      break;
    }
  }
  m.problem = std::string(shown) + " is not a function word";
  const PLM_Function* meant = likely_meant(given);
  m.problem += meant != nullptr ? std::string(" (did you mean ") + meant->word + "?)"
                                : std::string(" (see pelmora --help)");
  return m;
}

std::vector<std::string_view> line_words(std::string_view line) {
  std::vector<std::string_view> out;
  constexpr std::string_view kBlanks = " \t\r\n";
  while (true) {
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const size_t end = line.find_first_of(kBlanks);
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return out;
}

namespace {

// "/U" or "-U", in either case.
bool is_update_switch(std::string_view word) {
  return word.size() == 2 && (word[0] == '/' || word[0] == '-') &&
         (word[1] == 'U' || word[1] == 'u');
}

}  // namespace

bool update_switch_in_args(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    if (is_update_switch(argv[i])) return true;
  }
  return false;
}

int16_t passthru_from_args(int argc, const char* const* argv, int16_t current) {
  if (argc != 3) return -1;
  // A switch such as /Q or -Q: its second character decides.
  const char* sw = argv[2];
  char c = sw[0] != '\0' ? sw[1] : '\0';
  return (c == 'q' || c == 'Q') ? 0 : current;
}

ExitCode run_function(Run& run, const PLM_Function* f) {
  log_puts(run, f->activated, 1);
  std::function<ExitCode()> area_file;
  if ((f->bit & fn::area_tools) != 0) {
    area_file = [&run] { return adf_exists(run) ? ExitCode::ok : adf_missing(run); };
  }
  ExitCode e = refuse_unless_served(run, f->bit, area_file);
  if (e == ExitCode::ok) e = f->entry(run);
  // PURGELST never stops a command file: its failure is the run's outcome (its line logged and
  // the exit code it gives), and the functions after it still run.
  if (f->bit == fn::purgelst && e != ExitCode::interrupted && !dos::interrupted()) {
    return ExitCode::ok;
  }
  return e;
}

namespace {

// Seconds to wait for the run lock: PELMORA_WAIT when it is a number, else 60.
int lock_wait_seconds() {
  const std::string v = dos::env("PELMORA_WAIT");
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) {
    return 60;
  }
  return std::stoi(v);
}

// The log file named by the configuration, opened when the level asks for one. Without it the
// run goes on; the lines still show in the log window, and standard error says why the file is
// missing.
void open_log_file(Run& run) {
  const PLM_Cfg& cfg = run.cfg;
  if (cfg.log_type == 0 || cfg.log_path[0] == '\0') return;
  if (log_open(run, cfg.log_path, cfg.log_type)) return;
  std::string why = unmapped_drive(cfg.log_path)
                        ? "Cannot open the log file " + shown_path(cfg.log_path)
                        : "Cannot open the log file " + shown_path(cfg.log_path) + ": " +
                              failure_reason(cfg.log_path, log_open_error(run));
  log_puts(run, why.c_str(), 1);
  error_line(run, "pelmora: " + why);
}

// The line of a run that gave up waiting for the lock, also in the log of the configuration
// (read as it is, never written: the run that holds the lock may be writing it).
ExitCode gave_up_waiting(Run& run, Config* config, const PLM_Arg& plm_arg,
                         const dos::RunLock& run_lock, const std::string& shown, int wait) {
  const std::string holder = run_lock.holder();
  const std::string line = "Another Pelmora run (" +
                           (holder.empty() ? std::string("which one cannot be told") : holder) +
                           ") holds " + shown_path(shown) + "; gave up after " +
                           std::to_string(wait) + " s (PELMORA_WAIT sets the wait)";
  if (check_config(run, config, plm_arg.arg_1, false) == ExitCode::ok) open_log_file(run);
  run.outcome = Outcome{};
  return fail(run, ExitCode::busy, line);
}

ExitCode take_run_lock(Run& run, Config* config, const PLM_Arg& plm_arg, dos::RunLock* run_lock) {
  // Without a configuration there is nothing to run, and no lock is left behind.
  if (!config_files_exist(*config, plm_arg.arg_1)) return ExitCode::ok;
  const std::string prefix = config_prefix(*config, plm_arg.arg_1);
  const std::string lock = prefix + "PELMORA.LCK";
  // Named with its directory, also when that is the current one.
  const std::string shown =
      prefix.empty() ? (dos::HostPath(dos::current_dir()) / "PELMORA.LCK").str() : lock;
  const int wait = lock_wait_seconds();
  dos::HostPath lock_host;  // none on an unmapped drive: the lock then fails to be created
  (void)dos::host_path(lock, &lock_host);
  // A FIFO, a device or a directory under the lock's name: never opened, and said as it is.
  if (const dos::EntryKind kind = dos::entry_kind(lock);
      kind == dos::EntryKind::other || kind == dos::EntryKind::directory) {
    return fail(run, ExitCode::file_error,
                "Cannot create the run lock " + shown_path(shown) + ": it is not a regular file");
  }
  switch (run_lock->acquire(lock_host, wait)) {
    case dos::RunLock::acquired:
      break;
    case dos::RunLock::busy:
      return gave_up_waiting(run, config, plm_arg, *run_lock, shown, wait);
    case dos::RunLock::interrupted:
      return ExitCode::interrupted;
    case dos::RunLock::failed:
      return fail_state_file(run, ExitCode::file_error, "create the run lock", shown,
                             run_lock->error());
  }
  run.lock_held = true;
  // The temporaries of this run carry the configuration's identity (read from where the
  // configuration is, as check_config will set it), and the sweeps remove only its own.
  config->dir = prefix;
  mail::own_temporaries(run);
  // Temporary files of runs that were killed: nothing else can be writing them now.
  clear_stale_temps(run, prefix.empty() ? std::string(".") : prefix);
  return ExitCode::ok;
}

// The arguments as the sysop typed them, one blank between each.
std::string joined(const std::vector<const char*>& args) {
  std::string out;
  for (const char* a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// The run itself, once the options are handled: args[0] is the function word or @FILE (absent
// when none was given), the rest its switches. The run lock is held until the process ends.
ExitCode run_all(Run& run, Config* config, const char* prog, const std::vector<const char*>& args,
                 dos::RunLock* run_lock) {
  PLM_Arg plm_arg{};
  copy_arg(plm_arg.arg_1, prog);
  if (!args.empty()) {
    copy_arg(plm_arg.arg_2, args[0]);
    str_upper(plm_arg.arg_2);
  }

  // One run at a time: the lock is taken before the screen is drawn, so a waiting run does not
  // draw over the screen of the run it waits for. A dry run changes nothing, the lock file
  // included: it takes no lock, writes no PELMORA.PRM and opens no log file.
  const bool dry = dos::dry_run();
  if (!dry) {
    if (ExitCode e = take_run_lock(run, config, plm_arg, run_lock); e != ExitCode::ok) return e;
  }

  run.screen.screen.start();
  run.screen.screen.set_cursor(0);
  run.screen.build();
  dos::set_notice(log_notice, static_cast<RunLog*>(&run));
  if (ExitCode e = check_config(run, config, plm_arg.arg_1, !dry); e != ExitCode::ok) return e;
  run.passthru = run.cfg.passthru;
  // File sharing is always there: the platform layer keeps the deny modes with file locks.
  const PLM_Cfg& cfg = run.cfg;
  run.screen.fill_info(format_node(cfg.own_zone, cfg.own_net, cfg.own_node, cfg.own_point).c_str(),
                       true);
  if (!dry) open_log_file(run);

  log_puts(run, "----------------------------------------------------------", 1);
  log_printf(run, 1, "Pelmora %s firing up", PLM_VERSION);
  // The configuration's mistakes, found before the log was open, reach it now.
  for (const CompileReport::Problem& p : config->rewrite_problems) {
    log_puts(run, p.message.c_str(), 1);
  }
  if (dos::interrupted()) return ExitCode::interrupted;

  ExitCode result = ExitCode::ok;
  // An argument that begins with '@' names a command file, whatever words its name holds. Its
  // name is taken whole from the argument, whatever its length.
  if (plm_arg.arg_2[0] == '@') {
    std::string name(args[0] + 1);
    str_upper(name.data());
    log_printf(run, 1, "Reading commands from %s", name.c_str());
    result = read_commands(run, name.c_str());
  } else if (const FunctionMatch m = match_function({args.begin(), args.end()}, joined(args));
             m.function != nullptr) {
    // The function's switches, as the command line of old had them: the word and what follows.
    const PLM_Function* f = m.function;
    std::vector<const char*> argv{prog};
    argv.insert(argv.end(), args.begin(), args.end());
    const int argc = static_cast<int>(argv.size());
    if (f->switches == Switches::passthru) {
      run.passthru = passthru_from_args(argc, argv.data(), run.passthru);
    }
    if (f->switches == Switches::update_sums) {
      run.update_sums = update_switch_in_args(argc, argv.data());
    }
    result = run_function(run, f);
  } else {
    // Nothing runs unless the arguments are a function word and its switch, whole: a word
    // inside a longer one (NOPUTMAIL, a line renamed to disable it) or words after it would
    // otherwise run a function the sysop did not ask for.
    log_puts(run, "User didn't read the docs :-(", 1);
    result =
        fail(run, ExitCode::no_function,
             !trim(joined(args)).empty() ? m.problem
                                         : std::string("No function named (see pelmora --help)"));
  }
  if (result == ExitCode::ok && dos::interrupted()) result = ExitCode::interrupted;
  return result;
}

// pelmora --adopt, under the run lock: the configuration directory keeps the identity its file
// holds and is recorded as its place (mail/identity.h).
ExitCode adopt(Run& run, Config* config, const char* prog, dos::RunLock* run_lock) {
  PLM_Arg plm_arg{};
  copy_arg(plm_arg.arg_1, prog);
  if (ExitCode e = take_run_lock(run, config, plm_arg, run_lock); e != ExitCode::ok) return e;
  if (ExitCode e = check_config(run, config, prog); e != ExitCode::ok) return e;
  open_log_file(run);
  return mail::adopt_identity(run);
}

// pelmora --pending: what waits in this configuration, with its age and what the sysop can do.
// Reads only.
ExitCode list_pending(Run& run, Config* config, const char* prog) {
  if (ExitCode e = check_config(run, config, prog, false); e != ExitCode::ok) return e;
  std::string out;
  auto age = age_text;
  int count = 0;
  {
    SettleWatch watch(run);
    for (const SettleWatch::Waiting& w : watch.waiting()) {
      ++count;
      if (w.for_its_file) {
        out += "waits for its file  " + w.path + "  (first seen " + age(w.age_ns) +
               " ago): deleted once PELMORA_TICWAIT has passed and its file is still missing; "
               "delete it by hand to drop it now\n";
      } else {
        out += "still arriving      " + w.path + "  (first seen " + age(w.age_ns) +
               " ago): taken once it is seen unchanged for PELMORA_SETTLE seconds; nothing to do\n";
      }
    }
  }
  const int64_t now = dos::wall_clock_ns();
  for (const mail::KeptMessage& k : mail::read_kept(run)) {
    ++count;
    out += std::string("kept netmail work   ") + k.path + "  (" +
           (k.work == 'D' ? "to be deleted by GETMAIL" : "to be flagged as sent by PUTMAIL") +
           ", kept " + age(now > k.since ? now - k.since : 0) +
           " ago): each run tries again; pelmora --drop-kept forgets it once you have seen to "
           "it\n";
  }
  if (const std::string adopt = mail::identity_waiting(run); !adopt.empty()) {
    ++count;
    out += adopt + "\n";
  }
  if (run.cfg.own_mailer || run.cfg.up_mailer) {
    for (const std::string& line : mail::unlisted_claims(run)) {
      ++count;
      out += "claim or copy       " + line;
      // A copy is the remains of a stopped run: the sweep's or the sysop's. A claim holds mail.
      if (line.rfind("Claim of ", 0) == 0) {
        out +=
            ": compare it with what was delivered; delete it if it arrived, else pelmora "
            "--give-back PATH puts it back for the next run";
      }
      out += "\n";
    }
    for (const std::string& line : mail::journal_waiting(run)) {
      ++count;
      out += line + "\n";
    }
  }
  if (count == 0) out = "Nothing waits.\n";
  dos::write_stdout(out);
  return ExitCode::ok;
}

// pelmora --drop-kept: the netmail work kept is forgotten, under the run lock.
ExitCode drop_kept_work(Run& run, Config* config, const char* prog, dos::RunLock* lock) {
  PLM_Arg plm_arg{};
  copy_arg(plm_arg.arg_1, prog);
  if (ExitCode e = take_run_lock(run, config, plm_arg, lock); e != ExitCode::ok) return e;
  if (ExitCode e = check_config(run, config, prog, false); e != ExitCode::ok) return e;
  const int n = mail::drop_kept(run);
  if (n < 0) {
    return fail(run, ExitCode::file_error,
                std::string("Cannot write ") + run.config.dir + mail::kKeptName);
  }
  dos::write_stdout(std::to_string(n) + " kept netmail" + (n == 1 ? "" : "s") +
                    " no longer kept\n");
  return ExitCode::ok;
}

// pelmora --give-back PATH: the claim goes back under its file's own name, or the file kept back
// is handed to the next run, under the run lock.
ExitCode give_back(Run& run, Config* config, const char* prog, const std::string& claim,
                   dos::RunLock* lock) {
  PLM_Arg plm_arg{};
  copy_arg(plm_arg.arg_1, prog);
  if (ExitCode e = take_run_lock(run, config, plm_arg, lock); e != ExitCode::ok) return e;
  if (ExitCode e = check_config(run, config, prog, false); e != ExitCode::ok) return e;
  open_log_file(run);
  return mail::give_back_claim(run, claim);
}

// The options, which come before the first function word or @FILE.
struct Options {
  bool help = false, version = false, check = false, adopt = false, dry_run = false;
  bool pending = false, drop_kept = false, give_back = false;
  std::string claim;               // --give-back's
  std::string bad;                 // an option not known, or -c without its directory
  std::vector<const char*> words;  // the function word or @FILE and what follows
};

Options parse_options(int argc, char** argv, Config* config) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--check" || a == "-n") {
      o.check = true;
    } else if (a == "--adopt") {
      o.adopt = true;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--pending") {
      o.pending = true;
    } else if (a == "--drop-kept") {
      o.drop_kept = true;
    } else if (a == "--give-back") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        o.bad = "The option --give-back needs the path of a claim or of a file kept back";
        break;
      }
      o.give_back = true;
      o.claim = argv[++i];
    } else if (a == "-c" || a == "--config") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        o.bad = "The option " + std::string(a) + " needs a directory";
        break;
      }
      config->dir_option = argv[++i];
    } else if (a.rfind("--config=", 0) == 0 && a.size() > 9) {
      config->dir_option = std::string(a.substr(9));
    } else if (a.size() > 1 && a[0] == '-') {
      o.bad = "Unknown option " + std::string(a);
      break;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) o.words.push_back(argv[i]);
  return o;
}

}  // namespace

int pelmora_main(int argc, char** argv) {
  // The run: its configuration, log, outcome and lock, owned here and handed down.
  Config config;
  Run run(config);
  log_set_echo(run, argc >= 1 && take_verbose(argc, argv));
  const Options o = parse_options(argc, argv, &config);
  if (o.help) {
    dos::write_stdout(std::string(kUsage) + wrapped_table(kExitCodeTable));
    return 0;
  }
  if (o.version) {
    dos::write_stdout(version_line("pelmora") + "\n");
    return 0;
  }
  if (!o.bad.empty()) {
    error_line(run, "pelmora: " + o.bad + " (see pelmora --help)");
    return exit_status(ExitCode::no_function);
  }
  if (o.check) {
    return exit_status(check_configuration(run, &config, argc >= 1 ? argv[0] : "", o.words));
  }
  if (o.pending || o.drop_kept || o.give_back) {
    dos::RunLock lock;
    const char* prog = argc >= 1 ? argv[0] : "";
    const ExitCode e = o.pending     ? list_pending(run, &config, prog)
                       : o.give_back ? give_back(run, &config, prog, o.claim, &lock)
                                     : drop_kept_work(run, &config, prog, &lock);
    if (e != ExitCode::ok && !run.outcome.line.empty()) {
      error_line(run, "pelmora: " + run.outcome.line);
    }
    return exit_status(e);
  }

  dos::catch_interrupts();
  dos::RunLock run_lock;
  if (o.dry_run) dos::set_dry_run(true);
  ExitCode returned = o.adopt ? adopt(run, &config, argc >= 1 ? argv[0] : "", &run_lock)
                              : run_all(run, &config, argc >= 1 ? argv[0] : "", o.words, &run_lock);
  // A dry run that reached a change it does not simulate was stopped there by the platform
  // layer: it says so, as a failure, whatever the function made of the refusal.
  if (o.dry_run && dos::dry_run_refusals() > 0 && run.outcome.line.empty()) {
    returned = fail(run, ExitCode::file_error,
                    "The dry run reached a change it does not simulate (" +
                        dos::first_dry_run_refusal() + "); nothing was changed");
  }
  // The outcome alone decides how the process ends: the first failure reported, a signal (128 +
  // its number, whatever the step it cut short made of it), or a step's code with its general
  // line when the step returned a failure without reporting one.
  const ExitCode result = settle_outcome(run, returned);
  dos::set_notice(nullptr);
  if (result != ExitCode::ok) {
    // A run that failed ends without its closing line, with its one line saying why: in the log
    // (where it is already) and on standard error once the terminal is restored.
    run.screen.screen.end();
    error_line(run, "pelmora: " + run.outcome.line);
    log_close(run);
    return exit_status(result);
  }

  log_printf(run, 1, "Pelmora %s shut down", PLM_VERSION);
  log_close(run);
  return 0;
}
