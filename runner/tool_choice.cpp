/*
 * Picks the tool path by precedence and checks the ones a user gave. choose_tool sends an option
 * or variable value through checked_tool, which asks executable_file_problem for a phrase and
 * throws with it, or returns the absolute path.
 */
#include "runner/tool_choice.hpp"

#include <system_error>

#include "runner/executable_file.hpp"

namespace runner {
namespace {

ChosenTool checked_tool(const std::string& path, const std::string& chosen_by,
                        std::string_view shown_as) {
  std::string problem = path.empty() ? "is empty" : executable_file_problem(path);
  std::error_code error;
  std::filesystem::path absolute;
  // Runs only for a path without a problem, so error stays clear otherwise and the earlier phrase
  // is not overwritten.
  if (problem.empty()) absolute = std::filesystem::absolute(path, error);
  if (error) problem = "cannot be made absolute: " + error.message();
  if (!problem.empty()) throw ToolPathError(std::string(shown_as) + "'" + path + "': " + problem);
  return {absolute.string(), chosen_by};
}

}  // namespace

std::string executable_file_problem(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Goes by the type, not by error, which may be set for a missing file too.
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
      return "no such file";
    case std::filesystem::file_type::none:
      return "cannot be read: " + error.message();
    case std::filesystem::file_type::directory:
      return "is a directory";
    case std::filesystem::file_type::regular:
      return may_execute(path) ? std::string() : "is not executable";
    default:
      return "is not a regular file";
  }
}

ChosenTool choose_tool(const ToolAtStart& tool, const std::optional<std::string>& option) {
  // An empty option is still an option and is refused, whereas an empty variable falls through to
  // the built-in path.
  if (option) return checked_tool(*option, "--tool", "--tool ");
  const std::string& variable = tool.declaration.variable;
  if (tool.variable_value && !tool.variable_value->empty())
    return checked_tool(*tool.variable_value, variable, variable + "=");
  return {tool.declaration.built_in, ""};
}

}  // namespace runner
