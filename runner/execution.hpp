// Running one case on the calling thread and capturing how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/case.hpp"
#include "runner/case_context.hpp"
#include "runner/source_location.hpp"

namespace runner {

struct CaseResult {
  const CaseDescriptor* descriptor = nullptr;  // not owned; outlives the result
  bool passed = false;
  std::string failure_text{};  // empty when passed
  // Where it failed: the failed check's line, or the case's own line for
  // anything else thrown; empty when passed.
  SourceLocation failure_location{};
  std::chrono::duration<double> duration{};
  // Which round of a repeated run (1 up); 0 when the selection runs once.
  unsigned round = 0;
  // What the case left in its context: tool-run transcript entries in order,
  // and the scratch directories kept because it failed (always empty for a
  // passed case).
  std::vector<std::string> transcript{};
  std::vector<std::filesystem::path> kept_directories{};
};

// The failure text of a case that expects a failure but returned.
inline constexpr std::string_view k_expected_failure_text =
    "case was expected to fail but returned without a failure";

// Calls the case's function and turns its end into a result: a thrown
// exception's what() (or "unknown exception" for anything else thrown) is the
// failure text, located at the runner::Failure's check or else at the case. A
// case that expects a failure passes only by throwing. The case runs with a
// fresh context holding `settings` as the calling thread's current one. A
// passed case's kept directories are deleted after all: only failures keep
// their scene. Never throws itself.
CaseResult execute_case(const CaseDescriptor& descriptor, const CaseSettings& settings = {},
                        unsigned round = 0);

// The seed of a case run in `round` (0 when the run has one round) of a run
// whose seed is `run_seed`: the run's seed itself in the first round, so that
// `--seed` with a case's seed replays it; a fresh one when the run has none.
std::uint64_t case_seed(std::optional<std::uint64_t> run_seed, unsigned round);

}  // namespace runner
