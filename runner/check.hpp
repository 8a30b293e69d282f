// Checks for case bodies. Each returns when its condition holds and otherwise
// throws runner::Failure, whose what() is the whole failure text and whose
// location is the line of the check's call.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runner/source_location.hpp"

namespace runner {

class Failure : public std::runtime_error {
 public:
  // A failure with exactly `text`, located where it is thrown unless told.
  explicit Failure(const std::string& text, SourceLocation where = SourceLocation::current())
      : std::runtime_error(text), m_where(where) {}

  // The check that failed.
  const SourceLocation& location() const { return m_where; }

 private:
  SourceLocation m_where;
};

// Fails with exactly `message`.
void check(bool condition, std::string_view message,
           SourceLocation where = SourceLocation::current());

// Fails with "assertion failed: " followed by `condition_text`.
void check_assert(bool condition, std::string_view condition_text,
                  SourceLocation where = SourceLocation::current());

// The text of a failed equality check: `message` on its own first line when it
// is not empty, then "actual: <a>" and "expected: <e>" on lines of their own.
std::string equality_failure_text(std::string_view message, std::string_view actual,
                                  std::string_view expected);

// Fails with equality_failure_text when actual != expected; both values are
// written with operator<<.
template <class Actual, class Expected>
void check_eq(const Actual& actual, const Expected& expected, std::string_view message = {},
              SourceLocation where = SourceLocation::current()) {
  if (actual == expected) return;
  std::ostringstream actual_text, expected_text;
  actual_text << actual;
  expected_text << expected;
  throw Failure(equality_failure_text(message, actual_text.str(), expected_text.str()), where);
}

}  // namespace runner

// A bare condition: the failure text quotes the condition as written.
#define RUNNER_ASSERT(condition) ::runner::check_assert(static_cast<bool>(condition), #condition)
