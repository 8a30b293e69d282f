# runner_discover_cases(<target> [TIMEOUT <seconds>])
#
# Makes each case of the runner executable <target> a CTest test of its own,
# named after the case and run as `<exe> --exact NAME --test-threads 1`. The
# cases are listed with `<exe> --list` each time ctest starts, so the tests
# always match the executable that was built. Cases that are ignored are
# registered disabled. When the list cannot be taken, a failing test named
# `<target>_case_list` says why instead of nothing being discovered.
#
# Each case gets a CTest TIMEOUT (default 300 seconds), so that an unattended
# run cannot hang for ever on a case that never ends. CTest 3.27 and later
# stop such a case with SIGTERM, which lets the runner's program end what it
# started; older versions send SIGKILL.

function(runner_discover_cases target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  if(NOT TARGET ${target})
    message(FATAL_ERROR "runner_discover_cases: no target named '${target}'")
  endif()
  if(NOT DEFINED arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(runner_target [==[${target}]==])
set(runner_executable [==[$<TARGET_FILE:${target}>]==])
set(runner_working_directory [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(runner_error_file [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_case_list_error.txt]==])
set(runner_cmake_command [==[${CMAKE_COMMAND}]==])
set(runner_case_timeout [==[${arg_TIMEOUT}]==])
include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/runner_cases_discover.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
