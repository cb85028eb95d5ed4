// The configuration record PLM_Cfg and its loading.
//
// The record is the exact byte image of the precompiled configuration PELMORA.PRM: 2066 bytes,
// byte-packed, 16-bit numbers little-endian (this program assumes a little-endian host and checks
// it below). Texts are NUL-terminated within their fields; directories end in a backslash. Flags
// hold -1 (0xFF in a one-byte field) when on, 0 when off.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "misc/exit_code.h"

static_assert(std::endian::native == std::endian::little,
              "PLM_Cfg, DBridge_ADF and message_header are little-endian byte images");

#pragma pack(push, 1)
struct PLM_Cfg {
  uint16_t own_zone;       //    0  ADDRESS
  uint16_t own_net;        //    2
  uint16_t own_node;       //    4
  uint16_t own_point;      //    6  0 for a node
  uint16_t own_fake;       //    8  FAKENET
  int8_t own_mailer;       //   10  OWNMAILER: -1 when this system runs D'Bridge
  uint16_t up_zone;        //   11  UPLINK
  uint16_t up_net;         //   13
  uint16_t up_node;        //   15
  uint16_t up_point;       //   17  always 0 (a point uplink is refused)
  int8_t up_mailer;        //   19  U_MAILER: -1 when the uplink runs D'Bridge
  char own_inbound[80];    //   20  INBOUND
  char own_inmail[80];     //  100  INMAIL
  char own_packets[80];    //  180  PACKETS
  char own_netmail[80];    //  260  NETMAIL
  char own_queue[80];      //  340  QUEUE
  char mailer_dir[80];     //  420  MAILERDIR (holds DBRIDGE.ADF)
  char up_inbound[80];     //  500  U_INBOUND (read by no function)
  char up_inmail[80];      //  580  U_INMAIL
  char up_packets[80];     //  660  U_PACKETS
  char up_netmail[80];     //  740  U_NETMAIL
  char up_queue[80];       //  820  U_QUEUE
  int8_t direct_tick;      //  900  TICKDIRECT
  int16_t kill_empty;      //  901  KILLNOFOUND
  char log_path[80];       //  903  LOGFILE
  char purgelist[80];      //  983  PURGELIST
  char rescan_file[80];    // 1063  RESCANFILE
  char check_list[80];     // 1143  CHECKLIST
  char echo_list[80];      // 1223  ECHOLIST
  int16_t echo_sec;        // 1303  ECHOSEC
  int16_t new_level;       // 1305  NEWSECURITY (9999 unless set)
  int16_t new_sort;        // 1307  NEWSORTGROUP
  int16_t fido_too;        // 1309  FIDO2PASS
  char forward[10][24];    // 1311  DOWNLINK entries, at most 23 characters each
  int16_t auto_num;        // 1551  number of DOWNLINK entries in use
  int16_t auto_down;       // 1553  AUTOFORWARD
  uint16_t reserved_1;     // 1555  written as 0
  int16_t sharing;         // 1557  unused, written as held
  int16_t log_type;        // 1559  LOGLEVEL: 0 none, 1 terse, 2 verbose
  int16_t is_node;         // 1561  -1 when own_point is 0
  int16_t kill_tick;       // 1563  KILLEMPTYTIC
  int16_t passthru;        // 1565  run-time AREASBBS switch
  uint16_t logfile;        // 1567  run-time slot: nonzero while the log file is open
  char text_line[81];      // 1569  working buffer
  char temp_line[128];     // 1650  working buffer
  char log_line[128];      // 1778  working buffer of the log
  char owner_name[80];     // 1906  SYSOP: the system owner's name (echo list)
  uint8_t reserved_2[80];  // 1986  reserved
};
#pragma pack(pop)

static_assert(sizeof(PLM_Cfg) == 2066);
static_assert(offsetof(PLM_Cfg, own_fake) == 8);
static_assert(offsetof(PLM_Cfg, own_mailer) == 10);
static_assert(offsetof(PLM_Cfg, up_zone) == 11);
static_assert(offsetof(PLM_Cfg, up_point) == 17);
static_assert(offsetof(PLM_Cfg, up_mailer) == 19);
static_assert(offsetof(PLM_Cfg, own_inbound) == 20);
static_assert(offsetof(PLM_Cfg, own_inmail) == 100);
static_assert(offsetof(PLM_Cfg, own_packets) == 180);
static_assert(offsetof(PLM_Cfg, own_netmail) == 260);
static_assert(offsetof(PLM_Cfg, own_queue) == 340);
static_assert(offsetof(PLM_Cfg, mailer_dir) == 420);
static_assert(offsetof(PLM_Cfg, up_inbound) == 500);
static_assert(offsetof(PLM_Cfg, up_inmail) == 580);
static_assert(offsetof(PLM_Cfg, up_packets) == 660);
static_assert(offsetof(PLM_Cfg, up_netmail) == 740);
static_assert(offsetof(PLM_Cfg, up_queue) == 820);
static_assert(offsetof(PLM_Cfg, direct_tick) == 900);
static_assert(offsetof(PLM_Cfg, kill_empty) == 901);
static_assert(offsetof(PLM_Cfg, log_path) == 903);
static_assert(offsetof(PLM_Cfg, purgelist) == 983);
static_assert(offsetof(PLM_Cfg, rescan_file) == 1063);
static_assert(offsetof(PLM_Cfg, check_list) == 1143);
static_assert(offsetof(PLM_Cfg, echo_list) == 1223);
static_assert(offsetof(PLM_Cfg, echo_sec) == 1303);
static_assert(offsetof(PLM_Cfg, new_level) == 1305);
static_assert(offsetof(PLM_Cfg, new_sort) == 1307);
static_assert(offsetof(PLM_Cfg, fido_too) == 1309);
static_assert(offsetof(PLM_Cfg, forward) == 1311);
static_assert(offsetof(PLM_Cfg, auto_num) == 1551);
static_assert(offsetof(PLM_Cfg, auto_down) == 1553);
static_assert(offsetof(PLM_Cfg, reserved_1) == 1555);
static_assert(offsetof(PLM_Cfg, sharing) == 1557);
static_assert(offsetof(PLM_Cfg, log_type) == 1559);
static_assert(offsetof(PLM_Cfg, is_node) == 1561);
static_assert(offsetof(PLM_Cfg, kill_tick) == 1563);
static_assert(offsetof(PLM_Cfg, passthru) == 1565);
static_assert(offsetof(PLM_Cfg, logfile) == 1567);
static_assert(offsetof(PLM_Cfg, text_line) == 1569);
static_assert(offsetof(PLM_Cfg, temp_line) == 1650);
static_assert(offsetof(PLM_Cfg, log_line) == 1778);
static_assert(offsetof(PLM_Cfg, owner_name) == 1906);
static_assert(offsetof(PLM_Cfg, reserved_2) == 1986);

// What a compile found in the text besides the values.
struct CompileReport {
  struct Problem {
    int line;
    std::string message;  // "PELMORA.CFG line 3: unknown keyword: \"INBOUD C:\IN\""
    std::string keyword;  // the table text of the keyword it is about ("" for none)
  };
  // Lines with an unknown keyword (one followed by a tab included) and addresses that do not
  // parse whole. The record is compiled as before: such a line is ignored, such an address
  // parsed as far as it goes.
  std::vector<Problem> problems;
  // The lines on which each keyword (its table text, "INBOUND ") occurs; DOWNLINK left out.
  std::map<std::string, std::vector<int>> keyword_lines;
  // The address lines in effect that do not parse whole: the last ADDRESS and UPLINK line when
  // it does not, every such DOWNLINK line. A function that needs one of them refuses to run.
  struct BadAddress {
    int line;
    std::string keyword;  // its table text, "ADDRESS "
    std::string text;     // the value as written, upper case
  };
  std::vector<BadAddress> bad_addresses;
  // Values the record does not hold as written: a text longer than its field or a number out
  // of its range (errors: a function that reads the keyword refuses to run, since the cut or
  // wrapped value would be a wrong path or a wrong list), an 11th DOWNLINK (a warning: it is left
  // out). Kept with the compile result, so that every run of a function that reads the keyword
  // says them, not only the run that rewrote PELMORA.PRM.
  struct Unstored {
    int line;
    std::string keyword;  // its table text, "MAILERDIR "
    std::string message;  // "PELMORA.CFG line 4: MAILERDIR is 353 characters ..."
    bool error;
  };
  std::vector<Unstored> unstored;
  // The text began with a UTF-8 byte-order mark, which was skipped.
  bool byte_order_mark = false;
  // Why the compile ended (an uplink that is a point), when it ended with a report given: the
  // caller logs it after the lines that say what it was doing.
  std::string fatal_line;
};

// Compiles the configuration text into the record, in memory: the working buffers and the
// run-time slots are left zero. file_error when the text cannot be read, config_unusable for an
// uplink that is a point. What it finds goes into *report when one is given; nothing is
// logged or written to standard error.
// The record is compiled into *record, over what it holds (a zero record for a fresh compile).
[[nodiscard]] ExitCode compile_in_memory(RunLog& run, const char* cfg_path, PLM_Cfg* record,
                                         CompileReport* report = nullptr);

// Writes a record to the precompiled file (under a temporary name, then renamed), logging
// "Writing configuration to outputfile %s". file_error, with a line naming the file and whose
// it is, when it cannot be written.
[[nodiscard]] ExitCode write_precompiled(RunLog& run, const char* prm_path, const PLM_Cfg& record);

// Logs "Compiling configuration", compiles the text and, unless prm_path is nullptr, writes the
// precompiled file.
[[nodiscard]] ExitCode compile_cfg(RunLog& run, const char* cfg_path, const char* prm_path,
                                   PLM_Cfg* record, CompileReport* report = nullptr);

// True when the text is a whole address: [zone:][net/]node[.point], each part 1 to 5 digits and
// at most 65535.
bool address_parses_whole(std::string_view text);

// The configuration of a run: the record and where it came from. The entry point owns it and
// loads it (check_config); the functions see it read-only through their Run.
struct Config {
  PLM_Cfg record{};
  // The configuration directory named on the command line (-c DIR); it wins over PELMORA_DIR.
  std::string dir_option;
  // The directory prefix PELMORA.CFG and PELMORA.PRM were looked for under ("" for the current
  // directory): the place of the program's own state files. check_config sets it.
  std::string dir;
  // True when this run compiled PELMORA.CFG; its report is then the run's (empty when only
  // PELMORA.PRM was there).
  bool compiled = false;
  CompileReport report;
  // The problems found by the compile when it rewrote PELMORA.PRM, for the log once it is open;
  // empty when the precompiled file already said the same.
  std::vector<CompileReport::Problem> rewrite_problems;
};

// One run as the functions see it: the log, the outcome and the run lock (RunLog), the loaded
// configuration (read-only) and the switches of the function's command line.
struct Run : RunLog {
  explicit Run(const Config& c) : config(c), cfg(c.record) {}

  const Config& config;
  const PLM_Cfg& cfg;
  // AREASBBS: -1 every area, 0 QBBS-style areas only (/Q). Starts as the record's run-time slot.
  int16_t passthru = 0;
  // TICKCHK /U: a TIC whose file was replaced by another also gets that file's Size and Crc.
  bool update_sums = false;
};

// Finds and loads the configuration (program path: where to look) into *config, logging to
// `run`. When PELMORA.CFG exists it is compiled in memory and used, and PELMORA.PRM is
// rewritten when its bytes differ (never when may_write is false); else PELMORA.PRM is loaded.
// no_function when neither file exists, file_error when one cannot be read or written,
// config_unusable for an uplink that is a point.
[[nodiscard]] ExitCode check_config(RunLog& run, Config* config, const char* prog_path,
                                    bool may_write = true);

// True when PELMORA.CFG or PELMORA.PRM is in the configuration directory.
bool config_files_exist(const Config& config, const char* prog_path);
