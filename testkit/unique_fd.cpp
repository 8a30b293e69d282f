/*
 * Closes a held descriptor once: reset stores -1 after closing, and move assignment closes its own
 * descriptor before taking the other's.
 */
#include "testkit/unique_fd.hpp"

#include <unistd.h>

namespace testkit {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

}  // namespace testkit
