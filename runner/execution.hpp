// Running one case on the calling thread and capturing how it ended.
#pragma once

#include <chrono>
#include <string>

#include "runner/case.hpp"

namespace runner {

struct CaseResult {
  const CaseDescriptor* descriptor = nullptr;  // not owned; outlives the result
  bool passed = false;
  std::string failure_text{};  // empty when passed
  std::chrono::duration<double> duration{};
};

// The failure text of a case that expects a failure but returned.
inline constexpr std::string_view k_expected_failure_text =
    "case was expected to fail but returned without a failure";

// Calls the case's function and turns its end into a result: a thrown
// exception's what() (or "unknown exception" for anything else thrown) is the
// failure text. A case that expects a failure passes only by throwing. Never
// throws itself.
CaseResult execute_case(const CaseDescriptor& descriptor);

}  // namespace runner
