#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.hpp"
#include "platform/file_time.hpp"
#include "platform/regular_file_open.hpp"

namespace kez {

namespace {

const char* describe_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

}  // namespace

// Opens `path` when it is a regular file; `file` says why not otherwise.
UniqueFd open_regular_file(const std::string& path, std::size_t cap, RegularFile& file) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; O_NOFOLLOW: a symbolic
  // link must not lead the read elsewhere (it fails with ELOOP).
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      file.state = RegularFile::State::missing;
    } else if (error == ELOOP) {
      file = refused_file(path, "open", "a symbolic link, not a regular file");
    } else {
      file = refused_file(path, "open", std::strerror(error));
    }
    return fd;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    file = refused_file(path, "stat", std::strerror(errno));
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    file = refused_file(path, "open", describe_kind(info.st_mode));
    return UniqueFd();
  }
  if (static_cast<std::uint64_t>(info.st_size) > cap) {
    file = oversized_file(path, info.st_size, cap);
    return UniqueFd();
  }
  file.state = RegularFile::State::read;
  file.modified_ns = stat_modified_ns(info);
  return fd;
}

}  // namespace kez
