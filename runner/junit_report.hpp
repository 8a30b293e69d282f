// The JUnit XML report of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runner/case.hpp"
#include "runner/execution.hpp"

namespace runner {

struct JunitRun {
  std::string suite_name;                                   // the program name
  std::span<const CaseResult> results;                      // the cases that ran
  std::span<const CaseDescriptor* const> left_out_ignored;  // reported as skipped
  std::chrono::duration<double> duration{};                 // of the whole run
  bool show_output = false;                     // passed cases' output too, not only failed ones'
  std::optional<std::uint64_t> shuffle_seed{};  // when the order was shuffled
  std::string tool{};  // the tool the cases drove; empty when the program declares none
};

// The report as a document: one `testsuite` with a `testcase` per case run
// (named as reported_name gives it), in byte order of the names and rounds in
// order. A failed case holds a `failure` whose message attribute is the whole
// failure text and whose content is that text, a line feed and the location
// line ("at tests/hook_chain.cpp:842"), then a `system-out` with the case's
// output (case_output_text) when it has any; with show_output a passed case
// holds its output too. An ignored case holds a `skipped`. A run that drove
// a tool names its path in a `property` "tool"; a shuffled run names its seed
// in a `property` "shuffle_seed". Well-formed whatever bytes the texts hold.
std::string junit_xml(const JunitRun& run);

// Writes junit_xml(run) to `path`, replacing it atomically. Throws
// std::runtime_error naming the path and the cause when it cannot.
void write_junit_report(const std::string& path, const JunitRun& run);

}  // namespace runner
