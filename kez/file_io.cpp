#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"

namespace kez {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (m_fd >= 0) ::close(m_fd);
}

int UniqueFd::release() {
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

ReadResult read_fd(int fd, std::size_t limit, std::string_view what) {
  ReadResult result;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_system_error("read", what, errno);
    }
    if (got == 0) return result;
    std::size_t room = limit - result.data.size();
    if (static_cast<std::size_t>(got) > room) {
      result.data.append(buffer, room);
      result.over_limit = true;
      return result;
    }
    result.data.append(buffer, static_cast<std::size_t>(got));
  }
}

void write_fd(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      throw_system_error("write", what, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::optional<std::string> try_read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  try {
    return read_fd(fd.get(), static_cast<std::size_t>(-1) / 2, path).data;
  } catch (const RuntimeFailure&) {
    return std::nullopt;
  }
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_system_error("stat", path, errno);
}

void replace_file_atomically(const std::string& path, std::string_view content) {
  std::string temporary = path + ".tmp." + std::to_string(::getpid());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) throw_system_error("create", temporary, errno);
  try {
    write_fd(fd.get(), content, temporary);
    if (::close(fd.release()) != 0) throw_system_error("close", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) throw_system_error("rename", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace kez
