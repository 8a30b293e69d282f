// A whole run: selection, execution, console and JUnit reports.
#pragma once

#include <chrono>
#include <ostream>
#include <span>

#include "runner/case.hpp"
#include "runner/options.hpp"
#include "runner/pool.hpp"

namespace runner {

// Where a run reports and how.
struct RunOutput {
  std::ostream& out;  // the report
  std::ostream& err;  // problems of the run itself (a JUnit report that cannot be written)
  bool color = false;
  std::chrono::nanoseconds long_running_threshold = k_long_running_threshold;
};

// Runs the cases `options` selects from `cases` and returns the exit status:
// k_exit_passed when every case that ran passed, k_exit_failed when one
// failed or the JUnit report could not be written. A selection with no case
// to run writes why to `output.err`, starts no report and returns
// k_exit_no_cases, unless options.no_cases is NoCases::pass. A tool not
// built in is named on the report's first line.
int run(const Options& options, std::span<const CaseDescriptor> cases, const RunOutput& output);

// Parses the command line (with `tool`, when the cases drive one) and runs;
// colour "auto" resolves as not a terminal. Returns the exit status as
// run_main does.
int run_command_line(int argc, const char* const* argv, std::span<const CaseDescriptor> cases,
                     const RunOutput& output, const ToolAtStart* tool = nullptr);

}  // namespace runner
