#include "runner/execution.hpp"

#include <exception>
#include <optional>

#include "runner/check.hpp"
#include "runner/rounds.hpp"

namespace runner {
namespace {

struct CaseFailure {
  std::string text;
  SourceLocation location;
};

// How the call failed, or nothing when it returned.
std::optional<CaseFailure> call_case(const CaseDescriptor& descriptor) {
  const SourceLocation case_line{descriptor.source.file, descriptor.source.line};
  if (descriptor.function == nullptr) return CaseFailure{"case has no function to run", case_line};
  try {
    descriptor.function();
    return std::nullopt;
  } catch (const Failure& failure) {
    return CaseFailure{failure.what(), failure.location()};
  } catch (const std::exception& error) {
    return CaseFailure{error.what(), case_line};
  } catch (...) {
    return CaseFailure{"unknown exception", case_line};
  }
}

void remove_directories(const std::vector<std::filesystem::path>& directories) {
  for (const std::filesystem::path& directory : directories) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
}

}  // namespace

std::uint64_t case_seed(std::optional<std::uint64_t> run_seed, unsigned round) {
  if (!run_seed) return draw_seed();
  if (round <= 1) return *run_seed;
  // splitmix64 of the seed and the round: later rounds draw afresh, yet
  // only from the run's seed.
  std::uint64_t mixed = *run_seed + 0x9E3779B97F4A7C15u * round;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  return mixed ^ (mixed >> 31);
}

CaseResult execute_case(const CaseDescriptor& descriptor, const CaseSettings& settings,
                        unsigned round) {
  CaseResult result;
  result.descriptor = &descriptor;
  CaseContext context(settings, case_seed(settings.seed, round), descriptor.name);
  std::optional<CaseFailure> failure;
  const auto start = std::chrono::steady_clock::now();
  {
    const CaseContextScope scope(context);
    failure = call_case(descriptor);
  }
  result.duration = std::chrono::steady_clock::now() - start;

  if (descriptor.expects_failure && descriptor.function != nullptr) {
    result.passed = failure.has_value();
    if (!result.passed) {
      result.failure_text = k_expected_failure_text;
      result.failure_location = {descriptor.source.file, descriptor.source.line};
    }
  } else {
    result.passed = !failure.has_value();
    if (failure) {
      result.failure_text = std::move(failure->text);
      result.failure_location = failure->location;
    }
  }
  result.transcript = context.transcript();
  if (result.passed) {
    // A scene kept while an exception passed through that the case then
    // caught, or that it expected: the case passed, so nothing is kept.
    remove_directories(context.kept_directories());
  } else {
    result.kept_directories = context.kept_directories();
  }
  return result;
}

}  // namespace runner
