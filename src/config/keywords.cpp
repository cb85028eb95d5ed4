// The keyword table of PELMORA.CFG.

#include "config/keywords.h"

#include <cstring>

#include "misc/strings.h"

namespace {

// Describes each configuration keyword as a row that ties its word to a byte offset and size in
// PLM_Cfg, so that callers reach a field through the row instead of naming it. The lookups scan
// the constant table from the top and hand out pointers or views into it, while the text helpers
// return copies. Which functions need a keyword stands in its row; which ones merely read it is
// added in keyword_readers.
#define ROW(word, kind, field, needed_by, need, meaning)                                  \
  KeywordRow {                                                                            \
    word, KeywordKind::kind, offsetof(PLM_Cfg, field), sizeof(PLM_Cfg::field), needed_by, \
        Need::need, meaning                                                               \
  }
// Addresses and the downlink list: the size of one part.
#define ROW_PART(word, kind, field, part, needed_by, need, meaning)                         \
  KeywordRow {                                                                              \
    word, KeywordKind::kind, offsetof(PLM_Cfg, field), part, needed_by, Need::need, meaning \
  }

// For rows that configuration_lacks skips: no function's bit can match an empty set.
constexpr unsigned kNone = 0;

// Row order decides which finding comes first within each pass of configuration_lacks. MAILERDIR
// has to stand before CHECKLIST, PURGELIST and ECHOLIST, so that refuse_unless_served reports its
// unmapped drive before it tests the area file.
const KeywordRow kTable[] = {
    ROW("INBOUND ", directory, own_inbound, fn::tickchk | fn::tickfix, valid,
        "this system's inbound directory"),
    ROW("MAILERDIR ", directory, mailer_dir, fn::area_tools, valid,
        "D'Bridge's directory, which holds DBRIDGE.ADF"),
    ROW("INMAIL ", directory, own_inmail, fn::getmail, valid,
        "this system's directory for received mail"),
    ROW("NETMAIL ", directory, own_netmail, fn::putmail | fn::tickfix, valid,
        "this system's netmail directory"),
    ROW("PACKETS ", directory, own_packets, fn::putmail, valid,
        "this system's outgoing packet directory"),
    ROW("QUEUE ", directory, own_queue, fn::putmail, valid, "this system's queue directory"),
    ROW_PART("ADDRESS ", address, own_zone, 2, fn::mail, set, "this system's address"),
    ROW("FAKENET ", number, own_fake, kNone, valid, "this point's fake net"),
    ROW("LOGFILE ", file, log_path, kNone, valid, "the activity log"),
    ROW("LOGLEVEL ", level, log_type, kNone, valid, "the log level"),
    ROW("OWNMAILER ", dbridge, own_mailer, fn::putmail, set, "this system's mailer"),
    ROW_PART("UPLINK ", address, up_zone, 2, fn::mail, set, "the uplink's address"),
    ROW("U_INBOUND ", directory, up_inbound, kNone, valid, "the uplink's inbound directory"),
    ROW("U_INMAIL ", directory, up_inmail, fn::putmail, valid,
        "the uplink's directory for received mail"),
    ROW("U_NETMAIL ", directory, up_netmail, fn::getmail, valid, "the uplink's netmail directory"),
    ROW("U_PACKETS ", directory, up_packets, fn::getmail, valid,
        "the uplink's outgoing packet directory"),
    ROW("U_QUEUE ", directory, up_queue, fn::getmail, valid, "the uplink's queue directory"),
    ROW("U_MAILER ", dbridge, up_mailer, fn::getmail, set, "the uplink's mailer"),
    ROW("TICKDIRECT ", yes, direct_tick, kNone, valid, ""),
    ROW("FIDO2PASS ", yes, fido_too, kNone, valid, ""),
    ROW("KILLNOFOUND ", yes, kill_empty, kNone, valid, ""),
    ROW("KILLEMPTYTIC ", yes, kill_tick, kNone, valid, ""),
    ROW("RESCANFILE ", file, rescan_file, fn::tickfix, when_given, "the rescan signal file"),
    ROW("CHECKLIST ", file, check_list, fn::chkareas, set, "the area check report"),
    ROW("PURGELIST ", file, purgelist, fn::purgelst, set, "the purge list"),
    ROW("ECHOLIST ", file, echo_list, fn::echolist, set, "the echo list"),
    ROW("ECHOSEC ", number, echo_sec, kNone, valid, ""),
    ROW("NEWSECURITY ", number, new_level, kNone, valid, ""),
    ROW("NEWSORTGROUP ", number, new_sort, kNone, valid, ""),
    ROW("AUTOFORWARD ", yes, auto_down, kNone, valid, ""),
    // Needed only while AUTOFORWARD is on: MAKEPT then adds every downlink to a converted area.
    ROW_PART("DOWNLINK ", list, forward, sizeof(PLM_Cfg::forward[0]), fn::makept, when_given,
             "a downlink's address"),
    ROW("SYSOP ", file, owner_name, kNone, valid, "the system owner's name"),
};
#undef ROW
#undef ROW_PART

// Indexed by bit number, so the order must match the fn:: enum: GETMAIL is entry 2 because
// fn::getmail is 1u << 2.
constexpr const char* kFunctionWords[] = {"TICKFIX",  "TICKCHK",  "GETMAIL", "PUTMAIL", "AREASBBS",
                                          "CHKAREAS", "PURGELST", "MAKEPT",  "ECHOLIST"};

}  // namespace

std::span<const KeywordRow> keyword_table() { return kTable; }

const KeywordRow* find_keyword(std::string_view word) {
  for (const KeywordRow& k : kTable) {
    // The comparison is exact, case included, and only the table's side is trimmed: "INBOUND"
    // matches, "INBOUND " does not.
    if (trim_right(k.word) == word) return &k;
  }
  return nullptr;
}

// The offset identifies the row here. A keyword that a function reads without needing it must have
// a case, or refuse_unless_served passes over its unstored values for that function.
unsigned keyword_readers(const KeywordRow& k) {
  switch (k.offset) {
    case offsetof(PLM_Cfg, log_path):
      return fn::all;
    case offsetof(PLM_Cfg, echo_sec):
    case offsetof(PLM_Cfg, owner_name):
      // ECHOSEC, for example, has an empty needed_by, so its result is fn::echolist alone.
      return k.needed_by | fn::echolist;
    case offsetof(PLM_Cfg, new_level):
    case offsetof(PLM_Cfg, new_sort):
      return k.needed_by | fn::makept;
    case offsetof(PLM_Cfg, own_fake):
      return k.needed_by | fn::putmail;
    default:
      return k.needed_by;
  }
}

unsigned keyword_readers(std::string_view table_text) {
  for (const KeywordRow& k : kTable) {
    // Here the final blank counts: "ECHOSEC " is found, while "ECHOSEC" falls through to 0.
    if (table_text == k.word) return keyword_readers(k);
  }
  return 0;
}

std::string keyword_name(const KeywordRow& k) { return std::string(trim_right(k.word)); }

std::string keyword_text(const PLM_Cfg& cfg, const KeywordRow& k) {
  const char* field = reinterpret_cast<const char*>(&cfg) + k.offset;
  // The size bounds the search for the terminator, so a field filled to its last byte is not read
  // past its end.
  return std::string(field, strnlen(field, k.size));
}

std::string function_names(unsigned fns) {
  std::string out;
  for (size_t i = 0; i < std::size(kFunctionWords); ++i) {
    // For fn::mail, bits 2 and 3 pass and give "GETMAIL, PUTMAIL". An empty set gives an empty
    // string, and bits beyond the word list are ignored.
    if ((fns & (1u << i)) == 0) continue;
    if (!out.empty()) out += ", ";
    out += kFunctionWords[i];
  }
  return out;
}
