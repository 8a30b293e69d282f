#include "runner/execution.hpp"

#include <exception>
#include <optional>

namespace runner {
namespace {

// The failure text of the call, or nothing when it returned.
std::optional<std::string> call_case(const CaseDescriptor& descriptor) {
  if (descriptor.function == nullptr) return "case has no function to run";
  try {
    descriptor.function();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace

CaseResult execute_case(const CaseDescriptor& descriptor) {
  CaseResult result;
  result.descriptor = &descriptor;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> failure = call_case(descriptor);
  result.duration = std::chrono::steady_clock::now() - start;

  if (descriptor.expects_failure && descriptor.function != nullptr) {
    result.passed = failure.has_value();
    if (!result.passed) result.failure_text = k_expected_failure_text;
  } else {
    result.passed = !failure.has_value();
    if (failure) result.failure_text = std::move(*failure);
  }
  return result;
}

}  // namespace runner
