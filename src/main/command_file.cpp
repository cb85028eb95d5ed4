// The command-file reader: runs the function named on each line, in the order of the lines.

#include <cstring>

#include "config/config.h"
#include "dos/dos.h"
#include "log/log.h"
#include "main/functions.h"
#include "main/main.h"
#include "misc/misc.h"
#include "misc/strings.h"

int16_t passthru_from_line(const char* line, int16_t current) {
  const char* blank = std::strchr(line, ' ');
  if (blank == nullptr) return -1;
  return blank[1] == 'Q' ? 0 : current;
}

ExitCode read_commands(const char* name) {
  dos::File in;
  if (!in.open(name, dos::File::kRead)) return ExitCode::file_error;

  // Room for 79 characters per read, the line end included; the rest of a longer line is read
  // as a line of its own. The functions may use text_line as scratch space: each line is done
  // with once it has been dispatched.
  constexpr int kRead = 80;
  static_assert(kRead <= static_cast<int>(sizeof plm_cfg.text_line));
  char* line = plm_cfg.text_line;
  while (in.gets(line, kRead, true)) {
    str_upper(line);
    if (line[0] == '%' || line[0] == ' ') continue;

    const PLM_Function* f = find_function(line);
    if (f == nullptr) {
      log_puts("No valid commands in cammandfile found :-(", 1);
      return ExitCode::no_function;
    }
    if (is_areasbbs(f)) plm_cfg.passthru = passthru_from_line(line, plm_cfg.passthru);
    // A function that fails ends the run: the lines after it are not run.
    if (ExitCode e = run_function(f); e != ExitCode::ok) return e;
  }
  in.close();
  return ExitCode::ok;
}
