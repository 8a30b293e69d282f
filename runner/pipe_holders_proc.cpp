#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "runner/pipe_holders.hpp"

// A pipe is known by its inode, which both of its ends share and which /proc shows of each
// process's descriptors ("/proc/PID/fd/FD" links to "pipe:[INODE]").

namespace runner::pipe_holders {

int identify(int fd, std::uint64_t& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno;
  if (!S_ISFIFO(status.st_mode) || status.st_ino == 0) return EINVAL;
  identity = status.st_ino;
  return 0;
}

namespace {

// The digits of `value` written at `out`, which has room for 20; returns the end.
char* write_decimal(std::uint64_t value, char* out) noexcept {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The inode of the pipe that descriptor `fd` of the process named `pid` in /proc is, read from
// the link "/proc/PID/fd/FD" ("pipe:[INODE]"); 0 when it is no pipe or cannot be read.
std::uint64_t pipe_of(int proc, const char* pid, int fd) noexcept {
  char path[64];
  char* end = path;
  for (const char* digit = pid; *digit != '\0' && end < path + 40; ++digit) *end++ = *digit;
  for (const char* part = "/fd/"; *part != '\0'; ++part) *end++ = *part;
  end = write_decimal(static_cast<std::uint64_t>(fd), end);
  *end = '\0';
  char link[64];
  const ssize_t size = ::readlinkat(proc, path, link, sizeof link - 1);
  constexpr char k_prefix[] = "pipe:[";
  constexpr std::size_t k_prefix_size = sizeof k_prefix - 1;
  if (size <= static_cast<ssize_t>(k_prefix_size) + 1 || link[size - 1] != ']') return 0;
  for (std::size_t i = 0; i < k_prefix_size; ++i) {
    if (link[i] != k_prefix[i]) return 0;
  }
  std::uint64_t inode = 0;
  for (ssize_t i = static_cast<ssize_t>(k_prefix_size); i < size - 1; ++i) {
    if (link[i] < '0' || link[i] > '9') return 0;
    inode = inode * 10 + static_cast<std::uint64_t>(link[i] - '0');
  }
  return inode;
}

}  // namespace

void kill_holders(const std::uint64_t* identities, std::size_t count) noexcept {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(dirent64) char entries[8192];
  for (;;) {
    const ssize_t got = ::getdents64(proc, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      const char* digit = entry->d_name;
      for (; *digit >= '0' && *digit <= '9' && pid < 100000000; ++digit) {
        pid = pid * 10 + (*digit - '0');
      }
      if (*digit != '\0' || pid <= 0) continue;
      for (int fd = 0; fd <= 2; ++fd) {
        const std::uint64_t pipe = pipe_of(proc, entry->d_name, fd);
        bool expected = false;
        for (std::size_t i = 0; i < count && !expected; ++i) {
          expected = pipe != 0 && identities[i] == pipe;
        }
        if (!expected) continue;
        // Its group first: killed, it could no longer be told from a stranger by its pipe.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        break;
      }
    }
  }
  ::close(proc);
}

}  // namespace runner::pipe_holders
