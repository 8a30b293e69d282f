#include "runner/run.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "runner/console_report.hpp"
#include "runner/junit_report.hpp"
#include "runner/selection.hpp"

namespace runner {

int run(const Options& options, std::span<const CaseDescriptor> cases, const RunOutput& output) {
  const Selection selection = select_cases(cases, options.selection);
  if (options.list) {
    for (const CaseDescriptor* descriptor : selection.listed)
      output.out << descriptor->name << ": test\n" << std::flush;
    return k_exit_passed;
  }

  ConsoleReport report(output.out, {.color = output.color, .quiet = options.quiet});
  for (const CaseDescriptor* descriptor : selection.left_out_ignored)
    report.case_ignored(*descriptor);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<CaseResult> results =
      run_cases(selection.to_run, options.threads, report, output.long_running_threshold,
                options.case_settings);
  const auto duration = std::chrono::steady_clock::now() - start;
  report.finish(results, selection.left_out_ignored.size());

  const bool all_passed =
      std::all_of(results.begin(), results.end(), [](const CaseResult& r) { return r.passed; });
  int status = all_passed ? k_exit_passed : k_exit_failed;
  if (options.junit_path) {
    try {
      write_junit_report(*options.junit_path, {.suite_name = options.program_name,
                                               .results = results,
                                               .left_out_ignored = selection.left_out_ignored,
                                               .duration = duration});
    } catch (const std::exception& error) {
      output.err << options.program_name << ": " << error.what() << '\n' << std::flush;
      status = k_exit_failed;
    }
  }
  return status;
}

int run_command_line(int argc, const char* const* argv, std::span<const CaseDescriptor> cases,
                     const RunOutput& output) {
  auto parsed = parse_options(argc, argv, output.out, output.err);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  return run(std::get<Options>(parsed), cases, output);
}

}  // namespace runner
