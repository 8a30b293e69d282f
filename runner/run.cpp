/*
 * Carries one run from parsed options to exit status. Requests that only list, and selections that
 * cannot run, return early, before any report is started. Otherwise the report opens with the tool
 * and the seed, the rounds run one after another in the order RoundOrder gives, and their results
 * gather in one list that feeds both the console summary and the JUnit file. The command-line
 * entry parses first and then takes the same path.
 */
#include "runner/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/console_report.hpp"
#include "runner/junit_report.hpp"
#include "runner/rounds.hpp"
#include "runner/selection.hpp"

namespace runner {

int run(const Options& options, std::span<const CaseDescriptor> cases, const RunOutput& output) {
  if (options.list_groups) {
    for (const CaseGroup* group : groups_of(cases))
      output.out << group->name << ": " << group->covers << '\n';
    output.out << std::flush;
    return k_exit_passed;
  }
  // A misspelt group is an error of usage, so it is caught before selection could turn it into a
  // mere empty result. Only the first unknown name is reported, next to the groups that exist.
  if (const std::vector<std::string> unknown = unknown_groups(cases, options.selection);
      !unknown.empty()) {
    std::string known;
    for (const CaseGroup* group : groups_of(cases))
      known += (known.empty() ? "" : ", ") + std::string(group->name);
    output.err << options.program_name << ": no group is named '" << unknown.front() << "'"
               << (known.empty() ? "; the cases have no groups" : "; groups: " + known) << "; see '"
               << options.program_name << " --list-groups'\n"
               << std::flush;
    return k_exit_usage;
  }
  const Selection selection = select_cases(cases, options.selection);
  if (options.list) {
    for (const CaseDescriptor* descriptor : selection.listed)
      output.out << descriptor->name << ": test\n" << std::flush;
    return k_exit_passed;
  }
  // Comes after the --list branch, so listing an empty selection still passes, and before the
  // report is built, so standard output stays empty here.
  if (selection.to_run.empty() && options.no_cases == NoCases::fail) {
    output.err << options.program_name
               << ": no case to run: " << why_nothing_runs(cases, options.selection) << "; see '"
               << options.program_name << " --list'\n"
               << std::flush;
    return k_exit_no_cases;
  }

  ConsoleReport report(output.out, {.color = output.color,
                                    .quiet = options.quiet,
                                    .show_output = options.case_settings.show_output});
  // An empty chosen_by means no line about the tool. This call has to stay ahead of the seed line
  // for the tool to be on the report's first line.
  if (options.tool && !options.tool->chosen_by.empty()) report.tool(*options.tool);
  // Stays empty unless shuffling is on, and then RoundOrder keeps name order. A drawn seed is
  // printed at once, so the order can be replayed even if the run is cut short.
  std::optional<std::uint64_t> seed;
  if (options.rounds.shuffle) {
    seed = options.rounds.seed ? *options.rounds.seed : draw_seed();
    report.shuffle_seed(*seed);
  }
  for (const CaseDescriptor* descriptor : selection.left_out_ignored)
    report.case_ignored(*descriptor);

  const unsigned rounds_asked = options.rounds.repeat;
  RoundOrder order(selection.to_run, seed);
  CaseSettings case_settings = options.case_settings;
  case_settings.seed = seed;
  if (options.tool) case_settings.tool = options.tool->path;
  std::vector<CaseResult> results;
  unsigned rounds = 0;
  bool all_passed = true;
  const auto start = std::chrono::steady_clock::now();
  // Relies on repeat being at least 1: with 0 no round would run and all_passed would keep its
  // initial true.
  while (rounds < rounds_asked) {
    ++rounds;
    // The last argument is the round's number counted from 1, or 0 when a single round was asked
    // for: --repeat 3 passes 1, 2, 3.
    std::vector<CaseResult> round_results =
        run_cases(order.next(), options.threads, report, output.long_running_threshold,
                  case_settings, rounds_asked > 1 ? rounds : 0);
    bool round_passed = true;
    // Not const, because each result is moved into the common list; its passed flag has to be read
    // before that.
    for (CaseResult& result : round_results) {
      round_passed = round_passed && result.passed;
      // Only what the report will show is kept, so long repeats stay small.
      if (result.passed && !options.case_settings.show_output) result.transcript = {};
      results.push_back(std::move(result));
    }
    all_passed = all_passed && round_passed;
    if (!round_passed && options.rounds.until_failure) break;
  }
  // Measured before the summary is written, so the time covers the rounds and not the closing
  // report.
  const auto duration = std::chrono::steady_clock::now() - start;
  report.finish(results, {.skipped = selection.left_out_ignored.size(),
                          .rounds = rounds,
                          .rounds_asked = rounds_asked});

  int status = all_passed ? k_exit_passed : k_exit_failed;
  // Written after the console summary, so a file that cannot be written costs no console output
  // but still turns a passing run into a failed one.
  if (options.junit_path) {
    try {
      write_junit_report(*options.junit_path, {.suite_name = options.program_name,
                                               .results = results,
                                               .left_out_ignored = selection.left_out_ignored,
                                               .duration = duration,
                                               .show_output = options.case_settings.show_output,
                                               .shuffle_seed = seed,
                                               .tool = options.tool ? options.tool->path : ""});
    } catch (const std::exception& error) {
      output.err << options.program_name << ": " << error.what() << '\n' << std::flush;
      status = k_exit_failed;
    }
  }
  return status;
}

int run_command_line(int argc, const char* const* argv, std::span<const CaseDescriptor> cases,
                     const RunOutput& output, const ToolAtStart* tool) {
  auto parsed = parse_options(argc, argv, output.out, output.err, tool);
  // An int in place of options means parsing has already settled the exit status and nothing is to
  // run.
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return run(std::get<Options>(parsed), cases, output);
}

}  // namespace runner
