// A child started with a file size limit: its writes stop at the limit and fail there, it is
// not killed for them, and it runs in a group of its own; a child started with a leftover file
// finds it under its own pid, with no limit on its writes; a child given a limit on open
// descriptors holds no more; a child's command line can name its own pid; a child started as
// another user is that user; a program that cannot start, or whose leftover cannot be made, is
// reported with its errno.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runner/forked_spawn.hpp"

namespace runner {
namespace {

// A directory of the test's own, removed with what it holds.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = ::testing::TempDir() + "limited-spawn-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
    m_path = pattern;
  }
  ~ScratchDirectory() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

struct Ended {
  int status = 0;
  std::string output;
};

// Runs /bin/sh with `script` (its $1 the scratch file) under `limit` and waits for its end;
// with `leftover`, the file it leaves before the exec; with `open_files`, its limit on open
// descriptors.
Ended run_limited(const std::string& script, const std::string& file,
                  std::optional<std::uint64_t> limit, pid_t* group = nullptr,
                  const std::string* leftover = nullptr,
                  std::optional<std::uint64_t> open_files = std::nullopt) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  for (const int end : out) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::string> words{"/bin/sh", "-c", script, "sh", file};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  ForkedSpawn spawn{"/bin/sh", argv.data(), envp, null, out[1], null, limit};
  spawn.open_file_limit = open_files;
  if (leftover != nullptr) {
    spawn.leftover_prefix = file.c_str();
    spawn.leftover = leftover->data();
    spawn.leftover_size = leftover->size();
  }
  pid_t pid = -1;
  EXPECT_EQ(spawn_forked(spawn, pid), 0);
  ::close(out[1]);
  ::close(null);
  if (group != nullptr) *group = ::getpgid(pid);
  Ended ended;
  char buffer[256];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    ended.output.append(buffer, got);
  ::close(out[0]);
  EXPECT_EQ(::waitpid(pid, &ended.status, 0), pid);
  if (group != nullptr && *group != pid)
    ADD_FAILURE() << "the child's group is " << *group << ", not its own " << pid;
  return ended;
}

off_t size_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(ForkedSpawn, WritesStopAtTheLimitAndFailThereWithoutEndingTheChild) {
  const ScratchDirectory scratch;
  const std::string file = scratch.path() + "/grown";
  // The second printf starts past the limit: it fails, and the shell goes on to say so.
  const Ended ended = run_limited(
      "printf 0123456789 > \"$1\"; printf abcdef >> \"$1\"; echo \"second write: $?\"", file, 12);
  ASSERT_TRUE(WIFEXITED(ended.status))
      << "the child was ended by signal " << WTERMSIG(ended.status);
  EXPECT_EQ(size_of(file), 12);
  EXPECT_NE(ended.output.find("second write: 1"), std::string::npos) << ended.output;
}

TEST(ForkedSpawn, RunsInAGroupOfItsOwn) {
  const ScratchDirectory scratch;
  pid_t group = -1;
  const Ended ended = run_limited("echo started", scratch.path() + "/unused", 1 << 20, &group);
  EXPECT_EQ(ended.output, "started\n");
  EXPECT_NE(group, ::getpgid(0));
}

// The child's shell finds the leftover at the prefix followed by its pid, which is its own,
// private to its owner, and writes past any size: there is no limit.
TEST(ForkedSpawn, LeavesAFileUnderTheChildsOwnPidBeforeItStarts) {
  const ScratchDirectory scratch;
  const std::string prefix = scratch.path() + "/left.";
  const std::string leftover(100'000, 'L');
  const Ended ended =
      run_limited("printf \"$$ \"; cat \"$1$$\" > \"$1big\"; cat \"$1big\" \"$1big\" | wc -c",
                  prefix, std::nullopt, nullptr, &leftover);
  ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.output;
  const std::string left = prefix + ended.output.substr(0, ended.output.find(' '));
  struct stat info {};
  ASSERT_EQ(::stat(left.c_str(), &info), 0) << left << ": " << ended.output;
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(info.st_size, static_cast<off_t>(leftover.size()));
  EXPECT_NE(ended.output.find(" 200000"), std::string::npos) << ended.output;
}

// Starts /bin/sh with `script` as `spawn` says otherwise, and returns its pid and what it
// printed once it has ended.
std::pair<pid_t, std::string> output_of(std::vector<std::string>& words, ForkedSpawn spawn) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  for (const int end : out) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  spawn.program = "/bin/sh";
  spawn.argv = argv.data();
  spawn.envp = envp;
  spawn.stdin_fd = 0;
  spawn.stdout_fd = out[1];
  spawn.stderr_fd = 2;
  if (spawn.pid_slot != nullptr) spawn.pid_slot = words.back().data() + 4;
  pid_t pid = -1;
  EXPECT_EQ(spawn_forked(spawn, pid), 0);
  ::close(out[1]);
  std::string output;
  char buffer[64];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return {pid, output};
}

// The child's own pid written into its command line before the exec: the shell's $$ and the
// argument it is given agree.
TEST(ForkedSpawn, WritesTheChildsOwnPidIntoItsCommandLine) {
  std::vector<std::string> words{"/bin/sh", "-c", "echo \"$$ $1\"", "sh",
                                 "pid=" + std::string(21, 'x')};
  ForkedSpawn spawn;
  spawn.pid_slot = words.back().data();  // output_of() points it past "pid="
  const auto [pid, output] = output_of(words, spawn);
  EXPECT_EQ(output, std::to_string(pid) + " pid=" + std::to_string(pid) + "\n");
}

// Started by root as another user, the child has that user, that group and no other group.
TEST(ForkedSpawn, RunsAsTheUserGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root starts children as another user";
  std::vector<std::string> words{"/bin/sh", "-c", "echo $(id -u) $(id -g) $(id -G)"};
  ForkedSpawn spawn;
  spawn.user = ForkedSpawn::User{65534, 65534};
  EXPECT_EQ(output_of(words, spawn).second, "65534 65534 65534\n");
}

// The child may hold as many descriptors open as it is given, as its shell's own limit says;
// the caller's limit stays.
TEST(ForkedSpawn, HoldsNoMoreDescriptorsOpenThanItIsGiven) {
  const ScratchDirectory scratch;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const Ended ended = run_limited("ulimit -n", scratch.path(), std::nullopt, nullptr, nullptr, 8);
  ASSERT_TRUE(WIFEXITED(ended.status)) << ended.output;
  EXPECT_EQ(ended.output, "8\n");
  struct rlimit after {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

// A leftover that cannot be made (its directory is missing) keeps the child from starting.
TEST(ForkedSpawn, ALeftoverThatCannotBeMadeIsReportedWithItsErrno) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  char* envp[] = {nullptr};
  ForkedSpawn spawn{"/bin/true", argv, envp, 0, 1, 2};
  spawn.leftover_prefix = "/no/such/directory/left.";
  spawn.leftover = "x";
  spawn.leftover_size = 1;
  pid_t pid = -1;
  EXPECT_EQ(spawn_forked(spawn, pid), ENOENT);
  EXPECT_EQ(pid, -1);
}

TEST(ForkedSpawn, AProgramThatCannotStartIsReportedWithItsErrno) {
  char* argv[] = {const_cast<char*>("/no/such/program"), nullptr};
  char* envp[] = {nullptr};
  ForkedSpawn spawn{"/no/such/program", argv, envp, 0, 1, 2, 100};
  pid_t pid = -1;
  EXPECT_EQ(spawn_forked(spawn, pid), ENOENT);
  EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace runner
