#include "scenario/system_files.hpp"

namespace scenario {

bool system_makes_links_and_fifos() {
  return true;
}

bool system_limits_file_size() {
  return true;
}

bool system_sizes_pipes() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

bool system_opens_directories_as_stdin() {
  return true;
}

bool system_leaves_files_under_a_pid() {
  return true;
}

bool system_starts_runs_without_a_home() {
  return true;
}

bool system_limits_open_files() {
  return true;
}

bool system_keeps_nanosecond_file_times() {
  return true;
}

}  // namespace scenario
