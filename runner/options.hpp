// The runner's command line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "runner/case_context.hpp"
#include "runner/rounds.hpp"
#include "runner/selection.hpp"

namespace runner {

enum class ColorMode { automatic, always, never };

struct Options {
  std::string program_name;  // the last component of argv[0]
  SelectionRules selection;
  bool list = false;
  unsigned threads = 1;  // at least 1
  std::optional<std::string> junit_path;
  ColorMode color = ColorMode::automatic;
  bool quiet = false;
  CaseSettings case_settings{};  // handed to every case through its context
  RoundRules rounds{};           // order and repetition
};

inline constexpr int k_exit_passed = 0;
inline constexpr int k_exit_failed = 1;
inline constexpr int k_exit_usage = 2;

// Parses `argv` into options. On --help writes the help to `out` and returns
// k_exit_passed; on a bad command line writes a one-line reason and the usage
// to `err` and returns k_exit_usage. Reads nothing but its arguments.
std::variant<Options, int> parse_options(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err);

// Whether the report uses colour: `always`, or `automatic` when the report
// goes to a terminal and NO_COLOR is unset or empty (`no_color_value` is its
// value, null when unset).
bool use_color(ColorMode mode, bool output_is_terminal, const char* no_color_value);

}  // namespace runner
