#include <utility>

#include "runner/group_keeper.hpp"

// A job object made with KILL_ON_JOB_CLOSE ends its processes when the program's last handle
// to it closes, which the system does however the program ends: no group needs keeping.

namespace runner {

KeptGroup::KeptGroup(pid_t group) : m_group(group) {}

KeptGroup::KeptGroup(KeptGroup&& other) noexcept : m_group(std::exchange(other.m_group, 0)) {}

KeptGroup& KeptGroup::operator=(KeptGroup&& other) noexcept {
  if (this != &other) m_group = std::exchange(other.m_group, 0);
  return *this;
}

void KeptGroup::forget() noexcept {
  m_group = 0;
}

KeptGroup::KeptGroup(pid_t group, unsigned long long) : m_group(group) {}

ExpectedGroup::ExpectedGroup(int) {}

ExpectedGroup::ExpectedGroup(ExpectedGroup&& other) noexcept
    : m_pipe(std::exchange(other.m_pipe, 0)) {}

ExpectedGroup& ExpectedGroup::operator=(ExpectedGroup&& other) noexcept {
  if (this != &other) m_pipe = std::exchange(other.m_pipe, 0);
  return *this;
}

KeptGroup ExpectedGroup::keep(pid_t group) {
  m_pipe = 0;
  return KeptGroup(group);
}

void ExpectedGroup::withdraw() noexcept {
  m_pipe = 0;
}

pid_t group_keeper_pid() {
  return 0;
}

}  // namespace runner
