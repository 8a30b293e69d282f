/*
 * Prints a run's progress and its closing summary. Output goes through write_line or write_mark,
 * which hold the mutex for the whole write so that reports from several threads do not mix. They
 * share m_marks_on_line, the length of the unfinished row of marks, so that a full line never
 * starts in the middle of a row. In quiet style a case leaves only a mark, and the names of failed
 * cases appear in finish.
 */
#include "runner/console_report.hpp"

#include <cstdio>
#include <string>

#include "runner/case_report_text.hpp"

namespace runner {
namespace {

constexpr std::string_view k_green = "\x1b[32m";
constexpr std::string_view k_red = "\x1b[31m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_reset = "\x1b[0m";
constexpr std::size_t k_marks_per_line = 88;

std::string duration_text(std::chrono::duration<double> duration) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.3fs)", duration.count());
  return text;
}

}  // namespace

// Whole seconds are given in seconds, anything else in milliseconds with the remainder cut off: 2
// s gives "2 seconds", 1500 ms "1500 milliseconds" and 1500 microseconds "1 millisecond".
std::string describe_duration(std::chrono::nanoseconds duration) {
  using std::chrono::duration_cast;
  const auto count_of = [](long long count, std::string_view unit) {
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
  };
  if (duration % std::chrono::seconds(1) == duration.zero())
    return count_of(duration_cast<std::chrono::seconds>(duration).count(), "second");
  return count_of(duration_cast<std::chrono::milliseconds>(duration).count(), "millisecond");
}

std::string ConsoleReport::colored(std::string_view text, std::string_view color) const {
  if (!m_style.color) return std::string(text);
  return std::string(color) + std::string(text) + std::string(k_reset);
}

void ConsoleReport::write_line(std::string_view line) {
  std::lock_guard lock(m_mutex);
  if (m_marks_on_line != 0) {
    m_out << '\n';
    m_marks_on_line = 0;
  }
  // Flushed at once so that progress shows while cases are still running.
  m_out << line << '\n' << std::flush;
}

void ConsoleReport::write_mark(char mark, std::string_view color) {
  std::lock_guard lock(m_mutex);
  m_out << colored(std::string_view(&mark, 1), color);
  // The 88th mark ends its row and resets the count, so a write_line that follows adds no empty
  // line.
  if (++m_marks_on_line == k_marks_per_line) {
    m_out << '\n';
    m_marks_on_line = 0;
  }
  m_out << std::flush;
}

void ConsoleReport::tool(const ChosenTool& tool) {
  write_line("tool: " + tool.path + " (from " + tool.chosen_by + ")");
}

void ConsoleReport::shuffle_seed(std::uint64_t seed) {
  write_line("shuffle seed: " + std::to_string(seed));
}

void ConsoleReport::case_ignored(const CaseDescriptor& descriptor) {
  if (m_style.quiet) return write_mark('i', k_yellow);
  std::string line =
      "test " + std::string(descriptor.name) + " ... " + colored("ignored", k_yellow);
  if (!descriptor.ignore_reason.empty()) line += ", " + std::string(descriptor.ignore_reason);
  write_line(line);
}

void ConsoleReport::case_finished(const CaseResult& result) {
  const std::string_view status = result.passed ? "ok" : "FAILED";
  const std::string_view color = result.passed ? k_green : k_red;
  if (m_style.quiet) return write_mark(result.passed ? '.' : 'F', color);
  write_line("test " + reported_name(result) + " ... " + colored(status, color) +
             duration_text(result.duration));
}

// Written as a full line even in quiet style, where it breaks off the current row of marks.
void ConsoleReport::case_running_long(const CaseDescriptor& descriptor,
                                      std::chrono::nanoseconds threshold) {
  write_line("test " + std::string(descriptor.name) + " has been running for over " +
             describe_duration(threshold));
}

void ConsoleReport::finish(std::span<const CaseResult> results, const RunTally& tally) {
  std::size_t passed = 0;
  std::size_t failed = 0;
  // The conditional yields the counter itself, not a copy, so the addition changes passed or
  // failed.
  for (const CaseResult& result : results) (result.passed ? passed : failed) += 1;

  std::string successes;
  if (m_style.show_output) {
    for (const CaseResult& result : results) {
      if (!result.passed) continue;
      const std::string output = case_output_text(result);
      if (output.empty()) continue;
      successes += "\n---- " + reported_name(result) + " ----\n" + output;
    }
  }
  std::string text;
  if (!successes.empty()) text += "\nsuccesses:\n" + successes;
  if (failed != 0) {
    text += "\nfailures:\n";
    for (const CaseResult& result : results) {
      if (result.passed) continue;
      text += "\n---- " + reported_name(result) + " ----\n";
      text += result.failure_text;
      // The location must start on its own line, so a line feed is added only where the failure
      // text lacks one; the empty test comes first because back() needs a character.
      if (!result.failure_text.empty() && result.failure_text.back() != '\n') text += '\n';
      text += location_line(result.failure_location) + "\n";
      if (const std::string output = case_output_text(result); !output.empty())
        text += "\n" + output;
    }
  }
  text += "\nresult: " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
  if (tally.skipped != 0) text += ", " + std::to_string(tally.skipped) + " skipped";
  // Rounds are mentioned only when more than one was asked for: 5 of 5 gives ", 5 rounds", and a
  // run that ended after 3 gives ", 3 of 5 rounds".
  if (tally.rounds_asked > 1) {
    text += ", " + std::to_string(tally.rounds);
    if (tally.rounds != tally.rounds_asked) text += " of " + std::to_string(tally.rounds_asked);
    text += " rounds";
  }
  // The whole summary goes out in one call, so no other thread's line can land inside it.
  write_line(text);
}

}  // namespace runner
