/*
 * Replaces a file by filling a sibling with a random name and renaming it over the target. The
 * order is write, sync, close, rename, so an error in an earlier step leaves the old file
 * untouched. Errors become exceptions, and two guard objects then close the descriptor and remove
 * the sibling.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "runner/atomic_file.hpp"

namespace runner {
namespace {

[[noreturn]] void fail(std::string_view operation, const std::string& path, int error) {
  throw std::runtime_error(std::string(operation) + " '" + path + "': " + std::strerror(error));
}

// A descriptor that is closed when the owner goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Closes now, reporting the error that a deferred close would lose.
  int close() {
    const int result = ::close(m_fd);
    // Cleared even when close fails, so the destructor can't close a number that another thread
    // may have been given since.
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;  // -1 once closed
};

// A temporary file that is removed unless it was committed by a rename.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!m_committed) ::unlink(m_path.c_str());
  }
  const std::string& path() const { return m_path; }
  void committed() { m_committed = true; }

 private:
  std::string m_path;
  bool m_committed = false;
};

std::string temporary_name(const std::string& path) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Staying in the target's directory keeps the rename within one file system. The process id
  // separates processes, the random number threads and retries.
  return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(generator() % 1000000);
}

}  // namespace

void replace_file(const std::string& path, std::string_view contents) {
  constexpr int k_attempts = 100;
  std::string temporary_path;
  int fd = -1;
  for (int attempt = 0; attempt < k_attempts && fd < 0; ++attempt) {
    temporary_path = temporary_name(path);
    // O_EXCL refuses a name already taken; only that error leads to another attempt.
    fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail("create", temporary_path, errno);
  }
  if (fd < 0) fail("create", temporary_path, EEXIST);
  FileDescriptor file(fd);
  TemporaryFile temporary(temporary_path);

  // A write may take only part: if 4,096 of 10,000 bytes go out, the next round sends the
  // remaining 5,904.
  while (!contents.empty()) {
    const ssize_t written = ::write(file.get(), contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", temporary_path, errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  // Synced before the rename, or a crash could leave the target name on incomplete data.
  if (::fsync(file.get()) != 0) fail("sync", temporary_path, errno);
  if (file.close() != 0) fail("close", temporary_path, errno);
  if (::rename(temporary_path.c_str(), path.c_str()) != 0) {
    const int error = errno;
    throw std::runtime_error("rename '" + temporary_path + "' to '" + path +
                             "': " + std::strerror(error));
  }
  temporary.committed();
}

}  // namespace runner
