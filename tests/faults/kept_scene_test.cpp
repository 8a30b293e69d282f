// --keep-failed: a failed case's fixture home stays where the tool left it,
// and its block in the report names it and lists its files; a passed case's
// home is deleted all the same.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "testkit/file_tree.hpp"
#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

// The report's failure blocks by case name: the text between a case's
// "---- name ----" line and the next block or the closing line.
std::map<std::string, std::string> failure_blocks(const std::string& out) {
  std::map<std::string, std::string> blocks;
  std::size_t at = out.find("\nfailures:\n");
  while ((at = out.find("\n---- ", at)) != std::string::npos) {
    const std::size_t name_end = out.find(" ----\n", at + 6);
    if (name_end == std::string::npos) break;
    const std::size_t body = name_end + 6;
    std::size_t end = out.find("\n---- ", body);
    if (end == std::string::npos) end = out.find("\nresult: ", body);
    blocks[out.substr(at + 6, name_end - at - 6)] = out.substr(body, end - body);
    at = body;
  }
  return blocks;
}

TEST(KeptScene, KeepFailedLeavesExactlyTheFailedCasesHomesAsTheToolLeftThem) {
  const SuiteSandbox sandbox;
  // hook-check leaves .has-messages behind: the drain, the chain, the moved
  // session (B's marker, at the first hook-check for its new session) and
  // the backlog fail.
  // Not the concurrency case: beside its own runs, the stand-in's record of
  // each call (a snapshot of a home that other runs change) can fail the
  // stand-in itself.
  const SuiteRun run = sandbox.run(
      k_fake_suite,
      {"--test-threads", "4", "--keep-failed", "--skip", k_race_case, "--skip", k_scenario_case},
      {{"FAKE_KEZ_FAULT", "check_keeps_has_messages"}});
  ASSERT_TRUE(run.process.exited_with(1)) << describe(run);
  const std::map<std::string, std::string> blocks = failure_blocks(run.process.out);
  const std::map<std::string, std::string> agents = {
      {"hook_check_drains_pending_message", "msg-agent"},
      {"full_hook_chain_deliver_check_idle", "chain-agent"},
      {"hooks_follow_a_session_that_moved", "moved-agent-b"},
      {"long_backlog_is_shown_over_several_turns", "backlog-agent"}};
  ASSERT_EQ(blocks.size(), agents.size()) << run.process.out;
  ASSERT_EQ(run.tmpdir_leftovers.size(), agents.size()) << run.process.out;
  std::set<std::string> named;
  for (const auto& [name, agent] : agents) {
    ASSERT_TRUE(blocks.contains(name)) << run.process.out;
    const std::string& block = blocks.at(name);
    std::string home;
    for (const std::string& leftover : run.tmpdir_leftovers) {
      const std::string path = (sandbox.tmpdir() / leftover).string();
      if (block.find("\nkept " + path + ":\n") != std::string::npos) home = path;
    }
    ASSERT_FALSE(home.empty()) << "the block of " << name << " names no kept home:\n" << block;
    named.insert(home);
    // What the tool left: the marker it should have removed, the session
    // cache it wrote; each listed with its size.
    const std::string marker = ".zeb/kezery/" + agent + "/.has-messages";
    const testkit::FileTree tree = testkit::snapshot_tree(home);
    EXPECT_TRUE(tree.contains(marker)) << testkit::describe_tree_changes({}, tree);
    EXPECT_TRUE(tree.contains(".zeb/kezery/.session-cache"))
        << testkit::describe_tree_changes({}, tree);
    EXPECT_NE(block.find("\n  " + marker + " (0 bytes)\n"), std::string::npos) << block;
    EXPECT_NE(block.find("\n  .claude/LIVE_AGENT_IDS.json (25 bytes)\n"), std::string::npos)
        << block;
  }
  EXPECT_EQ(named.size(), agents.size()) << "two cases named one home";
}

}  // namespace
}  // namespace faults
