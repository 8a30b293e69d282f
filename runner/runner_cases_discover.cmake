# Run by ctest as it starts (through the include file that
# runner_discover_cases generates): lists the cases of one runner executable
# and adds a test for each. Expects runner_target, runner_executable,
# runner_working_directory, runner_error_file, runner_cmake_command and
# runner_case_timeout.

cmake_policy(VERSION 3.25)

# Adds a test that fails with `reason`, so a listing that went wrong shows up
# as a failure rather than as an empty set of tests.
function(runner_add_list_failure reason)
  file(WRITE "${runner_error_file}" "${reason}\n")
  add_test("${runner_target}_case_list" "${runner_cmake_command}"
    "-DRUNNER_ERROR_FILE=${runner_error_file}"
    -P "${CMAKE_CURRENT_LIST_DIR}/runner_case_list_failed.cmake")
endfunction()

# Runs `<exe> --list <extra...>` and stores the case names in `out_names`;
# on failure adds the failing test and sets `out_names` to "FAILED".
function(runner_list_cases out_names)
  if(NOT EXISTS "${runner_executable}")
    runner_add_list_failure("cannot list the cases of '${runner_executable}': it does not exist (not built?)")
    set(${out_names} FAILED PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND "${runner_executable}" --list ${ARGN}
    WORKING_DIRECTORY "${runner_working_directory}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error_output
    TIMEOUT 60)
  set(command_text "'${runner_executable}' --list ${ARGN}")
  if(NOT result EQUAL 0)
    runner_add_list_failure("${command_text} failed (${result})\nstdout:\n${output}\nstderr:\n${error_output}")
    set(${out_names} FAILED PARENT_SCOPE)
    return()
  endif()
  # Keep semicolons and brackets from splitting or quoting the lines.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^(.+): test$")
      runner_add_list_failure("${command_text} printed a line that is not 'NAME: test': '${line}'\nstdout:\n${output}")
      set(${out_names} FAILED PARENT_SCOPE)
      return()
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

runner_list_cases(runner_all_cases)
if(NOT runner_all_cases STREQUAL "FAILED")
  runner_list_cases(runner_ignored_cases --ignored)
endif()
if(runner_all_cases STREQUAL "FAILED" OR runner_ignored_cases STREQUAL "FAILED")
  return()
endif()
if(runner_all_cases STREQUAL "")
  runner_add_list_failure("'${runner_executable}' --list listed no cases")
  return()
endif()
file(REMOVE "${runner_error_file}")

foreach(runner_case IN LISTS runner_all_cases)
  add_test("${runner_case}" "${runner_executable}" --exact "${runner_case}" --test-threads 1)
  # TIMEOUT_SIGNAL_* take effect from CTest 3.27 on; older versions ignore them.
  set_tests_properties("${runner_case}" PROPERTIES
    WORKING_DIRECTORY "${runner_working_directory}"
    TIMEOUT "${runner_case_timeout}"
    TIMEOUT_SIGNAL_NAME SIGTERM
    TIMEOUT_SIGNAL_GRACE_PERIOD 5)
  if(runner_case IN_LIST runner_ignored_cases)
    set_tests_properties("${runner_case}" PROPERTIES DISABLED TRUE)
  endif()
endforeach()
