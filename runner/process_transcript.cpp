/*
 * Renders a ProcessRun as one text block for a case's transcript. format_process_run appends line
 * after line to a single string: the command, the optional environment and limits, stdin, how the
 * run ended, then the output streams. Command words and environment values pass through
 * shell_word, streams through show_stream. Nothing is kept between calls.
 */
#include "runner/process_transcript.hpp"

#include <cstdio>

#include "runner/shown_bytes.hpp"

namespace runner {
namespace {

constexpr std::string_view k_indent = "  ";

// A list of what may stay bare, so a character it misses, such as a space or a non-ASCII byte,
// merely gets quoted.
bool needs_no_quoting(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string run_seconds_text(std::chrono::duration<double> duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", duration.count());
  return text;
}

// The order of the checks decides: an exit status wins over a signal name.
std::string end_line(const ProcessRun& run) {
  if (!run.started) return "not started";
  const std::string after = " after " + run_seconds_text(run.duration);
  if (run.exit_status) return "exit: " + std::to_string(*run.exit_status) + after;
  if (!run.signal_name.empty()) return "killed by " + run.signal_name + after;
  return "end: unknown" + after;
}

}  // namespace

std::string shell_word(std::string_view word) {
  // An empty word would vanish from the command line, so it counts as not plain and comes out as
  // ''.
  bool plain = !word.empty();
  for (const char c : word) plain = plain && needs_no_quoting(c);
  if (plain) return std::string(word);
  std::string quoted = "'";
  // Escaping comes before quoting, so a tab shows as a backslash and a t. A single quote cannot
  // stand inside single quotes: it closes them, adds an escaped one and reopens them, so it's
  // becomes 'it'\''s'.
  for (const char c : escape_bytes(word)) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string format_process_run(const ProcessRun& run) {
  std::string entry = "$";
  for (const std::string& word : run.command) {
    entry += ' ';
    entry += shell_word(word);
  }
  entry += "\n";
  if (!run.environment.empty()) {
    entry += std::string(k_indent) + "env:";
    for (const auto& [name, value] : run.environment) {
      entry += ' ';
      entry += escape_bytes(name);
      entry += '=';
      entry += shell_word(value);
    }
    entry += "\n";
  }
  if (!run.unset_environment.empty()) {
    entry += std::string(k_indent) + "env unset:";
    for (const std::string& name : run.unset_environment) {
      entry += ' ';
      entry += escape_bytes(name);
    }
    entry += "\n";
  }
  if (run.file_size_limit) {
    entry += std::string(k_indent) + "files: none may grow past " +
             std::to_string(*run.file_size_limit) + " bytes\n";
  }
  if (run.open_file_limit) {
    entry += std::string(k_indent) + "descriptors: at most " +
             std::to_string(*run.open_file_limit) + " open at once\n";
  }
  entry += show_stream("stdin", run.input, k_indent);
  // Asks whether a count is set, not whether it is above zero: 0 bytes taken still gets its line.
  if (run.input_taken) {
    entry += std::string(k_indent) + "stdin: " + std::to_string(*run.input_taken) + " of " +
             std::to_string(run.input.size()) + " bytes taken; the tool closed it\n";
  }
  entry += std::string(k_indent) + end_line(run) + "\n";
  if (!run.problem.empty())
    entry += std::string(k_indent) + "problem: " + escape_bytes(run.problem) + "\n";
  if (run.started) {
    entry += run.stdout_unread ? std::string(k_indent) + "stdout: closed unread\n"
                               : show_stream("stdout", run.stdout_bytes, k_indent);
    entry += show_stream("stderr", run.stderr_bytes, k_indent);
  }
  return entry;
}

}  // namespace runner
