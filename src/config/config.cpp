// The configuration record and its loading at start-up: find PELMORA.CFG and PELMORA.PRM,
// recompile the text when the precompiled file is missing or older, load the record.

#include "config/config.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "config/load.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "ui/window.h"

PLM_Cfg plm_cfg;

namespace {
CompileReport g_run_report;
bool g_compiled = false;
std::vector<CompileReport::Problem> g_rewrite_problems;
std::string g_config_dir;
std::string g_config_option;  // -c DIR, --config DIR
}  // namespace

const std::vector<CompileReport::Problem>& compile_problems() { return g_rewrite_problems; }
const CompileReport& run_compile_report() { return g_run_report; }
bool config_text_compiled() { return g_compiled; }

void set_config_dir_option(std::string dir) { g_config_option = std::move(dir); }

const std::string& config_dir() { return g_config_dir; }
void set_config_dir(std::string prefix) { g_config_dir = std::move(prefix); }

int older(const dos::FindEntry& first, const dos::FindEntry& second) {
  return first.mtime_ns < second.mtime_ns ? -1 : 0;
}

std::string config_prefix(const char* prog_path) {
  std::string dir = g_config_option.empty() ? dos::env("PELMORA_DIR") : g_config_option;
  if (!dir.empty()) {
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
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

void sanitize_loaded() {
  terminate(plm_cfg.own_inbound);
  terminate(plm_cfg.own_inmail);
  terminate(plm_cfg.own_packets);
  terminate(plm_cfg.own_netmail);
  terminate(plm_cfg.own_queue);
  terminate(plm_cfg.mailer_dir);
  terminate(plm_cfg.up_inbound);
  terminate(plm_cfg.up_inmail);
  terminate(plm_cfg.up_packets);
  terminate(plm_cfg.up_netmail);
  terminate(plm_cfg.up_queue);
  terminate(plm_cfg.log_path);
  terminate(plm_cfg.purgelist);
  terminate(plm_cfg.rescan_file);
  terminate(plm_cfg.check_list);
  terminate(plm_cfg.echo_list);
  for (auto& entry : plm_cfg.forward) terminate(entry);
  terminate(plm_cfg.text_line);
  terminate(plm_cfg.temp_line);
  terminate(plm_cfg.log_line);
  terminate(plm_cfg.owner_name);
  if (plm_cfg.auto_num < 0) plm_cfg.auto_num = 0;
  if (plm_cfg.auto_num > 10) plm_cfg.auto_num = 10;
}

}  // namespace

namespace {

// The precompiled file's bytes, at most one more than a record (so that a longer file differs);
// false when it cannot be read (a missing file reads as empty).
bool read_prm(const std::string& prm_name, std::string* bytes, int* err) {
  bytes->clear();
  *err = 0;
  if (dos::entry_kind(prm_name) == dos::EntryKind::none) return true;
  dos::File f;
  if (!f.open(prm_name, dos::File::kRead)) {
    *err = f.error().code;
    return false;
  }
  char buf[sizeof(PLM_Cfg) + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    const long n = f.read(buf + got, sizeof buf - got);
    if (n < 0) {
      *err = f.error().code;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes->assign(buf, got);
  return true;
}

// PELMORA.CFG is there: it is compiled in memory on every run and the result is used. The
// precompiled file is rewritten when its bytes differ from the result (whatever the file times
// say), with the lines of a recompile; the mistakes of the text then go to standard error once.
ExitCode compile_and_use(const std::string& cfg_name, const std::string& prm_name, bool may_write) {
  g_run_report = CompileReport();
  g_compiled = true;
  std::memset(&plm_cfg, 0, sizeof plm_cfg);
  if (ExitCode e = compile_in_memory(cfg_name.c_str(), &g_run_report); e != ExitCode::ok) {
    log_printf(1, "Reading configuration from textfile %s", cfg_name.c_str());
    return e;
  }
  const PLM_Cfg compiled = plm_cfg;
  const std::string image(reinterpret_cast<const char*>(&compiled), sizeof compiled);
  std::string stored;
  int err = 0;
  const bool readable = read_prm(prm_name, &stored, &err);
  if (may_write && (!readable || stored != image)) {
    log_printf(1, "Reading configuration from textfile %s", cfg_name.c_str());
    log_puts("Compiling configuration", 1);
    for (const CompileReport::Problem& p : g_run_report.problems) {
      ui::error_line("pelmora: " + printable(p.message));
    }
    g_rewrite_problems = g_run_report.problems;
    if (ExitCode e = write_precompiled(prm_name.c_str(), compiled); e != ExitCode::ok) return e;
  }
  log_printf(1, "Reading precompiled configuration %s", prm_name.c_str());
  plm_cfg = compiled;
  return ExitCode::ok;
}

// Only PELMORA.PRM is there: it is loaded as it is.
ExitCode load_precompiled(const std::string& prm_name) {
  log_printf(1, "Reading precompiled configuration %s", prm_name.c_str());

  // Opened for reading without a lock: the precompiled file is read with deny_none.
  dos::File prm;
  if (!prm.open(prm_name, dos::File::kRead)) {
    return fail_file(ExitCode::file_error, "read", prm_name, prm.error().code);
  }

  unsigned char image[sizeof(PLM_Cfg)];
  const dos::ReadExact got = prm.read_exact(image, sizeof image);
  if (got.status == dos::ReadExact::failed) {
    return fail_file(ExitCode::file_error, "read", prm_name, prm.error().code);
  }
  if (got.status == dos::ReadExact::ended) {
    return failf(ExitCode::file_error,
                 "%s is shorter than a precompiled configuration (%zu bytes): delete it, it is "
                 "compiled again from PELMORA.CFG",
                 shown_path(prm_name).c_str(), sizeof image);
  }
  prm.close();
  std::memcpy(&plm_cfg, image, sizeof image);
  return ExitCode::ok;
}

}  // namespace

bool config_files_exist(const char* prog_path) {
  const std::string prefix = config_prefix(prog_path);
  dos::FindEntry entry;
  return dos::find_first(prefix + "PELMORA.CFG", &entry) ||
         dos::find_first(prefix + "PELMORA.PRM", &entry);
}

ExitCode check_config(const char* prog_path, bool may_write) {
  std::string prefix = config_prefix(prog_path);
  set_config_dir(prefix);
  std::string cfg_name = prefix + "PELMORA.CFG";
  std::string prm_name = prefix + "PELMORA.PRM";

  dos::FindEntry cfg_entry, prm_entry;
  bool have_cfg = dos::find_first(cfg_name, &cfg_entry);
  bool have_prm = dos::find_first(prm_name, &prm_entry);

  if (!have_cfg && !have_prm) {
    log_puts("No configuration files found !", 1);
    std::string where = prefix.empty() ? dos::current_dir() : prefix;
    if (where.size() > 1 && (where.back() == '/' || where.back() == '\\')) where.pop_back();
    return fail(ExitCode::no_function,
                "No configuration files found in " + shown_path(where) +
                    " (PELMORA.CFG; -c DIR or PELMORA_DIR names another directory)");
  }

  ExitCode e =
      have_cfg ? compile_and_use(cfg_name, prm_name, may_write) : load_precompiled(prm_name);
  if (e != ExitCode::ok) return e;
  sanitize_loaded();
  // Whatever the slot in the file holds, no log file is open until the entry point opens one.
  plm_cfg.logfile = 0;
  return ExitCode::ok;
}

void reset_config() {
  std::memset(&plm_cfg, 0, sizeof plm_cfg);
  g_run_report = CompileReport{};
  g_compiled = false;
  g_rewrite_problems.clear();
  g_config_dir.clear();
  g_config_option.clear();
}
