#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errors.hpp"
#include "platform/timed_write.hpp"

namespace kez {

void write_within(int fd, std::string_view data, std::chrono::milliseconds limit,
                  std::string_view what) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  while (!data.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd ready{fd, POLLOUT, 0};
    int got = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_system_error("poll", what, errno);
    }
    if (got == 0) {
      throw RuntimeFailure(describe(
          "write", what,
          "the reader took more than " + std::to_string(limit.count()) + " ms to take the output"));
    }
    // The descriptor stays blocking (it is shared with the host), so each write is at most
    // PIPE_BUF bytes: once poll reports a pipe writable, that much goes in without waiting.
    std::size_t chunk = data.size() < PIPE_BUF ? data.size() : PIPE_BUF;
    ssize_t put = ::write(fd, data.data(), chunk);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_system_error("write", what, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace kez
