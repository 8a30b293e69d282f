// SIGINT or SIGTERM to the suite while its tool runs hang: every tool
// process group is killed, and the suite then ends by the signal, as a
// program without a handler for it would.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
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

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, KillsEveryToolGroupThenEndsByTheSignal) {
  const int signal = GetParam();
  const SuiteSandbox sandbox;
  testkit::Child suite =
      sandbox.start(k_fake_suite, {"--test-threads", "8"}, {{"FAKE_KEZ_FAULT", "check_hangs"}});

  // Interrupts only once every hung run is under way: its helper is logged.
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<LoggedProcess> processes;
  while ((processes = read_process_log(sandbox.records()), descendant_count(processes)) <
             k_hung_runs &&
         std::chrono::steady_clock::now() < give_up_at) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (descendant_count(processes) < k_hung_runs) {
    suite.kill(SIGKILL);
    const testkit::ProcessResult result = suite.wait();
    kill_running(read_process_log(sandbox.records()));
    FAIL() << "the hung runs did not all start within a minute:\n"
           << describe(processes) << result.describe();
  }

  suite.kill(signal);
  const testkit::ProcessResult result = suite.wait();

  EXPECT_EQ(result.term_signal, signal) << result.describe();
  processes = read_process_log(sandbox.records());
  const std::vector<LoggedProcess> left = still_running(processes, std::chrono::seconds(5));
  kill_running(left);
  EXPECT_TRUE(left.empty()) << "still running after the suite ended:\n" << describe(left);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace faults
