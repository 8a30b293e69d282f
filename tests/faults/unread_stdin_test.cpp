// A tool that closes its stdin unread, run through the suite round after
// round. Whether the suite's write of the event comes before or after the
// close is up to the scheduler, so only many rounds show that neither order
// fails a sound hook, and that a crash is reported by its status every time.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

constexpr unsigned k_rounds = 300;

// What the transcript says of a run whose tool closed its stdin before the
// suite wrote all of the input.
constexpr std::string_view k_closed_early = " bytes taken; the tool closed it\n";

struct UnreadStdinRow {
  std::string fault;
  std::vector<std::string> cases;  // run with --exact, each once a round
  std::string failure;             // every run's failure text; empty: every run passes
};

void PrintTo(const UnreadStdinRow& row, std::ostream* out) {
  *out << row.fault;
}

std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class UnreadStdin : public ::testing::TestWithParam<UnreadStdinRow> {};

TEST_P(UnreadStdin, EveryRoundIsJudgedByWhatTheToolDid) {
  const UnreadStdinRow& row = GetParam();
  const SuiteSandbox sandbox;
  std::vector<std::string> arguments = {
      "--test-threads", "4", "--repeat", std::to_string(k_rounds), "--show-output", "--exact"};
  arguments.insert(arguments.end(), row.cases.begin(), row.cases.end());
  const SuiteRun run = sandbox.run(k_fake_suite, arguments, {{"FAKE_KEZ_FAULT", row.fault}});

  EXPECT_TRUE(run.process.exited_with(row.failure.empty() ? 0 : 1)) << run.process.describe();
  EXPECT_EQ(run.cases.size(), k_rounds * row.cases.size());
  std::size_t unexpected = 0;
  for (unsigned round = 1; round <= k_rounds; ++round) {
    for (const std::string& name : row.cases) {
      const std::string run_name = name + " (round " + std::to_string(round) + ")";
      const auto found = run.cases.find(run_name);
      if (found == run.cases.end()) {
        ADD_FAILURE() << run_name << " is missing from the report";
        continue;
      }
      const CaseReport& report = found->second;
      const bool as_expected = row.failure.empty()
                                   ? report.passed
                                   : !report.passed && report.failure_text == row.failure;
      // The first few are shown in full; the rest only counted.
      if (!as_expected && ++unexpected <= 3) {
        ADD_FAILURE() << run_name << ": "
                      << (report.passed ? "passed" : "failed: " + report.failure_text);
      }
    }
  }
  EXPECT_EQ(unexpected, 0u) << "of " << k_rounds * row.cases.size() << " runs";
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
  // How often the tool's close came first, a figure of this machine's
  // scheduling rather than a verdict.
  std::printf("%s: the tool closed its stdin before taking the input in %zu of %zu runs\n",
              row.fault.c_str(), occurrences(run.process.out, k_closed_early),
              k_rounds * row.cases.size());
}

// One case a round: the rounds run one after another, so more cases would
// only lengthen each round.
INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadStdin,
    ::testing::Values(UnreadStdinRow{"idle_ignores_stdin", {"hook_idle_sets_idle_ready"}, ""},
                      UnreadStdinRow{
                          "check_ignores_stdin", {"hook_check_no_messages_returns_empty"}, ""},
                      UnreadStdinRow{"crashes_before_reading_stdin",
                                     {"hook_check_no_messages_returns_empty"},
                                     "hook-check should always exit 0\nactual: " +
                                         std::to_string(-SIGSEGV) + "\nexpected: 0"}),
    [](const ::testing::TestParamInfo<UnreadStdinRow>& info) { return info.param.fault; });

}  // namespace
}  // namespace faults
