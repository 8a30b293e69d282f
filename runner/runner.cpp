/*
 * Connects a program's main to the runner: the public overloads reduce groups and a tool
 * declaration to a flat list of cases and an optional tool, and one shared function parses,
 * settles colour and runs on the standard streams. The environment is read here, so the code below
 * it gets plain values. Exceptions derived from std::exception end as a message and a failed
 * status.
 */
#include "runner/runner.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>

#include "runner/run.hpp"
#include "runner/terminal.hpp"

namespace runner {

namespace {

int run_main_with(int argc, char** argv, std::span<const CaseDescriptor> cases,
                  const ToolAtStart* tool) {
  try {
    auto parsed = parse_options(argc, argv, std::cout, std::cerr, tool);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    const bool color = use_color(options.color, stdout_is_terminal(), std::getenv("NO_COLOR"));
    return run(options, cases, {.out = std::cout, .err = std::cerr, .color = color});
  } catch (const std::exception& error) {
    // argv[0] may be null or absent, so a fixed name stands in for it.
    std::cerr << (argc > 0 && argv[0] ? argv[0] : "runner") << ": " << error.what() << std::endl;
    return k_exit_failed;
  }
}

}  // namespace

int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases) {
  return run_main_with(argc, argv, cases, nullptr);
}

int run_main(int argc, char** argv, std::span<const CaseDescriptor> cases,
             const ToolDeclaration& tool) {
  ToolAtStart at_start{tool};
  // An unset variable leaves the value empty, whereas one set to nothing still counts as given.
  if (const char* value = std::getenv(tool.variable.c_str())) at_start.variable_value = value;
  return run_main_with(argc, argv, cases, &at_start);
}

int run_main(int argc, char** argv, std::span<const CaseGroup> groups,
             const ToolDeclaration& tool) {
  // Must live until the run returns, since the selection keeps pointers into it.
  const std::vector<CaseDescriptor> cases = cases_of(groups);
  return run_main(argc, argv, cases, tool);
}

std::vector<CaseDescriptor> cases_of(std::span<const CaseGroup> groups) {
  std::vector<CaseDescriptor> cases;
  for (const CaseGroup& group : groups) {
    // Copied by value so that the group can be set without touching the caller's table. The mark
    // is the address of the caller's group, so the groups must outlive the returned cases.
    for (CaseDescriptor descriptor : group.cases) {
      descriptor.group = &group;
      cases.push_back(descriptor);
    }
  }
  return cases;
}

}  // namespace runner
