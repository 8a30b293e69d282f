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

CaseResult execute_case(const CaseDescriptor& descriptor, const CaseSettings& settings) {
  CaseResult result;
  result.descriptor = &descriptor;
  CaseContext context(settings);
  std::optional<std::string> failure;
  const auto start = std::chrono::steady_clock::now();
  {
    const CaseContextScope scope(context);
    failure = call_case(descriptor);
  }
  result.duration = std::chrono::steady_clock::now() - start;
  result.transcript = context.transcript();
  result.kept_directories = context.kept_directories();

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
