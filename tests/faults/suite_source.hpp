// The suite's own source, read to check the locations its reports give.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

// tests/hook_chain.cpp, line by line.
class SuiteSource {
 public:
  // Reads the file at `path`, which the suite names "tests/hook_chain.cpp".
  // Throws std::runtime_error naming the path when it cannot be read.
  explicit SuiteSource(const std::filesystem::path& path);

  // "tests/hook_chain.cpp:<line>" of the line that opens case `name`; empty
  // when no line does.
  std::string case_location(std::string_view name) const;

  // Why `location` is not the check in case `name` that fails with
  // `failure_text`; empty when it is. The check is the statement that starts
  // on that line inside the case's body: a runner::check, runner::check_eq
  // or RUNNER_ASSERT whose text holds the failure's message (the condition,
  // for an assertion); a check_eq without a message for a bare "actual: ...";
  // or a call of one of the suite's checking helpers (agent_reading) that
  // fails with one of that helper's texts.
  std::string check_location_problem(std::string_view name, std::string_view location,
                                     std::string_view failure_text) const;

 private:
  std::size_t case_line(std::string_view name) const;  // 0 when there is none

  std::vector<std::string> m_lines;
};

}  // namespace faults
