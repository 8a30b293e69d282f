// Starting a child on POSIX systems in a state that posix_spawn cannot set up: files that may
// not grow past a size (the way to play a disk that fills up under a program), fewer open
// descriptors than the caller may hold (as hosts usually start hooks), or a file left
// under the child's own pid before it starts (what an earlier process of that pid left when it
// died), or a command line that names the child's own pid (a tracer's filter for a file named
// after it). So this child is forked; between the fork and the exec it calls only
// async-signal-safe functions.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace runner {

// How the child starts: its program (an absolute path), its argument and environment arrays
// (each ending in a null pointer), the descriptors that become its 0, 1 and 2, the size past
// which no file of its may grow (none: no limit), and the file it finds at its start (none
// when `leftover_prefix` is null).
struct ForkedSpawn {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<std::uint64_t> file_size_limit;
  // The child creates the file `leftover_prefix` followed by its pid in decimal, mode 0600,
  // holding the `leftover_size` bytes at `leftover`, before its exec: the program then starts
  // with it already there. Its path (with the pid's 20 digits) fits in 4096 bytes.
  const char* leftover_prefix = nullptr;
  const char* leftover = nullptr;
  std::size_t leftover_size = 0;
  // Where, within one of `argv`'s strings, the child writes its pid in decimal and a null
  // before its exec (none when null): the string must have room there for 21 characters.
  char* pid_slot = nullptr;
  // Whom the child runs as, when the caller is root and wants another user (none: as the
  // caller): its supplementary groups dropped, then its group and its user set, before the
  // leftover is made and the exec.
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> user{};
  // The most descriptors the child may hold open at once (RLIMIT_NOFILE's soft limit; its hard
  // limit stays, and a soft limit above it is cut to it); none: as the caller's.
  std::optional<std::uint64_t> open_file_limit{};
};

// Starts the child in a process group of its own (as `user`, when set), with no signal blocked and
// SIGPIPE at its default; with a size limit, SIGXFSZ ignored (a write past the limit then fails
// with EFBIG instead of ending it) and RLIMIT_FSIZE at the limit. Every other descriptor must be
// close-on-exec; where pipe2 is missing, the caller keeps other threads from starting children
// meanwhile. Returns 0 and sets `pid`, or the errno with which it could not start (a failed
// exec or a leftover file that could not be made included; the child is then reaped).
int spawn_forked(const ForkedSpawn& spawn, pid_t& pid);

}  // namespace runner
