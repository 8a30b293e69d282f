// The suite's cases run side by side by default and one at a time with one
// thread, with the same outcome either way. fake_kez waits a while in every
// call and records when it started and ended; the intervals tell.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/faults/invocation_record.hpp"
#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

constexpr const char* k_fake_suite = HOOK_CHAIN_FAKE;

// Long enough that cases started together by different threads always
// overlap; the figure is never asserted.
constexpr const char* k_call_delay_ms = "250";
// A fault that fails three cases and lets four pass, so that the outcomes
// compared are not all alike; it leaves every tool call in place.
constexpr const char* k_fault = "idle_skips_marker";

struct TimedRun {
  SuiteRun run;
  std::vector<InvocationRecord> records;  // by start time
};

TimedRun run_with_threads(const char* threads) {
  const SuiteSandbox sandbox;
  SuiteRun run = sandbox.run(k_fake_suite, {"--test-threads", threads},
                             {{"FAKE_KEZ_DELAY_MS", k_call_delay_ms}, {"FAKE_KEZ_FAULT", k_fault}});
  return TimedRun{std::move(run), load_records(sandbox.records())};
}

bool overlap(const InvocationRecord& a, const InvocationRecord& b) {
  return a.started_monotonic_ns < b.ended_monotonic_ns &&
         b.started_monotonic_ns < a.ended_monotonic_ns;
}

// How many pairs of calls from different cases (different homes) overlapped.
int overlapping_pairs_across_cases(const std::vector<InvocationRecord>& records) {
  int pairs = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (records[i].home != records[j].home && overlap(records[i], records[j])) ++pairs;
    }
  }
  return pairs;
}

// The subcommands of one case's calls, in start order, when none of them
// overlapped the next; empty when two did.
std::vector<std::string> sequential_calls_of_home(const std::vector<InvocationRecord>& records,
                                                  const std::string& home) {
  std::vector<std::string> calls;
  const InvocationRecord* previous = nullptr;
  for (const InvocationRecord& record : records) {
    if (record.home != home) continue;
    if (previous != nullptr && overlap(*previous, record)) return {};
    calls.push_back(record.subcommand());
    previous = &record;
  }
  return calls;
}

std::string home_of_subcommand(const std::vector<InvocationRecord>& records,
                               const std::string& subcommand) {
  for (const InvocationRecord& record : records) {
    if (record.subcommand() == subcommand) return record.home;
  }
  return {};
}

class ParallelRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_parallel = new TimedRun(run_with_threads("4"));
    s_serial = new TimedRun(run_with_threads("1"));
  }
  static void TearDownTestSuite() {
    delete s_parallel;
    delete s_serial;
  }

  static TimedRun* s_parallel;
  static TimedRun* s_serial;
};

TimedRun* ParallelRuns::s_parallel = nullptr;
TimedRun* ParallelRuns::s_serial = nullptr;

TEST_F(ParallelRuns, EveryToolCallIsRecordedInBothRuns) {
  // 4 hook-check cases, 2 hook-idle cases and the chain's three calls.
  EXPECT_EQ(s_parallel->records.size(), 9u) << describe(s_parallel->run);
  EXPECT_EQ(s_serial->records.size(), 9u) << describe(s_serial->run);
}

TEST_F(ParallelRuns, CasesOverlapWithSeveralThreads) {
  EXPECT_GT(overlapping_pairs_across_cases(s_parallel->records), 0);
}

TEST_F(ParallelRuns, CasesNeverOverlapWithOneThread) {
  for (std::size_t i = 1; i < s_serial->records.size(); ++i) {
    EXPECT_FALSE(overlap(s_serial->records[i - 1], s_serial->records[i]))
        << s_serial->records[i - 1].subcommand() << " in " << s_serial->records[i - 1].home
        << " and " << s_serial->records[i].subcommand() << " in " << s_serial->records[i].home;
  }
}

TEST_F(ParallelRuns, OutcomeIsTheSameWhateverTheThreads) {
  EXPECT_EQ(s_parallel->run.cases, s_serial->run.cases);
  EXPECT_EQ(s_parallel->run.cases.size(), 7u);
  EXPECT_TRUE(s_parallel->run.process.exited_with(1)) << describe(s_parallel->run);
  EXPECT_TRUE(s_serial->run.process.exited_with(1)) << describe(s_serial->run);
  EXPECT_EQ(s_parallel->run.tmpdir_leftovers, std::vector<std::string>{});
  EXPECT_EQ(s_serial->run.tmpdir_leftovers, std::vector<std::string>{});
}

TEST_F(ParallelRuns, ChainCallsRunOneAfterAnotherEvenBesideOtherCases) {
  const std::vector<std::string> chain = {"deliver", "hook-check", "hook-idle"};
  const auto& records = s_parallel->records;
  EXPECT_EQ(sequential_calls_of_home(records, home_of_subcommand(records, "deliver")), chain);
}

}  // namespace
}  // namespace faults
