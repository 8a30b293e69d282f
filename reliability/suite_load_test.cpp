// The hook-chain suite run many times with many threads: it never fails and leaves nothing
// behind in its temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/load_scale.hpp"
#include "testkit/file_tree.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace reliability {
namespace {

// Suites running at once: a suite run waits on the disk far more than it computes, so a few in
// flight keep two cores busy.
constexpr int k_concurrent_suites = 4;

// What the count buys: a fault of the suite that fails one run in 30 under this load (a
// fixture home left behind, a case that trips over another's files) shows in 96 of 100 CI runs,
// one in 10 always; rarer ones are for `--repeat` soaks, not for CI.
constexpr int k_full_runs = 100;

TEST(SuiteUnderLoad, RepeatedParallelRunsPassAndLeaveTmpdirEmpty) {
  const int runs = scaled(k_full_runs, 10);
  const testkit::TempDir tmpdir("hook-chain-tmpdir-");
  testkit::Command suite;
  suite.program = RELIABILITY_HOOK_CHAIN_PATH;
  // The concurrency case brings its own load, from threads of its own; the scenario cases play
  // their stories one run after another, the same in every round, and would only stretch the
  // rounds.
  suite.args = {"--tool",         RELIABILITY_SUITE_TOOL_PATH,
                "--test-threads", "16",
                "--skip",         "messages_survive_concurrent_deliveries_and_drains",
                "--skip",         "hook_chain_matches_its_model_over_random_scenarios",
                "--skip",         "hook_chain_survives_failures_and_unexpected_files"};
  suite.env = {{"TMPDIR", tmpdir.path().string()}};

  std::atomic<int> next_run{1};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::string first_failure;
  std::vector<std::thread> workers;
  for (int w = 0; w < k_concurrent_suites; ++w) {
    workers.emplace_back([&] {
      for (int run = next_run++; run <= runs && !failed; run = next_run++) {
        const testkit::ProcessResult result = testkit::run(suite);
        if (!result.exited_with(0)) {
          std::lock_guard lock(failure_mutex);
          if (!failed.exchange(true)) {
            first_failure = "run " + std::to_string(run) + ": " + result.describe();
          }
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  ASSERT_FALSE(failed) << first_failure;
  const testkit::FileTree left = testkit::snapshot_tree(tmpdir.path());
  EXPECT_TRUE(left.empty()) << "left in TMPDIR after " << runs << " runs:\n"
                            << testkit::describe_tree_changes({}, left);
  std::printf("hook_chain: %d runs with 16 threads, %d at a time\n", runs, k_concurrent_suites);
}

}  // namespace
}  // namespace reliability
