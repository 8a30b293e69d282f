#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/group_keeper.hpp"
#include "testkit/unique_fd.hpp"

namespace testkit {

// One change to the child's environment. A value sets or replaces the
// variable; std::nullopt removes it. The parent's own environment is never
// changed.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// What to start. The child's environment is the parent's `environ` at start
// time with `env` applied in order; its working directory is `working_dir`
// when given, the parent's otherwise.
struct Command {
  std::filesystem::path program;  // absolute path; no PATH search
  std::vector<std::string> args;  // argv[1...]; argv[0] is `program`
  std::vector<EnvChange> env;
  std::optional<std::filesystem::path> working_dir;
  // The child writes to the parent's own stdout and stderr instead of pipes
  // the parent reads: what it prints goes where the parent's would, as it
  // writes it, and the result's `out` and `err` stay empty.
  bool shares_output = false;
  // The child leads a process group of its own, kept by the program's group
  // keeper. False: it joins the parent's group, as a part of the parent
  // (a tool's helper) that whatever ends the parent's group ends with it;
  // giving up on it then kills the child alone.
  bool leads_own_group = true;
};

// How a child ended and everything it wrote.
struct ProcessResult {
  int exit_code = -1;         // the exit status when the child exited; -1 when a signal ended it
  int term_signal = 0;        // the signal that ended the child; 0 when it exited
  std::string out;            // every byte written to stdout, undecoded
  std::string err;            // every byte written to stderr, undecoded
  bool stdin_broken = false;  // the child closed stdin before taking all input (EPIPE)
  bool timed_out = false;     // the child outlived its time limit and was killed (SIGKILL)

  bool exited_with(int status) const { return term_signal == 0 && exit_code == status; }
  // "exit 0" or "signal 9 (Killed)", then stdout and stderr, for failure messages.
  std::string describe() const;
};

// A started child with a pipe on each of stdin, stdout and stderr. Move-only.
// The child leads a process group of its own, which the program's group
// keeper (runner/group_keeper.hpp) kills should the test end, by whatever
// means (SIGKILL at CTest's time limit too), before the child is reaped. The
// destructor always reaps: a child still running is sent SIGKILL with its
// whole group and waited for, so no test leaves a process or a zombie behind.
class Child {
 public:
  // Starts `command` with posix_spawn: the leader of a new process group,
  // empty signal mask, SIGPIPE at its default action, pipes created
  // close-on-exec so that children started from other threads at the same
  // time inherit none of them. Writes as much of `input` as the pipe takes at
  // once without blocking; the rest is written by wait(). Throws
  // std::system_error naming the program when the pipes cannot be made or the
  // program cannot be started, and what runner::KeptGroup throws when its
  // group cannot be kept (the child is killed and reaped then).
  Child(const Command& command, std::string_view input);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  bool running() const { return m_pid > 0; }

  // Sends `signal` to the child (not to the rest of its group) while it has
  // not been reaped; does nothing afterwards. Throws std::system_error when
  // kill(2) fails otherwise.
  void kill(int signal);

  // Writes the rest of the input, closes stdin, reads stdout and stderr to
  // their ends, and reaps the child, its group forgotten first: what the child
  // left running in it is the test's to end. A child that stops reading stdin makes
  // the write fail with EPIPE, which is reported in the result
  // (`stdin_broken`) and never raises SIGPIPE in the caller. May be called
  // once; throws std::logic_error afterwards and std::system_error when
  // poll/read/waitpid fail.
  ProcessResult wait();

  // Like wait(), but a child still running (or whose output is still open) after `limit` is
  // sent SIGKILL with its whole group and reaped; the result then has `timed_out` set and
  // holds what it wrote.
  ProcessResult wait_for(std::chrono::milliseconds limit);

 private:
  ProcessResult wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  void write_input();
  void reap_quietly() noexcept;

  pid_t m_pid = -1;           // -1 once the child is reaped (or never started)
  runner::KeptGroup m_group;  // the child's group; none once it is about to be reaped
  UniqueFd m_stdin;           // closed once all input is written or the child refused it
  UniqueFd m_stdout;
  UniqueFd m_stderr;
  std::string m_input;
  std::size_t m_input_written = 0;
  bool m_stdin_broken = false;
};

// Starts `command`, feeds it `input`, and waits for it: Child(...).wait().
ProcessResult run(const Command& command, std::string_view input = {});

// Starts `command`, feeds it `input`, and waits for it at most `limit`:
// Child(...).wait_for(limit). A child that hangs is killed, never waited on for good.
ProcessResult run_within(const Command& command, std::string_view input,
                         std::chrono::milliseconds limit);

}  // namespace testkit
