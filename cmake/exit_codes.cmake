# Turns docs/exit-codes.txt (CODE<TAB>MEANING lines) into the table that `pelmora --help` prints,
# so that the help text, the manual page and the README show the one list.
#   cmake -DSRC=docs/exit-codes.txt -DOUT=generated/main/exit_codes_help.h -P exit_codes.cmake
file(STRINGS "${SRC}" lines)
set(table "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(FIND "${line}" "\t" tab)
  if(tab LESS 1)
    message(FATAL_ERROR "${SRC}: not CODE<TAB>MEANING: ${line}")
  endif()
  string(SUBSTRING "${line}" 0 ${tab} code)
  math(EXPR rest "${tab} + 1")
  string(SUBSTRING "${line}" ${rest} -1 meaning)
  string(LENGTH "${code}" len)
  set(pad "")
  while(len LESS 7)
    string(APPEND pad " ")
    math(EXPR len "${len} + 1")
  endwhile()
  string(APPEND table "  ${code}${pad}${meaning}\n")
endforeach()
set(content "// Generated from docs/exit-codes.txt by cmake/exit_codes.cmake: do not edit.
#pragma once

inline constexpr char kExitCodeTable[] = R\"EXITCODES(${table})EXITCODES\";
")
# Rewritten only when it changes, so that an unchanged table rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
