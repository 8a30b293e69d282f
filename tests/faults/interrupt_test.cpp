// SIGINT or SIGTERM to the suite while its tool runs hang: every tool
// process group is killed, the fixture homes of the cases under way are
// removed, and the suite then ends by the signal, as a program without a
// handler for it would. The homes that --keep-failed kept for cases that had
// already failed stay.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/faults/process_log.hpp"
#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

// The cases that run hook-check, each of which hangs in it.
constexpr std::size_t k_hung_runs = 5;

std::size_t descendant_count(const std::vector<LoggedProcess>& processes) {
  return static_cast<std::size_t>(
      std::count_if(processes.begin(), processes.end(),
                    [](const LoggedProcess& process) { return process.role == "descendant"; }));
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

// Waits until `runs` helpers of hung runs are logged, then sends `signal` to
// the suite and waits for its end. When they are not all under way within a
// minute, kills the suite and everything logged and returns none.
std::optional<testkit::ProcessResult> interrupt_once_hung(const SuiteSandbox& sandbox,
                                                          testkit::Child& suite, int signal,
                                                          std::size_t runs) {
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<LoggedProcess> processes;
  while ((processes = read_process_log(sandbox.records()), descendant_count(processes)) < runs &&
         std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (descendant_count(processes) < runs) {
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
      interrupt_once_hung(sandbox, suite, signal, k_hung_runs);
  if (!result) return;

  EXPECT_EQ(result->term_signal, signal) << result->describe();
  expect_nothing_running(sandbox);
  EXPECT_EQ(agents_of_homes_in(sandbox.tmpdir()), std::multiset<std::string>{})
      << "left in TMPDIR by the interrupted suite";
}

// Round 1's hook-check cases fail at the time limit and are kept; round 2's
// are under way, hung, when the interrupt comes: only round 1's homes stay.
TEST_P(Interrupt, KeepsTheHomesOfCasesThatHadFailedAlready) {
  const int signal = GetParam();
  const SuiteSandbox sandbox;
  testkit::Child suite =
      sandbox.start(k_fake_suite,
                    // The seven cases, five of which hang in hook-check: round 2's hung runs
                    // start only once round 1's five have failed at the time limit.
                    {"--test-threads",
                     "8",
                     "--repeat",
                     "2",
                     "--timeout",
                     "5",
                     "--keep-failed",
                     "--skip",
                     "hook_chain_keeps_two_agents_apart",
                     "--skip",
                     "hook_check_shows_every_message_once",
                     "--skip",
                     "hook_check_output_parses",
                     "--skip",
                     k_race_case,
                     "--skip",
                     "hooks_",
                     "--skip",
                     "deliver_refuses_hostile",
                     "--skip",
                     "messages_keep_any",
                     "--skip",
                     "long_backlog",
                     "--skip",
                     "expired_rows",
                     "--skip",
                     k_scenario_case},
                    {{"FAKE_KEZ_FAULT", "check_hangs"}});

  const std::optional<testkit::ProcessResult> result =
      interrupt_once_hung(sandbox, suite, signal, 2 * k_hung_runs);
  if (!result) return;

  EXPECT_EQ(result->term_signal, signal) << result->describe();
  expect_nothing_running(sandbox);
  EXPECT_EQ(agents_of_homes_in(sandbox.tmpdir()),
            (std::multiset<std::string>{"cache-agent", "chain-agent", "empty-agent", "idle-agent",
                                        "msg-agent"}))
      << result->describe();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace faults
