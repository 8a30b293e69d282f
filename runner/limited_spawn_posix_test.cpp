// A child started with a file size limit: its writes stop at the limit and fail there, it is
// not killed for them, and it runs in a group of its own; a program that cannot start is
// reported with its errno.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner/limited_spawn.hpp"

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

// Runs /bin/sh with `script` (its $1 the scratch file) under `limit` and waits for its end.
Ended run_limited(const std::string& script, const std::string& file, std::uint64_t limit,
                  pid_t* group = nullptr) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  for (const int end : out) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::vector<std::string> words{"/bin/sh", "-c", script, "sh", file};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  LimitedSpawn spawn{"/bin/sh", argv.data(), envp, null, out[1], null, limit};
  pid_t pid = -1;
  EXPECT_EQ(spawn_with_file_size_limit(spawn, pid), 0);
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

TEST(LimitedSpawn, WritesStopAtTheLimitAndFailThereWithoutEndingTheChild) {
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

TEST(LimitedSpawn, RunsInAGroupOfItsOwn) {
  const ScratchDirectory scratch;
  pid_t group = -1;
  const Ended ended = run_limited("echo started", scratch.path() + "/unused", 1 << 20, &group);
  EXPECT_EQ(ended.output, "started\n");
  EXPECT_NE(group, ::getpgid(0));
}

TEST(LimitedSpawn, AProgramThatCannotStartIsReportedWithItsErrno) {
  char* argv[] = {const_cast<char*>("/no/such/program"), nullptr};
  char* envp[] = {nullptr};
  LimitedSpawn spawn{"/no/such/program", argv, envp, 0, 1, 2, 100};
  pid_t pid = -1;
  EXPECT_EQ(spawn_with_file_size_limit(spawn, pid), ENOENT);
  EXPECT_EQ(pid, -1);
}

}  // namespace
}  // namespace runner
