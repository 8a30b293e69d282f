// The worker pool that runs the selected cases side by side.
#pragma once

#include <chrono>
#include <span>
#include <vector>

#include "runner/case.hpp"
#include "runner/execution.hpp"

namespace runner {

// Hears about cases as they end. Calls come from worker threads and from the
// thread that called run_cases, possibly at the same time.
class CaseObserver {
 public:
  virtual ~CaseObserver() = default;
  virtual void case_finished(const CaseResult& result) = 0;
  // A case has been running for longer than `threshold`; said once per case.
  virtual void case_running_long(const CaseDescriptor& descriptor,
                                 std::chrono::nanoseconds threshold) = 0;
};

inline constexpr std::chrono::nanoseconds k_long_running_threshold = std::chrono::seconds(60);

// The default number of workers: the machine's hardware threads, at least 1.
unsigned default_thread_count();

// Runs every case in `cases` on up to `threads` worker threads (at least
// one), each case once; a failing case does not stop the others. The calling
// thread only watches for cases running longer than `long_running_threshold`.
// Returns the results in the order of `cases`, each marked with `round`
// before the observer hears of it. Every case runs with `settings` in its
// context.
std::vector<CaseResult> run_cases(
    std::span<const CaseDescriptor* const> cases, unsigned threads, CaseObserver& observer,
    std::chrono::nanoseconds long_running_threshold = k_long_running_threshold,
    const CaseSettings& settings = {}, unsigned round = 0);

}  // namespace runner
