// The runner's command line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "runner/case_context.hpp"
#include "runner/rounds.hpp"
#include "runner/selection.hpp"
#include "runner/tool_choice.hpp"

namespace runner {

enum class ColorMode { automatic, always, never };

// How a run that selects no case to run ends.
enum class NoCases { fail, pass };

struct Options {
  std::string program_name;  // the last component of argv[0]
  SelectionRules selection;
  bool list = false;
  bool list_groups = false;
  unsigned threads = 1;  // at least 1
  std::optional<std::string> junit_path;
  ColorMode color = ColorMode::automatic;
  bool quiet = false;
  CaseSettings case_settings{};  // handed to every case through its context
  RoundRules rounds{};           // order and repetition
  NoCases no_cases = NoCases::fail;
  std::optional<ChosenTool> tool{};  // the tool the cases drive, when the program declares one
};

inline constexpr int k_exit_passed = 0;
inline constexpr int k_exit_failed = 1;
inline constexpr int k_exit_usage = 2;
// A run that selected no case to run (cargo-nextest's code for it).
inline constexpr int k_exit_no_cases = 4;

// Parses `argv` into options. `tool`, when the program's cases drive an
// outside tool, adds --tool and chooses the tool (choose_tool). On --help
// writes the help to `out` and returns k_exit_passed; on a bad command line,
// a bad tool path included, writes one line to `err`, the reason and a hint
// ("hook_chain: unknown option '--bogus'; see 'hook_chain --help'"), and
// returns k_exit_usage. Reads nothing but its arguments and, for a tool path
// given, the file system.
std::variant<Options, int> parse_options(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err, const ToolAtStart* tool = nullptr);

// Whether the report uses colour: `always`, or `automatic` when the report
// goes to a terminal and NO_COLOR is unset or empty (`no_color_value` is its
// value, null when unset).
bool use_color(ColorMode mode, bool output_is_terminal, const char* no_color_value);

}  // namespace runner
