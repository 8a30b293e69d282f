/*
 * Starts a child with posix_spawn, feeds its stdin and collects its output. The constructor sets
 * up pipes, signals, environment and group, spawns, and writes what input fits at once; wait_until
 * then polls the open pipes, sending the rest of the input while it reads both outputs, so that
 * neither side blocks on a full pipe. m_pid carries the state: positive while there is a child to
 * reap, -1 afterwards, which makes the destructor and kill do nothing.
 */
#include "testkit/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "runner/sigpipe_block.hpp"
#include "testkit/process_system.hpp"

extern char** environ;

namespace testkit {

namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;

// Takes the error as an argument because the posix_spawn family returns its error code, while the
// other calls here set errno.
[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A close-on-exec copy of the parent's `fd`.
UniqueFd copy_of(int fd, const std::string& program) {
  // The lowest number allowed is 3, so the copy never lands on fds 0 to 2, which the child's dup2
  // calls overwrite.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw_errno(errno, "copy fd " + std::to_string(fd) + " for '" + program + "'");
  return UniqueFd(copy);
}

// Frees the file actions on every way out of the constructor of Child, exceptions included. Not
// copyable, since two owners would destroy the same object twice.
class SpawnFileActions {
 public:
  SpawnFileActions() {
    if (int rc = ::posix_spawn_file_actions_init(&m_actions); rc != 0) {
      throw_errno(rc, "posix_spawn_file_actions_init");
    }
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (int rc = ::posix_spawnattr_init(&m_attributes); rc != 0) {
      throw_errno(rc, "posix_spawnattr_init");
    }
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
  posix_spawnattr_t* get() { return &m_attributes; }

 private:
  posix_spawnattr_t m_attributes;
};

// Changes apply in order, so the last one for a name wins: setting A to 1 and then removing A
// leaves no A.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  for (const EnvChange& change : changes) {
    // The "=" is part of the match, so that a change to HOME leaves HOMEDIR=x alone.
    const std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) {
      entries.push_back(prefix + *change.value);
    }
  }
  return entries;
}

// The pointers lead into `strings`, which must outlive them and stay unmodified until the spawn.
// The closing null is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

std::string describe_signal(int signal) {
  const char* name = ::strsignal(signal);
  return "signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")";
}

}  // namespace

std::string ProcessResult::describe() const {
  std::string text =
      term_signal != 0 ? describe_signal(term_signal) : "exit " + std::to_string(exit_code);
  if (stdin_broken) {
    text += " (stdin closed early)";
  }
  if (timed_out) {
    text += " (killed at its time limit)";
  }
  text += "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
  return text;
}

// The pipe ends live in locals until the child is started: a throw before that closes them all,
// and at the end the parent's ends move into the members. With shares_output the read ends are
// empty, so wait_until has only stdin to poll.
Child::Child(const Command& command, std::string_view input) : m_input(input) {
  const std::string program = command.program.string();
  Pipe in = make_pipe(program);
  // A child that shares the parent's output gets copies of its fds 1 and 2, close-on-exec
  // like the pipes' ends: dup2 hands them to the child as plain 1 and 2.
  Pipe out = command.shares_output ? Pipe{{}, copy_of(STDOUT_FILENO, program)} : make_pipe(program);
  Pipe err = command.shares_output ? Pipe{{}, copy_of(STDERR_FILENO, program)} : make_pipe(program);
  // Only the parent's end is non-blocking: it lets wait() multiplex.
  if (::fcntl(in.write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw_errno(errno, "fcntl O_NONBLOCK for '" + program + "'");
  }

  SpawnFileActions actions;
  // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive the exec while the
  // originals close.
  const std::array<std::pair<int, int>, 3> redirections{{{in.read_end.get(), STDIN_FILENO},
                                                         {out.write_end.get(), STDOUT_FILENO},
                                                         {err.write_end.get(), STDERR_FILENO}}};
  for (const auto& [from, to] : redirections) {
    if (int rc = ::posix_spawn_file_actions_adddup2(actions.get(), from, to); rc != 0) {
      throw_errno(rc, "posix_spawn_file_actions_adddup2 for '" + program + "'");
    }
  }
  if (command.working_dir) {
    if (int rc =
            ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
        rc != 0) {
      throw_errno(rc,
                  "posix_spawn_file_actions_addchdir_np '" + command.working_dir->string() + "'");
    }
  }

  SpawnAttributes attributes;
  // A child inherits the signal mask and ignored signals across exec. The empty mask and the
  // default SIGPIPE give it a plain start whatever the parent has blocked or ignored.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  if (int rc = ::posix_spawnattr_setflags(
          attributes.get(),
          static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                             (command.leads_own_group ? POSIX_SPAWN_SETPGROUP : 0) |
                             spawn_inheritance_flags()));
      rc != 0) {
    throw_errno(rc, "posix_spawnattr_setflags");
  }
  // A group of its own, which the group keeper can end with the test whatever ends the test.
  if (int rc = ::posix_spawnattr_setpgroup(attributes.get(), 0); rc != 0) {
    throw_errno(rc, "posix_spawnattr_setpgroup");
  }
  if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &empty); rc != 0) {
    throw_errno(rc, "posix_spawnattr_setsigmask");
  }
  if (int rc = ::posix_spawnattr_setsigdefault(attributes.get(), &sigpipe); rc != 0) {
    throw_errno(rc, "posix_spawnattr_setsigdefault");
  }

  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<std::string> env_strings = child_environment(command.env);
  std::vector<char*> envp = pointers_to(env_strings);

  // Expected by the group keeper until its group is kept: a test killed in
  // between leaves no child behind. Its stdin is always a pipe of its own.
  runner::ExpectedGroup expected;
  if (command.leads_own_group) expected = runner::ExpectedGroup(in.read_end.get());
  pid_t pid = -1;
  int spawn_error = 0;
  {
    // The inner block releases the lock as soon as posix_spawn returns.
    const auto spawning = lock_for_spawn();
    spawn_error = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                argv.data(), envp.data());
  }
  if (spawn_error != 0) {
    throw_errno(spawn_error, "posix_spawn '" + program + "'");
  }
  m_pid = pid;
  try {
    if (command.leads_own_group) m_group = expected.keep(pid);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the child must be
    // killed and reaped here.
    reap_quietly();
    throw;
  }
  m_stdin = std::move(in.write_end);
  m_stdout = std::move(out.read_end);
  m_stderr = std::move(err.read_end);
  // The child's ends close here, so that EOF on stdout/stderr means the
  // child (and whatever inherited them) has closed them.
  write_input();
}

// The source's pid becomes -1, so its destructor does not kill the child that has moved here.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_group(std::move(other.m_group)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_input(std::move(other.m_input)),
      m_input_written(other.m_input_written),
      m_stdin_broken(other.m_stdin_broken) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its pid is overwritten. Without the
    // self-assignment test above, this would kill the very child to be kept.
    reap_quietly();
    m_pid = std::exchange(other.m_pid, -1);
    m_group = std::move(other.m_group);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
    m_input = std::move(other.m_input);
    m_input_written = other.m_input_written;
    m_stdin_broken = other.m_stdin_broken;
  }
  return *this;
}

Child::~Child() {
  reap_quietly();
}

// SIGKILL goes first so that waitpid does not wait on a child that would run on. A negative pid
// addresses the whole group, used only where the child leads one that is kept. A child that has
// already exited is still a zombie here, so its pid cannot have passed to another process.
void Child::reap_quietly() noexcept {
  if (m_pid <= 0) {
    return;
  }
  ::kill(m_group.group() > 0 ? -m_pid : m_pid, SIGKILL);
  m_group.forget();
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
}

// Once the child is reaped its pid may belong to another process, hence the early return.
void Child::kill(int signal) {
  if (m_pid <= 0) {
    return;
  }
  if (::kill(m_pid, signal) != 0) {
    throw_errno(errno, "kill " + std::to_string(m_pid));
  }
}

// Called by the constructor and again whenever poll reports stdin; m_input_written marks where to
// go on. Stdin closes once all input is written or the child has refused it, and empty input
// closes it at once, giving the child end of file. SIGPIPE is blocked meanwhile so that a closed
// pipe shows as EPIPE.
void Child::write_input() {
  if (!m_stdin) {
    return;
  }
  const runner::SigpipeBlock block;
  while (m_input_written < m_input.size()) {
    const ssize_t n =
        ::write(m_stdin.get(), m_input.data() + m_input_written, m_input.size() - m_input_written);
    if (n >= 0) {
      m_input_written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN) {
      return;  // pipe full: the rest goes when poll says it is writable
    }
    if (errno == EPIPE) {
      m_stdin_broken = true;
      break;
    }
    throw_errno(errno, "write to stdin of pid " + std::to_string(m_pid));
  }
  m_stdin.reset();
}

ProcessResult Child::wait() {
  return wait_until(std::nullopt);
}

ProcessResult Child::wait_for(std::chrono::milliseconds limit) {
  return wait_until(std::chrono::steady_clock::now() + limit);
}

// Polls until all pipes are closed, then reaps. Output ends only when every holder of the write
// end has closed it, so a grandchild that inherited stdout can keep this loop going after the
// child exits.
ProcessResult Child::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (m_pid <= 0) {
    throw std::logic_error("testkit::Child::wait called on a child already reaped");
  }
  ProcessResult result;
  std::string buffer(k_read_chunk, '\0');
  while (m_stdin || m_stdout || m_stderr) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    // Closed pipes are left out, so a slot's index does not tell its stream; `which` does. With
    // stdin closed, slot 0 is stdout and which[0] is 1.
    std::array<int, 3> which{};  // 0 stdin, 1 stdout, 2 stderr
    if (m_stdin) {
      fds[count] = pollfd{m_stdin.get(), POLLOUT, 0};
      which[count++] = 0;
    }
    if (m_stdout) {
      fds[count] = pollfd{m_stdout.get(), POLLIN, 0};
      which[count++] = 1;
    }
    if (m_stderr) {
      fds[count] = pollfd{m_stderr.get(), POLLIN, 0};
      which[count++] = 2;
    }
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Killing the child's group closes their ends of the pipes; whatever a process
        // that left the group holds is not waited for.
        ::kill(m_group.group() > 0 ? -m_pid : m_pid, SIGKILL);
        result.timed_out = true;
        m_stdin.reset();
        m_stdout.reset();
        m_stderr.reset();
        break;
      }
      // The cast above drops fractions, so one millisecond is added: with 5.7 ms left, poll waits
      // 6 and wakes past the deadline, where 5 would wake it early and count the 0.7 left as none.
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    const int ready = ::poll(fds.data(), count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno(errno, "poll pipes of pid " + std::to_string(m_pid));
    }
    if (ready == 0) {
      // The next round finds the deadline passed and kills the child.
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (which[i] == 0) {
        write_input();  // a POLLERR here surfaces as EPIPE from write
        continue;
      }
      UniqueFd& fd = which[i] == 1 ? m_stdout : m_stderr;
      std::string& sink = which[i] == 1 ? result.out : result.err;
      // One read per round: poll has reported the pipe, so this does not block, and a hang-up with
      // no data left reads as 0 and closes our end.
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        throw_errno(errno, "read output of pid " + std::to_string(m_pid));
      }
    }
  }

  // The group bears the child's pid, a number the system may reuse after waitpid, so it is
  // forgotten first.
  m_group.forget();
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw_errno(errno, "waitpid " + std::to_string(m_pid));
    }
  }
  // From here a second wait throws and the destructor has nothing to reap.
  m_pid = -1;
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  result.stdin_broken = m_stdin_broken;
  return result;
}

ProcessResult run(const Command& command, std::string_view input) {
  // The temporary lives until wait returns or throws; in the latter case its destructor kills and
  // reaps a child not yet reaped.
  return Child(command, input).wait();
}

ProcessResult run_within(const Command& command, std::string_view input,
                         std::chrono::milliseconds limit) {
  return Child(command, input).wait_for(limit);
}

}  // namespace testkit
