// Writing to a pipe whose reader may be gone, on POSIX systems: SIGPIPE blocked in the calling
// thread for a scope, so that such a write fails with EPIPE instead of ending the program.
#pragma once

#include <signal.h>

namespace runner {

// Blocks SIGPIPE in the calling thread for its lifetime. The SIGPIPE that a write raised in
// the meantime is taken before the old mask comes back, unless one was pending already when
// it began (that one is the program's to handle). Only this thread's mask changes; no signal
// disposition does.
class SigpipeBlock {
 public:
  SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock();

  // 0, or the error with which SIGPIPE could not be blocked (the block then does nothing).
  int error() const { return m_error; }

 private:
  sigset_t m_sigpipe;
  sigset_t m_old_mask;
  int m_error = 0;
  bool m_was_pending = false;
};

}  // namespace runner
