/*
 * Answers what a POSIX host can do for the suite: the answers are fixed, except that the
 * preprocessor settles pipe sizing, the effective user is asked for at each call, and the tracing
 * program is looked for once and then remembered.
 */
#include <unistd.h>

#include <cstdlib>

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

const std::string& system_call_refuser() {
  // Found once: strace where Debian puts it, if tracing a child works here
  // (a container may forbid ptrace).
  static const std::string refuser = [] {
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) return std::string();
    const std::string probe = strace + " -qq -o /dev/null -e trace=none /bin/true >/dev/null 2>&1";
    // The status is zero just when the shell could run strace and it exited 0; any other result
    // gives the same empty answer as no strace.
    return std::system(probe.c_str()) == 0 ? strace : std::string();
  }();
  return refuser;
}

bool system_runs_tools_as_another_user() {
  return ::geteuid() == 0;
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
