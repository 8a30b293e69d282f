/*
 * Moves whole byte streams through file descriptors and swaps a file's content in one step. The
 * read and write loops retry when a signal interrupts them and turn other errors into
 * RuntimeFailure. Replacement goes through a sibling file named after the process id, which is
 * created, renamed, and removed if the rename fails.
 */
#include "file_io.hpp"

#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "platform/file_entry.hpp"
#include "platform/private_file.hpp"
#include "platform/process_environment.hpp"

namespace kez {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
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

ReadResult read_fd(int fd, std::size_t limit, std::string_view what, Excess excess) {
  ReadResult result;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_system_error("read", what, errno);
    }
    if (got == 0) return result;
    if (result.over_limit) continue;  // discarding the rest
    // Cannot wrap, since data never grows past limit. With limit 10, 8 bytes held and 5 read, room
    // is 2: two bytes are kept and over_limit is set. Input of exactly limit bytes leaves it
    // unset.
    std::size_t room = limit - result.data.size();
    if (static_cast<std::size_t>(got) > room) {
      result.data.append(buffer, room);
      result.over_limit = true;
      if (excess == Excess::stop) return result;
      continue;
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

std::string temporary_path_for(const std::string& path) {
  return path + ".tmp." + std::to_string(current_process_id());
}

void replace_file_atomically(const std::string& path, std::string_view content) {
  std::string temporary = temporary_path_for(path);
  if (!write_new_private_file(temporary, content)) {
    // No live process but this one has this id, so whatever lies there is stale (or planted).
    remove_entry(temporary);
    if (!write_new_private_file(temporary, content)) {
      throw RuntimeFailure(describe("create", temporary, "the file exists"));
    }
  }
  try {
    rename_file(temporary, path);
  } catch (...) {
    try {
      remove_entry(temporary);
    } catch (const RuntimeFailure&) {
      // The rename's failure is the one to report.
    }
    // Rethrows the rename's failure, current again once the inner handler has ended.
    throw;
  }
}

}  // namespace kez
