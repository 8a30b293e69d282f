// The suite's cases run side by side by default and one at a time with one
// thread, with the same outcome either way. fake_kez waits a while in every
// call and records when it started and ended; the intervals tell.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tests/faults/invocation_record.hpp"
#include "tests/faults/suite_run.hpp"

namespace faults {
namespace {

// Every call lasts at least this long, and the four threads start their
// first cases together, so calls of different cases overlap however loaded
// the machine: a case's own work between its calls takes a few milliseconds.
// The serial run, some sixty calls one after another, costs this delay times
// its calls, which is most of the test's time; the figure is never asserted.
constexpr const char* k_call_delay_ms = "100";
// A fault that fails four cases and lets the others pass, so that the
// outcomes compared are not all alike; it leaves every tool call in place.
constexpr const char* k_fault = "idle_skips_marker";

struct TimedRun {
  SuiteRun run;
  std::vector<InvocationRecord> records;  // by start time
};

// Every case but the races', whose own runs overlap however many threads run
// the cases, and the scenarios', whose stories the stand-in's delay would
// stretch to minutes.
std::vector<std::string> selection() {
  return every_group_but(k_fake_suite, k_groups_tried_apart);
}

TimedRun run_with_threads(const char* threads) {
  const SuiteSandbox sandbox;
  std::vector<std::string> arguments = {"--test-threads", threads};
  const std::vector<std::string> cases = selection();
  arguments.insert(arguments.end(), cases.begin(), cases.end());
  SuiteRun run = sandbox.run(k_fake_suite, arguments,
                             {{"FAKE_KEZ_DELAY_MS", k_call_delay_ms}, {"FAKE_KEZ_FAULT", k_fault}});
  return TimedRun{std::move(run), load_records(sandbox.records())};
}

// Each call as "argv[1...] | KEZ_SESSION_ID | stdin", its home's path
// written "<home>": what the cases asked of the tool, whichever home it ran in.
std::multiset<std::string> calls_made(const std::vector<InvocationRecord>& records) {
  std::multiset<std::string> calls;
  for (const InvocationRecord& record : records) {
    std::string call;
    for (std::size_t i = 1; i < record.argv.size(); ++i) call += record.argv[i] + " ";
    call += "| " + record.environment_value("KEZ_SESSION_ID").value_or("-") + " | " +
            record.stdin_bytes;
    for (std::size_t at = call.find(record.home); !record.home.empty() && at != std::string::npos;
         at = call.find(record.home, at)) {
      call.replace(at, record.home.size(), "<home>");
    }
    calls.insert(call);
  }
  return calls;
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

// The home of the first deliver to `recipient`.
std::string home_of_deliver_to(const std::vector<InvocationRecord>& records,
                               const std::string& recipient) {
  for (const InvocationRecord& record : records) {
    if (record.subcommand() == "deliver" && record.argv.size() > 2 && record.argv[2] == recipient) {
      return record.home;
    }
  }
  return {};
}

// One experiment, so that the two runs happen once: the same suite with four
// threads and with one.
TEST(ParallelRuns, CasesOverlapWithSeveralThreadsNeverWithOneAndEndAlike) {
  const TimedRun parallel = run_with_threads("4");
  const TimedRun serial = run_with_threads("1");

  // The same calls either way, the fault stopping the same cases at the
  // same call.
  ASSERT_FALSE(serial.records.empty()) << describe(serial.run);
  ASSERT_EQ(calls_made(parallel.records), calls_made(serial.records)) << describe(parallel.run);

  EXPECT_GT(overlapping_pairs_across_cases(parallel.records), 0);
  for (std::size_t i = 1; i < serial.records.size(); ++i) {
    EXPECT_FALSE(overlap(serial.records[i - 1], serial.records[i]))
        << serial.records[i - 1].subcommand() << " in " << serial.records[i - 1].home << " and "
        << serial.records[i].subcommand() << " in " << serial.records[i].home;
  }
  // Beside other cases, the chain's own calls still run one after another.
  EXPECT_EQ(sequential_calls_of_home(parallel.records,
                                     home_of_deliver_to(parallel.records, "chain-agent")),
            (std::vector<std::string>{"deliver", "hook-check", "hook-idle"}));

  EXPECT_EQ(parallel.run.cases, serial.run.cases);
  EXPECT_EQ(reported_cases(parallel.run), list_cases(k_fake_suite, selection()));
  EXPECT_TRUE(parallel.run.process.exited_with(1)) << describe(parallel.run);
  EXPECT_TRUE(serial.run.process.exited_with(1)) << describe(serial.run);
  EXPECT_EQ(parallel.run.tmpdir_leftovers, std::vector<std::string>{});
  EXPECT_EQ(serial.run.tmpdir_leftovers, std::vector<std::string>{});
}

}  // namespace
}  // namespace faults
