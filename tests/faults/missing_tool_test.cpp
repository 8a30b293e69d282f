// The suite built with a tool path that names no file: every case fails with
// its launcher's start-failure message and the system's description of
// ENOENT, the suite exits 1, and no fixture home is left behind. The path
// holds a space, a quotation mark and a backslash, and the suite tried to
// start exactly that path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "missing_tool_path.hpp"
#include "tests/faults/suite_run.hpp"
#include "tests/faults/suite_source.hpp"

namespace faults {
namespace {

// Built with that path, since --tool takes only a path that names a program.
const Suite k_missing_suite{HOOK_CHAIN_MISSING, {}};

// The tool's path as the transcript's command lines quote it: a shell word,
// its backslash shown escaped.
std::string tool_word() {
  std::string word = "'";
  for (const char c : std::string_view(HOOK_CHAIN_MISSING_TOOL)) {
    word += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return word + "'";
}

// What the launcher reports for a run of `subcommand` that could not start.
std::string spawn_failure(const std::string& subcommand) {
  const std::string what =
      subcommand == "deliver" ? "deliver failed" : "failed to spawn " + subcommand;
  return what + ": " + std::strerror(ENOENT);
}

// The runs that `transcript` shows, each from its "$ " command line on.
std::vector<std::string> transcript_runs(const std::string& transcript) {
  std::vector<std::string> runs;
  for (std::size_t at = transcript.find("$ "); at != std::string::npos;) {
    const std::size_t next = transcript.find("\n$ ", at);
    runs.push_back(transcript.substr(at, next == std::string::npos ? next : next + 1 - at));
    at = next == std::string::npos ? next : next + 1;
  }
  return runs;
}

TEST(MissingTool, EveryCaseFailsWithItsSpawnMessage) {
  const SuiteSource source(HOOK_CHAIN_SOURCE);
  const std::vector<std::string> ignored = list_cases(k_missing_suite, {"--ignored"});
  const std::string command = "$ " + tool_word() + " ";
  const SuiteSandbox sandbox;

  const SuiteRun run = sandbox.run(k_missing_suite, {"--test-threads", "4"});

  EXPECT_EQ(reported_cases(run), list_cases(k_missing_suite, {})) << describe(run);
  for (const auto& [name, report] : run.cases) {
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) {
      EXPECT_EQ(report, CaseReport{}) << name << ", ignored, should be reported as skipped";
      continue;
    }
    // Each run of the tool ends at its start, with the failure for its
    // subcommand; the case fails with one of them (of several, the one its
    // threads met first), located at the case.
    const auto transcript = run.transcripts.find(name);
    const std::vector<std::string> runs =
        transcript_runs(transcript == run.transcripts.end() ? "" : transcript->second);
    EXPECT_FALSE(runs.empty()) << name << " shows no run";
    std::vector<std::string> failures;
    for (const std::string& shown : runs) {
      ASSERT_TRUE(shown.starts_with(command)) << name << " ran another program:\n" << shown;
      const std::string subcommand =
          shown.substr(command.size(), shown.find_first_of(" \n", command.size()) - command.size());
      failures.push_back(spawn_failure(subcommand));
      EXPECT_NE(shown.find("\n  not started\n  problem: " + failures.back() + "\n"),
                std::string::npos)
          << name << ":\n"
          << shown;
    }
    EXPECT_FALSE(report.passed) << name;
    EXPECT_TRUE(std::find(failures.begin(), failures.end(), report.failure_text) != failures.end())
        << name << " failed with \"" << report.failure_text << "\", none of its runs' failures";
    EXPECT_EQ(report.failure_message, report.failure_text) << name;
    EXPECT_EQ(report.location, source.case_location(name)) << name;
  }
  EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
  EXPECT_NE(run.process.out.find(command + "hook-check\n"), std::string::npos) << describe(run);
}

}  // namespace
}  // namespace faults
