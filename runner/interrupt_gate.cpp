/*
 * One mutex and one condition variable carry the whole hand-over. Entering threads raise m_passes
 * or, once m_closed is set, record their id in m_stopped and sleep. close() sleeps until the count
 * is back to zero, remove_directories() until the owner of each listed directory is among the
 * recorded ids. The notify_all calls of leave() and enter() wake them to check again.
 */
#include "runner/interrupt_gate.hpp"

#include <algorithm>
#include <system_error>

namespace runner {

InterruptGate& InterruptGate::instance() {
  static InterruptGate* const gate = new InterruptGate;
  return *gate;
}

InterruptGate::Pass InterruptGate::enter() {
  std::unique_lock lock(m_mutex);
  if (m_closed) {
    m_stopped.push_back(std::this_thread::get_id());
    m_changed.notify_all();
    // A predicate that is never true puts the thread back to sleep at each wake-up; waiting
    // releases the mutex, which remove_directories() needs.
    m_changed.wait(lock, [] { return false; });
  }
  ++m_passes;
  return Pass(*this);
}

void InterruptGate::add_directory(std::filesystem::path directory) {
  const std::lock_guard lock(m_mutex);
  m_directories.push_back({std::move(directory), std::this_thread::get_id()});
}

void InterruptGate::remove_directory(const std::filesystem::path& directory) {
  const std::lock_guard lock(m_mutex);
  std::erase_if(m_directories,
                [&](const ListedDirectory& listed) { return listed.path == directory; });
}

void InterruptGate::close() {
  std::unique_lock lock(m_mutex);
  m_closed = true;
  m_changed.wait(lock, [&] { return m_passes == 0; });
}

void InterruptGate::remove_directories(std::chrono::milliseconds limit) {
  const Clock::time_point give_up_at = Clock::now() + limit;
  std::unique_lock lock(m_mutex);
  m_changed.wait_until(lock, give_up_at, [&] {
    return std::all_of(
        m_directories.begin(), m_directories.end(), [&](const ListedDirectory& listed) {
          return std::find(m_stopped.begin(), m_stopped.end(), listed.owner) != m_stopped.end();
        });
  });
  for (const ListedDirectory& listed : m_directories) {
    for (;;) {
      std::error_code error;
      std::filesystem::remove_all(listed.path, error);
      // What counts is whether the path is still there, not the removal's own error. The limit is
      // tested after a try, so each directory gets at least one.
      if (!std::filesystem::exists(listed.path, error) || Clock::now() >= give_up_at) break;
      std::this_thread::sleep_for(k_removal_retry_interval);
    }
  }
  m_directories.clear();
}

void InterruptGate::leave() {
  const std::lock_guard lock(m_mutex);
  --m_passes;
  m_changed.notify_all();
}

}  // namespace runner
