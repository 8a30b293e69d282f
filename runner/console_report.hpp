// The report on the console: a line per case as it ends, the failures in
// full, and a closing count.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <span>

#include "runner/pool.hpp"
#include "runner/tool_choice.hpp"

namespace runner {

struct ConsoleStyle {
  bool color = false;
  bool quiet = false;        // one character per case instead of a line
  bool show_output = false;  // passed cases' output too, not only failed ones'
};

// The whole run, for the closing lines.
struct RunTally {
  std::size_t skipped = 0;  // ignored cases left out
  unsigned rounds = 1;      // rounds of the selection that ran
  unsigned rounds_asked = 1;
};

// Safe to call from several threads at once: each line (or, when quiet, each
// character) is written whole under a lock and flushed.
class ConsoleReport : public CaseObserver {
 public:
  ConsoleReport(std::ostream& out, ConsoleStyle style) : m_out(out), m_style(style) {}

  // "tool: PATH (from --tool)", naming the tool a run drives and what chose it.
  void tool(const ChosenTool& tool);
  // "shuffle seed: N", the line that lets a shuffled order be replayed.
  void shuffle_seed(std::uint64_t seed);
  // A case left out because it is ignored.
  void case_ignored(const CaseDescriptor& descriptor);
  void case_finished(const CaseResult& result) override;
  void case_running_long(const CaseDescriptor& descriptor,
                         std::chrono::nanoseconds threshold) override;
  // With show_output, a block for each passed case that has output; then a
  // block for each failed case: its name, its whole failure text, the
  // location line and its output (case_output_text), in the order of
  // `results`. Then "result: P passed, F failed" alone on the last line,
  // ", S skipped" added when some were, and ", R rounds" (", R of N rounds"
  // when it stopped early) when the selection was repeated.
  void finish(std::span<const CaseResult> results, const RunTally& tally);

 private:
  void write_line(std::string_view line);
  void write_mark(char mark, std::string_view color);
  std::string colored(std::string_view text, std::string_view color) const;

  std::mutex m_mutex;
  std::ostream& m_out;
  const ConsoleStyle m_style;
  std::size_t m_marks_on_line = 0;  // quiet mode: marks written since the last line break
};

// "60 seconds", "1 second", "250 milliseconds": how a threshold reads.
std::string describe_duration(std::chrono::nanoseconds duration);

}  // namespace runner
