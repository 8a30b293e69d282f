/*
 * Answers questions about the process from POSIX calls, with home_directory built on
 * environment_variable.
 */
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/process_environment.hpp"

namespace kez {

void prepare_standard_streams() {
  // With the signal ignored, writing to a closed pipe returns EPIPE, which callers can handle.
  std::signal(SIGPIPE, SIG_IGN);
}

long current_process_id() {
  return static_cast<long>(::getpid());
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_directory() {
  auto home = environment_variable("HOME");
  // An empty HOME counts as unset.
  if (home && home->empty()) return std::nullopt;
  return home;
}

const char* home_variable_names() {
  return "HOME";
}

}  // namespace kez
