// The suite built with a tool path that names no file: every case fails with
// its launcher's start-failure message and the system's description of
// ENOENT, the suite exits 1, and no fixture home is left behind. The path
// holds a space, a quotation mark and a backslash, and the suite tried to
// start exactly that path.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "missing_tool_path.hpp"
#include "tests/faults/suite_run.hpp"
#include "tests/faults/suite_source.hpp"

namespace faults {
namespace {

// Built with that path, since --tool takes only a path that names a program.
const Suite k_missing_suite{HOOK_CHAIN_MISSING, {}};

TEST(MissingTool, EveryCaseFailsWithItsSpawnMessage) {
  const std::string no_such_file = std::strerror(ENOENT);
  const std::string check_failure = "failed to spawn hook-check: " + no_such_file;
  const std::string idle_failure = "failed to spawn hook-idle: " + no_such_file;
  const std::string deliver_failure = "deliver failed: " + no_such_file;
  // A failure outside a check is located at its case.
  const SuiteSource source(HOOK_CHAIN_SOURCE);
  const auto failed_at_case = [&](const std::string& name, const std::string& text) {
    return std::pair{name, CaseReport{false, text, text, source.case_location(name)}};
  };
  const std::map<std::string, CaseReport> expected = {
      failed_at_case("deliver_refuses_hostile_agent_ids", idle_failure),
      failed_at_case("expired_rows_are_never_shown", check_failure),
      failed_at_case("full_hook_chain_deliver_check_idle", deliver_failure),
      failed_at_case("hook_chain_keeps_two_agents_apart", check_failure),
      failed_at_case("hook_check_output_parses_as_the_host_reads_it", check_failure),
      failed_at_case("hook_check_shows_every_message_once_in_order", check_failure),
      failed_at_case("hook_check_clears_idle_ready", check_failure),
      failed_at_case("hook_check_drains_pending_message", check_failure),
      // Every story begins with the SessionStart hook of an agent's session.
      failed_at_case("hook_chain_matches_its_model_over_random_scenarios", check_failure),
      // Ignored: reported as skipped.
      {"hook_chain_matches_its_model_over_random_scenarios_soak", CaseReport{}},
      failed_at_case("hook_check_no_messages_returns_empty", check_failure),
      failed_at_case("hook_idle_leaves_messages_for_poll", idle_failure),
      failed_at_case("hook_idle_sets_idle_ready", idle_failure),
      failed_at_case("hooks_follow_a_session_that_moved", check_failure),
      failed_at_case("hooks_ignore_a_session_that_no_perch_names", idle_failure),
      failed_at_case("long_backlog_is_shown_over_several_turns", deliver_failure),
      failed_at_case("messages_keep_any_body_and_sender", deliver_failure),
      // Its senders' threads come first: the failure of the first is the case's.
      failed_at_case("messages_survive_concurrent_deliveries_and_drains", deliver_failure),
      // Ignored: reported as skipped.
      {"messages_survive_concurrent_deliveries_and_drains_soak", CaseReport{}},
      failed_at_case("session_cache_populated_on_lookup", check_failure),
  };
  const SuiteSandbox sandbox;

  const SuiteRun run = sandbox.run(k_missing_suite, {"--test-threads", "4"});

  EXPECT_EQ(run.cases, expected) << describe(run);
  EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
  // The transcript's command line: the path quoted as a shell word, its
  // backslash shown escaped.
  std::string tool_word = "'";
  for (const char c : std::string_view(HOOK_CHAIN_MISSING_TOOL)) {
    tool_word += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  tool_word += "'";
  EXPECT_NE(run.process.out.find("$ " + tool_word + " hook-check\n"), std::string::npos)
      << describe(run);
}

}  // namespace
}  // namespace faults
