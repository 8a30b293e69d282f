// A program that keeps process groups with runner::KeptGroup, for group_keeper_test.cpp to
// kill:
//
//   group_keeper_helper [+GROUP | -GROUP]...
//
// In the order given, "+G" keeps process group G and "-G" forgets the one that an earlier "+G"
// kept. Consecutive "+G"s are kept from one thread each, started together, so that the first
// ones race to start the keeper. Then it prints "keeper <pid>" and a line feed, closes its
// stdout and waits for the end of its stdin, keeping what it kept; it exits 0 then, or 2 with
// the reason on stderr when something fails.

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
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

int run(int argc, char** argv) {
  std::map<pid_t, runner::KeptGroup> kept;
  std::vector<pid_t> to_keep;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("+")) {
      to_keep.push_back(group_of(argument));
      continue;
    }
    keep_together(to_keep, kept);
    to_keep.clear();
    if (!argument.starts_with("-"))
      throw std::invalid_argument("not +GROUP or -GROUP: " + argument);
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
