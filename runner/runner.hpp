// The case runner's entry: parses the command line, runs the selected cases on
// worker threads and reports them.
#pragma once

#include <span>
#include <vector>

#include "runner/case.hpp"
#include "runner/tool_choice.hpp"

namespace runner {

// Runs `cases` as the command line asks (`argv[0]` is the program name) and
// returns the process exit status: 0 when every selected case passed, 1 when
// any failed, 2 for a bad command line, 4 when the selection holds no case to
// run. Cases are ordered by name whatever their order in `cases`. Writes the
// report to stdout.
int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases);

// The same for cases that drive the outside tool `tool`: --tool or the
// environment variable it names choose another build of it, which the cases
// read from their settings (CaseSettings::tool).
int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases,
             const ToolDeclaration& tool);

// The same for cases named in groups: each case belongs to the group that
// lists it, which --group selects by name.
int run_main(int argc, char** argv, std::span<const CaseGroup> groups, const ToolDeclaration& tool);

// The cases of `groups`, each marked with the group that lists it.
std::vector<CaseDescriptor> cases_of(std::span<const CaseGroup> groups);

}  // namespace runner
