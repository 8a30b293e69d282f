// The report on the console: a line per case as it ends, the failures in
// full, and a closing count.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <span>

#include "runner/pool.hpp"

namespace runner {

struct ConsoleStyle {
  bool color = false;
  bool quiet = false;  // one character per case instead of a line
};

// Safe to call from several threads at once: each line (or, when quiet, each
// character) is written whole under a lock and flushed.
class ConsoleReport : public CaseObserver {
 public:
  ConsoleReport(std::ostream& out, ConsoleStyle style) : m_out(out), m_style(style) {}

  // A case left out because it is ignored.
  void case_ignored(const CaseDescriptor& descriptor);
  void case_finished(const CaseResult& result) override;
  void case_running_long(const CaseDescriptor& descriptor,
                         std::chrono::nanoseconds threshold) override;
  // Each failed case's name and whole failure text, in the order of
  // `results`, then "result: P passed, F failed" (", S skipped" added when
  // `skipped` is not 0) alone on the last line.
  void finish(std::span<const CaseResult> results, std::size_t skipped);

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
