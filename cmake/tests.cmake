# The test binary and the whole-run tests of the built programs (tests/crash), and the Windows
# test run under wine. Included by CMakeLists.txt when PELMORA_TESTS is on.
enable_testing()
if(WIN32)
  # Debian has no GoogleTest for mingw-w64: it is built here from the sources the googletest
  # package installs.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(ZLIB_TARGET ${ZLIB_ARCHIVE})
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # zlib gives the tests an independent CRC-32 to check the program's against.
  find_package(ZLIB REQUIRED)
  set(ZLIB_TARGET ZLIB::ZLIB)
endif()
file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*_test.cpp ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
# Tests of one system's side of the platform layer (*_posix_test.cpp, *_win32_test.cpp) stay on
# that side, and so do those of what only a POSIX system has (a pseudo-terminal, flock held by
# the test itself).
list(FILTER TEST_SOURCES EXCLUDE REGEX "_${OTHER_SYSTEM}_test\\.cpp$")
if(WIN32)
  list(FILTER TEST_SOURCES EXCLUDE REGEX
       "/src/ui/window_test|/tests/(adf_share|dry_run|frame_run|terminal_run)_test")
endif()
add_executable(pelmora_tests ${TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/test_util.cpp)
if(WIN32)
  # -Wrestrict: g++ 12 warns, wrongly, on "literal" + std::string at -O2 (GCC bug 105329).
  target_compile_options(pelmora_tests PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/win32_compat.h
                         -Wno-restrict)
endif()
target_include_directories(pelmora_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(pelmora_tests PRIVATE pelmora_core GTest::gtest GTest::gtest_main
                      ${ZLIB_TARGET})
# Under wine the test binary is a Windows program: the host's paths are reached through its
# drive Z:, the whole file system.
set(HOST_DRIVE "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(HOST_DRIVE "Z:")
endif()
target_compile_definitions(pelmora_tests PRIVATE
  PELMORA_BIN="${HOST_DRIVE}$<TARGET_FILE:pelmora>"
  PELMORA_ADF_BIN="${HOST_DRIVE}$<TARGET_FILE:pelmora-adf>"
  PELMORA_SOURCE_DIR="${HOST_DRIVE}${CMAKE_SOURCE_DIR}")
add_dependencies(pelmora_tests pelmora pelmora-adf)
if(WIN32)
  # The whole test binary in one run: a wine process start costs more than most tests.
  target_link_options(pelmora_tests PRIVATE -static)
  # Tests of what only a POSIX system has are listed, with the reason, in tests/windows-skip.txt.
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/windows-skip.txt skip_lines REGEX "^[A-Za-z]")
  set(skipped "")
  foreach(line ${skip_lines})
    string(REGEX REPLACE "[ \t].*" "" name "${line}")
    string(APPEND skipped ":${name}")
  endforeach()
  string(SUBSTRING "${skipped}" 1 -1 skipped)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/tests/windows-skip.txt)
  # The scratch directories lie on a drive letter of their own, T:, mapped in the wine prefix to
  # test-tmp here (as subst maps one on Windows): the tests write their paths into
  # configuration fields of 79 characters, which the build directory's own path, however deep
  # the checkout lies, must not fill. The tests map C: themselves, and wine keeps its temporary
  # directory there.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp)
  add_test(NAME windows.drive
           COMMAND sh -c "[ -n \"$WINEPREFIX\" ] || { echo 'WINEPREFIX is not set (scripts/test --windows makes a prefix)' >&2; exit 1; }; ln -sfn \"$0\" \"$WINEPREFIX/dosdevices/t:\""
                   ${CMAKE_BINARY_DIR}/test-tmp)
  set_tests_properties(windows.drive PROPERTIES FIXTURES_SETUP windows_drive)
  # Four quarters, so that ctest -j2 keeps both cores busy to the end (the slow tests do not
  # spread evenly over two halves).
  foreach(shard 0 1 2 3)
    add_test(NAME windows.tests.${shard}
             COMMAND pelmora_tests --gtest_brief=1 "--gtest_filter=-${skipped}")
    set_tests_properties(windows.tests.${shard} PROPERTIES TIMEOUT 300
      FIXTURES_REQUIRED windows_drive
      ENVIRONMENT "PELMORA_TEST_TMP=T:/;WINEDEBUG=-all;GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=${shard}")
  endforeach()
  return()
endif()
# Labels: "unit" for the test binary's unit tests (scripts/test --quick runs them), "e2e" for the
# whole runs of the built programs and the fuzz corpus replays, "loop" for the short forms of the
# crash loops (scripts/test --long runs their long forms instead).
# The suites of tests/ run the built programs end to end: "e2e", so that the edit loop's unit
# tier stays short. Their names are read from the files, so a new suite there is labelled too.
file(GLOB E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
set(E2E_SUITES "")
foreach(src ${E2E_SOURCES})
  file(STRINGS ${src} lines REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
  foreach(line ${lines})
    string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2.*" suite "${line}")
    list(APPEND E2E_SUITES ${suite})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES E2E_SUITES)
list(JOIN E2E_SUITES ":" E2E_FILTER)
gtest_discover_tests(pelmora_tests TEST_FILTER "-${E2E_FILTER}" DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 120 LABELS unit)
gtest_discover_tests(pelmora_tests TEST_FILTER "${E2E_FILTER}" DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 LABELS e2e)

# Every fuzz target once over its committed corpus (fuzz/corpus), so that an input that crashed
# once stays fixed: the targets linked with a plain main of their own instead of libFuzzer's,
# under this build's sanitizers (scripts/fuzz builds the real fuzzers with clang).
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(src ${FUZZ_TARGET_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" target "${name}")
  add_executable(replay_${target} EXCLUDE_FROM_ALL ${src} ${CMAKE_SOURCE_DIR}/fuzz/scratch.cpp
                 ${CMAKE_SOURCE_DIR}/fuzz/replay.cpp)
  target_include_directories(replay_${target} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(replay_${target} PRIVATE pelmora_core)
  add_dependencies(pelmora_tests replay_${target})
  add_test(NAME fuzz.replay.${target}
           COMMAND replay_${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzz.replay.${target} PROPERTIES TIMEOUT 120 LABELS e2e)
endforeach()

# The end-to-end runs once more with their scratch files 300 characters deep, as in a checkout
# that lies that deep: no host path of the tests may end up in a field of the configuration (the
# two TIC tests that mostly wait for files to settle are left out).
set(DEEP_TMP "${CMAKE_BINARY_DIR}/deep")
foreach(i RANGE 1 9)
  string(APPEND DEEP_TMP "/a-directory-${i}-of-a-deep-checkout")
endforeach()
add_test(NAME deep_checkout
         COMMAND sh -c "mkdir -p \"$0\" && TMPDIR=\"$0\" exec \"$1\" --gtest_brief=1 \"--gtest_filter=ConfigRun.*:GetMailRun.*:PutMailRun.*:MailRun.*:AdfEndToEnd.*:TickRun.*:-TickRun.WhatIsStillArriving*:TickRun.AMissingFileIsWaited*\""
                 ${DEEP_TMP} $<TARGET_FILE:pelmora_tests>)
set_tests_properties(deep_checkout PROPERTIES LABELS e2e TIMEOUT 600)

# Whole runs of the built program on a full disk and two at once (tests/crash). Scenarios that
# fail for a known reason until the work on them lands are listed in PELMORA_KNOWN_FAIL.
set(CRASH_ENV "PELMORA_BIN=$<TARGET_FILE:pelmora>" "PELMORA_ADF_BIN=$<TARGET_FILE:pelmora-adf>")
add_test(NAME crash.full_disk COMMAND ${CMAKE_SOURCE_DIR}/tests/crash/full-disk.sh)
set_tests_properties(crash.full_disk PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
  ENVIRONMENT "${CRASH_ENV}")
add_test(NAME crash.concurrent COMMAND ${CMAKE_SOURCE_DIR}/tests/crash/concurrent.sh 3)
set_tests_properties(crash.concurrent PROPERTIES LABELS loop TIMEOUT 300
  ENVIRONMENT "${CRASH_ENV}")

# Short form of the area tools' kill loop (the long form: scripts/test --long).
add_test(NAME adf_kill_loop
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/adf-kill-loop.sh $<TARGET_FILE_DIR:pelmora>)
set_tests_properties(adf_kill_loop PROPERTIES LABELS loop TIMEOUT 300
                     ENVIRONMENT "KILLS=20;RECORDS=20000")
# Short form of MAKEPT killed at system-call boundaries, the area file edited between the runs
# (the long form, the argument "all": scripts/test --long); skipped where strace is missing.
add_test(NAME makept_crash_points
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/makept-crash-points.sh $<TARGET_FILE_DIR:pelmora>)
set_tests_properties(makept_crash_points PROPERTIES LABELS loop SKIP_RETURN_CODE 77 TIMEOUT 300)
# MAKEPT ended by SIGINT, SIGTERM and SIGHUP at several points of a 30,000-area run, then run
# to the end: the backup stays the original (the long form: the argument "all").
add_test(NAME makept_signals
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/makept-signals.sh $<TARGET_FILE_DIR:pelmora>)
set_tests_properties(makept_signals PROPERTIES LABELS loop SKIP_RETURN_CODE 77 TIMEOUT 900)
# The layering check refuses each kind of breach planted in a scratch copy of the sources.
add_test(NAME check_layers_plants
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/checks/check-layers-plants.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(check_layers_plants PROPERTIES LABELS e2e TIMEOUT 900)
# --help shows the exit-code table of docs/exit-codes.txt, as the manual page does.
add_test(NAME HelpShowsTheExitCodeTable
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-docs $<TARGET_FILE:pelmora>)
set_tests_properties(HelpShowsTheExitCodeTable PROPERTIES LABELS unit)
# GETMAIL and PUTMAIL killed at random moments: no mail lost, cut short or doubled.
add_test(NAME mail_kill_loop
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-kill-loop.sh 30 $<TARGET_FILE:pelmora>)
set_tests_properties(mail_kill_loop PROPERTIES LABELS loop TIMEOUT 300)
# GETMAIL and PUTMAIL killed, interrupted and failed at a sample of their system calls, the
# receiving mailer taking what arrived before the next run (the long form, argument "all": scripts/test --long).
add_test(NAME mail_crash_points
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-crash-points.sh $<TARGET_FILE:pelmora> 8)
set_tests_properties(mail_crash_points PROPERTIES LABELS loop TIMEOUT 600 SKIP_RETURN_CODE 77)
# The order of the mail move's flushes, read from a trace of one run of each function.
add_test(NAME mail_trace_order
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-trace-order.sh $<TARGET_FILE:pelmora>)
set_tests_properties(mail_trace_order PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77)
# GETMAIL and PUTMAIL where the file system refuses the rename that never replaces: the link and
# removal that stand in for it killed at a sample of their steps, with and without the mailer
# taking what arrived, and with hard links refused too (the long form, argument "all").
add_test(NAME mail_link_fallback
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-link-fallback.sh $<TARGET_FILE:pelmora> 6)
set_tests_properties(mail_link_fallback PROPERTIES LABELS loop TIMEOUT 300 SKIP_RETURN_CODE 77)
# pelmora --give-back of a source an older version's batch kept back, stopped at a sample of its
# system calls and its writes, flushes and renames failed; then the sysop's way out (the long
# form, argument "all").
add_test(NAME mail_give_back_points
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-give-back-points.sh $<TARGET_FILE:pelmora> 16)
set_tests_properties(mail_give_back_points PROPERTIES LABELS loop TIMEOUT 300 SKIP_RETURN_CODE 77)
# Two configuration directories over the same mail trees, 20 rounds of each pairing.
add_test(NAME mail_two_configs
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-two-configs.sh $<TARGET_FILE:pelmora> 20)
set_tests_properties(mail_two_configs PROPERTIES LABELS loop TIMEOUT 300)
# The configuration's identity: two hosts with one configuration path, a moved configuration
# and a copied one, 20 rounds each, runs killed in the middle.
add_test(NAME mail_config_identity
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/mail-config-identity.sh $<TARGET_FILE:pelmora> 20)
set_tests_properties(mail_config_identity PROPERTIES LABELS loop TIMEOUT 600)
# TICKCHK and TICKFIX killed at random moments, 10 kills each: no TIC or netmail torn, no litter.
add_test(NAME tick_kill_loop
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/tick-kill-loop.sh $<TARGET_FILE:pelmora> 10)
set_tests_properties(tick_kill_loop PROPERTIES LABELS loop TIMEOUT 300)
# TICKCHK and TICKFIX killed at a sample of (system call, k-th call) points: no TIC, netmail or
# rescan signal lost or torn (the long form, tick-crash-points.sh PELMORA long: scripts/test --long).
add_test(NAME tick_crash_points
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/crash/tick-crash-points.sh $<TARGET_FILE:pelmora> short)
set_tests_properties(tick_crash_points PROPERTIES LABELS loop TIMEOUT 300 SKIP_RETURN_CODE 77
                     ENVIRONMENT "SHORT_POINTS=20")
