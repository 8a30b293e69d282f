#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runner/group_keeper_system.hpp"

namespace runner::keeper_system {
namespace {

// Where the soft limit is unlimited, the closing loop stops here: a descriptor above it is
// one that no program of this project opens.
constexpr int k_unlimited_descriptors = 1 << 16;

}  // namespace

int make_pipe(int ends[2]) {
  if (::pipe(ends) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      return error;
    }
  }
  return 0;
}

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(k_unlimited_descriptors)) {
    return k_unlimited_descriptors;
  }
  return static_cast<int>(limit.rlim_cur);
}

void close_all_but(int kept_a, int kept_b, int limit) noexcept {
  for (int fd = 0; fd < limit; ++fd) {
    if (fd != kept_a && fd != kept_b) ::close(fd);
  }
}

void take_pending_sigpipe(const sigset_t& sigpipe) {
  // sigwait takes a signal that is pending at once; sigpending says first whether one is, so
  // that it never waits.
  for (;;) {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
    int taken = 0;
    ::sigwait(&sigpipe, &taken);
  }
}

}  // namespace runner::keeper_system
