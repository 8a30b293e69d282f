#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "file_io.hpp"
#include "platform/marker_file.hpp"

namespace kez {

void create_marker(const std::string& path) {
  // O_RDONLY: creating needs no write access, and an existing marker that kez may not write
  // is still a marker. O_NONBLOCK: a FIFO there must not block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (errno == ELOOP) throw RuntimeFailure(describe("create", path, "a symbolic link is there"));
    throw_system_error("create", path, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_system_error("stat", path, errno);
  if (!S_ISREG(info.st_mode)) {
    throw RuntimeFailure(describe("create", path, "something other than a regular file is there"));
  }
}

void remove_marker(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw_system_error("remove", path, errno);
}

}  // namespace kez
