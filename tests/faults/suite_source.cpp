/*
 * Holds the suite's source as lines and judges whether a reported failure location fits the case
 * and text it came with. The judgement narrows step by step: the location must parse, the line
 * must lie in the case's body, and the statement starting there must be a check that could produce
 * the text. The first step that fails returns its explanation, and an empty string means that all
 * held. Line numbers count from 1 while the stored lines are indexed from 0, so conversions
 * between the two run through the methods.
 */
#include "tests/faults/suite_source.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace faults {
namespace {

constexpr std::string_view k_suite_file = "tests/hook_chain.cpp";
constexpr std::string_view k_case_opening = "INTEGRATION_CASE(";

std::string_view first_line_of(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

// The suite's helpers that check for the case that calls them, each failure
// located at the call: the texts a failure of each begins with.
struct CheckingHelper {
  // Searched for anywhere in the joined statement, so the call may stand inside a declaration or a
  // larger expression.
  std::string_view call;
  std::string_view texts[2];
};
constexpr CheckingHelper k_checking_helpers[] = {
    {"agent_reading(",
     {"hook-check should always exit 0\n",
      "hook-check output should be readable as the agent reads it: "}},
};

}  // namespace

SuiteSource::SuiteSource(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("open '" + path.string() + "' for reading failed");
  for (std::string line; std::getline(file, line);) m_lines.push_back(line);
  // Reaching the end of the file also stops the loop, but only a real read error sets the bad
  // state.
  if (file.bad()) throw std::runtime_error("read '" + path.string() + "' failed");
}

std::size_t SuiteSource::case_line(std::string_view name) const {
  // The closing parenthesis keeps a name from matching a longer one that begins with it: "drain"
  // does not find "drain_all". The opening must start in the first column.
  const std::string opening = std::string(k_case_opening) + std::string(name) + ")";
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (m_lines[i].rfind(opening, 0) == 0) return i + 1;
  }
  return 0;
}

std::string SuiteSource::case_location(std::string_view name) const {
  const std::size_t line = case_line(name);
  return line == 0 ? std::string() : std::string(k_suite_file) + ":" + std::to_string(line);
}

std::string SuiteSource::check_location_problem(std::string_view name, std::string_view location,
                                                std::string_view failure_text) const {
  const std::string prefix = std::string(k_suite_file) + ":";
  std::size_t line = 0;
  // substr throws when its start lies past the end, so a location shorter than the prefix is
  // clamped to an empty number, which then fails to parse.
  const std::string_view number = location.substr(std::min(prefix.size(), location.size()));
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), line);
  if (location.rfind(prefix, 0) != 0 || parsed.ec != std::errc() ||
      parsed.ptr != number.data() + number.size()) {
    std::string problem = "not a line of " + std::string(k_suite_file) + ": ";
    problem += location;
    return problem;
  }
  const std::size_t opening = case_line(name);
  if (opening == 0) return "no case '" + std::string(name) + "' in the source";
  std::size_t end = opening;  // the first line after the case's body
  while (end < m_lines.size() && m_lines[end].rfind(k_case_opening, 0) != 0) ++end;
  if (line <= opening || line > end) {
    return "line " + std::to_string(line) + " is outside case " + std::string(name) + " (lines " +
           std::to_string(opening) + " to " + std::to_string(end) + ")";
  }

  std::string statement;  // from the line to the end of the statement, joined
  for (std::size_t i = line - 1; i < m_lines.size(); ++i) {
    const std::string& text = m_lines[i];
    // Lines are joined without their indentation and with nothing between them, so a call broken
    // after a comma reads "f(a,b);". A blank line adds nothing.
    statement += text.substr(std::min(text.find_first_not_of(' '), text.size()));
    if (!text.empty() && text.back() == ';') break;
  }
  for (const CheckingHelper& helper : k_checking_helpers) {
    // The first helper whose call appears decides the result: the failure must begin with one of
    // its texts, and the plain checks below are not tried.
    if (statement.find(helper.call) == std::string::npos) continue;
    for (const std::string_view text : helper.texts) {
      if (failure_text.substr(0, text.size()) == text) return {};
    }
    return "the call on line " + std::to_string(line) + " cannot fail with '" +
           std::string(first_line_of(failure_text)) + "': " + statement;
  }
  // Each name must open the statement, so a location on a continuation line of a check is refused.
  const bool is_check = statement.rfind("runner::check(", 0) == 0 ||
                        statement.rfind("runner::check_eq(", 0) == 0 ||
                        statement.rfind("RUNNER_ASSERT(", 0) == 0;
  if (!is_check) return "line " + std::to_string(line) + " is no check: " + statement;

  constexpr std::string_view k_assertion = "assertion failed: ";
  const std::string_view first_line = first_line_of(failure_text);
  std::string_view expected;
  if (first_line.rfind(k_assertion, 0) == 0) {
    expected = first_line.substr(k_assertion.size());
  } else if (first_line.rfind("actual: ", 0) == 0) {
    expected = "runner::check_eq(";
  } else {
    // A message can go on with values known only at run time, so at most its first 24 characters
    // are looked for in the source. They must stand unbroken in the joined statement.
    expected = first_line.substr(0, 24);  // the message's opening words, in a literal
  }
  if (statement.find(expected) == std::string::npos) {
    return "the check on line " + std::to_string(line) + " does not say '" + std::string(expected) +
           "': " + statement;
  }
  return {};
}

}  // namespace faults
