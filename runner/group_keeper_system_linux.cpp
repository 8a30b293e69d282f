#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "runner/group_keeper_system.hpp"

namespace runner::keeper_system {

int make_pipe(int ends[2]) {
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

namespace {

// Linux's own ceiling on a process's descriptors (fs.nr_open's default): the closing loop of a
// kernel without close_range stops there whatever the soft limit says.
constexpr int k_most_descriptors = 1 << 20;

}  // namespace

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(k_most_descriptors)) {
    return k_most_descriptors;
  }
  return static_cast<int>(limit.rlim_cur);
}

void close_all_but(int kept_a, int kept_b, int limit) noexcept {
  const int low = std::min(kept_a, kept_b);
  const int high = std::max(kept_a, kept_b);
  // Three ranges around the two kept: [0, low), (low, high), (high, every descriptor].
  const auto close_between = [limit](int first, int last) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    // A kernel before 5.9 has no close_range: one descriptor at a time, up to the limit.
    for (int fd = first; fd <= last && fd < limit; ++fd) ::close(fd);
  };
  close_between(0, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, INT_MAX);
}

void take_pending_sigpipe(const sigset_t& sigpipe) {
  const timespec no_wait{0, 0};
  while (::sigtimedwait(&sigpipe, nullptr, &no_wait) == SIGPIPE) {
  }
}

}  // namespace runner::keeper_system
