// End-to-end cases for kez's hook chain. Each case lays out a throw-away home
// with the agent host's settings and one agent's perch, runs the kez of this
// build the way the host does (a child process with the home in its
// environment and the hook event on stdin), and checks what it printed and
// what it left on disk. Read top to bottom: text helpers, the launcher, the
// fixture home and perch, the spool database, then the cases.
//
// Cases run in parallel on the runner's threads, so nothing here is global
// and mutable: every case owns its home, agent id, session id and children.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/case.hpp"
#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/runner.hpp"

extern char** environ;

namespace {

// The kez that the cases drive: an absolute path fixed by the build.
constexpr const char* k_tool_path = KEZ_TOOL_PATH;

// ---------------------------------------------------------------------------
// Text

constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";  // U+FFFD

// Decodes `bytes` as UTF-8, replacing each maximal subpart of an ill-formed
// sequence with one U+FFFD (the practice the Unicode standard recommends), so
// the result is always well-formed UTF-8.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++at;
      continue;
    }
    // The well-formed sequences: the lead byte fixes the length and the range
    // of the second byte; every later byte is 80..BF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
      if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;   // no overlong forms
      if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
      text += k_replacement_character;
      ++at;
      continue;
    }
    std::size_t valid = 1;
    while (valid < length && at + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[at + valid]);
      const unsigned char low = valid == 1 ? second_low : 0x80;
      const unsigned char high = valid == 1 ? second_high : 0xBF;
      if (next < low || next > high) break;
      ++valid;
    }
    if (valid == length) {
      text.append(bytes.substr(at, length));
    } else {
      text += k_replacement_character;
    }
    at += valid;
  }
  return text;
}

// The code point that starts at `at` in well-formed UTF-8 `text`; moves `at`
// past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  if (lead < 0x80) return lead;
  const std::size_t continuation_count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t code_point = lead & (0x3F >> continuation_count);
  for (std::size_t i = 0; i < continuation_count; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return code_point;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether well-formed UTF-8 `text` is empty once Unicode white space is
// trimmed from both ends, that is, whether it holds nothing but white space.
bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_white_space(next_code_point(text, at))) return false;
  }
  return true;
}

// A byte-for-byte, case-sensitive substring test.
bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Paths and files

// A file-system path with the two questions the cases ask of it.
class Path {
 public:
  Path() = default;
  explicit Path(std::filesystem::path path) : m_path(std::move(path)) {}

  // This path with `name` appended as one more component.
  Path join(std::string_view name) const { return Path(m_path / name); }

  // Whether the path's metadata can be read (links followed; any kind of
  // entry counts). Every failure, not only a missing entry, reads as absent.
  bool exists() const {
    struct stat metadata;
    return ::stat(m_path.c_str(), &metadata) == 0;
  }

  const std::filesystem::path& fs_path() const { return m_path; }
  const std::string& string() const { return m_path.native(); }

 private:
  std::filesystem::path m_path;
};

std::filesystem::filesystem_error file_error(const char* operation, const Path& path, int error) {
  return std::filesystem::filesystem_error(operation, path.fs_path(),
                                           std::error_code(error, std::generic_category()));
}

// A file descriptor that is closed when the owner lets go of it; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives up ownership: the caller closes the returned descriptor.
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// Creates or truncates the file at `path` and writes exactly `bytes` to it.
// Throws filesystem_error on failure.
void write_file(const Path& path, std::string_view bytes) {
  Fd file(::open(path.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) throw file_error("open for writing", path, errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw file_error("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file.release()) != 0) throw file_error("close", path, errno);
}

// The whole content of the file at `path`, which must be well-formed UTF-8.
// Throws filesystem_error when it cannot be read, runtime_error when it is not
// UTF-8.
std::string read_utf8_file(const Path& path) {
  Fd file(::open(path.string().c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw file_error("open for reading", path, errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw file_error("read", path, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (decode_utf8_lossy(bytes) != bytes) {
    throw std::runtime_error("read '" + path.string() + "': not valid UTF-8");
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Launcher: runs kez as a child process the way the agent host does.

// What one run of the tool yields. The two texts are the captured bytes
// decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
struct HookOutput {
  std::string stdout;
  std::string stderr;
  // The exit status (0..255) when the tool exited; minus the signal number
  // when a signal ended it, a value no exit status can take.
  std::int32_t exit_code = 0;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A new pipe whose ends close at exec, created atomically so that a child
// spawned from another thread never inherits them.
Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// A started child process. Unless wait() took its status, it is reaped when
// the handle is destroyed (blocking until it exits), so no case leaves a
// zombie; whoever holds its pipes must close them first.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : m_pid(pid) {}
  Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  Child& operator=(Child&& other) noexcept {
    if (this != &other) {
      reap();
      m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
  }
  ~Child() { reap(); }

  // Waits for the child to end and returns its wait status. Throws
  // system_error with `failure_message` when waiting fails.
  int wait(std::string_view failure_message) {
    const pid_t pid = std::exchange(m_pid, -1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (const int error = errno; error != EINTR) {
        throw std::system_error(error, std::generic_category(), std::string(failure_message));
      }
    }
    return status;
  }

 private:
  void reap() {
    if (m_pid <= 0) return;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }

  pid_t m_pid = -1;  // -1 once reaped
};

// Blocks SIGPIPE in the calling thread for the handle's lifetime, so that a
// write to a pipe whose reader is gone fails with EPIPE instead of killing the
// suite. The signal such a write raises is consumed before the old mask comes
// back; the process's signal dispositions are never touched.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&m_sigpipe);
    sigaddset(&m_sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_old_mask);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (m_raised && !m_was_pending) {
      const timespec no_wait{};
      sigtimedwait(&m_sigpipe, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
  }

  // Records that a write failed with EPIPE and so raised SIGPIPE.
  void note_broken_pipe() { m_raised = true; }

 private:
  sigset_t m_sigpipe;
  sigset_t m_old_mask;
  bool m_was_pending = false;
  bool m_raised = false;
};

struct Captured {
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Writes `input` to the child's stdin and then closes it, while reading its
// stdout and stderr to their ends, all in one poll loop so that the child
// never stalls on a full pipe whichever it writes first. Throws system_error
// with the bare cause when a write, read or poll fails; the pipes close as it
// unwinds.
Captured exchange(Fd to_stdin, Fd from_stdout, Fd from_stderr, std::string_view input) {
  if (::fcntl(to_stdin.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category());
  }
  SigpipeBlock sigpipe;
  Captured captured;
  if (input.empty()) to_stdin.reset();
  Fd* const fds[] = {&to_stdin, &from_stdout, &from_stderr};
  std::string* const sinks[] = {nullptr, &captured.stdout_bytes, &captured.stderr_bytes};
  char buffer[65536];
  while (to_stdin || from_stdout || from_stderr) {
    pollfd polled[3];
    std::size_t owners[3];
    nfds_t count = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!*fds[i]) continue;
      polled[count] = pollfd{fds[i]->get(), static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
      owners[count++] = i;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    for (nfds_t p = 0; p < count; ++p) {
      if (polled[p].revents == 0) continue;
      Fd& fd = *fds[owners[p]];
      if (owners[p] == 0) {
        const ssize_t written = ::write(fd.get(), input.data(), input.size());
        if (written < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          if (errno == EPIPE) sigpipe.note_broken_pipe();
          throw std::system_error(errno, std::generic_category());
        }
        input.remove_prefix(static_cast<std::size_t>(written));
        if (input.empty()) fd.reset();  // the tool reads end of file next
      } else {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          throw std::system_error(errno, std::generic_category());
        }
        if (got == 0) {
          fd.reset();
        } else {
          sinks[owners[p]]->append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
  }
  return captured;
}

// One run of the tool: its arguments after the program, the environment
// entries set for the child alone, its stdin, and the messages for a failed
// start and a failed wait.
struct Launch {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string input;
  std::string_view spawn_failure;
  std::string_view wait_failure;
};

// The suite's environment with each entry of `overrides` set: replaced where
// the suite has it, appended where it has not. The suite's own environment is
// only read.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  std::vector<bool> placed(overrides.size(), false);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    for (std::size_t i = 0; i < overrides.size(); ++i) {
      if (name == overrides[i].first) {
        text = overrides[i].first + "=" + overrides[i].second;
        placed[i] = true;
        break;
      }
    }
    entries.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (!placed[i]) entries.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return entries;
}

std::vector<char*> c_string_array(std::vector<std::string>& strings) {
  std::vector<char*> array;
  array.reserve(strings.size() + 1);
  for (std::string& text : strings) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// Starts the tool with `child_stdin`, `child_stdout` and `child_stderr` as its
// fds 0, 1 and 2, with an empty signal mask and SIGPIPE at its default action.
// Throws system_error with the launch's start-failure message.
Child spawn_tool(const Launch& launch, int child_stdin, int child_stdout, int child_stderr) {
  const auto fail = [&](int error) {
    return std::system_error(error, std::generic_category(), std::string(launch.spawn_failure));
  };

  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) throw fail(error);
  const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)>
      actions_guard(&actions, posix_spawn_file_actions_destroy);
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) throw fail(error);
  const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributes_guard(
      &attributes, posix_spawnattr_destroy);

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  // The pipe ends themselves are close-on-exec; dup2 gives the child plain
  // copies on 0, 1 and 2.
  for (const auto& [from, to] : {std::pair{child_stdin, 0}, {child_stdout, 1}, {child_stderr, 2}}) {
    if (const int error = posix_spawn_file_actions_adddup2(&actions, from, to)) throw fail(error);
  }
  if (const int error =
          posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
    throw fail(error);
  }
  if (const int error = posix_spawnattr_setsigmask(&attributes, &no_signals)) throw fail(error);
  if (const int error = posix_spawnattr_setsigdefault(&attributes, &sigpipe)) throw fail(error);

  std::vector<std::string> arguments{k_tool_path};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv = c_string_array(arguments);
  std::vector<std::string> environment = child_environment(launch.environment);
  std::vector<char*> envp = c_string_array(environment);

  pid_t pid = -1;
  if (const int error =
          posix_spawn(&pid, k_tool_path, &actions, &attributes, argv.data(), envp.data())) {
    throw fail(error);
  }
  return Child(pid);
}

// The exit status of an exited child, or minus the signal that ended it (a
// blocking waitpid reports nothing else).
std::int32_t exit_code_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
}

// Runs the tool once and returns what it printed and its exit code. A failed
// start or wait throws system_error with the launch's message; a failed write
// or read throws system_error with the bare cause. The child is always reaped.
HookOutput run_tool(const Launch& launch) {
  Child child;  // declared before the pipes so that they close before it is reaped
  Captured captured;
  {
    Pipe stdin_pipe;
    Pipe stdout_pipe;
    Pipe stderr_pipe;
    try {
      stdin_pipe = make_pipe();
      stdout_pipe = make_pipe();
      stderr_pipe = make_pipe();
    } catch (const std::system_error& error) {
      throw std::system_error(error.code(), std::string(launch.spawn_failure));
    }
    child =
        spawn_tool(launch, stdin_pipe.read.get(), stdout_pipe.write.get(), stderr_pipe.write.get());
    // Only the child may keep these ends, or the reads below never see EOF.
    stdin_pipe.read.reset();
    stdout_pipe.write.reset();
    stderr_pipe.write.reset();
    captured = exchange(std::move(stdin_pipe.write), std::move(stdout_pipe.read),
                        std::move(stderr_pipe.read), launch.input);
  }
  const int status = child.wait(launch.wait_failure);
  return HookOutput{decode_utf8_lossy(captured.stdout_bytes),
                    decode_utf8_lossy(captured.stderr_bytes), exit_code_of(status)};
}

// The entries that point the tool at the fixture home.
std::vector<std::pair<std::string, std::string>> home_environment(const Path& home) {
  return {{"HOME", home.string()},
          {"USERPROFILE", home.string()},
          {"ZEB_HOME", home.join(".zeb").string()}};
}

HookOutput run_hook(const Path& home, std::string_view session_id, nlohmann::ordered_json event,
                    std::string subcommand, std::string_view spawn_failure,
                    std::string_view wait_failure) {
  Launch launch{
      {std::move(subcommand)}, home_environment(home), event.dump(), spawn_failure, wait_failure};
  launch.environment.emplace_back("KEZ_SESSION_ID", session_id);
  return run_tool(launch);
}

// Plays the host's prompt hook for `session_id`: `kez hook-check` with
// {"session_id":…} on stdin.
HookOutput run_hook_check(const Path& home, std::string_view session_id) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  return run_hook(home, session_id, std::move(event), "hook-check", "failed to spawn hook-check",
                  "failed to wait on hook-check");
}

// Plays the host's Stop hook for `session_id`: `kez hook-idle` with
// {"session_id":…,"hook_event_name":"Stop"} on stdin.
HookOutput run_hook_idle(const Path& home, std::string_view session_id) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  event["hook_event_name"] = "Stop";
  return run_hook(home, session_id, std::move(event), "hook-idle", "failed to spawn hook-idle",
                  "failed to wait on hook-idle");
}

// Queues `body` for `recipient` from `sender`: `kez deliver <recipient>
// <sender>` with exactly the body bytes on stdin and no KEZ_SESSION_ID set.
HookOutput run_deliver(const Path& home, std::string_view recipient, std::string_view sender,
                       std::string_view body) {
  return run_tool(Launch{{"deliver", std::string(recipient), std::string(sender)},
                         home_environment(home),
                         std::string(body),
                         "deliver failed",
                         "deliver failed"});
}

// ---------------------------------------------------------------------------
// Fixture home: a throw-away user home with the agent host's settings.

constexpr std::string_view k_live_agent_registry = R"({"ids":[],"last_used":""})";
constexpr std::string_view k_home_name_prefix = ".tmp";
constexpr std::string_view k_home_name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t k_home_name_random_length = 6;
constexpr int k_home_name_attempts = 100;

// The sole owner of a new directory in the system's temporary directory; the
// directory and everything in it are deleted when the owner is destroyed,
// ignoring errors. The one exception is the scene of a failure: destroyed
// while an exception that arose after its creation unwinds the case, and
// with the run's keep_failed setting, it leaves the directory in place and
// hands its path to the case's report. Move-only; a moved-from handle owns
// nothing.
class FixtureHome {
 public:
  // Creates the directory as `$TMPDIR/.tmpXXXXXX` (/tmp when TMPDIR is unset
  // or empty) with one non-recursive mkdir, drawing a new name while the name
  // is taken. Throws filesystem_error when it cannot.
  static FixtureHome create() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path parent = std::filesystem::absolute(
        tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir) : "/tmp");
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<std::size_t> pick(0, k_home_name_alphabet.size() - 1);
    for (int attempt = 0;; ++attempt) {
      std::string name(k_home_name_prefix);
      for (std::size_t i = 0; i < k_home_name_random_length; ++i) {
        name += k_home_name_alphabet[pick(generator)];
      }
      Path path(parent / name);
      if (::mkdir(path.string().c_str(), 0700) == 0) return FixtureHome(std::move(path));
      if (errno != EEXIST || attempt + 1 == k_home_name_attempts) {
        throw file_error("create directory", path, errno);
      }
    }
  }

  FixtureHome(FixtureHome&& other) noexcept
      : m_path(std::exchange(other.m_path, Path())),
        m_exceptions_at_creation(other.m_exceptions_at_creation) {}
  FixtureHome& operator=(FixtureHome&& other) noexcept {
    if (this != &other) {
      remove();
      m_path = std::exchange(other.m_path, Path());
      m_exceptions_at_creation = other.m_exceptions_at_creation;
    }
    return *this;
  }
  ~FixtureHome() {
    if (std::uncaught_exceptions() > m_exceptions_at_creation && keep_for_report()) return;
    remove();
  }

  // The directory's absolute path.
  const Path& path() const { return m_path; }

 private:
  explicit FixtureHome(Path path)
      : m_path(std::move(path)), m_exceptions_at_creation(std::uncaught_exceptions()) {}

  // Hands the directory to the running case's report when the run keeps
  // failed cases' scenes; false when it does not or no case is running.
  bool keep_for_report() {
    runner::CaseContext* const context = runner::current_case_context();
    if (m_path.fs_path().empty() || context == nullptr || !context->settings().keep_failed) {
      return false;
    }
    context->add_kept_directory(std::exchange(m_path, Path()).fs_path());
    return true;
  }

  void remove() {
    if (m_path.fs_path().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path.fs_path(), ignored);
    m_path = Path();
  }

  Path m_path;  // empty when the handle owns nothing
  // Exceptions in flight when the directory was made: more at destruction
  // means a failure is unwinding the case.
  int m_exceptions_at_creation = 0;
};

// A new fixture home holding `.claude/settings.json`, which points the host's
// KEZ at the tool under test, and an empty `.claude/LIVE_AGENT_IDS.json`.
// Throws on any failure; the partly built home is deleted on the way out.
FixtureHome setup_fake_home() {
  FixtureHome home = FixtureHome::create();
  const Path claude = home.path().join(".claude");
  std::filesystem::create_directories(claude.fs_path());
  std::string tool_path(k_tool_path);
  for (char& c : tool_path) {
    if (c == '\\') c = '/';
  }
  // Joined by hand, not by a JSON writer: the path goes in verbatim.
  write_file(claude.join("settings.json"), R"({"env":{"KEZ":")" + tool_path + R"(","LIVE":")" +
                                               tool_path + R"( live"},"hooks":{}})");
  write_file(claude.join("LIVE_AGENT_IDS.json"), k_live_agent_registry);
  return home;
}

// ---------------------------------------------------------------------------
// Agent perch: `<home>/.zeb/kezery/<agent id>` with its registration files.

// The kezery directory, which holds the perches and the tool's session cache.
Path kezery_dir(const Path& home) {
  return home.join(".zeb").join("kezery");
}

// Registers `agent_id` for `session_id`: creates its perch with an empty
// `inbox`, writes `info.json` and an empty `ready`, and returns the perch's
// path. Throws on any failure.
Path create_perch(const Path& home, std::string_view agent_id, std::string_view session_id) {
  const Path perch = kezery_dir(home).join(agent_id);
  std::filesystem::create_directories(perch.join("inbox").fs_path());
  nlohmann::ordered_json info;
  info["kez_id"] = agent_id;
  info["started"] = "12:00:00 PDT";
  info["mode"] = "listen";
  info["pid"] = ::getpid();
  info["session_id"] = session_id;
  info["state"] = "listener";
  write_file(perch.join("info.json"), info.dump());
  write_file(perch.join("ready"), "");
  return perch;
}

// Nanoseconds since the Unix epoch by the wall clock. Throws when the clock
// reads a time before the epoch.
std::uint64_t wall_clock_nanoseconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    throw std::system_error(errno, std::generic_category(), "read the wall clock");
  }
  if (now.tv_sec < 0) throw std::runtime_error("the wall clock reads a time before the Unix epoch");
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Drops one message into the perch's inbox, as `<nanoseconds>-99999.msg`
// holding "__REPLY_TO__:<sender>\n<body>".
void write_inbox_message(const Path& perch, std::string_view sender, std::string_view body) {
  const std::string name = std::to_string(wall_clock_nanoseconds()) + "-99999.msg";
  std::string content = "__REPLY_TO__:";
  content += sender;
  content += '\n';
  content += body;
  write_file(perch.join("inbox").join(name), content);
}

// The number of entries directly in `directory` whose extension is exactly
// "msg". Throws filesystem_error when the directory cannot be listed.
std::size_t count_msg_entries(const Path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory.fs_path())) {
    if (entry.path().extension() == ".msg") ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Spool database: `<perch>/spool.db`, where the tool keeps queued messages.

struct DatabaseCloser {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

constexpr int k_spool_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int k_spool_busy_timeout_ms = 5000;

constexpr const char* k_spool_schema = R"(CREATE TABLE IF NOT EXISTS messages (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            from_id TEXT NOT NULL,
            body TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            ttl_seconds INTEGER NOT NULL DEFAULT 0,
            delivered INTEGER NOT NULL DEFAULT 0
        ))";
constexpr const char* k_spool_insert =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* k_delivered_count_query = "SELECT COUNT(*) FROM messages WHERE delivered = 1";
constexpr const char* k_pending_count_query = "SELECT COUNT(*) FROM messages WHERE delivered = 0";

// Throws SQLite's own message for the last failure on `database`.
[[noreturn]] void throw_sqlite_error(sqlite3* database) {
  throw std::runtime_error(sqlite3_errmsg(database));
}

// Opens (creating if needed) the database at `path` with extended result
// codes and a busy timeout. Throws SQLite's message on failure.
Database open_spool(const Path& path) {
  if (path.string().find('\0') != std::string::npos) {
    throw std::runtime_error("spool path holds a NUL byte: " + path.string());
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.string().c_str(), &raw, k_spool_open_flags, nullptr);
  Database database(raw);
  if (database == nullptr) throw std::runtime_error(sqlite3_errstr(opened));
  if (opened != SQLITE_OK) throw_sqlite_error(database.get());
  if (sqlite3_extended_result_codes(database.get(), 1) != SQLITE_OK ||
      sqlite3_busy_timeout(database.get(), k_spool_busy_timeout_ms) != SQLITE_OK) {
    throw_sqlite_error(database.get());
  }
  return database;
}

Statement prepare(sqlite3* database, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(database, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (prepared != SQLITE_OK) throw_sqlite_error(database);
  return statement;
}

// Creates `<perch>/spool.db` with the messages table and one pending message
// from `from_id`, created at 0 with a ttl of 0 (never expires); the connection
// is closed on return.
void seed_spool(const Path& perch, std::string_view from_id, std::string_view body) {
  const Database database = open_spool(perch.join("spool.db"));
  if (sqlite3_exec(database.get(), k_spool_schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw_sqlite_error(database.get());
  }
  const Statement insert = prepare(database.get(), k_spool_insert);
  if (const int parameters = sqlite3_bind_parameter_count(insert.get()); parameters != 4) {
    throw std::runtime_error("spool insert takes " + std::to_string(parameters) +
                             " parameters, not 4");
  }
  if (sqlite3_bind_text(insert.get(), 1, from_id.data(), static_cast<int>(from_id.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(insert.get(), 3, 0) != SQLITE_OK ||
      sqlite3_bind_int64(insert.get(), 4, 0) != SQLITE_OK) {
    throw_sqlite_error(database.get());
  }
  const int stepped = sqlite3_step(insert.get());
  if (stepped == SQLITE_ROW) throw std::runtime_error("spool insert returned a row");
  if (stepped != SQLITE_DONE) throw_sqlite_error(database.get());
}

// The single integer that `query` yields. Throws SQLite's message on failure,
// and a message of ours when there is no row or the value is not an integer.
std::int64_t count_rows(sqlite3* database, const char* query) {
  const Statement statement = prepare(database, query);
  const int stepped = sqlite3_step(statement.get());
  if (stepped == SQLITE_DONE) throw std::runtime_error(std::string("no row from: ") + query);
  if (stepped != SQLITE_ROW) throw_sqlite_error(database);
  if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    throw std::runtime_error(std::string("no integer count from: ") + query);
  }
  return sqlite3_column_int64(statement.get(), 0);
}

// ---------------------------------------------------------------------------
// Cases, one duty of the hook chain each.

INTEGRATION_CASE(hook_check_no_messages_returns_empty) {
  const FixtureHome home = setup_fake_home();
  create_perch(home.path(), "empty-agent", "test-session-empty-001");

  const HookOutput output = run_hook_check(home.path(), "test-session-empty-001");

  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
  runner::check(is_blank(output.stdout),
                "hook-check with no messages should produce empty stdout, got: " + output.stdout);
}

INTEGRATION_CASE(hook_check_drains_pending_message) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "msg-agent", "test-session-msg-002");
  seed_spool(perch, "friend", "Hello from integration test");
  write_file(perch.join(".has-messages"), "");  // only once the database is closed

  const HookOutput output = run_hook_check(home.path(), "test-session-msg-002");

  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
  runner::check(contains(output.stdout, "hookSpecificOutput"),
                "hook-check should output hookSpecificOutput JSON, got: " + output.stdout);
  runner::check(contains(output.stdout, "Hello from integration test"),
                "hook-check should include message body in output, got: " + output.stdout);
  runner::check(contains(output.stdout, "kez_messages"),
                "hook-check should wrap messages in kez_messages XML, got: " + output.stdout);
  runner::check(!perch.join(".has-messages").exists(),
                ".has-messages sentinel should be cleared after hook-check drain");
  const Database spool = open_spool(perch.join("spool.db"));
  runner::check_eq(count_rows(spool.get(), k_delivered_count_query), std::int64_t{1},
                   "spool message should be marked delivered after hook-check");
  runner::check_eq(count_rows(spool.get(), k_pending_count_query), std::int64_t{0},
                   "no pending messages should remain after hook-check");
}

INTEGRATION_CASE(hook_check_clears_idle_ready) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-agent", "test-session-idle-003");
  write_file(perch.join(".idle-ready"), "");
  RUNNER_ASSERT(perch.join(".idle-ready").exists());

  const HookOutput output = run_hook_check(home.path(), "test-session-idle-003");

  runner::check_eq(output.exit_code, 0);
  runner::check(!perch.join(".idle-ready").exists(),
                ".idle-ready should be cleared by hook-check (agent is busy)");
}

INTEGRATION_CASE(hook_idle_sets_idle_ready) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-set-agent", "test-session-idle-004");
  RUNNER_ASSERT(!perch.join(".idle-ready").exists());

  const HookOutput output = run_hook_idle(home.path(), "test-session-idle-004");

  runner::check_eq(output.exit_code, 0, "hook-idle should always exit 0");
  runner::check(perch.join(".idle-ready").exists(), ".idle-ready should be set by hook-idle");
}

INTEGRATION_CASE(hook_idle_leaves_messages_for_poll) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-drain-agent", "test-session-idle-drain-005");
  write_inbox_message(perch, "late-sender", "Late message for idle drain");

  const HookOutput output = run_hook_idle(home.path(), "test-session-idle-drain-005");

  runner::check_eq(output.exit_code, 0);
  runner::check(
      output.stdout.empty(),
      "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + output.stdout);
  runner::check_eq(count_msg_entries(perch.join("inbox")), std::size_t{1},
                   "inbox message should remain for poll to deliver");
  runner::check(perch.join(".idle-ready").exists(),
                ".idle-ready should be set after hook-idle completes");
}

INTEGRATION_CASE(session_cache_populated_on_lookup) {
  const FixtureHome home = setup_fake_home();
  create_perch(home.path(), "cache-agent", "test-session-cache-006");
  const Path cache = kezery_dir(home.path()).join(".session-cache");
  runner::check(!cache.exists(), "session cache should not pre-exist");

  const HookOutput output = run_hook_check(home.path(), "test-session-cache-006");

  runner::check_eq(output.exit_code, 0);
  runner::check(cache.exists(), "session cache should be populated after hook-check lookup");
  const std::string cached = read_utf8_file(cache);
  runner::check(contains(cached, "test-session-cache-006"),
                "session cache should contain the session_id, got: " + cached);
  runner::check(contains(cached, "cache-agent"),
                "session cache should map session_id to kez_id, got: " + cached);
}

INTEGRATION_CASE(full_hook_chain_deliver_check_idle) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "chain-agent", "test-session-chain-007");

  const HookOutput delivered =
      run_deliver(home.path(), "chain-agent", "test-sender", "Chain test message\n");
  runner::check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);
  runner::check(perch.join(".has-messages").exists(), ".has-messages should be set after deliver");

  const HookOutput checked = run_hook_check(home.path(), "test-session-chain-007");
  runner::check_eq(checked.exit_code, 0);
  runner::check(contains(checked.stdout, "Chain test message"),
                "hook-check should output the delivered message, got: " + checked.stdout);
  RUNNER_ASSERT(!perch.join(".has-messages").exists());
  RUNNER_ASSERT(!perch.join(".idle-ready").exists());

  const HookOutput idled = run_hook_idle(home.path(), "test-session-chain-007");
  runner::check_eq(idled.exit_code, 0);
  runner::check(!contains(idled.stdout, "Chain test message"),
                "hook-idle should NOT re-output already drained messages");
  runner::check(perch.join(".idle-ready").exists(), ".idle-ready should be set after hook-idle");
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr runner::CaseDescriptor k_cases[] = {
      full_hook_chain_deliver_check_idle_case, hook_check_clears_idle_ready_case,
      hook_check_drains_pending_message_case,  hook_check_no_messages_returns_empty_case,
      hook_idle_leaves_messages_for_poll_case, hook_idle_sets_idle_ready_case,
      session_cache_populated_on_lookup_case,
  };
  return runner::run_main(argc, argv, k_cases);
}
