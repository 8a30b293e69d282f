// The processes that fake_kez runs as and starts, one line each in a log in
// the record directory, written the moment each exists: tests find them again
// by it, also when a call never ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

struct LoggedProcess {
  std::string role;  // "tool": fake_kez itself; "descendant": a process it started
  long long pid = 0;
  // When it started, in clock ticks after boot (/proc/<pid>/stat), which
  // tells it apart from a later process that reuses its pid.
  unsigned long long start_time = 0;
  std::string agent;       // whose perch the call concerned; "-" when none
  std::string subcommand;  // the call's; "-" when none
  std::string home;        // the call's $HOME, which tells one case's runs from another's; "-"
                           // when unset

  bool operator==(const LoggedProcess&) const = default;
};

// The log's path in `record_dir`. Its name does not end in ".cbor", so
// load_records() leaves it alone.
std::filesystem::path process_log_path(const std::filesystem::path& record_dir);

// Appends one line for process `pid` (this process or a child that has not
// been reaped) to the log in `record_dir`, with this process's $HOME as the
// call's home. Throws std::system_error naming the path when it cannot.
void log_process(const std::filesystem::path& record_dir, const std::string& role, pid_t pid,
                 const std::string& agent, const std::string& subcommand);

// Every line of the log in `record_dir`, in the order written; none when
// there is no log. Throws std::runtime_error naming the path for a line it
// cannot read.
std::vector<LoggedProcess> read_process_log(const std::filesystem::path& record_dir);

// Whether the process is still running: its pid names a process that started
// when it did and is not a zombie.
bool is_running(const LoggedProcess& process);

// Those of `processes` that are still running once `patience` has passed (or
// as soon as none is): a process sent SIGKILL may take a moment to end.
std::vector<LoggedProcess> still_running(const std::vector<LoggedProcess>& processes,
                                         std::chrono::milliseconds patience);

// Sends SIGKILL to each of `processes` that is still running, so that a
// failed test leaves nothing behind.
void kill_running(const std::vector<LoggedProcess>& processes);

// "role pid (agent subcommand)" per process, for failure messages.
std::string describe(const std::vector<LoggedProcess>& processes);

}  // namespace faults
