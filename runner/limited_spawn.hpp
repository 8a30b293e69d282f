// Starting a child whose files may not grow past a size, on POSIX systems: the way to play a
// disk that fills up under a program. posix_spawn sets no resource limit, so this child is
// forked; between the fork and the exec it calls only async-signal-safe functions.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace runner {

// How the child starts: its program (an absolute path), its argument and environment arrays
// (each ending in a null pointer), the descriptors that become its 0, 1 and 2, and the size
// past which no file of its may grow.
struct LimitedSpawn {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::uint64_t file_size_limit = 0;
};

// Starts the child in a process group of its own, with no signal blocked, SIGPIPE at its
// default, SIGXFSZ ignored (a write past the limit then fails with EFBIG instead of ending
// it) and RLIMIT_FSIZE at the limit. Every other descriptor must be close-on-exec; where pipe2 is
// missing, the caller keeps other threads from starting children meanwhile. Returns 0 and sets
// `pid`, or the errno with which it could not start (a failed exec included; the child is then
// reaped).
int spawn_with_file_size_limit(const LimitedSpawn& spawn, pid_t& pid);

}  // namespace runner
