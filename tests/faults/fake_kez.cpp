// fake_kez: a stand-in for kez in the tests of the hook-chain suite. It hands
// each call to the real kez of the build, or misbehaves in the one way that
// FAKE_KEZ_FAULT names; it waits FAKE_KEZ_DELAY_MS milliseconds first when
// that is set; and when FAKE_KEZ_RECORD_DIR is set it writes one record of
// what it was given there per call, and logs there each process it runs as
// or starts. The suite passes its environment on to the tool, so these
// variables reach it from whoever runs the suite.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "tests/faults/fault_catalog.hpp"
#include "tests/faults/invocation_record.hpp"
#include "tests/faults/process_log.hpp"
#include "tests/faults/spool_file.hpp"
#include "tests/faults/tool_invocation.hpp"

extern char** environ;

namespace {

constexpr int k_fake_failure_exit = 125;
constexpr const char* k_sleep = "/bin/sleep";

std::int64_t clock_nanoseconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The descriptors open right now, apart from the one the listing itself uses.
std::vector<int> open_descriptors() {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir("/proc/self/fd"), ::closedir);
  if (!listing) throw std::system_error(errno, std::generic_category(), "opendir '/proc/self/fd'");
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::stoi(name);
    if (fd != ::dirfd(listing.get())) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read stdin");
    }
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write to fd " + std::to_string(fd));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Lets go of the pipe on `fd` (stdin or stdout) for good. /dev/null takes its
// place, so that no file opened later gets that number.
void close_standard_stream(int fd) {
  const int null = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
  if (null < 0 || ::dup2(null, fd) < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "put /dev/null on fd " + std::to_string(fd));
  }
  ::close(null);
}

// A child started with posix_spawn. Left to run on its own unless waited
// for: a descendant that outlives the call is what a fault asks for.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : m_pid(pid) {}
  pid_t pid() const { return m_pid; }
  void wait() const {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }

 private:
  pid_t m_pid;
};

// Starts `sleep <seconds>` with /dev/null as its stdin and in place of each
// output it does not hold, in a session of its own when asked.
ChildProcess start_descendant(const faults::Descendant& descendant) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions)) {
    throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
  }
  const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> guard(
      &actions, ::posix_spawn_file_actions_destroy);
  int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0 && !descendant.holds_stdout) {
    error = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error == 0 && !descendant.holds_stderr) {
    error = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_addopen");
  }
  std::string program = k_sleep;
  std::string seconds = descendant.seconds;
  char* const child_argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  posix_spawnattr_t attributes;
  if (const int initialised = ::posix_spawnattr_init(&attributes)) {
    throw std::system_error(initialised, std::generic_category(), "posix_spawnattr_init");
  }
  const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributes_guard(
      &attributes, ::posix_spawnattr_destroy);
  if (descendant.own_session) {
    if (const int set = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID)) {
      throw std::system_error(set, std::generic_category(), "posix_spawnattr_setflags");
    }
  }
  if (const int spawned =
          ::posix_spawn(&pid, k_sleep, &actions, &attributes, child_argv, environ)) {
    throw std::system_error(spawned, std::generic_category(), std::string("spawn ") + k_sleep);
  }
  return ChildProcess(pid);
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// What the call was given, read before anything else happens.
faults::InvocationRecord record_inputs(int argc, char** argv) {
  faults::InvocationRecord record;
  record.started_wall_ns = clock_nanoseconds(CLOCK_REALTIME);
  record.started_monotonic_ns = clock_nanoseconds(CLOCK_MONOTONIC);
  record.open_fds = open_descriptors();
  record.stdin_bytes = read_all(STDIN_FILENO);
  record.argv.assign(argv, argv + argc);
  for (char** entry = environ; *entry != nullptr; ++entry) record.environment.emplace_back(*entry);
  record.working_dir = std::filesystem::current_path().string();
  record.parent_pid = ::getppid();
  record.home = environment_value("HOME");
  return record;
}

// The files under the call's home, with the rows of every spool database.
void record_home(faults::InvocationRecord& record) {
  std::error_code error;
  if (record.home.empty() || !std::filesystem::is_directory(record.home, error)) return;
  record.home_tree = testkit::snapshot_tree(record.home);
  for (const auto& [path, entry] : record.home_tree) {
    if (std::filesystem::path(path).filename() == "spool.db") {
      record.spools.emplace(path, faults::read_spool(std::filesystem::path(record.home) / path));
    }
  }
}

int run(int argc, char** argv) {
  const std::string fault = environment_value("FAKE_KEZ_FAULT");
  if (faults::leaves_stdin_unread(fault, argc > 1 ? argv[1] : "")) {
    close_standard_stream(STDIN_FILENO);
  }
  faults::InvocationRecord record = record_inputs(argc, argv);
  const std::string record_dir = environment_value("FAKE_KEZ_RECORD_DIR");
  if (!record_dir.empty()) record_home(record);
  if (const std::string delay = environment_value("FAKE_KEZ_DELAY_MS"); !delay.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(delay)));
  }

  const faults::Invocation invocation =
      faults::make_invocation(std::vector<std::string>(argv + 1, argv + argc), record.stdin_bytes);
  const std::string agent = invocation.perch ? invocation.perch->filename().string() : "";
  if (!record_dir.empty()) {
    faults::log_process(record_dir, "tool", ::getpid(), agent, invocation.subcommand());
  }
  const faults::Outcome outcome = faults::perform(fault, invocation);
  write_all(STDOUT_FILENO, outcome.out);
  if (outcome.works_after_closing_stdout.count() != 0) {
    close_standard_stream(STDOUT_FILENO);
    std::this_thread::sleep_for(outcome.works_after_closing_stdout);
  }
  write_all(STDERR_FILENO, outcome.err);
  std::optional<ChildProcess> descendant;
  if (outcome.descendant) {
    descendant.emplace(start_descendant(*outcome.descendant));
    if (!record_dir.empty()) {
      faults::log_process(record_dir, "descendant", descendant->pid(), agent,
                          invocation.subcommand());
    }
  }

  record.ended_monotonic_ns = clock_nanoseconds(CLOCK_MONOTONIC);
  record.stdout_bytes = outcome.out;
  record.stderr_bytes = outcome.err;
  record.exit_code = outcome.raise_signal != 0 ? -outcome.raise_signal : outcome.exit_code;
  if (!record_dir.empty()) {
    faults::save_record(
        record, std::filesystem::path(record_dir) / (std::to_string(record.started_wall_ns) + "-" +
                                                     std::to_string(::getpid()) + ".cbor"));
  }
  if (descendant && outcome.descendant->waited_for) descendant->wait();
  if (outcome.raise_signal != 0) {
    // A crash by fault leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(outcome.raise_signal, SIG_DFL);
    ::raise(outcome.raise_signal);
  }
  return outcome.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    const std::string message = std::string("fake_kez: ") + error.what() + "\n";
    ::write(STDERR_FILENO, message.data(), message.size());
    return k_fake_failure_exit;
  }
}
