/*
 * Runs small tables of cases through the runner inside the test process and compares exit status,
 * standard output and standard error with exact text. One shared table mixes passing, failing,
 * ignored and expected-to-fail cases, and most tests differ only in the arguments they select from
 * it with. Groups, seeds and tools have tables of their own. The seed and tool tests also look
 * from inside a case: the case appends what it sees to a global vector, which has to be cleared
 * before the next run.
 */
#include "runner/run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/runner.hpp"
#include "runner/test_support.hpp"

namespace runner::run_test {
namespace {

using testing::lines_of;
using testing::make_case;
using testing::make_expecting_failure;
using testing::make_ignored;
using testing::run_capture;
using testing::run_capture_with_tool;

void pass() {}
// Names the line of the throw below: this line plus one is the function's header, plus two the
// throw. The three lines must stay together, since the expected report text contains this number.
constexpr unsigned k_fail_with_lines_line = __LINE__ + 2;
void fail_with_lines() {
  throw Failure("status of hook-check\nactual: 1\nexpected: 0");
}
// An int is not a std::exception, so there is no message to show and the report says "unknown
// exception" with the location given in the case's descriptor.
void throw_int() {
  throw 42;
}
// Thrown in a case that expects failure, so this exception makes the case pass.
void throw_logic_error() {
  throw std::logic_error("no perch for chain-agent");
}

// Listed out of name order on purpose of the checks: charlie stands before alpha, so a report in
// table order would be noticed. A default run gives 3 passed (alpha, charlie, foxtrot), 3 failed
// (bravo, echo, golf) and 1 skipped (delta).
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
  // The status is matched lazily so that the optional tail takes the rest: "test alpha ... ok
  // (0.001s)" yields "test alpha ... ok", and "test delta_ignored ... ignored, needs a network"
  // yields the text up to "ignored". A greedy match would keep the comma.
  static const std::regex k_status(R"(^(test \S+ \.\.\. \S+?)(,.*| \(\d+\.\d{3}s\))?$)");
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(out)) {
    std::smatch match;
    if (std::regex_match(line, match, k_status)) lines.push_back(match[1]);
  }
  return lines;
}

TEST(Run, ReportsEveryCaseThenTheFailuresThenTheResult) {
  // One thread makes the order of the status lines, and so the comparison below, repeatable.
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
  // Only the end of the report is compared as text, since the status lines before it carry
  // durations that change from run to run. A Failure is located at its throw; the other two
  // failures show the location from their descriptor, sample.cpp:10.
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
  // Guards the subtraction below: the sizes are unsigned, so a shorter report would wrap to a huge
  // offset and substr would throw instead of showing the output.
  ASSERT_GE(run.out.size(), expected_tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - expected_tail.size()), expected_tail) << run.out;
}

TEST(Run, CaseLinesCarryTheDurationAndTheIgnoreReason) {
  // Three lines are expected: the case, a blank one and the result. With nothing left out, the
  // result has no "skipped" part, although the table holds an ignored case.
  const auto run = run_capture({"--include-ignored", "alpha"}, k_cases);
  EXPECT_EQ(run.status, k_exit_passed) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(test alpha \.\.\. ok \(\d+\.\d{3}s\))")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "result: 1 passed, 0 failed");

  // Only an ignored case selected: nothing runs, which --no-cases pass lets end as a run.
  const auto ignored = run_capture({"delta", "--no-cases", "pass"}, k_cases);
  // An ignored case is still reported and counted as skipped, but does not fail the run.
  EXPECT_EQ(ignored.status, k_exit_passed);
  EXPECT_EQ(ignored.out,
            "test delta_ignored ... ignored, needs a network\n"
            "\nresult: 0 passed, 0 failed, 1 skipped\n");
}

// Each row pairs arguments with the exit status and the report's last line, so counts and status
// are checked against the same selection.
TEST(Run, ExitStatusAndResultLineFollowTheSelection) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string last_line;
  };
  // In the last row "a" occurs in every name but echo_throws_int. Of those six, alpha, charlie and
  // foxtrot pass, bravo and golf fail and delta is skipped, hence 3, 2 and 1; three threads must
  // not change the counts. With --exact, "golf" is no whole name, so that row runs nothing and
  // passes only because of --no-cases pass.
  const std::vector<Row> rows = {
      {{"alpha", "charlie", "foxtrot"}, k_exit_passed, "result: 3 passed, 0 failed"},
      {{"--ignored"}, k_exit_passed, "result: 1 passed, 0 failed"},
      {{"--include-ignored", "--skip", "bravo", "--skip", "echo", "--skip=golf"},
       k_exit_passed,
       "result: 4 passed, 0 failed"},
      {{"bravo", "alpha"}, k_exit_failed, "result: 1 passed, 1 failed"},
      {{"--exact", "golf", "--no-cases", "pass"}, k_exit_passed, "result: 0 passed, 0 failed"},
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
  // One value out of range and one unknown option. Both must be refused with a single line on
  // standard error, even though "alpha" would select a case.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--test-threads", "0"}, {"--bogus", "alpha"}}) {
    const auto run = run_capture(args, k_cases);
    EXPECT_EQ(run.status, k_exit_usage);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(run.err.ends_with("; see 'program --help'\n")) << run.err;
  }
}

TEST(Run, ASelectionOfNoCaseFailsSayingWhy) {
  struct Row {
    std::vector<std::string> args;
    std::string why;
  };
  // The rows go through the reasons in the order the selection narrows: no name matches, the skips
  // take everything, only ignored cases remain, or --ignored finds none. "--skip a" covers six of
  // the seven names and "o" or "e" covers echo_throws_int; all three are named because each leaves
  // something out. The last row shows that an empty selection ends before a shuffle seed is
  // printed.
  const std::vector<Row> rows = {
      {{"alpah"}, "no case name contains 'alpah'; closest: alpha"},
      {{"--exact", "charli"}, "no case is named 'charli'; closest: charlie"},
      {{"--exact", "golf"}, "no case is named 'golf'"},
      {{"zulu", "yankee"}, "no case name contains 'zulu' or 'yankee'"},
      {{"alpha", "--skip", "ph"}, "--skip 'ph' leaves out every case that 'alpha' selects"},
      // Only the patterns that left something out are named.
      {{"alpha", "charlie", "--skip", "alpha", "--skip", "zulu", "--skip", "char"},
       "--skip 'alpha' and 'char' leave out every case that 'alpha' or 'charlie' selects"},
      {{"--skip", "a", "--skip", "o", "--skip", "e"},
       "--skip 'a', 'o' and 'e' leave out every case"},
      {{"delta"}, "the cases selected are ignored (delta_ignored); --include-ignored runs them"},
      {{"--ignored", "alpha"}, "none of the cases selected is ignored, as --ignored asks"},
      {{"--repeat", "3", "--shuffle", "zulu"}, "no case name contains 'zulu'"},
  };
  for (const Row& row : rows) {
    const auto run = run_capture(row.args, k_cases);
    const std::string shown = ::testing::PrintToString(row.args);
    EXPECT_EQ(run.status, k_exit_no_cases) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(run.err, "program: no case to run: " + row.why + "; see 'program --list'\n") << shown;
  }
  // With no cases at all the reason must not speak of filters or skips.
  const auto none = run_capture({}, std::span<const CaseDescriptor>());
  EXPECT_EQ(none.status, k_exit_no_cases);
  EXPECT_EQ(none.err, "program: no case to run: there are no cases; see 'program --list'\n");
}

TEST(Run, ListPrintsTheSelectedCasesInNameOrderAndRunsNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // Ignored cases are listed like the others. In the --exact row "char" adds nothing, since it is
  // only part of a name. In the row with "l", echo_throws_int has no such letter and --skip takes
  // foxtrot and golf. The last row prints nothing yet passes, unlike a run that selects no case.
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

constexpr CaseDescriptor k_duties[] = {make_case("hook_check_drains", pass),
                                       make_case("hook_idle_marks", pass)};
// The failing case is here so that a run which wrongly includes this group shows it in its exit
// status.
constexpr CaseDescriptor k_races[] = {make_case("racing_drains", fail_with_lines),
                                      make_ignored("racing_drains_soak", pass, "takes minutes")};
constexpr CaseGroup k_groups[] = {
    {"duties", "what each hook does for one agent", k_duties},
    {"races", "deliveries racing drains", k_races},
};

TEST(Run, GroupsSelectTheirCasesAndListWhatTheyCover) {
  // Each copied descriptor points at its group inside k_groups, which has static storage and so
  // outlives the vector.
  const std::vector<CaseDescriptor> cases = cases_of(k_groups);
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Groups given as races, then duties still list in name order. In the last row "racing" would
  // match cases of the other group, but both the refusal and the closest name stay within duties.
  const std::vector<Row> rows = {
      {{"--list-groups"},
       k_exit_passed,
       "duties: what each hook does for one agent\nraces: deliveries racing drains\n",
       ""},
      {{"--list", "--group", "duties"},
       k_exit_passed,
       "hook_check_drains: test\nhook_idle_marks: test\n",
       ""},
      // A group and a filter: the cases of the group that the filter takes.
      {{"--list", "--group", "races", "--group", "duties", "drains", "--skip", "soak"},
       k_exit_passed,
       "hook_check_drains: test\nracing_drains: test\n",
       ""},
      {{"--group", "duty"},
       k_exit_usage,
       "",
       "program: no group is named 'duty'; groups: duties, races; see 'program "
       "--list-groups'\n"},
      {{"--group", "duties", "racing"},
       k_exit_no_cases,
       "",
       "program: no case to run: no case name contains 'racing' in group 'duties'; closest: "
       "hook_check_drains; see 'program --list'\n"},
  };
  for (const Row& row : rows) {
    const auto run = run_capture(row.args, cases);
    const std::string shown = ::testing::PrintToString(row.args);
    EXPECT_EQ(run.status, row.status) << shown;
    EXPECT_EQ(run.out, row.out) << shown;
    EXPECT_EQ(run.err, row.err) << shown;
  }
  // Only the group asked for runs: its failing case fails the run, the other
  // group's cases are not reported at all.
  const auto duties = run_capture({"--group", "duties"}, cases);
  EXPECT_EQ(duties.status, k_exit_passed) << duties.out;
  // The name must not occur even as a skipped case: racing_drains_soak is ignored, but a group
  // that was not asked for contributes nothing to the report.
  EXPECT_EQ(duties.out.find("racing"), std::string::npos) << duties.out;
  EXPECT_EQ(run_capture({"--group", "races"}, cases).status, k_exit_failed);
  // Cases listed without groups have none to select.
  EXPECT_EQ(run_capture({"--group", "duties"}, k_cases).err,
            "program: no group is named 'duties'; the cases have no groups; see 'program "
            "--list-groups'\n");
}

TEST(Run, ACaseWithoutAFunctionFailsInsteadOfCrashing) {
  // The second case shows that the run goes on after the null function: one fails, one passes.
  constexpr CaseDescriptor cases[] = {make_case("empty", nullptr), make_case("fine", pass)};
  const auto run = run_capture({}, cases);
  EXPECT_EQ(run.status, k_exit_failed);
  EXPECT_NE(run.out.find("---- empty ----\ncase has no function to run\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(lines_of(run.out).back(), "result: 1 passed, 1 failed");
}

// The seeds that record_seed saw, in the order the cases ran.
std::vector<std::uint64_t> g_seeds;
// Appends without a lock, which is why seeds_of_run keeps to one thread. The context is
// dereferenced unchecked, so this works only as the body of a running case.
void record_seed() {
  g_seeds.push_back(current_case_context()->seed());
}
constexpr CaseDescriptor k_seed_cases[] = {make_case("records_seed", record_seed)};

// Returns one seed per round, as the table holds a single case. The vector is global and keeps its
// content between calls, so it is cleared first.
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
  // Later rounds must get seeds of their own; otherwise repeating a case that draws random values
  // would test the same values again.
  EXPECT_NE(seeded[1], seeded[0]);
  EXPECT_NE(seeded[2], seeded[1]);
  // The whole series follows from the run's seed, not just its first value.
  EXPECT_EQ(seeds_of_run({"--seed", "42", "--repeat", "3"}), seeded);
  // A seed seen in round 2 can be given as --seed to a single-round run, whose first round then
  // uses it unchanged. A failure in a late round is replayed without the rounds before it.
  EXPECT_EQ(seeds_of_run({"--seed", std::to_string(seeded[1])}),
            std::vector<std::uint64_t>{seeded[1]});
  // Without a seed every run draws afresh.
  const std::vector<std::uint64_t> unseeded = seeds_of_run({"--repeat", "2"});
  ASSERT_EQ(unseeded.size(), 2u);
  EXPECT_NE(unseeded[0], unseeded[1]);
}

// The tool that record_tool saw, as the case read it from its settings.
std::vector<std::string> g_tools;
// Only one case records here and each run has one round, so a run adds exactly one entry.
void record_tool() {
  g_tools.push_back(current_case_context()->settings().tool);
}
constexpr CaseDescriptor k_tool_cases[] = {make_case("drives_the_tool", record_tool)};

TEST(Run, TheCasesDriveTheToolChosenAtStartAndTheReportNamesIt) {
  // Removes nothing until the test ends, so the file made in it is there for each run below.
  const testing::TemporaryDirectory directory;
  const std::filesystem::path other = directory.path() / "other-kez";
  testing::make_file(other, std::filesystem::perms::owner_all);
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> variable_value;
    std::string tool;        // what the case sees
    std::string first_line;  // how the report's first line starts: a case's when built in
  };
  // Covers the precedence: the built-in path with no line about it, the variable over the built-in
  // path, and --tool over the variable, whose value is then not used. The last row adds a seed to
  // check that the tool's line still comes before the seed's.
  const std::vector<Row> rows = {
      {{}, std::nullopt, "/built/in/kez", "test drives_the_tool ... ok"},
      {{}, other.string(), other.string(), "tool: " + other.string() + " (from KEZ_SUITE_TOOL)"},
      {{"--tool", other.string()},
       "/elsewhere/kez",
       other.string(),
       "tool: " + other.string() + " (from --tool)"},
      {{"--tool", other.string(), "--seed", "5"},
       std::nullopt,
       other.string(),
       "tool: " + other.string() + " (from --tool)"},
  };
  for (const Row& row : rows) {
    g_tools.clear();
    const auto run = run_capture_with_tool(
        row.args, k_tool_cases, {{"/built/in/kez", "KEZ_SUITE_TOOL"}, row.variable_value});
    const std::string shown = ::testing::PrintToString(row.args) + "\n" + run.out + run.err;
    EXPECT_EQ(run.status, k_exit_passed) << shown;
    // Comparing the whole vector also checks that the case ran exactly once.
    EXPECT_EQ(g_tools, std::vector<std::string>{row.tool}) << shown;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << shown;
    EXPECT_TRUE(lines[0].starts_with(row.first_line)) << shown;
  }

  g_tools.clear();
  // A variable that names a missing file must stop the run as a usage error; falling back to the
  // built-in tool would quietly test the wrong build.
  const auto refused = run_capture_with_tool({}, k_tool_cases,
                                             {{"/built/in/kez", "KEZ_SUITE_TOOL"}, "/no/such/kez"});
  EXPECT_EQ(refused.status, k_exit_usage);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "program: KEZ_SUITE_TOOL='/no/such/kez': no such file; see 'program --help'\n");
  // An exit status alone would not show this: the empty vector proves that the refusal came before
  // any case started.
  EXPECT_EQ(g_tools, std::vector<std::string>{}) << "a case ran";
}

}  // namespace
}  // namespace runner::run_test
