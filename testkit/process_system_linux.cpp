/*
 * Makes pipes close-on-exec in one step with pipe2, so no spawn can fall between creation and
 * flag.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "testkit/process_system.hpp"

namespace testkit {

Pipe make_pipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2 for '" + program + "'");
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::unique_lock<std::mutex> lock_for_spawn() {
  // An empty unique_lock owns no mutex.
  return {};
}

short spawn_inheritance_flags() {
  return 0;
}

}  // namespace testkit
