/*
 * Makes a uniquely named directory and ties its removal to one owning handle. An empty m_path
 * means the handle owns nothing: moves leave their source that way, and remove, shared by the
 * destructor and move assignment, then does nothing.
 */
#include "testkit/temp_dir.hpp"

#include <unistd.h>  // mkdtemp: POSIX declares it in <stdlib.h>, macOS here

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace testkit {

namespace {

std::filesystem::path temp_root() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] != '\0') {
    // A relative TMPDIR is fixed to the current directory now, so a later change of directory
    // cannot redirect the removal.
    return std::filesystem::absolute(tmpdir);
  }
  return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (temp_root() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so on success pattern holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp '" + pattern + "'");
  }
  m_path = pattern;
}

TempDir::TempDir(TempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    m_path = std::exchange(other.m_path, {});
  }
  return *this;
}

TempDir::~TempDir() {
  remove();
}

void TempDir::remove() {
  if (!m_path.empty()) {
    std::error_code ignored;
    // The error_code overload reports filesystem errors without throwing, as the destructor and
    // the noexcept assignment need.
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
  }
}

}  // namespace testkit
