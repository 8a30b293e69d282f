// The hook-chain suite run many times in a row with many threads: it never fails and leaves
// nothing behind in its temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "reliability/load_scale.hpp"
#include "testkit/file_tree.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace reliability {
namespace {

namespace fs = std::filesystem;

TEST(SuiteUnderLoad, RepeatedParallelRunsPassAndLeaveTmpdirEmpty) {
  const int runs = scaled(200, 10);
  const testkit::TempDir tmpdir("hook-chain-tmpdir-");
  testkit::Command suite;
  suite.program = RELIABILITY_HOOK_CHAIN_PATH;
  suite.args = {"--test-threads", "16"};
  suite.env = {{"TMPDIR", tmpdir.path().string()}};

  for (int run = 1; run <= runs; ++run) {
    const testkit::ProcessResult result = testkit::run(suite);
    ASSERT_TRUE(result.exited_with(0))
        << "run " << run << " of " << runs << ": " << result.describe();
    const testkit::FileTree left = testkit::snapshot_tree(tmpdir.path());
    ASSERT_TRUE(left.empty()) << "run " << run << " left in TMPDIR:\n"
                              << testkit::describe_tree_changes({}, left);
  }
  std::printf("hook_chain: %d runs with 16 threads passed, TMPDIR empty\n", runs);
}

}  // namespace
}  // namespace reliability
