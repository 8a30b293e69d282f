// A program that keeps process groups with runner::KeptGroup, for group_keeper_test.cpp to
// kill:
//
//   group_keeper_helper [+GROUP | -GROUP | ~PID/FD | !PID/FD | *PID/FD]...
//
// In the order given, "+G" keeps process group G and "-G" forgets the one that an earlier "+G"
// or "*G/FD" kept. Consecutive "+G"s are kept from one thread each, started together, so that
// the first ones race to start the keeper. "~P/F" expects a child holding the pipe that process P
// has as its descriptor F (opened through /proc/P/fd/F), "!P/F" stops expecting it and "*P/F"
// keeps group P as the one expected by an earlier "~P/F". Then it prints "keeper <pid>" and a line
// feed, closes its stdout and waits for the end of its stdin, keeping what it kept; it exits 0
// then, or 2 with the reason on stderr when something fails.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/group_keeper.hpp"
#include "runner/joining_thread.hpp"

namespace {

pid_t group_of(const std::string& argument) {
  std::size_t end = 0;
  const long long group = std::stoll(argument.substr(1), &end);
  if (end + 1 != argument.size()) throw std::invalid_argument("not a group: " + argument);
  return static_cast<pid_t>(group);
}

void keep_together(const std::vector<pid_t>& groups, std::map<pid_t, runner::KeptGroup>& kept) {
  std::mutex mutex;
  std::exception_ptr failure;
  {
    std::vector<runner::JoiningThread> threads;
    for (const pid_t group : groups) {
      threads.emplace_back([&, group] {
        try {
          runner::KeptGroup one(group);
          const std::lock_guard lock(mutex);
          kept[group] = std::move(one);
        } catch (...) {
          const std::lock_guard lock(mutex);
          failure = std::current_exception();
        }
      });
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// "~P/F", "!P/F", "*P/F": the pid P, and the path of its descriptor F in /proc.
std::pair<pid_t, std::string> descriptor_of(const std::string& argument) {
  const std::size_t slash = argument.find('/');
  if (slash == std::string::npos) throw std::invalid_argument("not PID/FD: " + argument);
  const pid_t pid = group_of(argument.substr(0, slash));
  return {pid, "/proc/" + std::to_string(pid) + "/fd/" + argument.substr(slash + 1)};
}

// Expects the child holding the pipe at `path` (opened for the while it takes).
runner::ExpectedGroup expect_holder_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
  try {
    runner::ExpectedGroup expected(fd);
    ::close(fd);
    return expected;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

int run(int argc, char** argv) {
  std::map<pid_t, runner::KeptGroup> kept;
  std::map<pid_t, runner::ExpectedGroup> expected;
  std::vector<pid_t> to_keep;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("+")) {
      to_keep.push_back(group_of(argument));
      continue;
    }
    keep_together(to_keep, kept);
    to_keep.clear();
    if (argument.starts_with("~")) {
      const auto [pid, path] = descriptor_of(argument);
      expected[pid] = expect_holder_of(path);
      continue;
    }
    if (argument.starts_with("!") || argument.starts_with("*")) {
      const pid_t pid = descriptor_of(argument).first;
      const auto found = expected.find(pid);
      if (found == expected.end()) throw std::invalid_argument("not expected: " + argument);
      if (argument.starts_with("*")) kept[pid] = found->second.keep(pid);
      expected.erase(found);
      continue;
    }
    if (!argument.starts_with("-"))
      throw std::invalid_argument("not +GROUP, -GROUP, ~PID/FD, !PID/FD or *PID/FD: " + argument);
    const auto found = kept.find(group_of(argument));
    if (found == kept.end()) throw std::invalid_argument("not kept: " + argument);
    found->second.forget();
  }
  keep_together(to_keep, kept);
  std::cout << "keeper " << runner::group_keeper_pid() << std::endl;
  if (::close(STDOUT_FILENO) != 0) {
    throw std::system_error(errno, std::generic_category(), "close stdout");
  }
  for (;;) {
    char byte;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "read stdin");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "group_keeper_helper: " << error.what() << std::endl;
    return 2;
  }
}
