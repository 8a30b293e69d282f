// A thread that is joined when it goes out of scope: all the runner takes from std::jthread,
// which not every standard library has (libc++ 16, which Zig 0.11 builds for macOS, has none).
#pragma once

#include <thread>
#include <utility>

namespace runner {

// Runs `function` on a new thread; the destructor waits for it to end. Move-only.
class JoiningThread {
 public:
  template <typename Function>
  explicit JoiningThread(Function&& function) : m_thread(std::forward<Function>(function)) {}
  JoiningThread(JoiningThread&&) noexcept = default;
  JoiningThread& operator=(JoiningThread&& other) noexcept {
    join();
    m_thread = std::move(other.m_thread);
    return *this;
  }
  JoiningThread(const JoiningThread&) = delete;
  JoiningThread& operator=(const JoiningThread&) = delete;
  ~JoiningThread() { join(); }

 private:
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }

  std::thread m_thread;  // not joinable once joined or moved from
};

}  // namespace runner
