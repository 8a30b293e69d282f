#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kez {

// Owns one file descriptor and closes it when destroyed; -1 when it owns none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release();

 private:
  int m_fd = -1;
};

// What read_fd returned: the bytes read, and whether more than the limit was available.
struct ReadResult {
  std::string data;
  bool over_limit = false;
};

// Reads `fd` to end of file, keeping at most `limit` bytes; over_limit is set (and reading
// stops) as soon as one byte more than `limit` is seen. Throws RuntimeFailure naming `what`.
ReadResult read_fd(int fd, std::size_t limit, std::string_view what);

// Writes all of `data` to `fd`, going on after partial writes. Throws RuntimeFailure.
void write_fd(int fd, std::string_view data, std::string_view what);

// The whole content of a regular file, or nothing when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::string& path);

// Replaces `path` with `content` atomically: writes a temporary file beside it, then renames
// it over `path`, so a reader sees either the old or the new file, never half of one. On error
// the temporary file is removed and `path` is left as it was; throws RuntimeFailure.
void replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace kez
