/*
 * Wraps single POSIX calls and sorts their errno values into expected outcomes, returned as an
 * empty UniqueFd or false, and failures, which are thrown with the path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "platform/file_system.hpp"

namespace kez {

UniqueFd open_for_reading(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

UniqueFd open_or_create_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) throw_system_error("create", path, errno);
  return fd;
}

UniqueFd create_new_file(const std::string& path) {
  // O_EXCL joins the check and the creation in one step, so of two processes creating the same
  // path only one gets a descriptor.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid() && errno != EEXIST) throw_system_error("create", path, errno);
  return fd;
}

bool remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw_system_error("remove", path, errno);
}

void rename_replacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_system_error("rename", to, errno);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // ENOTDIR arises when a parent is itself no directory, as in "file/x", so nothing can lie there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw_system_error("stat", path, errno);
}

}  // namespace kez
