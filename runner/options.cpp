/*
 * Turns a command line into an Options value or an exit status, and decides whether the report
 * uses colour. parse_options lets CLI11 write most values straight into the fields of one Options
 * object, so a field's initial value is the default when its option is absent. Values that need
 * translating, such as colour names or millisecond counts, land in locals and are copied across
 * once the whole line has been accepted. CLI11 keeps references to these variables, so they must
 * stay alive and in place until the parse is over. A refused line and a refused tool path end in
 * the same one-line message.
 */
#include "runner/options.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>

#include "runner/pool.hpp"

namespace runner {
namespace {

// "/usr/local/bin/hook_chain" gives "hook_chain". A null argv0, an empty one and one that ends in
// a slash leave nothing to show, so they give "runner".
std::string program_name_of(const char* argv0) {
  std::string_view path = argv0 == nullptr ? std::string_view() : std::string_view(argv0);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  return path.empty() ? std::string("runner") : std::string(path);
}

// What CLI11 found wrong, in one line. An unknown option is named the way a
// user typed it; CLI11's other messages name their option already.
std::string parse_error_text(const CLI::ParseError& error, const CLI::App& app) {
  std::string text;
  // The leftover arguments are kept by the app, not by the error, which is why both are passed in.
  // A bare word does not end up here, as FILTER takes it: "-x hook --frobnicate=3" gives "unknown
  // options '-x', '--frobnicate=3'".
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining();
    text = extras.size() == 1 ? "unknown option " : "unknown options ";
    for (std::size_t i = 0; i < extras.size(); ++i) text += (i ? ", '" : "'") + extras[i] + "'";
  } else {
    text = error.what();
  }
  // Messages from CLI11 may span lines, while the caller promises one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

std::variant<Options, int> parse_options(int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err, const ToolAtStart* tool) {
  Options options;
  options.program_name = program_name_of(argc > 0 ? argv[0] : nullptr);
  options.threads = default_thread_count();

  CLI::App app("", options.program_name);
  app.footer("Runs this program's cases on worker threads and reports each one.");
  app.add_option("FILTER", options.selection.filters,
                 "Run only the cases whose name contains a FILTER (any of them)");
  app.add_flag("--exact", options.selection.exact,
               "A FILTER or --skip PATTERN must equal the whole case name");
  // An option bound to a vector would otherwise take the words that follow as well. With extra
  // arguments off, "--skip idle cache" skips "idle" and leaves "cache" as a FILTER; --group works
  // the same way.
  app.add_option("--skip", options.selection.skips,
                 "Leave out the cases whose name contains PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  app.add_option("--group", options.selection.groups,
                 "Run only the cases of group NAME (repeatable; see --list-groups)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_flag("--list", options.list, "Print the selected cases as 'NAME: test' and run nothing");
  app.add_flag("--list-groups", options.list_groups,
               "Print each group of cases as 'NAME: what it covers' and run nothing");
  bool only_ignored = false;
  bool include_ignored = false;
  auto* only_ignored_flag = app.add_flag("--ignored", only_ignored, "Run only the ignored cases");
  // Giving both flags is a parse error, so at most one of the two assignments to selection.ignored
  // after the parse takes effect.
  app.add_flag("--include-ignored", include_ignored, "Run the ignored cases as well")
      ->excludes(only_ignored_flag);
  app.add_option("--test-threads", options.threads,
                 "Number of worker threads (default: the machine's hardware threads)")
      ->type_name("N")
      ->check(CLI::Range(1u, 100000u));
  app.add_option("--junit", options.junit_path, "Also write a JUnit XML report to PATH")
      ->type_name("PATH");
  // The keys serve twice: IsMember accepts just these words, and the lookup after the parse turns
  // the accepted word into its mode.
  const std::map<std::string, ColorMode> color_modes{
      {"auto", ColorMode::automatic}, {"always", ColorMode::always}, {"never", ColorMode::never}};
  std::string color = "auto";
  app.add_option("--color", color, "Colour the report: auto (on a terminal), always or never")
      ->type_name("WHEN")
      ->check(CLI::IsMember(color_modes));
  app.add_flag("-q,--quiet", options.quiet, "One character per case instead of a line");
  // Starts from the setting's own default, because the value is copied back after the parse
  // whether or not the option was given.
  unsigned leak_timeout_ms = static_cast<unsigned>(options.case_settings.leak_timeout.count());
  app.add_option("--leak-timeout", leak_timeout_ms,
                 "Fail a child process whose stdout or stderr is still held open this many "
                 "milliseconds after it exits (default: 250)")
      ->type_name("MS")
      ->check(CLI::Range(0u, 3'600'000u));
  // The 0 is a placeholder and does not reach the settings: the option's count, not this value,
  // tells whether a limit was given.
  unsigned timeout_seconds = 0;
  auto* timeout_option =
      app.add_option("--timeout", timeout_seconds,
                     "Kill a child process still running after this many seconds and fail its case "
                     "(default: no limit)")
          ->type_name("SECONDS")
          ->check(CLI::Range(1u, 31'536'000u));
  app.add_flag("--show-output", options.case_settings.show_output,
               "Show the output (tool runs) of passed cases too, not only of failed ones");
  app.add_flag("--keep-failed", options.case_settings.keep_failed,
               "Keep each failed case's scratch directory and list its files");
  app.add_flag("--shuffle", options.rounds.shuffle,
               "Run the cases in a random order; a line at the report's head gives its seed");
  app.add_option("--seed", options.rounds.seed,
                 "Replay the shuffled order of seed N (implies --shuffle)")
      ->type_name("N");
  auto* repeat = app.add_option("--repeat", options.rounds.repeat, "Run the selection N times")
                     ->type_name("N")
                     ->check(CLI::Range(1u, 1000000u));
  app.add_flag("--until-failure", options.rounds.until_failure,
               "With --repeat, stop after the first round in which a case failed")
      ->needs(repeat);
  const std::map<std::string, NoCases> no_cases_modes{{"fail", NoCases::fail},
                                                      {"pass", NoCases::pass}};
  std::string no_cases = "fail";
  app.add_option("--no-cases", no_cases,
                 "When the filters leave no case to run: fail (exit 4, saying why) or pass "
                 "(exit 0)")
      ->type_name("ACTION")
      ->check(CLI::IsMember(no_cases_modes));
  // Stays empty when --tool is absent, so choose_tool can tell a path given here from none.
  // Without a declared tool the option does not exist and --tool is refused as unknown.
  std::optional<std::string> tool_option;
  if (tool != nullptr) {
    app.add_option("--tool", tool_option,
                   "Drive the tool at PATH, an executable file (default: $" +
                       tool->declaration.variable + " when set, else " +
                       tool->declaration.built_in + ")")
        ->type_name("PATH");
  }

  const auto usage_error = [&](const std::string& reason) {
    err << options.program_name << ": " << reason << "; see '" << options.program_name
        << " --help'\n"
        << std::flush;
    return k_exit_usage;
  };
  try {
    // CallForHelp derives from ParseError, so its handler must come first; otherwise --help would
    // be reported as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return k_exit_passed;
  } catch (const CLI::ParseError& error) {
    return usage_error(parse_error_text(error, app));
  }
  // Chosen only after a successful parse, so --help works even when the tool's path is bad.
  if (tool != nullptr) {
    try {
      options.tool = choose_tool(*tool, tool_option);
    } catch (const ToolPathError& error) {
      return usage_error(error.what());
    }
  }
  // Neither at() can throw: the defaults are keys of the maps and IsMember has refused other
  // words.
  options.no_cases = no_cases_modes.at(no_cases);
  options.color = color_modes.at(color);
  options.case_settings.leak_timeout = std::chrono::milliseconds(leak_timeout_ms);
  if (timeout_option->count() != 0)
    options.case_settings.timeout = std::chrono::seconds(timeout_seconds);
  if (only_ignored) options.selection.ignored = IgnoredMode::only;
  if (include_ignored) options.selection.ignored = IgnoredMode::include;
  // Tests that a seed is present, not its value, so "--seed 0" turns the shuffle on too.
  if (options.rounds.seed) options.rounds.shuffle = true;
  return options;
}

bool use_color(ColorMode mode, bool output_is_terminal, const char* no_color_value) {
  switch (mode) {
    case ColorMode::always:
      return true;
    case ColorMode::never:
      return false;
    case ColorMode::automatic:
      break;
  }
  // Matters in automatic mode only, since the other two have returned by now. An empty NO_COLOR
  // counts as unset.
  const bool no_color = no_color_value != nullptr && *no_color_value != '\0';
  return output_is_terminal && !no_color;
}

}  // namespace runner
