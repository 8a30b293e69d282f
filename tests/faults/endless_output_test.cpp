// A tool that writes without end: the suite keeps the first 16 MiB of its
// output, fails the run as soon as it writes more, ends it and goes on, so
// that such a tool fails its case rather than filling the machine's memory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

// A stand-in for kez, in `directory`: hook-check writes `line` to `stream`
// (1 stdout, 2 stderr) without end; every other command does nothing.
std::filesystem::path endless_tool(const std::filesystem::path& directory, int stream) {
  const std::filesystem::path tool = directory / "endless-kez";
  std::ofstream script(tool);
  script << "#!/bin/sh\n"
            "cat >/dev/null\n"
            "if [ \"$1\" = hook-check ]; then exec yes endless >&"
         << stream << "; fi\n";
  script.close();
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  return tool;
}

struct EndlessRow {
  std::string name;
  int stream;
  std::string failure;
};

class EndlessOutput : public ::testing::TestWithParam<EndlessRow> {};

TEST_P(EndlessOutput, FailsTheRunPastSixteenMebibytes) {
  const EndlessRow& row = GetParam();
  const SuiteSandbox sandbox;
  const Suite suite{HOOK_CHAIN, endless_tool(sandbox.working_dir(), row.stream)};
  const SuiteRun run =
      sandbox.run(suite, {"--exact", "hook_check_no_messages_returns_empty", "--timeout", "120"});
  ASSERT_EQ(run.cases.size(), 1u) << describe(run);
  const CaseReport& report = run.cases.begin()->second;
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.failure_text, row.failure) << describe(run);
  EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EndlessOutput,
    ::testing::Values(EndlessRow{"stdout", 1, "hook-check wrote more than 16 MiB on its stdout"},
                      EndlessRow{"stderr", 2, "hook-check wrote more than 16 MiB on its stderr"}),
    [](const ::testing::TestParamInfo<EndlessRow>& info) { return info.param.name; });

}  // namespace
}  // namespace faults
