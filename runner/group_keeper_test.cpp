// The group keeper, tried on group_keeper_helper, a program that keeps the groups this test
// starts: the test ends the helper as a runner's time limit would (SIGKILL) and looks at what
// became of the groups. Every group is made of children of the test, so that the test sees
// each one's end by waitpid, whoever killed it.

#include "runner/group_keeper.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace runner {
namespace {

// How long the test waits for what would otherwise never come: a process's end, a line.
constexpr std::chrono::seconds k_patience{10};

[[noreturn]] void fail_call(const std::string& operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

// One end of a pipe of the test; closed when destroyed.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : m_fd(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  ~PipeEnd() { reset(); }
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

struct TestPipe {
  PipeEnd read;
  PipeEnd write;
};

// A pipe whose ends no child inherits (a child gets copies on 0 and 1 only).
TestPipe make_test_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) fail_call("pipe");
  TestPipe pipe{PipeEnd(ends[0]), PipeEnd(ends[1])};
  for (const int fd : ends) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail_call("fcntl FD_CLOEXEC");
  }
  return pipe;
}

// "killed by signal 9", "exited with 2": how a child ended, from its wait status.
std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// A child of the test; sent SIGKILL and reaped when destroyed unless it was reaped before.
class TestChild {
 public:
  // Starts `argv` (argv[0] an absolute path) in process group `group`, or as the leader of a
  // new one when `group` is 0, with `in` and `out` as its stdin and stdout where they are not
  // -1 (the test's own otherwise).
  explicit TestChild(std::vector<std::string> argv, pid_t group = 0, int in = -1, int out = -1) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) throw std::runtime_error("file actions");
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) throw std::runtime_error("spawn attributes");
    int error = 0;
    if (in >= 0) error = ::posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (error == 0 && out >= 0) {
      error = ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    }
    if (error == 0) error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes, group);
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (error == 0) {
      error = ::posix_spawn(&m_pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      m_pid = -1;
      throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
    }
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
  ~TestChild() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid() const { return m_pid; }
  std::string group_argument(char sign) const { return sign + std::to_string(m_pid); }

  // Its wait status once it has ended within `patience` (it is reaped then); none while it
  // still runs.
  std::optional<int> end_within(std::chrono::milliseconds patience) {
    const auto give_up_at = std::chrono::steady_clock::now() + patience;
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
      if (ended < 0 && errno != EINTR) fail_call("waitpid " + std::to_string(m_pid));
      if (ended == m_pid) {
        m_pid = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= give_up_at) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void kill(int signal) const {
    if (::kill(m_pid, signal) != 0) fail_call("kill " + std::to_string(m_pid));
  }

 private:
  pid_t m_pid = -1;  // -1 once reaped
};

// Reads `fd` until `done` says what was read is enough, or until its end; gives up after
// k_patience. Returns what was read and whether the end of file came.
std::pair<std::string, bool> read_until(int fd,
                                        const std::function<bool(const std::string&)>& done) {
  const auto give_up_at = std::chrono::steady_clock::now() + k_patience;
  std::string text;
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up_at - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {text, false};
    pollfd polled{fd, POLLIN, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) fail_call("poll");
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno != EINTR) fail_call("read");
    if (got == 0) return {text, true};
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return {text, false};
}

// group_keeper_helper, started with `arguments`, once it has printed its keeper's pid.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& arguments)
      : m_stdin(make_test_pipe()),
        m_stdout(make_test_pipe()),
        m_child(command(arguments), 0, m_stdin.read.get(), m_stdout.write.get()) {
    m_stdin.read.reset();
    m_stdout.write.reset();
    const auto [line, ended] = read_until(
        m_stdout.read.get(), [](const std::string& text) { return text.ends_with("\n"); });
    if (!line.starts_with("keeper ") || !line.ends_with("\n")) {
      const std::optional<int> status = m_child.end_within(k_patience);
      throw std::runtime_error("group_keeper_helper printed '" + line + "' and " +
                               (status ? describe_end(*status) : "still runs"));
    }
    m_keeper = static_cast<pid_t>(std::stoll(line.substr(7)));
  }

  TestChild& process() { return m_child; }
  pid_t keeper() const { return m_keeper; }
  int stdout_fd() const { return m_stdout.read.get(); }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{GROUP_KEEPER_HELPER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  TestPipe m_stdin;  // the test holds its write end: the helper waits for its end
  TestPipe m_stdout;
  TestChild m_child;
  pid_t m_keeper = 0;
};

// Expects `child` to end by SIGKILL within k_patience; `who` names it in the failure.
void expect_killed(TestChild& child, const std::string& who) {
  const pid_t pid = child.pid();
  const std::optional<int> status = child.end_within(k_patience);
  ASSERT_TRUE(status.has_value()) << who << " (pid " << pid << ") still runs " << k_patience.count()
                                  << " s after its keeper's program ended";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
      << who << " (pid " << pid << ") " << describe_end(*status);
}

struct EndRow {
  const char* name;
  int signal_to_keeper;      // sent to the keeper before its program is killed; 0: none
  bool kill_programs_group;  // SIGKILL to the program's whole process group, not only to it
};

void PrintTo(const EndRow& row, std::ostream* out) {
  *out << row.name;
}

class GroupKeeperEnds : public ::testing::TestWithParam<EndRow> {};

// However the program ends, the groups it still keeps end with it: each of their processes,
// not only their leaders. The helper keeps both groups at once, from two threads.
TEST_P(GroupKeeperEnds, KillsEveryProcessOfTheGroupsStillKept) {
  const EndRow& row = GetParam();
  TestChild leader({"/bin/sleep", "1000"});
  TestChild member({"/bin/sleep", "1000"}, leader.pid());
  TestChild other_leader({"/bin/sleep", "1000"});
  Helper helper({leader.group_argument('+'), other_leader.group_argument('+')});
  if (row.signal_to_keeper != 0 && ::kill(helper.keeper(), row.signal_to_keeper) != 0) {
    FAIL() << "kill " << helper.keeper() << ": " << std::strerror(errno);
  }
  if (row.kill_programs_group) {
    ASSERT_EQ(::kill(-helper.process().pid(), SIGKILL), 0) << std::strerror(errno);
  } else {
    helper.process().kill(SIGKILL);
  }
  expect_killed(leader, "the leader of a kept group");
  expect_killed(member, "a process of a kept group");
  expect_killed(other_leader, "the leader of another kept group");
}

INSTANTIATE_TEST_SUITE_P(ProgramEnds, GroupKeeperEnds,
                         ::testing::Values(EndRow{"program_killed", 0, false},
                                           EndRow{"programs_group_killed", 0, true},
                                           EndRow{"keeper_sent_SIGINT_first", SIGINT, false},
                                           EndRow{"keeper_sent_SIGTERM_first", SIGTERM, false},
                                           EndRow{"keeper_sent_SIGHUP_first", SIGHUP, false},
                                           EndRow{"keeper_sent_SIGQUIT_first", SIGQUIT, false}),
                         [](const ::testing::TestParamInfo<EndRow>& info) {
                           return std::string(info.param.name);
                         });

// Ignores SIGPIPE for its lifetime, so that a write to a process that is gone fails with EPIPE
// instead of ending the test.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, &m_old) != 0) fail_call("sigaction SIGPIPE");
  }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &m_old, nullptr); }

 private:
  struct sigaction m_old {};
};

// Expects `who`, a `cat` reading `to_cat` and writing `from_cat`, to echo a line: it still runs.
void expect_echo(const TestPipe& to_cat, const TestPipe& from_cat, const std::string& who) {
  const std::string line = "still here\n";
  ASSERT_EQ(::write(to_cat.write.get(), line.data(), line.size()),
            static_cast<ssize_t>(line.size()))
      << who << " is gone: " << std::strerror(errno);
  const auto [echoed, ended] = read_until(
      from_cat.read.get(), [&](const std::string& text) { return text.size() >= line.size(); });
  EXPECT_EQ(echoed, line) << (ended ? who + " ended" : "no echo within limit");
}

// A group forgotten before the program's end is left alone. The forgotten group is told to the
// keeper before the kept one, and the keeper kills what it keeps in one pass once its program
// is gone: by the time the kept group has died, a forgotten one wrongly kept has been sent
// SIGKILL too, and a process sent SIGKILL runs no more code of its own. So the forgotten
// group's `cat` still echoing a line after that shows it was left alone.
TEST(GroupKeeper, LeavesAGroupForgottenBeforeItsProgramEndedRunning) {
  const SigpipeIgnored sigpipe_ignored;
  TestPipe to_cat = make_test_pipe();
  TestPipe from_cat = make_test_pipe();
  TestChild forgotten({"/bin/cat"}, 0, to_cat.read.get(), from_cat.write.get());
  to_cat.read.reset();
  from_cat.write.reset();
  TestChild kept({"/bin/sleep", "1000"});
  Helper helper(
      {forgotten.group_argument('+'), forgotten.group_argument('-'), kept.group_argument('+')});
  helper.process().kill(SIGKILL);
  expect_killed(kept, "the leader of the kept group");

  expect_echo(to_cat, from_cat, "the forgotten group's cat");
}

#ifdef __linux__
// "~PID/0": the helper's order to expect the child that holds `child`'s stdin pipe; `sign` gives
// the other orders on it ("!" withdraws, "*" keeps its group).
std::string stdin_argument(char sign, const TestChild& child) {
  return sign + std::to_string(child.pid()) + "/0";
}

// A child its program had started but not yet kept when the program ended (killed in between)
// ends with it: the keeper finds it by the pipe it holds, and kills its group with it.
TEST(ExpectedGroup, KillsAChildExpectedButNotYetKeptWithItsGroup) {
  TestPipe input = make_test_pipe();
  TestChild leader({"/bin/sleep", "1000"}, 0, input.read.get());
  TestChild member({"/bin/sleep", "1000"}, leader.pid());
  Helper helper({stdin_argument('~', leader)});
  helper.process().kill(SIGKILL);
  expect_killed(leader, "an expected child");
  expect_killed(member, "a process of an expected child's group");
}

struct LeftAloneRow {
  const char* name;
  std::vector<std::string> (*orders)(const TestChild& child);  // after "~" on its stdin
};

void PrintTo(const LeftAloneRow& row, std::ostream* out) {
  *out << row.name;
}

class ExpectedGroupLeftAlone : public ::testing::TestWithParam<LeftAloneRow> {};

// A child no longer expected (its start given up, or its group kept and then forgotten) is left
// alone, though it still holds the pipe it was expected by. As in the test of forgotten groups
// above, a kept group's death shows that the keeper has acted, and the child's `cat` echoing a
// line afterwards shows it was not sent SIGKILL.
TEST_P(ExpectedGroupLeftAlone, WhenNoLongerExpected) {
  const SigpipeIgnored sigpipe_ignored;
  TestPipe to_cat = make_test_pipe();
  TestPipe from_cat = make_test_pipe();
  TestChild child({"/bin/cat"}, 0, to_cat.read.get(), from_cat.write.get());
  to_cat.read.reset();
  from_cat.write.reset();
  TestChild kept({"/bin/sleep", "1000"});
  std::vector<std::string> arguments{stdin_argument('~', child)};
  for (std::string& order : GetParam().orders(child)) arguments.push_back(std::move(order));
  arguments.push_back(kept.group_argument('+'));
  Helper helper(arguments);
  helper.process().kill(SIGKILL);
  expect_killed(kept, "the leader of the kept group");

  expect_echo(to_cat, from_cat, "the child's cat");
}

INSTANTIATE_TEST_SUITE_P(Orders, ExpectedGroupLeftAlone,
                         ::testing::Values(LeftAloneRow{"withdrawn",
                                                        [](const TestChild& child) {
                                                          return std::vector<std::string>{
                                                              stdin_argument('!', child)};
                                                        }},
                                           LeftAloneRow{"kept_then_forgotten",
                                                        [](const TestChild& child) {
                                                          return std::vector<std::string>{
                                                              stdin_argument('*', child),
                                                              child.group_argument('-')};
                                                        }}),
                         [](const ::testing::TestParamInfo<LeftAloneRow>& info) {
                           return std::string(info.param.name);
                         });
#endif

// The helper closes its stdout once its keeper runs: were the watchdog holding a copy of it,
// as of any descriptor of its program, the pipe would not end while the watchdog lives.
TEST(GroupKeeper, HoldsNoneOfItsProgramsDescriptors) {
  Helper helper({});
  const auto [rest, ended] =
      read_until(helper.stdout_fd(), [](const std::string&) { return false; });
  EXPECT_TRUE(ended) << "the helper's stdout still open " << k_patience.count()
                     << " s after it closed it; read: '" << rest << "'";
  EXPECT_FALSE(helper.process().end_within(std::chrono::milliseconds(0)).has_value())
      << "the helper ended: its stdout's end says nothing of the keeper's descriptors";
}

// Signalling group 0 or a negative id would reach the program's own group or every process.
TEST(GroupKeeper, RefusesIdsThatNameNoGroup) {
  for (const pid_t id : {0, -1, -4242}) {
    try {
      KeptGroup kept(id);
      ADD_FAILURE() << "kept group " << id;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("keep process group " + std::to_string(id)),
                std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace runner
