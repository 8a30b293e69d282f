#include "scenario/build_budget.hpp"

#include <algorithm>
#include <thread>

namespace scenario {
namespace {

// Whether starting a process costs tens of milliseconds here.
#ifdef _WIN32
constexpr bool k_costly_process_start = true;
#else
constexpr bool k_costly_process_start = false;
#endif

}  // namespace

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

CaseBudget this_build_budget(std::size_t least) {
  const bool sanitized = sanitized_build();
  CaseBudget budget;
  budget.budget = std::chrono::milliseconds(sanitized ? 4000 : 2000);
  budget.least = sanitized || k_costly_process_start ? std::min<std::size_t>(least, 4) : least;
  budget.soak_factor = 100;
  budget.shrinking = {200, std::chrono::seconds(sanitized ? 120 : 20)};
  // A story spends most of its time waiting for the tool's processes and the
  // disk, so two a core play nearly twice as many.
  budget.threads = 2 * std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return budget;
}

std::chrono::seconds this_build_run_limit() {
  return std::chrono::seconds(sanitized_build() ? 120 : 30);
}

}  // namespace scenario
