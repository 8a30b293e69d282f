// The case runner's entry: parses the command line, runs the selected cases on
// worker threads and reports them.
#pragma once

#include <span>

#include "runner/case.hpp"

namespace runner {

// Runs `cases` as the command line asks (`argv[0]` is the program name) and
// returns the process exit status: 0 when every selected case passed, 1 when
// any failed, 2 for a bad command line. Cases are ordered by name whatever
// their order in `cases`. Writes the report to stdout.
int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases);

}  // namespace runner
