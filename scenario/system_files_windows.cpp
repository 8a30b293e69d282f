/*
 * Answers no to each capability and names no program that refuses system calls, so a Windows build
 * claims none of them.
 */
#include "scenario/system_files.hpp"

namespace scenario {

bool system_makes_links_and_fifos() {
  return false;
}

bool system_limits_file_size() {
  return false;
}

bool system_sizes_pipes() {
  return false;
}

bool system_opens_directories_as_stdin() {
  return false;
}

bool system_leaves_files_under_a_pid() {
  return false;
}

const std::string& system_call_refuser() {
  // Static because the caller gets a reference, which has to outlive the call.
  static const std::string none;
  return none;
}

bool system_runs_tools_as_another_user() {
  return false;
}

bool system_starts_runs_without_a_home() {
  return false;
}

bool system_limits_open_files() {
  return false;
}

bool system_keeps_nanosecond_file_times() {
  return false;
}

}  // namespace scenario
