// The configuration record and its loading at start-up: find PELMORA.CFG and PELMORA.PRM,
// recompile the text when the precompiled file is missing or older, load the record.

#include "config/config.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "config/keywords.h"
#include "config/load.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"

int older(const dos::FindEntry& first, const dos::FindEntry& second) {
  return first.mtime_ns < second.mtime_ns ? -1 : 0;
}

std::string config_prefix(const Config& config, const char* prog_path) {
  std::string dir = config.dir_option.empty() ? dos::env("PELMORA_DIR") : config.dir_option;
  if (!dir.empty()) {
    // Ended with the system's separator, so that a path shown is written one way throughout.
    if (dir.back() != '/' && dir.back() != '\\') dir = (dos::HostPath(dir) / "").str();
    return dir;
  }
  const char* hit = std::strstr(prog_path, "PELMORA.EXE");
  return hit ? std::string(prog_path, static_cast<size_t>(hit - prog_path)) : std::string();
}

namespace {

// A loaded record comes from a file: make sure that every text ends inside its field and that
// the downlink count stays within its table, so no reader can run past the record.
template <size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

void sanitize_loaded(PLM_Cfg& rec) {
  terminate(rec.own_inbound);
  terminate(rec.own_inmail);
  terminate(rec.own_packets);
  terminate(rec.own_netmail);
  terminate(rec.own_queue);
  terminate(rec.mailer_dir);
  terminate(rec.up_inbound);
  terminate(rec.up_inmail);
  terminate(rec.up_packets);
  terminate(rec.up_netmail);
  terminate(rec.up_queue);
  terminate(rec.log_path);
  terminate(rec.purgelist);
  terminate(rec.rescan_file);
  terminate(rec.check_list);
  terminate(rec.echo_list);
  for (auto& entry : rec.forward) terminate(entry);
  terminate(rec.text_line);
  terminate(rec.temp_line);
  terminate(rec.log_line);
  terminate(rec.owner_name);
  if (rec.auto_num < 0) rec.auto_num = 0;
  if (rec.auto_num > 10) rec.auto_num = 10;
}

}  // namespace

namespace {

// The precompiled file's bytes, at most one more than a record (so that a longer file differs);
// false when it cannot be read (a missing file reads as empty).
bool read_prm(const std::string& prm_name, std::string* bytes) {
  bytes->clear();
  if (dos::entry_kind(prm_name) == dos::EntryKind::none) return true;
  dos::File f;
  if (!f.open(prm_name, dos::File::kRead)) return false;
  char buf[sizeof(PLM_Cfg) + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const long n = f.read(buf + got, sizeof buf - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->assign(buf, got);
  return true;
}

// PELMORA.CFG is there: it is compiled in memory on every run and the result is used. The
// precompiled file is rewritten when its bytes differ from the result (whatever the file times
// say), with the lines of a recompile; the mistakes of the text then go to standard error once.
ExitCode compile_and_use(RunLog& run, Config* config, const std::string& cfg_name,
                         const std::string& prm_name, bool may_write) {
  config->report = CompileReport();
  config->compiled = true;
  PLM_Cfg compiled{};
  if (ExitCode e = compile_in_memory(run, cfg_name.c_str(), &compiled, &config->report);
      e != ExitCode::ok) {
    log_printf(run, 1, "Reading configuration from textfile %s", cfg_name.c_str());
    if (config->report.fatal_line.empty()) return e;
    // What it was doing first, then why it stopped.
    log_puts(run, "Compiling configuration", 1);
    return fail(run, e, config->report.fatal_line);
  }
  const std::string image(reinterpret_cast<const char*>(&compiled), sizeof compiled);
  std::string stored;
  const bool readable = read_prm(prm_name, &stored);
  if (may_write && (!readable || stored != image)) {
    log_printf(run, 1, "Reading configuration from textfile %s", cfg_name.c_str());
    log_puts(run, "Compiling configuration", 1);
    // A problem of a keyword that functions read is said by every run of those functions
    // (config/needs.h); the rest only here, once.
    for (const CompileReport::Problem& p : config->report.problems) {
      if (keyword_readers(p.keyword) != 0) continue;
      error_line(run, "pelmora: " + printable(p.message));
      config->rewrite_problems.push_back(p);
    }
    for (const CompileReport::Unstored& u : config->report.unstored) {
      if (keyword_readers(u.keyword) != 0) continue;
      error_line(run, "pelmora: " + printable(u.message));
      config->rewrite_problems.push_back({u.line, u.message, u.keyword});
    }
    if (ExitCode e = write_precompiled(run, prm_name.c_str(), compiled); e != ExitCode::ok) {
      return e;
    }
  }
  log_printf(run, 1, "Reading precompiled configuration %s", prm_name.c_str());
  config->record = compiled;
  return ExitCode::ok;
}

// Only PELMORA.PRM is there: it is loaded as it is.
ExitCode load_precompiled(RunLog& run, PLM_Cfg* record, const std::string& prm_name) {
  log_printf(run, 1, "Reading precompiled configuration %s", prm_name.c_str());

  // Opened for reading without a lock: the precompiled file is read with deny_none.
  dos::File prm;
  if (!prm.open(prm_name, dos::File::kRead)) {
    return fail_file(run, ExitCode::file_error, "read", prm_name, prm.error());
  }

  unsigned char image[sizeof(PLM_Cfg)];
  const dos::ReadExact got = prm.read_exact(image, sizeof image);
  if (got.outcome == dos::ReadExact::failed) {
    return fail_file(run, ExitCode::file_error, "read", prm_name, prm.error());
  }
  if (got.outcome == dos::ReadExact::ended) {
    return failf(run, ExitCode::file_error,
                 "%s is shorter than a precompiled configuration (%zu bytes): delete it, it is "
                 "compiled again from PELMORA.CFG",
                 shown_path(prm_name).c_str(), sizeof image);
  }
  prm.close();
  std::memcpy(record, image, sizeof image);
  return ExitCode::ok;
}

}  // namespace

bool config_files_exist(const Config& config, const char* prog_path) {
  const std::string prefix = config_prefix(config, prog_path);
  dos::FindEntry entry;
  return dos::find_first(prefix + "PELMORA.CFG", &entry) ||
         dos::find_first(prefix + "PELMORA.PRM", &entry);
}

ExitCode check_config(RunLog& run, Config* config, const char* prog_path, bool may_write) {
  std::string prefix = config_prefix(*config, prog_path);
  config->dir = prefix;
  std::string cfg_name = prefix + "PELMORA.CFG";
  std::string prm_name = prefix + "PELMORA.PRM";

  dos::FindEntry cfg_entry, prm_entry;
  bool have_cfg = dos::find_first(cfg_name, &cfg_entry);
  bool have_prm = dos::find_first(prm_name, &prm_entry);

  if (!have_cfg && !have_prm) {
    log_puts(run, "No configuration files found !", 1);
    std::string where = prefix.empty() ? dos::current_dir() : prefix;
    if (where.size() > 1 && (where.back() == '/' || where.back() == '\\')) where.pop_back();
    return fail(run, ExitCode::no_function,
                "No configuration files found in " + shown_path(where) +
                    " (PELMORA.CFG; -c DIR or PELMORA_DIR names another directory)");
  }

  ExitCode e = have_cfg ? compile_and_use(run, config, cfg_name, prm_name, may_write)
                        : load_precompiled(run, &config->record, prm_name);
  if (e != ExitCode::ok) return e;
  sanitize_loaded(config->record);
  // Whatever the slot in the file holds, no log file is open until the entry point opens one.
  config->record.logfile = 0;
  return ExitCode::ok;
}
