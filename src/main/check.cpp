// pelmora --check: compiles PELMORA.CFG in memory and lists what is wrong with it, one line per
// problem, then a summary. Changes no file, takes no lock, draws no screen.

#include "main/check.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "adf/reader.h"
#include "adf/record.h"
#include "config/config.h"
#include "config/load.h"
#include "dos/dos.h"
#include "log/failure.h"
#include "log/log.h"
#include "mail/move.h"
#include "misc/strings.h"

namespace {

// The directory and file keywords, the field each fills and the functions that need it set.
struct PathKeyword {
  const char* word;  // as in the keyword table, its blank included
  size_t offset;
  bool directory;
  const char* needed_by;  // "" when no function needs it set
};

#define PATH_KEYWORD(word, field, dir, needed) \
  { word, offsetof(PLM_Cfg, field), dir, needed }
const PathKeyword kPathKeywords[] = {
    PATH_KEYWORD("MAILERDIR ", mailer_dir, true, "AREASBBS, CHKAREAS, PURGELST, ECHOLIST, MAKEPT"),
    PATH_KEYWORD("INBOUND ", own_inbound, true, "TICKCHK, TICKFIX"),
    PATH_KEYWORD("INMAIL ", own_inmail, true, "GETMAIL"),
    PATH_KEYWORD("NETMAIL ", own_netmail, true, "PUTMAIL, TICKFIX"),
    PATH_KEYWORD("PACKETS ", own_packets, true, "PUTMAIL"),
    PATH_KEYWORD("QUEUE ", own_queue, true, "PUTMAIL"),
    PATH_KEYWORD("U_INBOUND ", up_inbound, true, ""),
    PATH_KEYWORD("U_INMAIL ", up_inmail, true, "PUTMAIL"),
    PATH_KEYWORD("U_NETMAIL ", up_netmail, true, "GETMAIL"),
    PATH_KEYWORD("U_PACKETS ", up_packets, true, "GETMAIL"),
    PATH_KEYWORD("U_QUEUE ", up_queue, true, "GETMAIL"),
    PATH_KEYWORD("LOGFILE ", log_path, false, ""),
    PATH_KEYWORD("PURGELIST ", purgelist, false, "PURGELST"),
    PATH_KEYWORD("CHECKLIST ", check_list, false, "CHKAREAS"),
    PATH_KEYWORD("ECHOLIST ", echo_list, false, "ECHOLIST"),
    PATH_KEYWORD("RESCANFILE ", rescan_file, false, ""),
};
#undef PATH_KEYWORD

const char* field_at(const PLM_Cfg& cfg, size_t offset) {
  return reinterpret_cast<const char*>(&cfg) + offset;
}

// The parts of the record that the text decides (the run-time slots and working buffers left
// out): equal parts mean the precompiled file says what the text says.
bool same_settings(const PLM_Cfg& a, const PLM_Cfg& b) {
  const auto* pa = reinterpret_cast<const unsigned char*>(&a);
  const auto* pb = reinterpret_cast<const unsigned char*>(&b);
  return std::memcmp(pa, pb, offsetof(PLM_Cfg, sharing)) == 0 &&
         std::memcmp(pa + offsetof(PLM_Cfg, log_type), pb + offsetof(PLM_Cfg, log_type),
                     offsetof(PLM_Cfg, passthru) - offsetof(PLM_Cfg, log_type)) == 0 &&
         std::memcmp(a.owner_name, b.owner_name, sizeof a.owner_name) == 0;
}

std::string parent_dir(const std::string& dos_path) {
  size_t sep = dos_path.find_last_of("\\/");
  if (sep == std::string::npos) {
    return dos_path.size() >= 2 && dos_path[1] == ':' ? dos_path.substr(0, 2) : std::string();
  }
  return dos_path.substr(0, sep + 1);
}

std::string last_line_of(const CompileReport& report, const char* word) {
  auto it = report.keyword_lines.find(word);
  if (it == report.keyword_lines.end() || it->second.empty()) return "";
  return "line " + std::to_string(it->second.back()) + ": ";
}

}  // namespace

std::string area_file_summary(std::string* problem) {
  problem->clear();
  const std::string path = adf_path();
  if (!adf_exists()) return "";
  const std::string head = "Area file " + shown_path(path) + ": ";
  // Read without a lock, as the check changes nothing and must not wait for a running MAKEPT.
  ADF_File adf;
  if (!adf.file.open(path, dos::File::kRead)) {
    *problem = "Cannot open " + shown_path(path) + ": " + dos::error_text(adf.file.error());
    return head + "cannot be read";
  }
  // The reader's recognition, with the line the tools would end with when it fails: the size
  // first, then every defined record (as one pass of a tool would).
  clear_failure();
  if (adf_recognise(&adf, false) != ExitCode::ok) {
    *problem = failure_line();
    return head + "record version not known";
  }
  AdfRecord rec;
  while (adf_next(&adf, &rec)) {
  }
  if (adf_records_wrong(adf)) {
    *problem = failure_line();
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

ExitCode check_configuration(const char* prog_path) {
  std::vector<std::string> problems;
  const std::string prefix = config_prefix(prog_path);
  const std::string cfg_name = prefix + "PELMORA.CFG";
  const std::string prm_name = prefix + "PELMORA.PRM";
  const std::string cfg_shown = prefix.empty() ? dos::current_dir() + "/PELMORA.CFG" : cfg_name;

  dos::FindEntry cfg_entry, prm_entry;
  const bool have_cfg = dos::find_first(cfg_name, &cfg_entry);
  const bool have_prm = dos::find_first(prm_name, &prm_entry);

  CompileReport report;
  report.quiet = true;
  if (!have_cfg) {
    problems.push_back("No configuration file: " + shown_path(cfg_shown));
  } else {
    std::memset(&plm_cfg, 0, sizeof plm_cfg);
    ExitCode e = compile_cfg(cfg_name.c_str(), nullptr, &report);
    for (const CompileReport::Problem& p : report.problems) problems.push_back(p.message);
    if (e != ExitCode::ok) problems.push_back(failure_line());

    // Keywords given more than once: the last line wins.
    for (const auto& [word, lines] : report.keyword_lines) {
      if (lines.size() < 2) continue;
      std::string s = std::string(trim_right(word)) + " is given on lines";
      for (size_t i = 0; i < lines.size(); ++i) {
        s += (i == 0 ? " " : i + 1 == lines.size() ? " and " : ", ") + std::to_string(lines[i]);
      }
      s += "; line " + std::to_string(lines.back()) + " wins";
      problems.push_back(s);
    }

    for (const PathKeyword& k : kPathKeywords) {
      const std::string value = field_at(plm_cfg, k.offset);
      const std::string name(trim_right(k.word));
      if (value.empty()) {
        if (*k.needed_by != '\0') {
          problems.push_back(name + " is not set; " + k.needed_by + " need" +
                             (std::strchr(k.needed_by, ',') ? "" : "s") + " it");
        }
        continue;
      }
      const std::string where =
          cfg_name.substr(prefix.size()) + " " + last_line_of(report, k.word) + name + " " + value;
      const std::string dir = k.directory ? value : parent_dir(value);
      if (char drive = unmapped_drive(value)) {
        problems.push_back(where + ": drive " + drive + ": is not mapped (set PELMORA_DRIVE_" +
                           drive + ")");
      } else if (!dir.empty() && !dos::is_directory(dir)) {
        problems.push_back(where + ": the directory " + shown_path(dir) + " does not exist");
      }
    }

    // A precompiled file that is used as it is (not older than the text) but says something else.
    if (have_prm && e == ExitCode::ok && older(prm_entry, cfg_entry) != -1) {
      PLM_Cfg stored{};
      dos::File f;
      if (!f.open(prm_name, dos::File::kRead) || !f.read_exact(&stored, sizeof stored)) {
        problems.push_back(shown_path(prm_name) +
                           " cannot be read as a precompiled configuration: delete it");
      } else if (!same_settings(stored, plm_cfg)) {
        problems.push_back(shown_path(prm_name) + " differs from what " + shown_path(cfg_name) +
                           " compiles to and is used as it is: delete it to compile again");
      }
    }
  }

  // Claims and copies of the mail move that no journal of this configuration lists (pelmora(1)
  // says how to give them back), and mail directories that cannot be listed.
  if (have_cfg) {
    set_config_dir(prefix);
    for (const std::string& line : mail::unlisted_claims()) problems.push_back(line);
  }

  std::string adf_line;
  if (have_cfg && plm_cfg.mailer_dir[0] != '\0') {
    std::string problem;
    adf_line = area_file_summary(&problem);
    if (adf_line.empty()) adf_line = "Area file " + shown_path(adf_path()) + " not found";
    if (!problem.empty()) problems.push_back(problem);
  }

  std::string out;
  for (const std::string& p : problems) out += printable(p) + "\n";
  out += "Configuration " + shown_path(cfg_shown) + "\n";
  if (!adf_line.empty()) out += adf_line + "\n";
  if (problems.empty()) {
    out += "No problems found\n";
  } else {
    out += std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
           " found\n";
  }
  dos::write_stdout(out);
  return problems.empty() ? ExitCode::ok : ExitCode::no_function;
}
