/*
 * Runs small tables of cases through the whole runner with --junit, then reads the report back
 * with pugixml and compares what a parser sees, not the raw bytes. Since the parser undoes the
 * escaping, a text that comes back equal to the one thrown was escaped without loss. The first
 * table gives one case each that passes, is ignored, fails with awkward text and fails with bytes
 * XML cannot hold; the second has cases that add transcript entries. Further tests cover reports
 * that cannot be put in place and the properties for seed and tool.
 */
#include "runner/junit_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/test_support.hpp"

namespace runner::junit_report_test {
namespace {

namespace fs = std::filesystem;
using testing::make_case;
using testing::make_ignored;
using testing::run_capture;
using testing::run_capture_with_tool;
using testing::TemporaryDirectory;

// Lists every name in the directory, so a temporary file left beside the report would show up.
// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each part can get lost in XML: a parser turns a raw tab or line feed in an attribute into a
// space and a raw CR LF into one line feed, while the quotes, "<", "&" and "]]>" clash with the
// markup. Only text written with the right references comes back the same.
constexpr std::string_view k_awkward_text =
    "status of hook-check\n\tactual: <1> & \"one\"\r\nexpected: 'zero' ]]>";

// The location line a failure thrown on `line` of this file ends with.
std::string location_line_of(unsigned line) {
  // The leading line feed is the one the report puts between the failure text and its location.
  return "\nat runner/junit_report_test.cpp:" + std::to_string(line);
}

void pass() {}
// Counts from its own line: the function opens one line below and throws two below. A line added
// in between, even a comment, makes the expected location wrong.
constexpr unsigned k_fail_awkwardly_line = __LINE__ + 2;
void fail_awkwardly() {
  throw Failure(std::string(k_awkward_text));
}
// No NUL: what() would end the text there.
constexpr char k_bad_bytes[] =
    "soh\x01"
    "bell\x07 esc\x1b[31m \xff\xc3(";
constexpr unsigned k_fail_with_bad_bytes_line = __LINE__ + 2;
void fail_with_bad_bytes() {
  // sizeof counts the NUL that ends the literal, so one is taken off to keep it out of the text.
  throw Failure(std::string(k_bad_bytes, sizeof k_bad_bytes - 1));
}

// Listed out of name order, b before a, so that the sorting of the report shows. The numbers are
// the source lines the cases claim, which the report must repeat.
constexpr CaseDescriptor k_cases[] = {
    make_case("b_awkward", fail_awkwardly, 42),
    make_case("a_passes", pass, 17),
    make_ignored("c_ignored", pass, "needs \"root\""),
    make_case("d_bad_bytes", fail_with_bad_bytes, 99),
};

TEST(JunitReport, DescribesEveryCaseAndKeepsFailureTextsExactly) {
  TemporaryDirectory directory;
  const std::string path = (directory.path() / "report.xml").string();
  const auto run = run_capture({"--junit", path}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"report.xml"});

  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  ASSERT_TRUE(parsed) << parsed.description() << " at offset " << parsed.offset;
  const pugi::xml_node suite = document.child("testsuite");
  ASSERT_TRUE(suite);
  EXPECT_STREQ(suite.attribute("name").value(), "program");
  // One passed, two failed and one ignored case make four; the ignored one counts as a test and as
  // skipped, not as a failure.
  EXPECT_EQ(suite.attribute("tests").as_int(), 4);
  EXPECT_EQ(suite.attribute("failures").as_int(), 2);
  EXPECT_EQ(suite.attribute("skipped").as_int(), 1);
  // The default of -1 makes a missing attribute fail the check, where a default of 0 would let it
  // through.
  EXPECT_GE(suite.attribute("time").as_double(-1), 0.0);

  std::vector<std::string> names;
  for (pugi::xml_node testcase : suite.children("testcase")) {
    names.push_back(testcase.attribute("name").value());
    EXPECT_STREQ(testcase.attribute("classname").value(), "runner/sample.cpp");
    EXPECT_STREQ(testcase.attribute("file").value(), "runner/sample.cpp");
    EXPECT_GE(testcase.attribute("time").as_double(-1), 0.0);
  }
  // The table's order is b, a, c, d; the ignored case takes its place by name among those that ran
  // instead of coming last.
  EXPECT_EQ(names, (std::vector<std::string>{"a_passes", "b_awkward", "c_ignored", "d_bad_bytes"}));

  const pugi::xml_node passed = suite.find_child_by_attribute("testcase", "name", "a_passes");
  EXPECT_EQ(passed.attribute("line").as_int(), 17);
  EXPECT_FALSE(passed.first_child()) << "a passed case holds nothing";

  const pugi::xml_node awkward = suite.find_child_by_attribute("testcase", "name", "b_awkward");
  EXPECT_EQ(awkward.attribute("line").as_int(), 42);
  const pugi::xml_node failure = awkward.child("failure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure.attribute("message").value()), k_awkward_text);
  // The content has the location line after the text, while the message attribute above holds the
  // text alone.
  EXPECT_EQ(std::string(failure.text().get()),
            std::string(k_awkward_text) + location_line_of(k_fail_awkwardly_line));

  const pugi::xml_node ignored = suite.find_child_by_attribute("testcase", "name", "c_ignored");
  EXPECT_FALSE(ignored.child("failure"));
  EXPECT_STREQ(ignored.child("skipped").attribute("message").value(), "needs \"root\"");
}

// The argument "bad_bytes" picks the one case whose name holds it, so the first testcase in the
// report is the one wanted.
TEST(JunitReport, BytesXmlCannotCarryBecomeReplacementCharacters) {
  TemporaryDirectory directory;
  const std::string path = (directory.path() / "report.xml").string();
  run_capture({"--junit", path, "bad_bytes"}, k_cases);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  const pugi::xml_node failure = document.child("testsuite").child("testcase").child("failure");
  // EF BF BD is U+FFFD in UTF-8, one for each bad byte, five in all. 01, 07 and 1B are control
  // characters that XML 1.0 does not allow; FF never occurs in UTF-8; C3 opens a two-byte sequence
  // that "(" cannot complete, so C3 is replaced and "(" stays.
  const std::string expected =
      "soh\xEF\xBF\xBD"
      "bell\xEF\xBF\xBD esc\xEF\xBF\xBD[31m \xEF\xBF\xBD\xEF\xBF\xBD(";
  EXPECT_EQ(std::string(failure.attribute("message").value()), expected);
  EXPECT_EQ(std::string(failure.text().get()),
            expected + location_line_of(k_fail_with_bad_bytes_line));
}

// The missing parent directories make the write fail although the chosen case passes. The run must
// then end as failed, name the path and the cause on its error output, and still print the result
// of the cases as its last line of output.
TEST(JunitReport, AReportThatCannotBeWrittenFailsTheRun) {
  TemporaryDirectory directory;
  const fs::path missing = directory.path() / "no" / "such" / "dir" / "report.xml";
  const auto run = run_capture({"--junit", missing.string(), "a_passes"}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed) << "every case passed, but the report is missing";
  EXPECT_NE(run.err.find("program: write JUnit report '" + missing.string() + "': "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
  EXPECT_EQ(testing::lines_of(run.out).back(), "result: 1 passed, 0 failed");
}

TEST(JunitReport, ReplacesAnOldReportAndLeavesNoTemporaryFile) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "report.xml";
  { std::ofstream(path) << "old and much longer than the new report would ever be..."; }
  const auto run = run_capture({"--junit", path.string(), "a_passes"}, k_cases);
  EXPECT_EQ(run.status, k_exit_passed) << run.err;
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"report.xml"});
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(path.c_str()));
  // The name filter leaves one case, and the ignored case it does not match is not counted either.
  EXPECT_EQ(document.child("testsuite").attribute("tests").as_int(), 1);
}

TEST(JunitReport, AFailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
  TemporaryDirectory directory;
  // A directory in the report's place: the temporary file can be written but
  // not renamed over it.
  const fs::path path = directory.path() / "report.xml";
  // With a file inside, the directory also shows by its content that the failed attempt changed
  // nothing in it.
  fs::create_directory(path);
  { std::ofstream(path / "keep") << "kept"; }
  const auto run = run_capture({"--junit", path.string(), "a_passes"}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed);
  // Looking for "rename '" proves that the run got as far as the rename; an earlier failure to
  // write would carry the same prefix but not this word.
  EXPECT_NE(run.err.find("program: write JUnit report '" + path.string() + "': rename '"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"report.xml"});
  EXPECT_EQ(entries_of(path), std::vector<std::string>{"keep"});
}

void note_run() {
  current_case_context()->add_transcript_entry("$ kez hook-idle\nexit 0\n");
}
// The failing check stands four lines below this constant: the function's opening, two transcript
// entries, then the check. Keep that distance when changing the function.
constexpr unsigned k_fail_after_runs_line = __LINE__ + 4;
void fail_after_runs() {
  current_case_context()->add_transcript_entry("$ kez deliver a b\nexit 0\n");
  current_case_context()->add_transcript_entry("$ kez hook-check\nexit 1\nstderr: <no perch>\n");
  check(false, "hook-check should always exit 0");
}

constexpr CaseDescriptor k_output_cases[] = {
    make_case("fails_after_runs", fail_after_runs),
    make_case("passes_after_a_run", note_run),
};

// The testcases of the report at `path` by name: the failure's content (or
// "<passed>") and the system-out's ("<none>" when there is none).
std::map<std::string, std::pair<std::string, std::string>> outputs_of(const fs::path& path) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  // A report that does not parse comes back as a single entry with the parser's message, so the
  // comparison in the test fails and prints the reason.
  if (!parsed) return {{"<unreadable>", {parsed.description(), ""}}};
  std::map<std::string, std::pair<std::string, std::string>> outputs;
  for (pugi::xml_node testcase : document.child("testsuite").children("testcase")) {
    const pugi::xml_node failure = testcase.child("failure");
    const pugi::xml_node out = testcase.child("system-out");
    outputs[testcase.attribute("name").value()] = {failure ? failure.text().get() : "<passed>",
                                                   out ? out.text().get() : "<none>"};
  }
  return outputs;
}

// Each row runs the same two cases with other arguments. The failed case carries its transcript in
// both rows that run it; the passed one only with --show-output.
TEST(JunitReport, FailedCasesCarryTheirLocationAndTranscript) {
  const std::string failure = "hook-check should always exit 0\nat runner/junit_report_test.cpp:" +
                              std::to_string(k_fail_after_runs_line);
  // Each entry ends in a line feed and another one separates the two, hence the empty line between
  // "exit 0" and the second command.
  const std::string transcript =
      "$ kez deliver a b\nexit 0\n\n$ kez hook-check\nexit 1\nstderr: <no perch>\n";
  using Outputs = std::map<std::string, std::pair<std::string, std::string>>;
  struct Row {
    std::vector<std::string> args;
    Outputs expected;
  };
  // In the last row "passes" leaves out the failing case, and two rounds of the other give two
  // testcases. Their round suffix keeps them apart as keys of the map; equal names would overwrite
  // each other.
  const std::vector<Row> rows = {
      {{},
       {{"fails_after_runs", {failure, transcript}},
        {"passes_after_a_run", {"<passed>", "<none>"}}}},
      {{"--show-output"},
       {{"fails_after_runs", {failure, transcript}},
        {"passes_after_a_run", {"<passed>", "$ kez hook-idle\nexit 0\n"}}}},
      {{"--repeat", "2", "passes"},
       {{"passes_after_a_run (round 1)", {"<passed>", "<none>"}},
        {"passes_after_a_run (round 2)", {"<passed>", "<none>"}}}},
  };
  for (const Row& row : rows) {
    // A new directory for each row, so that a run that writes no report cannot be matched against
    // the one before.
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "report.xml";
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--junit", path.string()});
    const auto run = run_capture(args, k_output_cases);
    EXPECT_EQ(outputs_of(path), row.expected) << ::testing::PrintToString(row.args);
  }
}

// These runs declare no tool, so the seed is the first property and child("property") finds it.
TEST(JunitReport, AShuffledRunNamesItsSeed) {
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "report.xml";
  run_capture({"--seed", "99", "--junit", path.string()}, k_output_cases);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(path.c_str()));
  const pugi::xml_node property = document.child("testsuite").child("properties").child("property");
  EXPECT_STREQ(property.attribute("name").value(), "shuffle_seed");
  EXPECT_STREQ(property.attribute("value").value(), "99");
}

TEST(JunitReport, ARunNamesTheToolItDrove) {
  TemporaryDirectory directory;
  const fs::path tool = directory.path() / "other-kez";
  testing::make_file(tool, fs::perms::owner_all);
  const fs::path path = directory.path() / "report.xml";
  struct Row {
    std::optional<std::string> variable_value;
    std::string tool;
  };
  // Without a value for the variable the built-in path is reported; with one, the path it holds
  // takes its place.
  const Row rows[] = {{std::nullopt, "/built/in/kez"}, {tool.string(), tool.string()}};
  for (const Row& row : rows) {
    run_capture_with_tool({"--seed", "7", "--junit", path.string()}, k_output_cases,
                          {{"/built/in/kez", "KEZ_SUITE_TOOL"}, row.variable_value});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(path.c_str()));
    std::vector<std::pair<std::string, std::string>> properties;
    for (const pugi::xml_node property :
         document.child("testsuite").child("properties").children("property"))
      properties.emplace_back(property.attribute("name").value(),
                              property.attribute("value").value());
    // Compared as a list, so the order counts too: the tool comes before the seed, and no other
    // property may appear.
    EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{
                              {"tool", row.tool}, {"shuffle_seed", "7"}}));
  }
}

}  // namespace
}  // namespace runner::junit_report_test
