// The suite built with a tool path that names no file: every case fails with
// its launcher's start-failure message and the system's description of
// ENOENT, the suite exits 1, and no fixture home is left behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

constexpr const char* k_missing_suite = HOOK_CHAIN_MISSING;

TEST(MissingTool, EveryCaseFailsWithItsSpawnMessage) {
  const std::string no_such_file = std::strerror(ENOENT);
  const std::string check_failure = "failed to spawn hook-check: " + no_such_file;
  const std::string idle_failure = "failed to spawn hook-idle: " + no_such_file;
  const std::map<std::string, CaseReport> expected = {
      {"full_hook_chain_deliver_check_idle",
       {false, "deliver failed: " + no_such_file, "deliver failed: " + no_such_file}},
      {"hook_check_clears_idle_ready", {false, check_failure, check_failure}},
      {"hook_check_drains_pending_message", {false, check_failure, check_failure}},
      {"hook_check_no_messages_returns_empty", {false, check_failure, check_failure}},
      {"hook_idle_leaves_messages_for_poll", {false, idle_failure, idle_failure}},
      {"hook_idle_sets_idle_ready", {false, idle_failure, idle_failure}},
      {"session_cache_populated_on_lookup", {false, check_failure, check_failure}},
  };
  const SuiteSandbox sandbox;

  const SuiteRun run = sandbox.run(k_missing_suite, {"--test-threads", "4"});

  EXPECT_EQ(run.cases, expected) << describe(run);
  EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
}

}  // namespace
}  // namespace faults
