/*
 * Keeps an append-only text log of processes and tells later, from /proc, whether a logged process
 * still exists. log_process() stores a pid together with the start time that read_stat() finds,
 * and read_process_log() parses the lines back, so the two must agree on the order of the fields.
 * is_running() compares a logged pid and start time with a fresh reading, and both still_running()
 * and kill_running() decide through it. Nothing is held in memory between calls: the log file is
 * the only state that the writing and reading processes share.
 */
#include "tests/faults/process_log.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testkit/unique_fd.hpp"

namespace faults {
namespace {

// What /proc/<pid>/stat says of a process: its state letter and start time.
struct ProcessStat {
  char state = '?';
  unsigned long long start_time = 0;
};

// Nothing when there is no process `pid`.
std::optional<ProcessStat> read_stat(long long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  // The command name, in parentheses, may hold anything: fields start after
  // its last ')'. Then: state (field 3) ... starttime (field 22).
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  ProcessStat stat;
  fields >> stat.state;
  std::string skipped;
  // Passes over fields 4 to 21, so that the next read is field 22. The state letter has already
  // taken field 3; another starting number would put a neighbouring field into start_time.
  for (int field = 4; field < 22; ++field) fields >> skipped;
  fields >> stat.start_time;
  // A line that ends early or holds no number in field 22 counts as no process, rather than as one
  // with start time 0.
  if (!fields) return std::nullopt;
  return stat;
}

}  // namespace

std::filesystem::path process_log_path(const std::filesystem::path& record_dir) {
  return record_dir / "processes.log";
}

void log_process(const std::filesystem::path& record_dir, const std::string& role, pid_t pid,
                 const std::string& agent, const std::string& subcommand) {
  const std::optional<ProcessStat> stat = read_stat(pid);
  // An unset and an empty HOME are both logged as "-", as are an empty agent and subcommand: the
  // reader splits at whitespace, so an empty field would shift those after it.
  const char* home = std::getenv("HOME");
  // The home last: the rest of the line, whatever it holds.
  const std::string line =
      role + " " + std::to_string(pid) + " " + std::to_string(stat ? stat->start_time : 0) + " " +
      (agent.empty() ? "-" : agent) + " " + (subcommand.empty() ? "-" : subcommand) + " " +
      (home == nullptr || *home == '\0' ? "-" : home) + "\n";
  const std::filesystem::path path = process_log_path(record_dir);
  const testkit::UniqueFd log(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  // One write of a short line: lines of processes that log at once never mix.
  if (!log || ::write(log.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::system_error(errno, std::generic_category(), "append to '" + path.string() + "'");
  }
}

std::vector<LoggedProcess> read_process_log(const std::filesystem::path& record_dir) {
  const std::filesystem::path path = process_log_path(record_dir);
  std::ifstream file(path);
  std::vector<LoggedProcess> processes;
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    LoggedProcess process;
    // Five fields split at whitespace, then the rest of the line as the home, which may therefore
    // hold spaces: "tool 412 9001 - hook-check /tmp/a b" gives the home "/tmp/a b".
    if (!(fields >> process.role >> process.pid >> process.start_time >> process.agent >>
          process.subcommand) ||
        !std::getline(fields >> std::ws, process.home)) {
      throw std::runtime_error("read '" + path.string() + "': not a process line: " + line);
    }
    processes.push_back(process);
  }
  return processes;
}

bool is_running(const LoggedProcess& process) {
  const std::optional<ProcessStat> stat = read_stat(process.pid);
  // A zombie keeps its pid and start time until it is reaped, so matching those two is not enough
  // and the state has to be looked at as well.
  return stat && stat->start_time == process.start_time && stat->state != 'Z' && stat->state != 'X';
}

std::vector<LoggedProcess> still_running(const std::vector<LoggedProcess>& processes,
                                         std::chrono::milliseconds patience) {
  const auto give_up_at = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<LoggedProcess> running;
    for (const LoggedProcess& process : processes) {
      if (is_running(process)) running.push_back(process);
    }
    // The time is compared after the look, so even a patience of zero gives one full look at the
    // processes.
    if (running.empty() || std::chrono::steady_clock::now() >= give_up_at) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void kill_running(const std::vector<LoggedProcess>& processes) {
  for (const LoggedProcess& process : processes) {
    // Through a pidfd, so that the process checked is the one killed.
    const testkit::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
    // The pidfd is opened before this check. If the start time still matches here, the pidfd
    // already refers to the logged process, and a later reuse of the pid cannot redirect the
    // signal; checking first would leave that gap.
    if (pidfd && is_running(process)) {
      ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    }
  }
}

std::string describe(const std::vector<LoggedProcess>& processes) {
  std::string text;
  for (const LoggedProcess& process : processes) {
    text += process.role + " " + std::to_string(process.pid) + " (" + process.agent + " " +
            process.subcommand + ")\n";
  }
  return text;
}

}  // namespace faults
