// The keywords of PELMORA.CFG: one table says, for each, the field of the record it fills, the
// kind of its value and which functions need it. The compiler reads it to fill the record; the
// configuration check and the check before each function read it to tell what a function needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

enum class KeywordKind { directory, file, address, number, yes, dbridge, level, list };

// The functions, one bit each, for the `needed_by` sets of the table.
namespace fn {
enum : unsigned {
  tickfix = 1u << 0,
  tickchk = 1u << 1,
  getmail = 1u << 2,
  putmail = 1u << 3,
  areasbbs = 1u << 4,
  chkareas = 1u << 5,
  purgelst = 1u << 6,
  makept = 1u << 7,
  echolist = 1u << 8,
  mail = getmail | putmail,
  area_tools = areasbbs | chkareas | purgelst | makept | echolist,
  all = (echolist << 1) - 1,
};
}  // namespace fn

// How a function needs a keyword.
enum class Need : uint8_t {
  // A directory that must exist (the current directory when unset), a file whose directory
  // must exist; an address that must parse whole.
  valid,
  // The same, and it must be set: an unset value leaves the function nothing to work on (the mail
  // directories, an output list, the addresses of the mail functions).
  set,
  // Only a value that is given is checked (a file the function writes only when named).
  when_given,
};

struct KeywordRow {
  const char* word;  // matched at the start of a line, its final blank included: "INBOUND "
  KeywordKind kind;
  size_t offset;        // of the field in PLM_Cfg (of the zone for an address)
  size_t size;          // of the field (of one number for an address, of one entry for a list)
  unsigned needed_by;   // fn:: bits of the functions that need it
  Need need;            // how they need it
  const char* meaning;  // what it names, for the lines that say it is missing
};

// In the order in which every line is compared with them.
std::span<const KeywordRow> keyword_table();

// The row of a keyword given without its blank ("INBOUND"), nullptr when there is none.
const KeywordRow* find_keyword(std::string_view word);

// The functions that read a keyword's value (fn:: bits): those that need it, and those that
// only use it when given (the log file every run opens, the numbers and names of the lists).
unsigned keyword_readers(const KeywordRow& k);
// The same by its table text ("ECHOSEC "); 0 for a text that is no keyword.
unsigned keyword_readers(std::string_view table_text);

// The keyword's name as the sysop writes it: the table text without its blank.
std::string keyword_name(const KeywordRow& k);

// The text of a directory or file keyword's field in a record.
std::string keyword_text(const PLM_Cfg& cfg, const KeywordRow& k);

// The function words of a set of fn:: bits, in the order of the bits: "GETMAIL, PUTMAIL".
std::string function_names(unsigned fns);
