#include "runner/junit_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

#include "runner/check.hpp"
#include "runner/test_support.hpp"

namespace runner {
namespace {

namespace fs = std::filesystem;
using testing::make_case;
using testing::make_ignored;
using testing::run_capture;

// A directory of its own for each test, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "runner_junit_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp '" + pattern + "' failed");
    m_path = pattern;
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, ignored);
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr std::string_view k_awkward_text =
    "status of hook-check\n\tactual: <1> & \"one\"\r\nexpected: 'zero' ]]>";

void pass() {}
void fail_awkwardly() {
  throw Failure(std::string(k_awkward_text));
}
// No NUL: what() would end the text there.
constexpr char k_bad_bytes[] =
    "soh\x01"
    "bell\x07 esc\x1b[31m \xff\xc3(";
void fail_with_bad_bytes() {
  throw Failure(std::string(k_bad_bytes, sizeof k_bad_bytes - 1));
}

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
  EXPECT_EQ(suite.attribute("tests").as_int(), 4);
  EXPECT_EQ(suite.attribute("failures").as_int(), 2);
  EXPECT_EQ(suite.attribute("skipped").as_int(), 1);
  EXPECT_GE(suite.attribute("time").as_double(-1), 0.0);

  std::vector<std::string> names;
  for (pugi::xml_node testcase : suite.children("testcase")) {
    names.push_back(testcase.attribute("name").value());
    EXPECT_STREQ(testcase.attribute("classname").value(), "runner/sample.cpp");
    EXPECT_STREQ(testcase.attribute("file").value(), "runner/sample.cpp");
    EXPECT_GE(testcase.attribute("time").as_double(-1), 0.0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a_passes", "b_awkward", "c_ignored", "d_bad_bytes"}));

  const pugi::xml_node passed = suite.find_child_by_attribute("testcase", "name", "a_passes");
  EXPECT_EQ(passed.attribute("line").as_int(), 17);
  EXPECT_FALSE(passed.first_child()) << "a passed case holds nothing";

  const pugi::xml_node awkward = suite.find_child_by_attribute("testcase", "name", "b_awkward");
  EXPECT_EQ(awkward.attribute("line").as_int(), 42);
  const pugi::xml_node failure = awkward.child("failure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::string(failure.attribute("message").value()), k_awkward_text);
  EXPECT_EQ(std::string(failure.text().get()), k_awkward_text);

  const pugi::xml_node ignored = suite.find_child_by_attribute("testcase", "name", "c_ignored");
  EXPECT_FALSE(ignored.child("failure"));
  EXPECT_STREQ(ignored.child("skipped").attribute("message").value(), "needs \"root\"");
}

TEST(JunitReport, BytesXmlCannotCarryBecomeReplacementCharacters) {
  TemporaryDirectory directory;
  const std::string path = (directory.path() / "report.xml").string();
  run_capture({"--junit", path, "bad_bytes"}, k_cases);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(path.c_str());
  ASSERT_TRUE(parsed) << parsed.description();
  const pugi::xml_node failure = document.child("testsuite").child("testcase").child("failure");
  const std::string expected =
      "soh\xEF\xBF\xBD"
      "bell\xEF\xBF\xBD esc\xEF\xBF\xBD[31m \xEF\xBF\xBD\xEF\xBF\xBD(";
  EXPECT_EQ(std::string(failure.attribute("message").value()), expected);
  EXPECT_EQ(std::string(failure.text().get()), expected);
}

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
  EXPECT_EQ(document.child("testsuite").attribute("tests").as_int(), 1);
}

TEST(JunitReport, AFailedRenameLeavesWhatWasThereAndNoTemporaryFile) {
  TemporaryDirectory directory;
  // A directory in the report's place: the temporary file can be written but
  // not renamed over it.
  const fs::path path = directory.path() / "report.xml";
  fs::create_directory(path);
  { std::ofstream(path / "keep") << "kept"; }
  const auto run = run_capture({"--junit", path.string(), "a_passes"}, k_cases);
  EXPECT_EQ(run.status, k_exit_failed);
  EXPECT_NE(run.err.find("program: write JUnit report '" + path.string() + "': rename '"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"report.xml"});
  EXPECT_EQ(entries_of(path), std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace runner
