#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runner/forked_spawn.hpp"

namespace runner {

namespace {

// Writes the calling process's pid in decimal at `at`, and a null after it; returns the end.
char* write_own_pid(char* at) {
  char digits[20];
  std::size_t count = 0;
  for (auto pid = static_cast<unsigned long long>(::getpid()); count == 0 || pid > 0; pid /= 10) {
    digits[count++] = static_cast<char>('0' + pid % 10);
  }
  while (count > 0) *at++ = digits[--count];
  *at = '\0';
  return at;
}

// Creates the leftover file under the calling process's pid: async-signal-safe calls only.
// Returns whether it could.
bool leave_leftover(const ForkedSpawn& spawn) {
  char path[4096];
  std::size_t length = 0;
  for (const char* at = spawn.leftover_prefix; *at != '\0'; ++at) {
    if (length + 21 >= sizeof path) {
      errno = ENAMETOOLONG;
      return false;
    }
    path[length++] = *at;
  }
  write_own_pid(path + length);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (std::size_t written = 0; written < spawn.leftover_size;) {
    const ssize_t put = ::write(fd, spawn.leftover + written, spawn.leftover_size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int error = put < 0 ? errno : EIO;
      ::close(fd);
      errno = error;
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  return ::close(fd) == 0;
}

// The child's side, between fork and exec: async-signal-safe calls only. Writes the errno of
// the step that failed to `report` and ends; on success the exec closes `report`.
[[noreturn]] void become_child(const ForkedSpawn& spawn, int report) {
  const int given[] = {spawn.stdin_fd, spawn.stdout_fd, spawn.stderr_fd};
  bool failed = ::setpgid(0, 0) != 0;
  for (int target = 0; !failed && target < 3; ++target) {
    failed = ::dup2(given[target], target) < 0;
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  failed = failed || ::sigaction(SIGPIPE, &action, nullptr) != 0;
  if (spawn.file_size_limit) {
    action.sa_handler = SIG_IGN;
    failed = failed || ::sigaction(SIGXFSZ, &action, nullptr) != 0;
    const struct rlimit limit {
      static_cast<rlim_t>(*spawn.file_size_limit), static_cast<rlim_t>(*spawn.file_size_limit)
    };
    failed = failed || ::setrlimit(RLIMIT_FSIZE, &limit) != 0;
  }
  if (spawn.open_file_limit) {
    struct rlimit limit {};
    failed = failed || ::getrlimit(RLIMIT_NOFILE, &limit) != 0;
    const auto wanted = static_cast<rlim_t>(*spawn.open_file_limit);
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max ? wanted : limit.rlim_max;
    failed = failed || ::setrlimit(RLIMIT_NOFILE, &limit) != 0;
  }
  if (spawn.user) {
    failed = failed || ::setgroups(0, nullptr) != 0 || ::setgid(spawn.user->gid) != 0 ||
             ::setuid(spawn.user->uid) != 0;
  }
  failed = failed || (spawn.leftover_prefix != nullptr && !leave_leftover(spawn));
  if (spawn.pid_slot != nullptr) write_own_pid(spawn.pid_slot);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  failed = failed || ::sigprocmask(SIG_SETMASK, &no_signals, nullptr) != 0;
  if (!failed) ::execve(spawn.program, spawn.argv, spawn.envp);
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

int spawn_forked(const ForkedSpawn& spawn, pid_t& pid) {
  // The pipe on which the child reports a failed start; its ends close at the exec. Without
  // pipe2 the caller keeps other threads from starting children until they are marked so.
  int report[2];
#if KEZ_HAVE_PIPE2
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
#else
  if (::pipe(report) != 0) return errno;
  for (const int end : report) {
    if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return error;
    }
  }
#endif
  // No signal handler of the program may run in the child before its exec.
  sigset_t all;
  sigset_t old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t child = ::fork();
  if (child == 0) become_child(spawn, report[1]);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return fork_error;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  pid = child;
  return 0;
}

}  // namespace runner
