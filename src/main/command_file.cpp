// The command-file reader: runs the function named on each line, in the order of the lines.

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "main/functions.h"
#include "main/main.h"
#include "misc/misc.h"
#include "misc/strings.h"
#include "tick/tick.h"

int16_t passthru_from_line(const char* line, int16_t current) {
  const char* blank = std::strchr(line, ' ');
  if (blank == nullptr) return -1;
  return blank[1] == 'Q' ? 0 : current;
}

bool update_switch_in_line(const char* line) {
  const char* blank = std::strchr(line, ' ');
  if (blank == nullptr) return false;
  std::string_view rest(blank);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \t\r\n");
    const std::string_view word = rest.substr(0, end);
    if (word == "/U" || word == "-U") return true;
    rest.remove_prefix(word.size());
  }
  return false;
}

ExitCode for_each_command(RunLog& run, const char* name,
                          const std::function<ExitCode(const PLM_Function*, const char*)>& each) {
  dos::File in;
  if (!in.open(name, dos::File::kRead)) {
    if (in.error().code == ENOENT && !unmapped_drive(name)) {
      return fail(run, ExitCode::file_error, "Command file not found: " + shown_path(name));
    }
    return fail_file(run, ExitCode::file_error, "read the command file", name, in.error().code);
  }

  // Room for 79 characters per read, the line end included; the rest of a longer line is read
  // as a line of its own.
  constexpr int kRead = 80;
  char line[kRead];
  int line_no = 1;  // the rest of a long line keeps the number of its start
  while (true) {
    // Between two lines is where an interrupted run stops.
    if (dos::interrupted()) return ExitCode::interrupted;
    if (!in.gets(line, kRead, true)) break;
    const int this_line = line_no;
    size_t len = std::strlen(line);
    const bool ends_line = len > 0 && line[len - 1] == '\n';
    if (ends_line) ++line_no;
    str_upper(line);
    if (line[0] == '%' || line[0] == ' ') continue;

    const PLM_Function* f = find_function(line);
    if (f == nullptr) {
      log_puts(run, "No valid commands in cammandfile found :-(", 1);
      std::string text(line, ends_line ? len - 1 : len);
      return failf(run, ExitCode::no_function,
                   "Line %d of the command file %s names no function: \"%s\"", this_line, name,
                   text.c_str());
    }
    // A function that fails ends the run: the lines after it are not run.
    if (ExitCode e = each(f, line); e != ExitCode::ok) return e;
  }
  in.close();
  return ExitCode::ok;
}

ExitCode read_commands(Run& run, const char* name) {
  return for_each_command(run, name, [&run](const PLM_Function* f, const char* line) {
    if (f->switches == Switches::passthru) run.passthru = passthru_from_line(line, run.passthru);
    if (f->switches == Switches::update_sums) run.update_sums = update_switch_in_line(line);
    return run_function(run, f);
  });
}
