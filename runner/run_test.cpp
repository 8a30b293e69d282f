#include "runner/run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/test_support.hpp"

namespace runner::run_test {
namespace {

using testing::lines_of;
using testing::make_case;
using testing::make_expecting_failure;
using testing::make_ignored;
using testing::run_capture;

void pass() {}
constexpr unsigned k_fail_with_lines_line = __LINE__ + 2;
void fail_with_lines() {
  throw Failure("status of hook-check\nactual: 1\nexpected: 0");
}
void throw_int() {
  throw 42;
}
void throw_logic_error() {
  throw std::logic_error("no perch for chain-agent");
}

constexpr CaseDescriptor k_cases[] = {
    make_case("charlie", pass),
    make_case("alpha", pass),
    make_case("bravo_fails", fail_with_lines),
    make_ignored("delta_ignored", pass, "needs a network"),
    make_case("echo_throws_int", throw_int),
    make_expecting_failure("foxtrot_expected_to_fail", throw_logic_error),
    make_expecting_failure("golf_expected_to_fail_but_passes", pass),
};

// The status lines of a report, "test NAME ... STATUS", without durations.
std::vector<std::string> status_lines(const std::string& out) {
  static const std::regex k_status(R"(^(test \S+ \.\.\. \S+?)(,.*| \(\d+\.\d{3}s\))?$)");
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out)) {
    std::smatch match;
    if (std::regex_match(line, match, k_status)) lines.push_back(match[1]);
  }
  return lines;
}

TEST(Run, ReportsEveryCaseThenTheFailuresThenTheResult) {
  const auto run = run_capture({"--test-threads", "1"}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed);
  EXPECT_EQ(run.err, "");
  // One thread runs the cases in name order; the ignored one is reported first.
  EXPECT_EQ(status_lines(run.out), (std::vector<std::string>{
                                       "test delta_ignored ... ignored",
                                       "test alpha ... ok",
                                       "test bravo_fails ... FAILED",
                                       "test charlie ... ok",
                                       "test echo_throws_int ... FAILED",
                                       "test foxtrot_expected_to_fail ... ok",
                                       "test golf_expected_to_fail_but_passes ... FAILED",
                                   }))
      << run.out;
  const std::string expected_tail =
      "\nfailures:\n"
      "\n---- bravo_fails ----\nstatus of hook-check\nactual: 1\nexpected: 0\n"
      "at runner/run_test.cpp:" +
      std::to_string(k_fail_with_lines_line) +
      "\n"
      "\n---- echo_throws_int ----\nunknown exception\nat runner/sample.cpp:10\n"
      "\n---- golf_expected_to_fail_but_passes ----\n" +
      std::string(k_expected_failure_text) +
      "\nat runner/sample.cpp:10\n"
      "\nresult: 3 passed, 3 failed, 1 skipped\n";
  ASSERT_GE(run.out.size(), expected_tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - expected_tail.size()), expected_tail) << run.out;
}

TEST(Run, CaseLinesCarryTheDurationAndTheIgnoreReason) {
  const auto run = run_capture({"--include-ignored", "alpha"}, k_cases);
  EXPECT_EQ(run.status, k_exit_passed) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(test alpha \.\.\. ok \(\d+\.\d{3}s\))")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "result: 1 passed, 0 failed");

  const auto ignored = run_capture({"delta"}, k_cases);
  EXPECT_EQ(ignored.status, k_exit_passed);
  EXPECT_EQ(ignored.out,
            "test delta_ignored ... ignored, needs a network\n"
            "\nresult: 0 passed, 0 failed, 1 skipped\n");
}

TEST(Run, ExitStatusAndResultLineFollowTheSelection) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string last_line;
  };
  const std::vector<Row> rows = {
      {{"alpha", "charlie", "foxtrot"}, k_exit_passed, "result: 3 passed, 0 failed"},
      {{"--ignored"}, k_exit_passed, "result: 1 passed, 0 failed"},
      {{"--include-ignored", "--skip", "bravo", "--skip", "echo", "--skip=golf"},
       k_exit_passed,
       "result: 4 passed, 0 failed"},
      {{"bravo", "alpha"}, k_exit_failed, "result: 1 passed, 1 failed"},
      {{"--exact", "golf"}, k_exit_passed, "result: 0 passed, 0 failed"},
      {{"echo"}, k_exit_failed, "result: 0 passed, 1 failed"},
      {{"a", "--test-threads", "3"}, k_exit_failed, "result: 3 passed, 2 failed, 1 skipped"},
  };
  for (const Row& row : rows) {
    const auto run = run_capture(row.args, k_cases);
    const std::string shown = ::testing::PrintToString(row.args) + "\n" + run.out;
    EXPECT_EQ(run.status, row.status) << shown;
    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << shown;
    EXPECT_EQ(lines.back(), row.last_line) << shown;
  }
}

TEST(Run, BadCommandLineExitsTwoAndRunsNothing) {
  const auto run = run_capture({"--test-threads", "0"}, k_cases);
  EXPECT_EQ(run.status, k_exit_usage);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Usage: program"), std::string::npos) << run.err;
}

TEST(Run, ListPrintsTheSelectedCasesInNameOrderAndRunsNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{"--list"},
       "alpha: test\nbravo_fails: test\ncharlie: test\ndelta_ignored: test\n"
       "echo_throws_int: test\nfoxtrot_expected_to_fail: test\n"
       "golf_expected_to_fail_but_passes: test\n"},
      {{"--list", "--ignored"}, "delta_ignored: test\n"},
      {{"--list", "--exact", "alpha", "charlie", "char"}, "alpha: test\ncharlie: test\n"},
      {{"--list", "l", "--skip", "expected"},
       "alpha: test\nbravo_fails: test\ncharlie: test\n"
       "delta_ignored: test\n"},
      {{"--list", "nothing_matches"}, ""},
  };
  for (const Row& row : rows) {
    const auto run = run_capture(row.args, k_cases);
    EXPECT_EQ(run.status, k_exit_passed) << ::testing::PrintToString(row.args);
    EXPECT_EQ(run.out, row.out) << ::testing::PrintToString(row.args);
  }
}

TEST(Run, ACaseWithoutAFunctionFailsInsteadOfCrashing) {
  constexpr CaseDescriptor cases[] = {make_case("empty", nullptr), make_case("fine", pass)};
  const auto run = run_capture({}, cases);
  EXPECT_EQ(run.status, k_exit_failed);
  EXPECT_NE(run.out.find("---- empty ----\ncase has no function to run\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "result: 1 passed, 1 failed");
}

// The seeds that record_seed saw, in the order the cases ran.
std::vector<std::uint64_t> g_seeds;
void record_seed() {
  g_seeds.push_back(current_case_context()->seed());
}
constexpr CaseDescriptor k_seed_cases[] = {make_case("records_seed", record_seed)};

std::vector<std::uint64_t> seeds_of_run(std::vector<std::string> arguments) {
  g_seeds.clear();
  arguments.insert(arguments.end(), {"--test-threads", "1"});
  EXPECT_EQ(run_capture(arguments, k_seed_cases).status, k_exit_passed);
  return g_seeds;
}

TEST(Run, ACaseDrawsFromTheRunsSeedSoThatTheSeedReplaysIt) {
  const std::vector<std::uint64_t> seeded = seeds_of_run({"--seed", "42", "--repeat", "3"});
  ASSERT_EQ(seeded.size(), 3u);
  // A case's seed in the first round is the run's, so `--seed` with it replays the case.
  EXPECT_EQ(seeded[0], 42u);
  EXPECT_NE(seeded[1], seeded[0]);
  EXPECT_NE(seeded[2], seeded[1]);
  EXPECT_EQ(seeds_of_run({"--seed", "42", "--repeat", "3"}), seeded);
  EXPECT_EQ(seeds_of_run({"--seed", std::to_string(seeded[1])}),
            std::vector<std::uint64_t>{seeded[1]});
  // Without a seed every run draws afresh.
  const std::vector<std::uint64_t> unseeded = seeds_of_run({"--repeat", "2"});
  ASSERT_EQ(unseeded.size(), 2u);
  EXPECT_NE(unseeded[0], unseeded[1]);
}

}  // namespace
}  // namespace runner::run_test
