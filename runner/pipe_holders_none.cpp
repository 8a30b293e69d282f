#include <sys/stat.h>

#include <cerrno>

#include "runner/pipe_holders.hpp"

// Neither /proc nor libproc: a child that its program had started but not yet kept when the
// program ended is left running.

namespace runner::pipe_holders {

int identify(int fd, std::uint64_t& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  if (!S_ISFIFO(status.st_mode)) return EINVAL;
  identity = 0;
  return 0;
}

void kill_holders(const std::uint64_t*, std::size_t) noexcept {}

}  // namespace runner::pipe_holders
