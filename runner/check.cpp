/*
 * Turns a failed condition into a thrown Failure and builds the message text; the location is
 * passed through from the caller, so it names the check's call and not a line here.
 */
#include "runner/check.hpp"

namespace runner {

void check(bool condition, std::string_view message, SourceLocation where) {
  if (!condition) throw Failure(std::string(message), where);
}

void check_assert(bool condition, std::string_view condition_text, SourceLocation where) {
  if (!condition) throw Failure("assertion failed: " + std::string(condition_text), where);
}

std::string equality_failure_text(std::string_view message, std::string_view actual,
                                  std::string_view expected) {
  std::string text;
  if (!message.empty()) {
    text += message;
    text += '\n';
  }
  text += "actual: ";
  text += actual;
  text += "\nexpected: ";
  text += expected;
  return text;
}

}  // namespace runner
