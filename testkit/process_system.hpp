// What starting a child needs from the system, each in the best form the
// system offers: process_system_linux.cpp where there is pipe2,
// process_system_posix.cpp (plain POSIX, as macOS has it) elsewhere. The build picks one.
#pragma once

#include <mutex>
#include <string>

#include "testkit/unique_fd.hpp"

namespace testkit {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A new pipe, both ends close-on-exec, which no child started through testkit at the same time
// from another thread inherits (see lock_for_spawn). Throws std::system_error naming `program`,
// the child the pipe is for, when no pipe can be made.
Pipe make_pipe(const std::string& program);

// To be held while a child is started. Where a pipe's ends can only be made close-on-exec
// after the pipe exists, it keeps make_pipe from leaving them open to that child; where pipe2
// makes them so at once, it holds nothing.
std::unique_lock<std::mutex> lock_for_spawn();

// The posix_spawn flags with which a child inherits no descriptor but those its file actions
// name, where the system has such a flag (macOS's POSIX_SPAWN_CLOEXEC_DEFAULT); 0 elsewhere.
short spawn_inheritance_flags();

}  // namespace testkit
