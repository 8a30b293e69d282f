/*
 * Implements the system-dependent test helpers with POSIX calls. Descriptors are opened
 * close-on-exec, and a failed call becomes a std::runtime_error naming what could not be done. The
 * two constants tell tests that FIFOs and permission bits can be used here.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "test_support.hpp"

namespace kez::testing {

int input_fd(const TempDir& dir, const std::string& content) {
  // Numbers the files across all calls in the process, so a second input in the same directory
  // does not overwrite the first.
  static int counter = 0;
  std::string path = dir / ("input-" + std::to_string(++counter));
  write_file(path, content);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

int output_fd(const std::string& path) {
  // The mode matters only when the file is created, and the umask still applies to it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path + " for writing");
  return fd;
}

PipeEnds make_pipe() {
  // pipe, then close-on-exec on each end: pipe2 is not on every system (macOS has none), and
  // these tests start no child that could inherit an end in between.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
  // Both ends get their owners before fcntl can fail, so the throw below closes them.
  PipeEnds ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make a pipe close-on-exec");
  }
  return ends;
}

void ignore_broken_pipe_signal() {
  ::signal(SIGPIPE, SIG_IGN);
}

const bool k_has_fifos = true;

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + path);
}

const bool k_has_permission_bits = true;

unsigned permission_bits(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot lstat " + path);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100600 becomes 0600.
  return info.st_mode & 07777;
}

unsigned set_umask(unsigned mask) {
  // umask cannot fail, so there is no error to check.
  return ::umask(static_cast<mode_t>(mask));
}

const std::string k_missing_directory_text = "No such file or directory";

void set_modified_time(const std::string& path, std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // What is left after the whole seconds: 1.5 s splits into 1 s and 500000000 ns.
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds.count(), nanoseconds.count()}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // The 1 lets setenv replace an existing value. Removing a variable that is not set counts as
  // success.
  if ((value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
}

}  // namespace kez::testing
