#include "file_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "platform/file_system.hpp"
#include "platform/process_environment.hpp"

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
  UniqueFd fd = open_for_reading(path);
  if (!fd.valid()) return std::nullopt;
  try {
    return read_fd(fd.get(), static_cast<std::size_t>(-1) / 2, path).data;
  } catch (const RuntimeFailure&) {
    return std::nullopt;
  }
}

void replace_file_atomically(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".tmp." + std::to_string(current_process_id());
  UniqueFd fd = create_new_file(temporary);
  if (!fd.valid()) {
    // Left by a process of the same id that died before its rename: ours to replace, but
    // only as a new file, never by writing through whatever lies there.
    remove_file(temporary);
    fd = create_new_file(temporary);
    if (!fd.valid()) throw RuntimeFailure(describe("create", temporary, "file exists"));
  }
  try {
    write_fd(fd.get(), content, temporary);
    if (::close(fd.release()) != 0) throw_system_error("close", temporary, errno);
    rename_replacing(temporary, path);
  } catch (...) {
    try {
      remove_file(temporary);
    } catch (const RuntimeFailure&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace kez
