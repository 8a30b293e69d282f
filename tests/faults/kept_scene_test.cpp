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

// How a block lists a kept home that holds `tree`: "kept <home>:", then each
// entry in byte order of its path, a directory as "  <path>/", a file as
// "  <path> (N bytes)".
std::string kept_listing(const std::string& home, const testkit::FileTree& tree) {
  std::string listing = "kept " + home + ":\n";
  for (const auto& [path, entry] : tree) {
    if (entry.kind == testkit::TreeEntry::Kind::directory) {
      listing += "  " + path + "/\n";
    } else {
      const std::size_t size = entry.bytes.size();
      listing += "  " + path + " (" + std::to_string(size) + (size == 1 ? " byte)\n" : " bytes)\n");
    }
  }
  return listing;
}

// Whether some perch of the home holds a `.has-messages`.
bool holds_has_messages(const testkit::FileTree& tree) {
  for (const auto& [path, entry] : tree) {
    if (path.starts_with(".zeb/kezery/") && path.ends_with("/.has-messages")) return true;
  }
  return false;
}

TEST(KeptScene, KeepFailedLeavesExactlyTheFailedCasesHomesAsTheToolLeftThem) {
  const SuiteSandbox sandbox;
  // hook-check leaves .has-messages behind, which fails the cases that look
  // for it once a drain emptied the spool, and leaves the others' homes to
  // be deleted. Not the races: beside their own runs, the stand-in's record
  // of each call (a snapshot of a home that other runs change) can fail the
  // stand-in itself; nor the scenarios, whose shrinking plays a hundred homes.
  std::vector<std::string> arguments = {"--test-threads", "4", "--keep-failed"};
  const std::vector<std::string> cases = every_group_but(k_fake_suite, k_groups_tried_apart);
  arguments.insert(arguments.end(), cases.begin(), cases.end());
  const SuiteRun run =
      sandbox.run(k_fake_suite, arguments, {{"FAKE_KEZ_FAULT", "check_keeps_has_messages"}});
  ASSERT_TRUE(run.process.exited_with(1)) << describe(run);
  const std::map<std::string, std::string> blocks = failure_blocks(run.process.out);
  std::set<std::string> failed;
  for (const auto& [name, report] : run.cases) {
    if (!report.passed) failed.insert(name);
  }
  std::set<std::string> with_blocks;
  for (const auto& [name, block] : blocks) with_blocks.insert(name);
  ASSERT_EQ(with_blocks, failed) << run.process.out;
  ASSERT_EQ(run.tmpdir_leftovers.size(), failed.size()) << run.process.out;
  std::set<std::string> named;
  for (const auto& [name, block] : blocks) {
    std::string home;
    for (const std::string& leftover : run.tmpdir_leftovers) {
      const std::string path = (sandbox.tmpdir() / leftover).string();
      if (block.find("\nkept " + path + ":\n") != std::string::npos) home = path;
    }
    ASSERT_FALSE(home.empty()) << "the block of " << name << " names no kept home:\n" << block;
    named.insert(home);
    // What the tool left: the marker it should have removed, the session
    // cache it wrote; the block lists each file with its size.
    const testkit::FileTree tree = testkit::snapshot_tree(home);
    EXPECT_TRUE(holds_has_messages(tree)) << name << "\n"
                                          << testkit::describe_tree_changes({}, tree);
    EXPECT_TRUE(tree.contains(".zeb/kezery/.session-cache"))
        << name << "\n"
        << testkit::describe_tree_changes({}, tree);
    EXPECT_TRUE(block.find("\n" + kept_listing(home, tree)) != std::string::npos)
        << "the block of " << name << " should list\n"
        << kept_listing(home, tree) << block;
  }
  EXPECT_EQ(named.size(), blocks.size()) << "two cases named one home";
}

}  // namespace
}  // namespace faults
