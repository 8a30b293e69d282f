#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "testkit/process_system.hpp"

namespace testkit {
namespace {

// Held from a pipe's making until both its ends are close-on-exec, and while a child starts.
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Pipe make_pipe(const std::string& program) {
  const std::lock_guard making(spawn_mutex());
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe for '" + program + "'");
  }
  Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "fcntl FD_CLOEXEC for '" + program + "'");
    }
  }
  return pipe;
}

std::unique_lock<std::mutex> lock_for_spawn() {
  return std::unique_lock(spawn_mutex());
}

short spawn_inheritance_flags() {
  // The build says whether <spawn.h> has the flag (macOS has).
#if KEZ_HAVE_POSIX_SPAWN_CLOEXEC_DEFAULT
  return POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  return 0;
#endif
}

}  // namespace testkit
