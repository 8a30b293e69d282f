/*
 * Creates owner-only files with a single exclusive open, so the check for an existing entry and
 * the creation cannot be split by another process. Both creators report EEXIST as false and throw
 * for other errors.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "errors.hpp"
#include "file_io.hpp"
#include "platform/private_file.hpp"

namespace kez {

namespace {

// O_EXCL with O_CREAT fails on any existing entry, a symbolic link (even a dangling one)
// included; O_NOFOLLOW makes that explicit.
constexpr int k_exclusive_flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t k_private_mode = 0600;

}  // namespace

bool create_private_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | k_exclusive_flags, k_private_mode));
  if (fd.valid()) return true;
  if (errno == EEXIST) return false;
  throw_system_error("create", path, errno);
}

bool write_new_private_file(const std::string& path, std::string_view content) {
  // This open stays outside the try block: when the entry belongs to someone else the function
  // returns here, and the unlink below never touches it.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | k_exclusive_flags, k_private_mode));
  if (!fd.valid()) {
    if (errno == EEXIST) return false;
    throw_system_error("create", path, errno);
  }
  try {
    write_fd(fd.get(), content, path);
    // Closed by hand because close can report a late write error, which must also remove the file.
    if (::close(fd.release()) != 0) throw_system_error("close", path, errno);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return true;
}

void rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw_system_error("rename", to, errno);
}

}  // namespace kez
