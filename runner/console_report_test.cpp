/*
 * Checks the text a console report writes, at two levels. The mark and colour tests pass small
 * arrays of cases and command-line arguments to run_capture and compare the output it returns. The
 * threading and long-running tests build a ConsoleReport on a stream of their own and hand it
 * results directly, so they choose the durations and the order of calls themselves. The cases only
 * return or throw.
 */
#include "runner/console_report.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "runner/joining_thread.hpp"
#include "runner/test_support.hpp"

namespace runner {
namespace {

using namespace std::chrono_literals;
using testing::lines_of;
using testing::make_case;
using testing::make_ignored;
using testing::run_capture;

void pass() {}
// A plain std::runtime_error carries no location, so the failure is reported at the case's own
// line.
void fail() {
  throw std::runtime_error("broken");
}

TEST(ConsoleReport, QuietModeWritesOneMarkPerCase) {
  constexpr CaseDescriptor cases[] = {make_case("a", pass), make_case("b", fail),
                                      make_ignored("c", pass), make_case("d", pass)};
  // A single thread makes the order of the marks predictable.
  const auto run = run_capture({"-q", "--test-threads", "1"}, cases);
  EXPECT_EQ(run.status, k_exit_failed);
  // The ignored case is third in the array, yet its mark comes first. The first line feed ends the
  // row of marks, the second leaves a blank line.
  EXPECT_EQ(run.out,
            "i.F.\n\nfailures:\n\n---- b ----\nbroken\nat runner/sample.cpp:10\n"
            "\nresult: 2 passed, 1 failed, 1 skipped\n");
}

TEST(ConsoleReport, QuietModeBreaksLongRowsOfMarks) {
  std::vector<CaseDescriptor> cases;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("case_" + std::to_string(1000 + i));
  for (const std::string& name : names) cases.push_back(make_case(name, pass));
  const auto run = run_capture({"-q"}, cases);
  // A row holds 88 marks, so 100 cases give 88 and then 12. The marks are all alike, so the order
  // in which cases end does not matter.
  EXPECT_EQ(run.out, std::string(88, '.') + "\n" + std::string(12, '.') +
                         "\n\nresult: 100 passed, 0 failed\n");
}

TEST(ConsoleReport, ColourMarksOnlyTheStatusWords) {
  constexpr CaseDescriptor cases[] = {make_case("a", pass), make_case("b", fail),
                                      make_ignored("c", pass)};
  const auto run = run_capture({"--test-threads", "1"}, cases, /*color=*/true);
  const auto lines = lines_of(run.out);
  // Stops the test here if lines are missing, since the indexing below would run past the end.
  ASSERT_GE(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "test c ... \x1b[33mignored\x1b[0m");
  // rfind from position 0 tests only the start of the line: the time after the parenthesis varies
  // from run to run.
  EXPECT_EQ(lines[1].rfind("test a ... \x1b[32mok\x1b[0m (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("test b ... \x1b[31mFAILED\x1b[0m (", 0), 0u) << lines[2];
  EXPECT_EQ(lines.back(), "result: 1 passed, 1 failed, 1 skipped");

  const auto plain = run_capture({}, cases, /*color=*/false);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
}

// A string buffer that several threads may write through at once: writers
// that do not hold whole lines together show up as mixed lines, not as a
// crash.
class SharedBuffer : public std::stringbuf {
 public:
  std::string text() {
    std::lock_guard lock(m_mutex);
    return str();
  }

 protected:
  // The lock covers one call, not a line, so a line written in several pieces without the report's
  // own lock could be split by another thread.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(m_mutex);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(m_mutex);
    return std::stringbuf::overflow(c);
  }

 private:
  // Recursive because the base xsputn may call the virtual overflow, which locks again on the same
  // thread.
  std::recursive_mutex m_mutex;
};

TEST(ConsoleReport, LinesFromManyThreadsStayWhole) {
  SharedBuffer buffer;
  std::ostream out(&buffer);
  ConsoleReport report(out, {});
  constexpr CaseDescriptor descriptor = make_case("a_case_with_a_rather_long_name", pass);
  {
    // Declared in an inner block so that the threads are destroyed before the buffer is read and
    // counted.
    std::vector<JoiningThread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          // The duration keeps its zero default, which gives the fixed "0.000s" expected below.
          report.case_finished({.descriptor = &descriptor, .passed = true});
          report.case_running_long(descriptor, 60s);
        }
      });
    }
  }
  const auto lines = lines_of(buffer.text());
  ASSERT_EQ(lines.size(), 8u * 200u * 2u);
  for (const std::string& line : lines) {
    ASSERT_TRUE(line == "test a_case_with_a_rather_long_name ... ok (0.000s)" ||
                line == "test a_case_with_a_rather_long_name has been running for over 60 seconds")
        << line;
  }
}

TEST(ConsoleReport, LongRunningNoticeNamesTheThreshold) {
  EXPECT_EQ(describe_duration(60s), "60 seconds");
  EXPECT_EQ(describe_duration(1s), "1 second");
  EXPECT_EQ(describe_duration(250ms), "250 milliseconds");

  std::ostringstream out;
  ConsoleReport report(out, {.quiet = true});
  constexpr CaseDescriptor descriptor = make_case("slow", pass);
  // Leaves a row of marks open, which the notice has to break before it starts.
  report.case_finished({.descriptor = &descriptor, .passed = true});
  report.case_running_long(descriptor, 60s);
  report.case_finished({.descriptor = &descriptor, .passed = true});
  // In quiet mode the notice still gets a line of its own.
  EXPECT_EQ(out.str(), ".\ntest slow has been running for over 60 seconds\n.");
}

}  // namespace
}  // namespace runner
