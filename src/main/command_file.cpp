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
#include "misc/text_line.h"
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

namespace {}  // namespace

ExitCode for_each_command(RunLog& run, const char* name,
                          const std::function<ExitCode(const PLM_Function*, const char*)>& each,
                          CommandFileReport* report) {
  dos::File in;
  if (!in.open(name, dos::File::kRead)) {
    if (in.error().code == ENOENT && !unmapped_drive(name)) {
      return fail(run, ExitCode::file_error, "Command file not found: " + shown_path(name));
    }
    return fail_file(run, ExitCode::file_error, "read the command file", name, in.error());
  }

  // Lines are read whole: a long comment stays one comment.
  std::string line;
  bool ended = false;
  int line_no = 0;
  while (true) {
    // Between two lines is where an interrupted run stops.
    if (dos::interrupted()) return ExitCode::interrupted;
    if (!read_text_line(in, &line, &ended)) break;
    ++line_no;
    // A file saved as "UTF-8" by an editor that marks it so begins with a byte-order mark.
    if (line_no == 1 && line.starts_with(kUtf8ByteOrderMark)) {
      line.erase(0, kUtf8ByteOrderMark.size());
      if (report != nullptr) report->byte_order_mark = true;
    }
    const std::string as_written = line;
    str_upper(line.data());
    if (!line.empty() && (line[0] == '%' || line[0] == ' ')) continue;

    const FunctionMatch m = match_function(line_words(line), trim_right(as_written));
    if (m.function == nullptr) {
      const std::string where =
          "Line " + std::to_string(line_no) + " of the command file " + std::string(name);
      const std::string why =
          line.empty() ? where + " names no function: \"\"" : where + ": " + m.problem;
      if (report != nullptr) {
        report->bad_lines.push_back(why);
        continue;
      }
      log_puts(run, "No valid commands in cammandfile found :-(", 1);
      return fail(run, ExitCode::no_function, why);
    }
    // A function that fails ends the run: the lines after it are not run. The function sees
    // the line upper-cased, with its line end.
    line += '\n';
    if (ExitCode e = each(m.function, line.c_str()); e != ExitCode::ok) return e;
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
