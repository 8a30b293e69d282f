#pragma once

#include <utility>

namespace testkit {

// Owns one file descriptor and closes it when destroyed. Move-only; -1 means
// "owns nothing".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Closes the descriptor now (errors from close are ignored: the
  // descriptor is gone either way).
  void reset();

 private:
  int m_fd = -1;
};

}  // namespace testkit
