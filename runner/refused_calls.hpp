// The calls of a traced run that its tracer refused on purpose, as strace writes them to its
// trace (`strace -y -o FILE -e inject=...`): one line a call, marked "(INJECTED)" at its end.
// A test refuses a tool's calls this way to play a system that refuses them (a file the
// system will not remove, a disk that fails a write) and reads here which calls it refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner {

struct RefusedCall {
  std::string call;   // the system call: "unlink", "openat", "pwrite64", "poll"
  std::string path;   // the file it named, or its descriptor's (with -y); empty when neither
  std::string cause;  // what the refusal returned, in strace's words: "Permission denied"
};

// Every refused call of `trace`, in the order made.
std::vector<RefusedCall> refused_calls(std::string_view trace);

}  // namespace runner
