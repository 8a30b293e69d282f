// What the group keeper (and runner/sigpipe_block.hpp) needs from the system, each in the best form the system offers:
// group_keeper_system_linux.cpp where there are pipe2, close_range and sigtimedwait,
// group_keeper_system_posix.cpp (plain POSIX, as macOS has it) elsewhere. The build picks one.
#pragma once

#include <signal.h>

namespace runner::keeper_system {

// Makes a pipe whose ends are both close-on-exec into `ends` (read end first). Returns 0 or
// the errno. Where the flag can only be set once the pipe exists, a child that another thread
// starts in between with fork and exec inherits the ends: the keeper then also waits for that
// child's end (macOS's posix_spawn, as this project starts children there, lets a child
// inherit only what its file actions name).
int make_pipe(int ends[2]);

// The number past the highest descriptor that close_all_but() must close, found before fork:
// the soft limit on open files, capped where it is unlimited.
int descriptor_limit();

// Closes every descriptor of the calling process but `kept_a` and `kept_b`, up to `limit`
// (from descriptor_limit()). Async-signal-safe: called in the forked watchdog.
void close_all_but(int kept_a, int kept_b, int limit) noexcept;

// Takes the calling thread's pending SIGPIPE, which `sigpipe` (the set of SIGPIPE alone)
// blocks, without waiting; returns at once when none is pending.
void take_pending_sigpipe(const sigset_t& sigpipe);

}  // namespace runner::keeper_system
