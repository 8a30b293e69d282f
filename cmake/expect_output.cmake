# cmake -DEXIT_CODE=<n> -DEXPECT=<text;...> -DARGS=<program;args...>
#       [-DSYSTEM_MESSAGE=<program;args...>] [-DABSENT_AFTER=<seconds;path>]
#       [-DOCCURRENCES=<count;text>] -P expect_output.cmake
#
# Runs the program (through the emulator at the front of ARGS, if any), prints what it wrote,
# and fails unless it exited with EXIT_CODE and its output (stdout, then stderr) contains each
# EXPECT text byte for byte, with "{system message}" in it replaced by the stdout of the
# SYSTEM_MESSAGE command. With ABSENT_AFTER, the file at its path (removed before the run) must
# also not exist that many seconds after the program ended. With OCCURRENCES, the output must
# hold its text exactly <count> times. Used where a test's verdict is a line of a program's
# output.

cmake_policy(VERSION 3.25)
if(SYSTEM_MESSAGE)
  execute_process(COMMAND ${SYSTEM_MESSAGE} RESULT_VARIABLE result OUTPUT_VARIABLE system_message)
  if(NOT result EQUAL 0 OR system_message STREQUAL "")
    message(FATAL_ERROR "${SYSTEM_MESSAGE}: exit ${result}, printed '${system_message}'")
  endif()
  string(REPLACE "{system message}" "${system_message}" EXPECT "${EXPECT}")
endif()
if(ABSENT_AFTER)
  list(GET ABSENT_AFTER 0 absent_seconds)
  list(GET ABSENT_AFTER 1 absent_path)
  file(REMOVE "${absent_path}")
endif()
execute_process(
  COMMAND ${ARGS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE error_output)
message("${output}${error_output}")
set(problems "")
if(NOT "${result}" STREQUAL "${EXIT_CODE}")
  string(APPEND problems "\n  exit: ${result}, expected ${EXIT_CODE}")
endif()
foreach(expected IN LISTS EXPECT)
  string(FIND "${output}${error_output}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND problems "\n  missing from the output: '${expected}'")
  endif()
endforeach()
if(OCCURRENCES)
  list(GET OCCURRENCES 0 expected_count)
  list(GET OCCURRENCES 1 counted_text)
  string(LENGTH "${counted_text}" counted_length)
  set(rest "${output}${error_output}")
  set(count 0)
  string(FIND "${rest}" "${counted_text}" at)
  while(NOT at EQUAL -1)
    math(EXPR count "${count} + 1")
    math(EXPR after "${at} + ${counted_length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(FIND "${rest}" "${counted_text}" at)
  endwhile()
  if(NOT count EQUAL expected_count)
    string(APPEND problems
           "\n  '${counted_text}' appears ${count} times in the output, expected ${expected_count}")
  endif()
endif()
if(ABSENT_AFTER)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep "${absent_seconds}")
  if(EXISTS "${absent_path}")
    string(APPEND problems "\n  ${absent_path} exists ${absent_seconds} s after the run")
  endif()
endif()
if(problems)
  string(REPLACE ";" " " command_text "${ARGS}")
  message(FATAL_ERROR "${command_text}:${problems}")
endif()
