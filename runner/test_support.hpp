// Helpers for the runner's own tests: run a command line against a list of
// cases and keep what it printed.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "runner/case.hpp"
#include "runner/run.hpp"

namespace runner::testing {

struct RunCapture {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program --args...` over `cases`, as run_main would with the report
// going to a pipe.
inline RunCapture run_capture(
    const std::vector<std::string>& args, std::span<const CaseDescriptor> cases, bool color = false,
    std::chrono::nanoseconds long_running_threshold = k_long_running_threshold) {
  std::vector<const char*> argv{"/some/dir/program"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  RunCapture capture;
  capture.status = run_command_line(
      static_cast<int>(argv.size()), argv.data(), cases,
      {.out = out, .err = err, .color = color, .long_running_threshold = long_running_threshold});
  capture.out = out.str();
  capture.err = err.str();
  return capture;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A case descriptor for tests; `file` and `line` stand in for a source.
constexpr CaseDescriptor make_case(std::string_view name, void (*function)(), unsigned line = 10) {
  return {name,    {"runner/sample.cpp", line, 11, static_cast<unsigned>(11 + name.size())},
          false,   {},
          false,   CaseKind::unit,
          function};
}

constexpr CaseDescriptor make_ignored(std::string_view name, void (*function)(),
                                      std::string_view reason = {}) {
  CaseDescriptor descriptor = make_case(name, function);
  descriptor.ignored = true;
  descriptor.ignore_reason = reason;
  return descriptor;
}

constexpr CaseDescriptor make_expecting_failure(std::string_view name, void (*function)()) {
  CaseDescriptor descriptor = make_case(name, function);
  descriptor.expects_failure = true;
  return descriptor;
}

}  // namespace runner::testing
