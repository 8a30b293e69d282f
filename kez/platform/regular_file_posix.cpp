#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.hpp"
#include "file_io.hpp"
#include "platform/regular_file.hpp"

namespace kez {

namespace {

RegularFile refuse(const std::string& path, std::string_view operation, std::string_view cause) {
  RegularFile file;
  file.state = RegularFile::State::refused;
  file.problem = describe(operation, path, cause);
  return file;
}

const char* describe_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// Opens `path` when it is a regular file; `file` says why not otherwise.
UniqueFd open_regular(const std::string& path, std::size_t cap, RegularFile& file) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a peer; O_NOFOLLOW: a symbolic
  // link must not lead the read elsewhere (it fails with ELOOP).
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      file.state = RegularFile::State::missing;
    } else if (error == ELOOP) {
      file = refuse(path, "open", "a symbolic link, not a regular file");
    } else {
      file = refuse(path, "open", std::strerror(error));
    }
    return fd;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    file = refuse(path, "stat", std::strerror(errno));
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    file = refuse(path, "open", describe_kind(info.st_mode));
    return UniqueFd();
  }
  if (static_cast<std::uint64_t>(info.st_size) > cap) {
    file = refuse(path, "read",
                  "file of " + std::to_string(info.st_size) + " bytes is over the limit of " +
                      std::to_string(cap) + " bytes");
    return UniqueFd();
  }
  file.state = RegularFile::State::read;
  file.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                     static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return fd;
}

}  // namespace

RegularFile read_regular_file(const std::string& path, std::size_t cap) {
  RegularFile file;
  UniqueFd fd = open_regular(path, cap, file);
  if (!fd.valid()) return file;
  try {
    ReadResult got = read_fd(fd.get(), cap, path);
    // The file grew past the cap after fstat.
    if (got.over_limit) {
      return refuse(path, "read", "file is over the limit of " + std::to_string(cap) + " bytes");
    }
    file.content = std::move(got.data);
  } catch (const RuntimeFailure& error) {
    RegularFile failed;
    failed.state = RegularFile::State::refused;
    failed.problem = error.what();
    return failed;
  }
  return file;
}

RegularFile probe_regular_file(const std::string& path) {
  RegularFile file;
  open_regular(path, static_cast<std::size_t>(-1), file);
  return file;
}

}  // namespace kez
