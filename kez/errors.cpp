/*
 * Builds the single text form that run-time errors share and throws it for failed system calls.
 */
#include "errors.hpp"

#include <cstring>

namespace kez {

std::string describe(std::string_view operation, std::string_view path, std::string_view cause) {
  std::string text;
  // The 5 counts the punctuation: two characters before the path, three after.
  text.reserve(operation.size() + path.size() + cause.size() + 5);
  text.append(operation).append(" '").append(path).append("': ").append(cause);
  return text;
}

void throw_system_error(std::string_view operation, std::string_view path, int error_number) {
  throw RuntimeFailure(describe(operation, path, std::strerror(error_number)));
}

}  // namespace kez
