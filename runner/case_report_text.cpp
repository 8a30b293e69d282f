/*
 * Builds the pieces of report text that describe one case result: its name, its location and its
 * extra output.
 */
#include "runner/case_report_text.hpp"

#include "runner/directory_listing.hpp"

namespace runner {

std::string reported_name(const CaseResult& result) {
  std::string name(result.descriptor->name);
  if (result.round != 0) name += " (round " + std::to_string(result.round) + ")";
  return name;
}

std::string location_line(const SourceLocation& location) {
  if (location.file.empty()) return "at an unknown place";
  return "at " + std::string(location.file) + ":" + std::to_string(location.line);
}

std::string case_output_text(const CaseResult& result) {
  std::string text;
  const auto append_part = [&text](const std::string& part) {
    if (part.empty()) return;
    // The text so far ends with a line feed, so one more makes the blank line: "a" then "b" gives
    // "a\n\nb\n". Skipping empty parts also keeps back() valid.
    if (!text.empty()) text += '\n';
    text += part;
    if (text.back() != '\n') text += '\n';
  };
  for (const std::string& entry : result.transcript) append_part(entry);
  for (const auto& directory : result.kept_directories)
    append_part(describe_kept_directory(directory));
  return text;
}

}  // namespace runner
