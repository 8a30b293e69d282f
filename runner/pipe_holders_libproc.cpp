#include <libproc.h>
#include <signal.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "runner/pipe_holders.hpp"

// libproc knows each end of a pipe by a handle, which a copy of the descriptor (a child's stdout
// made from it by dup2) shares.

namespace runner::pipe_holders {
namespace {

// How many processes the search looks at, at most; a fixed array, as the watchdog may not
// allocate.
constexpr std::size_t k_most_processes = 16384;
pid_t g_processes[k_most_processes];

}  // namespace

int identify(int fd, std::uint64_t& identity) {
  pipe_fdinfo info{};
  if (::proc_pidfdinfo(::getpid(), fd, PROC_PIDFDPIPEINFO, &info, sizeof info) !=
      static_cast<int>(sizeof info)) {
    return errno != 0 ? errno : EINVAL;
  }
  identity = info.pipeinfo.pipe_handle;
  return identity != 0 ? 0 : EINVAL;
}

void kill_holders(const std::uint64_t* identities, std::size_t count) noexcept {
  const int listed = ::proc_listallpids(g_processes, static_cast<int>(sizeof g_processes));
  if (listed <= 0) return;
  for (int p = 0; p < listed && static_cast<std::size_t>(p) < k_most_processes; ++p) {
    const pid_t pid = g_processes[p];
    if (pid <= 0) continue;
    for (int fd = 0; fd <= 2; ++fd) {
      pipe_fdinfo info{};
      if (::proc_pidfdinfo(pid, fd, PROC_PIDFDPIPEINFO, &info, sizeof info) !=
          static_cast<int>(sizeof info)) {
        continue;
      }
      bool expected = false;
      for (std::size_t i = 0; i < count && !expected; ++i) {
        expected = identities[i] == info.pipeinfo.pipe_handle;
      }
      if (!expected) continue;
      // Its group first: killed, it could no longer be told from a stranger by its pipe.
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
  }
}

}  // namespace runner::pipe_holders
