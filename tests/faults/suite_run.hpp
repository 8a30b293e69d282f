// Runs one build of the hook-chain suite in a sandbox of its own and reads
// back its JUnit report, its tool's records and what it left behind.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace faults {

// A build of the suite and the tool it is told to drive.
struct Suite {
  std::filesystem::path program;
  std::filesystem::path tool;  // handed to it with --tool; empty: its built-in one
};

// The suite of this build driving fake_kez (their paths come from the build).
inline const Suite k_fake_suite{HOOK_CHAIN, FAKE_KEZ_PATH};

// The group whose cases race their own runs in one home: their texts name a
// schedule's seed, and the stand-in's record of a call (a snapshot of a home
// that other runs change meanwhile) can fail the stand-in itself.
// race_faults_test.cpp tries its concurrency case.
inline constexpr const char* k_races_group = "races";
// The group of the scenario case, whose failures are stories as long as it
// found: the fault table tries it on the faults only it finds, on its own.
inline constexpr const char* k_scenarios_group = "scenarios";
// The groups that the tests of one fault against the whole suite leave to
// tests of their own.
inline const std::vector<std::string> k_groups_tried_apart = {k_races_group, k_scenarios_group};
inline constexpr const char* k_race_case = "messages_survive_concurrent_deliveries_and_drains";
inline constexpr const char* k_scenario_case = "hook_chain_matches_its_model_over_random_scenarios";

// The names of the groups of `suite`, in the order its --list-groups prints
// them. Throws std::runtime_error, with what the suite printed, when the
// listing fails.
std::vector<std::string> list_groups(const Suite& suite);

// "--group NAME" for each group of `suite` but those `left_out`: a selection
// that takes every case a group added later holds too.
std::vector<std::string> every_group_but(const Suite& suite,
                                         const std::vector<std::string>& left_out);

// The names of the cases that `suite` reports on when run with `selection`
// (filters, --exact, --skip, --group, --ignored), as its --list prints them:
// in byte order. Throws std::runtime_error, with what the suite printed, when
// the listing fails.
std::vector<std::string> list_cases(const Suite& suite, const std::vector<std::string>& selection);

// One testcase of a JUnit report.
struct CaseReport {
  bool passed = true;
  std::string failure_message;  // the failure's message attribute; empty when passed
  std::string failure_text;     // the failure's text content before its location line
  std::string location;         // "file:line" from the location line; empty when passed

  bool operator==(const CaseReport&) const = default;
};

// The testcases of a JUnit report by name, and the transcript (system-out:
// each tool run, its environment, input and outputs) of those that have one.
struct JunitReport {
  std::map<std::string, CaseReport> cases;
  std::map<std::string, std::string> transcripts;
};

// The report at `path`. A failure's content ends with a line feed and "at
// <file>:<line>", which is taken apart from its text. Throws
// std::runtime_error naming the path when it cannot be read or parsed, holds
// a testcase twice or a failure without its location line.
JunitReport read_junit_report(const std::filesystem::path& path);

// The fixture home that a case's transcript gives its first tool run as
// HOME; empty when the transcript shows no run.
std::string transcript_home(std::string_view transcript);

struct SuiteRun {
  testkit::ProcessResult process;
  std::map<std::string, CaseReport> cases;         // from the JUnit report
  std::map<std::string, std::string> transcripts;  // from the JUnit report
  std::vector<std::string> tmpdir_leftovers;       // names left in the suite's TMPDIR
};

// A directory that one suite run uses for its TMPDIR, its tool's records,
// its working directory and its report; removed with everything in it when
// destroyed.
class SuiteSandbox {
 public:
  SuiteSandbox();

  const std::filesystem::path& tmpdir() const { return m_tmpdir; }
  const std::filesystem::path& records() const { return m_records; }
  const std::filesystem::path& working_dir() const { return m_working_dir; }

  // The environment the suite gets: the test's own without KEZ_SUITE_TOOL,
  // then TMPDIR and FAKE_KEZ_RECORD_DIR pointing into the sandbox, then
  // `extra` in order.
  std::vector<testkit::EnvChange> suite_environment(
      const std::vector<testkit::EnvChange>& extra) const;

  // Starts `suite` with "--tool <its tool>" (when it has one), `arguments`
  // and suite_environment(extra), in working_dir(), with an empty stdin. The
  // test's own descriptors above 2 are made close-on-exec first, so that the
  // suite starts with 0, 1 and 2 only. Throws when the suite cannot be
  // started.
  testkit::Child start(const Suite& suite, const std::vector<std::string>& arguments,
                       const std::vector<testkit::EnvChange>& extra = {}) const;

  // Starts `suite` as start() does, with "--junit <report>" added, and waits
  // for it. Throws when the suite cannot be run or its report read.
  SuiteRun run(const Suite& suite, std::vector<std::string> arguments,
               const std::vector<testkit::EnvChange>& extra = {}) const;

 private:
  testkit::TempDir m_root;
  std::filesystem::path m_tmpdir;
  std::filesystem::path m_records;
  std::filesystem::path m_working_dir;
  std::filesystem::path m_report;
};

// The names of the cases that `run`'s report holds, in byte order (as --list
// gives them).
std::vector<std::string> reported_cases(const SuiteRun& run);

// The suite's run as a failure message: its exit, its report's cases and
// what it printed.
std::string describe(const SuiteRun& run);

}  // namespace faults
