# Checks README.md's sample failure against what the suite prints now, or writes it anew.
#
#   cmake -DREADME=<README.md> -DSUITE=<hook_chain> -DFAKE_KEZ=<fake_kez> -DWORK_DIR=<dir>
#         [-DUPDATE=ON] -P check_readme_sample.cmake
#
# The sample is the fenced block after the line "<!-- sample failure: ... -->": its first two
# lines are the command, the rest what the suite printed. The command is run with TMPDIR set to
# WORK_DIR (emptied first and removed after), and what varies from run to run is written in
# one form on both sides before they are compared: the path of fake_kez (as the README gives
# it, under /home/me/kez-suite/build), the kept home's name, the times, the sizes of info.json
# and settings.json (they hold the suite's process id and the tool's path) and the line of the
# check that failed ("NNN"; the fault table checks that it is the case's check). With UPDATE,
# README.md gets the suite's output in that form instead.

foreach(variable README SUITE FAKE_KEZ WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "check_readme_sample: ${variable} is not set")
  endif()
endforeach()

set(marker "<!-- sample failure:")
file(READ "${README}" readme)
string(FIND "${readme}" "${marker}" marker_at)
if(marker_at EQUAL -1)
  message(FATAL_ERROR "check_readme_sample: ${README} holds no line starting '${marker}'")
endif()
string(SUBSTRING "${readme}" ${marker_at} -1 from_marker)
string(FIND "${from_marker}" "\n```\n" open_at)
math(EXPR body_at "${open_at} + 5")
string(SUBSTRING "${from_marker}" ${body_at} -1 body_and_rest)
string(FIND "${body_and_rest}" "\n```\n" close_at)
string(SUBSTRING "${body_and_rest}" 0 ${close_at} sample)
# The command: two lines, the second ending the first's backslash.
string(REGEX MATCH "^[^\n]*\n[^\n]*\n" command_lines "${sample}")
string(LENGTH "${command_lines}" command_length)
string(SUBSTRING "${sample}" ${command_length} -1 expected)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env FAKE_KEZ_FAULT=deliver_fails "TMPDIR=${WORK_DIR}"
          "${SUITE}" --tool "${FAKE_KEZ}" --color never --keep-failed
          --exact full_hook_chain_deliver_check_idle
  OUTPUT_VARIABLE actual
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${WORK_DIR}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "check_readme_sample: the suite should exit 1 with the case failed, it "
                      "exited ${status}:\n${actual}${errors}")
endif()

string(REPLACE "${FAKE_KEZ}" "/home/me/kez-suite/build/tests/faults/fake_kez" actual "${actual}")
string(REPLACE "${WORK_DIR}/" "/tmp/" actual "${actual}")
string(REGEX REPLACE "/tmp/\\.tmp[A-Za-z0-9]+" "/tmp/.tmpxGuxQj" actual "${actual}")
string(REGEX REPLACE "\\(([0-9]+\\.)?[0-9]+m?s\\)" "(0.013s)" actual "${actual}")
string(REGEX REPLACE "exit: ([0-9-]+) after [0-9.]+ m?s" "exit: \\1 after 0.012 s" actual
       "${actual}")
string(REGEX REPLACE "at tests/hook_chain\\.cpp:[0-9]+" "at tests/hook_chain.cpp:NNN" actual
       "${actual}")
# info.json holds the suite's process id, whose digits vary, and settings.json the tool's path.
string(REGEX REPLACE "info\\.json \\([0-9]+ bytes\\)" "info.json (134 bytes)" actual "${actual}")
string(REGEX REPLACE "settings\\.json \\([0-9]+ bytes\\)" "settings.json (120 bytes)" actual
       "${actual}")
string(REGEX REPLACE "\n+$" "" actual "${actual}")

if(UPDATE)
  string(SUBSTRING "${readme}" 0 ${marker_at} before)
  string(LENGTH "${readme}" readme_length)
  math(EXPR after_at "${marker_at} + ${body_at} + ${close_at}")
  string(SUBSTRING "${readme}" ${after_at} -1 after)
  string(SUBSTRING "${from_marker}" 0 ${body_at} marker_and_fence)
  file(WRITE "${README}" "${before}${marker_and_fence}${command_lines}${actual}${after}")
  message(STATUS "check_readme_sample: ${README}'s sample failure written anew")
elseif(NOT actual STREQUAL expected)
  message(FATAL_ERROR "check_readme_sample: ${README}'s sample failure is not what the suite "
                      "prints now; write it anew with -DUPDATE=ON.\n--- README:\n${expected}\n"
                      "--- the suite now:\n${actual}\n---")
else()
  message(STATUS "check_readme_sample: ${README}'s sample failure is what the suite prints")
endif()
