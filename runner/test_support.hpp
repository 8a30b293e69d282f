// Helpers for the runner's own tests: run a command line against a list of
// cases and keep what it printed.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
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

// Runs `program --args...` over cases that drive the outside tool `tool`, as
// run_main would with the variable's value given.
inline RunCapture run_capture_with_tool(const std::vector<std::string>& args,
                                        std::span<const CaseDescriptor> cases,
                                        const ToolAtStart& tool) {
  std::vector<const char*> argv{"/some/dir/program"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  RunCapture capture;
  capture.status = run_command_line(static_cast<int>(argv.size()), argv.data(), cases,
                                    {.out = out, .err = err}, &tool);
  capture.out = out.str();
  capture.err = err.str();
  return capture;
}

// A new directory under `parent` (by default the system's temporary one),
// removed with everything in it (made writable first) when destroyed.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(
      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::filesystem::path path = parent / ("runner_test_" + std::to_string(random()));
      if (std::filesystem::create_directory(path)) m_path = path;
    }
    if (m_path.empty()) throw std::runtime_error("no new temporary directory could be made");
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Makes the file `path`, a line of text, with `permissions`.
inline void make_file(const std::filesystem::path& path, std::filesystem::perms permissions) {
  std::ofstream(path) << "#!/bin/sh\n";
  std::filesystem::permissions(path, permissions);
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
