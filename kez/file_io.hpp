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

// What read_fd does once it has seen more than its limit.
enum class Excess {
  stop,     // stop reading there
  discard,  // read on to end of file, dropping the bytes (the writer never meets a closed pipe)
};

// Reads `fd` to end of file, keeping at most `limit` bytes; over_limit is set as soon as one
// byte more than `limit` is seen, and `excess` says whether reading stops there. Throws
// RuntimeFailure naming `what`.
ReadResult read_fd(int fd, std::size_t limit, std::string_view what, Excess excess = Excess::stop);

// Writes all of `data` to `fd`, going on after partial writes. Throws RuntimeFailure.
void write_fd(int fd, std::string_view data, std::string_view what);

// The temporary file replace_file_atomically writes for `path` in this process:
// "<path>.tmp.<pid>".
std::string temporary_path_for(const std::string& path);

// Replaces `path` with `content` atomically: writes a new file of mode 0600 beside it
// (temporary_path_for), created exclusively so that nothing planted under that predictable
// name is followed or written through, then renames it over `path`, so a reader sees either
// the old or the new file, never half of one. An entry already at the temporary name is left
// from an earlier process of the same id: it is removed and creation tried once more. On
// error the temporary file is removed and `path` is left as it was; throws RuntimeFailure.
void replace_file_atomically(const std::string& path, std::string_view content);

}  // namespace kez
