// SIGINT or SIGTERM to the suite while its tool runs hang: every tool
// process group is killed, the fixture homes of the cases under way are
// removed, and the suite then ends by the signal, as a program without a
// handler for it would. The homes that --keep-failed kept for cases that had
// already failed stay. SIGKILL, which the suite cannot take, still leaves no
// tool run behind: its group keeper kills them.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/faults/process_log.hpp"
#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

// How many runs hang at once, at least, when the interrupt comes: several
// tool groups to kill and homes to remove.
constexpr std::size_t k_hung_runs = 5;

// How many runs of each agent hang, as the helpers of hung runs are logged.
std::map<std::string, std::size_t> hung_runs_by_agent(const std::vector<LoggedProcess>& processes) {
  std::map<std::string, std::size_t> runs;
  for (const LoggedProcess& process : processes) {
    if (process.role == "descendant") ++runs[process.agent];
  }
  return runs;
}

std::size_t hung_run_count(const std::vector<LoggedProcess>& processes) {
  std::size_t count = 0;
  for (const auto& [agent, runs] : hung_runs_by_agent(processes)) count += runs;
  return count;
}

// The agents whose perches the fixture homes left in `tmpdir` hold, one per
// home ("?" for a home without one).
std::multiset<std::string> agents_of_homes_in(const std::filesystem::path& tmpdir) {
  std::multiset<std::string> agents;
  for (const auto& home : std::filesystem::directory_iterator(tmpdir)) {
    std::string agent = "?";
    std::error_code error;
    for (const auto& perch :
         std::filesystem::directory_iterator(home.path() / ".zeb" / "kezery", error)) {
      if (perch.is_directory()) agent = perch.path().filename().string();
    }
    agents.insert(agent);
  }
  return agents;
}

// Waits until the process log shows the runs `hung` asks for, then sends
// `signal` to the suite and waits for its end. When they are not under way
// within a minute, kills the suite and everything logged and returns none.
std::optional<testkit::ProcessResult> interrupt_once_hung(
    const SuiteSandbox& sandbox, testkit::Child& suite, int signal,
    const std::function<bool(const std::vector<LoggedProcess>&)>& hung) {
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<LoggedProcess> processes;
  while (!hung(processes = read_process_log(sandbox.records())) &&
         std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!hung(processes)) {
    suite.kill(SIGKILL);
    const testkit::ProcessResult result = suite.wait();
    kill_running(read_process_log(sandbox.records()));
    ADD_FAILURE() << "the hung runs did not all start within a minute:\n"
                  << describe(processes) << result.describe();
    return std::nullopt;
  }
  suite.kill(signal);
  return suite.wait();
}

void expect_nothing_running(const SuiteSandbox& sandbox) {
  const std::vector<LoggedProcess> left =
      still_running(read_process_log(sandbox.records()), std::chrono::seconds(5));
  kill_running(left);
  EXPECT_TRUE(left.empty()) << "still running after the suite ended:\n" << describe(left);
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, KillsEveryToolGroupRemovesTheHomesThenEndsByTheSignal) {
  const int signal = GetParam();
  const SuiteSandbox sandbox;
  testkit::Child suite =
      sandbox.start(k_fake_suite, {"--test-threads", "8"}, {{"FAKE_KEZ_FAULT", "check_hangs"}});

  // Interrupts only once every hung run is under way: its helper is logged.
  const std::optional<testkit::ProcessResult> result =
      interrupt_once_hung(sandbox, suite, signal, [](const std::vector<LoggedProcess>& processes) {
        return hung_run_count(processes) >= k_hung_runs;
      });
  if (!result) return;

  EXPECT_EQ(result->term_signal, signal) << result->describe();
  expect_nothing_running(sandbox);
  EXPECT_EQ(agents_of_homes_in(sandbox.tmpdir()), std::multiset<std::string>{})
      << "left in TMPDIR by the interrupted suite";
}

// Round 1's cases that run hook-check fail at the time limit and are kept;
// round 2's are under way, hung, when the interrupt comes: only round 1's
// homes stay.
TEST_P(Interrupt, KeepsTheHomesOfCasesThatHadFailedAlready) {
  const int signal = GetParam();
  const SuiteSandbox sandbox;
  // One agent a case: a home is known by its perch. Each round's cases start
  // together, and round 2's only once round 1's have failed at the time limit.
  testkit::Child suite = sandbox.start(k_fake_suite,
                                       {"--test-threads", "8", "--repeat", "2", "--timeout", "5",
                                        "--keep-failed", "--group", "duties"},
                                       {{"FAKE_KEZ_FAULT", "check_hangs"}});

  // Interrupts once every agent whose run hung in round 1 hangs again.
  std::map<std::string, std::size_t> hung;
  const std::optional<testkit::ProcessResult> result =
      interrupt_once_hung(sandbox, suite, signal, [&](const std::vector<LoggedProcess>& processes) {
        hung = hung_runs_by_agent(processes);
        return !hung.empty() && std::all_of(hung.begin(), hung.end(),
                                            [](const auto& agent) { return agent.second == 2; });
      });
  if (!result) return;

  EXPECT_EQ(result->term_signal, signal) << result->describe();
  expect_nothing_running(sandbox);
  std::multiset<std::string> kept;
  for (const auto& [agent, runs] : hung) kept.insert(agent);
  EXPECT_EQ(agents_of_homes_in(sandbox.tmpdir()), kept) << result->describe();
}

// SIGKILL ends the suite before any code of its own can run: its group keeper
// kills every tool run under way. Nothing removes the fixture homes then; the
// sandbox removes them with the suite's TMPDIR.
TEST(InterruptByKill, KillsEveryToolGroupThoughTheSuiteCannotTakeTheSignal) {
  const SuiteSandbox sandbox;
  testkit::Child suite =
      sandbox.start(k_fake_suite, {"--test-threads", "8"}, {{"FAKE_KEZ_FAULT", "check_hangs"}});

  const std::optional<testkit::ProcessResult> result =
      interrupt_once_hung(sandbox, suite, SIGKILL, [](const std::vector<LoggedProcess>& processes) {
        return hung_run_count(processes) >= k_hung_runs;
      });
  if (!result) return;

  EXPECT_EQ(result->term_signal, SIGKILL) << result->describe();
  expect_nothing_running(sandbox);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace faults
