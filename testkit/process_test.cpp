#include "testkit/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

Command shell(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}};
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  }
  return bytes;
}

struct EndCase {
  const char* script;
  int exit_code;
  int term_signal;
};

TEST(ProcessRun, ReportsExitStatusOrEndingSignal) {
  const EndCase cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -KILL $$", -1, SIGKILL},
      {"kill -TERM $$", -1, SIGTERM},
  };
  for (const EndCase& c : cases) {
    const ProcessResult result = run(shell(c.script));
    EXPECT_EQ(result.exit_code, c.exit_code) << c.script << "\n" << result.describe();
    EXPECT_EQ(result.term_signal, c.term_signal) << c.script << "\n" << result.describe();
  }
}

TEST(ProcessRun, KeepsStdoutAndStderrApart) {
  const ProcessResult result =
      run(shell("printf 'to out'; printf 'to err\\n' >&2; printf ' more'"));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, "to out more");
  EXPECT_EQ(result.err, "to err\n");
}

// Puts `file`, created or truncated, on this process's `fd` for the guard's
// lifetime, and the old one back after.
class RedirectedFd {
 public:
  RedirectedFd(int fd, const std::filesystem::path& file) : m_fd(fd), m_saved(::dup(fd)) {
    const int opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_saved < 0 || opened < 0 || ::dup2(opened, fd) < 0) {
      throw std::system_error(errno, std::generic_category(), "redirect fd " + std::to_string(fd));
    }
    ::close(opened);
  }
  RedirectedFd(const RedirectedFd&) = delete;
  RedirectedFd& operator=(const RedirectedFd&) = delete;
  ~RedirectedFd() {
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
  }

 private:
  int m_fd;
  int m_saved;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(ProcessRun, ChildSharingOutputWritesToTheParentsOwn) {
  const TempDir dir;
  ProcessResult result;
  {
    const RedirectedFd out(STDOUT_FILENO, dir.path() / "out");
    const RedirectedFd err(STDERR_FILENO, dir.path() / "err");
    Command command = shell("cat; printf 'to err' >&2");
    command.shares_output = true;
    result = run(command, "from stdin");
  }
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(file_text(dir.path() / "out"), "from stdin");
  EXPECT_EQ(file_text(dir.path() / "err"), "to err");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(ProcessRun, PassesLargeInputThroughWhileReadingOutput) {
  // Far beyond a pipe's buffer in both directions: a launcher that writes all
  // input before reading output deadlocks here.
  const std::string input = pattern(4 * 1024 * 1024, 7);
  const ProcessResult result = run(Command{"/bin/cat", {}, {}, {}}, input);
  ASSERT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_FALSE(result.stdin_broken);
  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_TRUE(result.out == input);
}

TEST(ProcessRun, DrainsBothOutputsWhenEachExceedsAPipe) {
  const ProcessResult result =
      run(shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo end >&2"));
  ASSERT_TRUE(result.exited_with(0)) << result.exit_code;
  EXPECT_EQ(result.out.size(), 2000000u);
  EXPECT_EQ(result.err.size(), 3000004u);
}

TEST(ProcessRun, ChildThatIgnoresStdinGivesEpipeNotSigpipe) {
  // With SIGPIPE at its default action in this process, a launcher that lets
  // the write raise it kills the test binary here.
  const ProcessResult result = run(Command{"/bin/true", {}, {}, {}}, pattern(8 * 1024 * 1024, 1));
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_TRUE(result.stdin_broken);
}

TEST(ProcessRun, EnvironmentChangesApplyToTheChildOnly) {
  const char* parent_home = std::getenv("HOME");
  const std::string home_before = parent_home != nullptr ? parent_home : "";
  ASSERT_NE(std::getenv("PATH"), nullptr) << "the test needs PATH set in its own environment";

  Command command{"/usr/bin/env", {}, {}, {}};
  command.env = {{"TESTKIT_ADDED", "a b=c"},
                 {"HOME", "/replaced/home"},
                 {"PATH", std::nullopt},
                 {"TESTKIT_TWICE", "first"},
                 {"TESTKIT_TWICE", "second"}};
  const ProcessResult result = run(command);
  ASSERT_TRUE(result.exited_with(0)) << result.describe();

  std::vector<std::string> lines;
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("TESTKIT_ADDED=a b=c")) << result.out;
  EXPECT_TRUE(has("HOME=/replaced/home")) << result.out;
  EXPECT_EQ(count("HOME="), 1) << result.out;
  EXPECT_EQ(count("PATH="), 0) << result.out;
  EXPECT_TRUE(has("TESTKIT_TWICE=second")) << result.out;
  EXPECT_EQ(count("TESTKIT_TWICE="), 1) << result.out;

  parent_home = std::getenv("HOME");
  EXPECT_EQ(parent_home != nullptr ? parent_home : "", home_before);
  EXPECT_EQ(std::getenv("TESTKIT_ADDED"), nullptr);
}

TEST(ProcessRun, StartsInTheGivenWorkingDirectory) {
  const TempDir dir;
  Command command{"/bin/pwd", {"-P"}, {}, dir.path()};
  const ProcessResult result = run(command);
  ASSERT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream stream(status);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(name + ":")) {
      return line.substr(name.size() + 1);
    }
  }
  return "<missing " + name + ">";
}

TEST(ProcessRun, ChildStartsWithEmptySignalMaskAndDefaultSigpipe) {
  // This thread blocks SIGUSR1 and the process ignores SIGPIPE; neither may
  // reach the child (its mask and ignored set come from /proc).
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_action), 0);

  const ProcessResult result = run(Command{"/bin/cat", {"/proc/self/status"}, {}, {}});

  sigaction(SIGPIPE, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  ASSERT_TRUE(result.exited_with(0)) << result.describe();
  const unsigned long long blocked = std::stoull(status_field(result.out, "SigBlk"), nullptr, 16);
  const unsigned long long ignored = std::stoull(status_field(result.out, "SigIgn"), nullptr, 16);
  EXPECT_EQ(blocked, 0u) << result.out;
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.out;
}

TEST(ProcessRun, MissingProgramThrowsNamingIt) {
  try {
    run(Command{"/nonexistent/testkit-program", {}, {}, {}});
    FAIL() << "no exception";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find("/nonexistent/testkit-program"), std::string::npos)
        << error.what();
  }
}

TEST(ProcessRun, ParallelRunsFromManyThreadsKeepTheirOwnPipes) {
  // A pipe end inherited by another thread's child keeps a reader from ever
  // seeing EOF (the run hangs) or mixes outputs.
  constexpr int k_threads = 8;
  constexpr int k_runs = 40;
  std::vector<std::string> failures(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < k_runs; ++i) {
        const std::string input = pattern(100000 + static_cast<std::size_t>(t * 1000 + i),
                                          static_cast<unsigned>(t * 100 + i));
        const ProcessResult result = run(Command{"/bin/cat", {}, {}, {}}, input);
        if (!result.exited_with(0) || result.out != input) {
          failures[t] = "thread " + std::to_string(t) + " run " + std::to_string(i) +
                        ": output differs from input";
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
}

TEST(ProcessChild, KilledChildReportsTheSignal) {
  Child child(Command{"/bin/sleep", {"30"}, {}, {}}, "");
  ASSERT_TRUE(child.running());
  child.kill(SIGKILL);
  const ProcessResult result = child.wait();
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_FALSE(child.running());
  EXPECT_THROW(child.wait(), std::logic_error);
}

// A child that hangs (here: blocked opening a FIFO nobody writes) is killed at its limit,
// keeping what it wrote; one that ends in time is not marked.
TEST(ProcessRunWithin, KillsAChildThatOutlivesItsLimit) {
  const ProcessResult hung =
      run_within(shell("echo started; exec sleep 30"), "", std::chrono::milliseconds(300));
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.term_signal, SIGKILL);
  EXPECT_EQ(hung.out, "started\n");
  EXPECT_NE(hung.describe().find("killed at its time limit"), std::string::npos);

  const ProcessResult quick = run_within(shell("cat"), "in time", std::chrono::seconds(20));
  EXPECT_FALSE(quick.timed_out);
  EXPECT_TRUE(quick.exited_with(0));
  EXPECT_EQ(quick.out, "in time");
}

TEST(ProcessChild, DestructorKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    Child child(Command{"/bin/sleep", {"30"}, {}, {}}, "");
    pid = child.pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped: no such child of ours any more (a zombie would still be waitable).
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessChild, MoveTransfersTheChild) {
  Child first(Command{"/bin/cat", {}, {}, {}}, "moved");
  const pid_t pid = first.pid();
  Child second(std::move(first));
  EXPECT_FALSE(first.running());
  EXPECT_EQ(second.pid(), pid);
  const ProcessResult result = second.wait();
  EXPECT_TRUE(result.exited_with(0)) << result.describe();
  EXPECT_EQ(result.out, "moved");
}

// How long a test waits for what would otherwise never come: a file, a process's end.
constexpr std::chrono::seconds k_patience{10};

// A process as /proc showed it once: its start time (clock ticks after boot) tells it apart
// from a later one that reuses its pid.
struct SeenProcess {
  pid_t pid = 0;
  unsigned long long start_time = 0;
};

// The state letter and start time that /proc/<pid>/stat gives; none when there is no process
// `pid`.
std::optional<std::pair<char, unsigned long long>> state_and_start(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // Fields start after the command name's last ')': state (field 3) ... starttime (field 22).
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  char state = '?';
  fields >> state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  unsigned long long start_time = 0;
  if (!(fields >> start_time)) return std::nullopt;
  return std::pair{state, start_time};
}

// Whether `process` still runs: its pid names a process that started when it did and is not a
// zombie (an orphan's zombie stays where nothing reaps orphans).
bool still_runs(const SeenProcess& process) {
  const auto stat = state_and_start(process.pid);
  return stat && stat->second == process.start_time && stat->first != 'Z' && stat->first != 'X';
}

// Whether `process` has ended within k_patience.
bool ends_within_patience(const SeenProcess& process) {
  const auto give_up_at = std::chrono::steady_clock::now() + k_patience;
  while (still_runs(process)) {
    if (std::chrono::steady_clock::now() >= give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process whose pid a program writes to `pid_file` (whole, by a rename), once it has.
SeenProcess process_named_in(const std::filesystem::path& pid_file) {
  const auto give_up_at = std::chrono::steady_clock::now() + k_patience;
  while (!std::filesystem::exists(pid_file)) {
    if (std::chrono::steady_clock::now() >= give_up_at) {
      throw std::runtime_error("no pid in '" + pid_file.string() + "' within the limit");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SeenProcess process{static_cast<pid_t>(std::stoll(file_text(pid_file))), 0};
  const auto stat = state_and_start(process.pid);
  if (!stat) throw std::runtime_error("no process " + std::to_string(process.pid));
  process.start_time = stat->second;
  return process;
}

// Sends SIGKILL to `process` unless it has ended, so that a failed test leaves nothing running.
void kill_if_running(const SeenProcess& process) {
  if (still_runs(process)) ::kill(process.pid, SIGKILL);
}

// A test that gives up on a child still running ends the child's whole group: also what the
// child started there and left running.
TEST(ProcessChild, GivingUpOnARunningChildEndsItsWholeGroup) {
  struct Way {
    const char* name;
    void (*give_up)(Child& child);
  };
  const Way ways[] = {
      {"destroyed", [](Child& child) { const Child destroyed(std::move(child)); }},
      {"past its time limit", [](Child& child) { child.wait_for(std::chrono::milliseconds(0)); }},
  };
  for (const Way& way : ways) {
    const TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "sleep.pid";
    Child child(shell("sleep 1000 & echo $! > '" + pid_file.string() + ".tmp' && mv '" +
                      pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait"),
                "");
    const SeenProcess sleeper = process_named_in(pid_file);
    way.give_up(child);
    EXPECT_TRUE(ends_within_patience(sleeper))
        << "the sleep that a child " << way.name << " had started (pid " << sleeper.pid
        << ") still runs " << k_patience.count() << " s later";
    kill_if_running(sleeper);
  }
}

// A program killed with SIGKILL, which no handler can take (CTest's time limit sends it), leaves
// no child it started through testkit running: the group keeper kills the child's group.
TEST(ProcessChild, EndsWhenTheProgramThatStartedItIsKilled) {
  const TempDir dir;
  const std::filesystem::path pid_file = dir.path() / "sleep.pid";
  Child holder(Command{TESTKIT_CHILD_HOLDER, {pid_file.string()}, {}, {}}, "");
  const SeenProcess sleeper = process_named_in(pid_file);
  holder.kill(SIGKILL);
  const ProcessResult ended = holder.wait();
  EXPECT_EQ(ended.term_signal, SIGKILL) << ended.describe();
  EXPECT_TRUE(ends_within_patience(sleeper))
      << "the sleep that testkit_child_holder started (pid " << sleeper.pid << ") still runs "
      << k_patience.count() << " s after SIGKILL ended the holder";
  kill_if_running(sleeper);
}

TEST(ProcessChild, InputBeyondThePipeIsWrittenByWait) {
  const std::string input = pattern(1024 * 1024, 3);
  Child child(Command{"/bin/cat", {}, {}, {}}, input);
  const ProcessResult result = child.wait();
  ASSERT_TRUE(result.exited_with(0)) << result.exit_code;
  EXPECT_TRUE(result.out == input);
}

}  // namespace
}  // namespace testkit
