// The processes that hold a pipe, found from another process: how the group keeper finds a child
// that its program started but had not yet kept when the program ended (runner/group_keeper.hpp).
// pipe_holders_proc.cpp reads Linux's /proc, pipe_holders_libproc.cpp asks macOS's libproc and
// pipe_holders_none.cpp, elsewhere, finds none. The build picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runner::pipe_holders {

// Sets `identity` to what kill_holders() knows the end of a pipe that descriptor `fd` is by (a
// copy of it in another process included), or to 0 where the system gives no way to find its
// holders. Returns 0 or the errno; EINVAL when `fd` is no pipe.
int identify(int fd, std::uint64_t& identity);

// Sends SIGKILL to every process that holds, as its stdin, stdout or stderr, a pipe end that one
// of the first `count` of `identities` names, and to the process group each such process leads.
// Async-signal-safe: the group keeper calls it in its forked watchdog. Does nothing where
// identify() gives 0.
void kill_holders(const std::uint64_t* identities, std::size_t count) noexcept;

}  // namespace runner::pipe_holders
