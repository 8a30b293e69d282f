// Which build of the tool under test a program's cases drive: the one built
// into the program, unless an environment variable or --tool names another.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace runner {

// The outside tool a program's cases drive, as the program declares it.
struct ToolDeclaration {
  std::string built_in;  // the path built into the program; taken as it is, unchecked
  std::string variable;  // the environment variable that may name another build
};

// A program's tool as a run starts: its declaration and its variable's value then.
struct ToolAtStart {
  ToolDeclaration declaration;
  std::optional<std::string> variable_value{};  // none when the variable is unset
};

// The tool a run drives and what chose it.
struct ChosenTool {
  std::string path;
  std::string chosen_by;  // "--tool", the variable's name, or empty for the built-in path

  bool operator==(const ChosenTool&) const = default;
};

// A path given for the tool that names no program: one line, the way the
// user gave the path and what is wrong with it ("--tool 'kez': no such file").
class ToolPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tool: `option` (the value of --tool) when given; else the variable's
// value when it is set and not empty; else the built-in path. A path taken
// from the option or the variable must name an executable regular file
// (executable_file_problem) and is made absolute, so that it means the same
// file whatever directory a run starts in; otherwise throws ToolPathError.
ChosenTool choose_tool(const ToolAtStart& tool, const std::optional<std::string>& option);

// What keeps `path` from being started as a program, as a phrase ("no such
// file", "is a directory", "is not a regular file", "is not executable");
// empty when nothing does. Follows symbolic links.
std::string executable_file_problem(const std::filesystem::path& path);

}  // namespace runner
