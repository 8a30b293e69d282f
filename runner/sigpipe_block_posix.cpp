/*
 * The constructor blocks SIGPIPE, then notes whether one is pending; the destructor uses that
 * note.
 */
#include <pthread.h>

#include "runner/group_keeper_system.hpp"
#include "runner/sigpipe_block.hpp"

namespace runner {

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&m_sigpipe);
  sigaddset(&m_sigpipe, SIGPIPE);
  m_error = ::pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_old_mask);
  sigset_t pending;
  sigemptyset(&pending);
  m_was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
  if (m_error != 0) return;
  // Done while SIGPIPE is still blocked, since restoring a mask that allows it would deliver it.
  if (!m_was_pending) keeper_system::take_pending_sigpipe(m_sigpipe);
  ::pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
}

}  // namespace runner
