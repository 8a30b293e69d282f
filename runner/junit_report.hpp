// The JUnit XML report of a run.
#pragma once

#include <chrono>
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
};

// The report as a document: one `testsuite` with a `testcase` per case, in
// byte order of the names. A failed case holds a `failure` whose message
// attribute and content are the whole failure text; an ignored case holds a
// `skipped`. Well-formed whatever bytes the failure texts hold.
std::string junit_xml(const JunitRun& run);

// Writes junit_xml(run) to `path`, replacing it atomically. Throws
// std::runtime_error naming the path and the cause when it cannot.
void write_junit_report(const std::string& path, const JunitRun& run);

}  // namespace runner
