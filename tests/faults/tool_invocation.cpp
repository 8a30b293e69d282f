#include "tests/faults/tool_invocation.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "testkit/process.hpp"

namespace faults {

namespace {

// The kez that a sound call runs: an absolute path fixed by the build.
constexpr const char* k_real_kez = FAKE_KEZ_REAL_TOOL;

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::filesystem::path kezery_directory() {
  if (const std::string zeb_home = environment_value("ZEB_HOME"); !zeb_home.empty()) {
    return std::filesystem::path(zeb_home) / "kezery";
  }
  if (const std::string home = environment_value("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".zeb" / "kezery";
  }
  return {};
}

std::string session_of(std::string_view input) {
  const nlohmann::json event = nlohmann::json::parse(input, nullptr, false);
  if (event.is_object() && event.contains("session_id") && event["session_id"].is_string()) {
    return event["session_id"].get<std::string>();
  }
  return environment_value("KEZ_SESSION_ID");
}

// Whether `path` is a regular file itself (no link) of at most `cap` bytes:
// the stand-in reads only what kez would, and so never waits on a FIFO.
bool usable_file(const std::filesystem::path& path, std::uintmax_t cap) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size <= cap;
}

// The perch kez takes for `session_id`: the one the session cache names while
// its info.json names the session, else the one whose info.json that names it
// was modified last, the first by name of those modified at once.
std::optional<std::filesystem::path> perch_of_session(const std::filesystem::path& kezery,
                                                      std::string_view session_id) {
  std::vector<std::filesystem::path> naming;
  for (const auto& [perch, perch_session] : registered_perches(kezery)) {
    if (perch_session == session_id) naming.push_back(perch);
  }
  if (naming.empty()) return std::nullopt;
  std::ifstream cache;
  if (usable_file(kezery / ".session-cache", 4 << 20)) cache.open(kezery / ".session-cache");
  for (std::string line; std::getline(cache, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(0, tab) != session_id) continue;
    for (const std::filesystem::path& perch : naming) {
      if (perch.filename() == line.substr(tab + 1)) return perch;
    }
  }
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time;
  for (const std::filesystem::path& perch : naming) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(perch / "info.json", error);
    if (error) continue;
    if (!newest || modified > newest_time) {
      newest = perch;
      newest_time = modified;
    }
  }
  return newest ? newest : naming.front();
}

// Whether fd 1 is a pipe that nobody reads any more: poll reports an error
// on such a write end.
bool stdout_unread() {
  pollfd stdout_end{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&stdout_end, 1, 0) == 1 && (stdout_end.revents & POLLERR) != 0;
}

}  // namespace

std::vector<std::pair<std::filesystem::path, std::string>> registered_perches(
    const std::filesystem::path& kezery) {
  std::vector<std::pair<std::filesystem::path, std::string>> perches;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kezery, error)) {
    if (!usable_file(entry.path() / "info.json", 1 << 20)) continue;
    std::ifstream file(entry.path() / "info.json");
    if (!file) continue;
    const nlohmann::json info = nlohmann::json::parse(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
        nullptr, false);
    if (info.is_object() && info.contains("session_id") && info["session_id"].is_string()) {
      perches.emplace_back(entry.path(), info["session_id"].get<std::string>());
    }
  }
  std::sort(perches.begin(), perches.end());
  return perches;
}

std::string Invocation::subcommand() const {
  return arguments.empty() ? "" : arguments.front();
}

Invocation make_invocation(std::vector<std::string> arguments, std::string input) {
  Invocation invocation{std::move(arguments), std::move(input), kezery_directory(), {}, {}};
  invocation.stdout_unread = stdout_unread();
  if (invocation.kezery.empty()) return invocation;
  const std::string subcommand = invocation.subcommand();
  if (subcommand == "hook-check" || subcommand == "hook-idle") {
    invocation.session_id = session_of(invocation.input);
    invocation.perch = perch_of_session(invocation.kezery, invocation.session_id);
  } else if (subcommand == "deliver") {
    if (invocation.arguments.size() > 1 && invocation.arguments[1] == "--ttl") {
      invocation.agent_argument = 3;
    }
    if (invocation.arguments.size() > invocation.agent_argument) {
      invocation.perch = invocation.kezery / invocation.arguments[invocation.agent_argument];
    }
  }
  return invocation;
}

namespace {

Outcome real_kez_outcome(const Invocation& invocation, testkit::Command command) {
  // The real kez is a part of this stand-in, as a helper of a tool would be:
  // ending the run's group ends it too.
  command.leads_own_group = false;
  const testkit::ProcessResult result = testkit::run(command, invocation.input);
  return Outcome{result.out, result.err,
                 result.term_signal == 0 ? result.exit_code : 128 + result.term_signal, 0};
}

}  // namespace

Outcome run_real_kez(const Invocation& invocation,
                     const std::vector<testkit::EnvChange>& environment) {
  return real_kez_outcome(invocation,
                          testkit::Command{k_real_kez, invocation.arguments, environment, {}});
}

Outcome hand_to_real_kez(const Invocation& invocation) {
  testkit::Command command{k_real_kez, invocation.arguments, {}, {}};
  command.shares_output = true;
  return real_kez_outcome(invocation, std::move(command));
}

}  // namespace faults
