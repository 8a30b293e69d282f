/*
 * Turns the outcome of a run into JUnit XML built up in one string. Cases that ran and ignored
 * cases are merged into one list of entries, sorted by name, and written one after the other under
 * a testsuite whose counts come from the same lists. The whole document exists before replace_file
 * is called, so building it touches no file.
 */
#include "runner/junit_report.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/atomic_file.hpp"
#include "runner/case_report_text.hpp"
#include "runner/xml_text.hpp"

namespace runner {
namespace {

std::string seconds_text(std::chrono::duration<double> duration) {
  char text[32];
  // Three decimals: 1.5 seconds gives "1.500". snprintf cuts what would not fit the buffer and
  // still ends it with a NUL.
  std::snprintf(text, sizeof text, "%.3f", duration.count());
  return text;
}

// Both pointers borrow from the caller's JunitRun, so an entry must not outlive the run it was
// made from.
struct Entry {
  const CaseDescriptor* descriptor;
  const CaseResult* result;  // null for a case left out as ignored
};

void append_attribute(std::string& xml, std::string_view name, std::string_view value) {
  xml += ' ';
  xml += name;
  xml += "=\"";
  xml += xml_attribute_text(value);
  xml += '"';
}

void append_system_out(std::string& xml, const std::string& output) {
  if (output.empty()) return;
  xml += "    <system-out>";
  xml += xml_content_text(output);
  xml += "</system-out>\n";
}

void append_testcase(std::string& xml, const Entry& entry, bool show_output) {
  const CaseDescriptor& descriptor = *entry.descriptor;
  xml += "  <testcase";
  append_attribute(xml, "name",
                   entry.result ? reported_name(*entry.result) : std::string(descriptor.name));
  append_attribute(xml, "classname", descriptor.source.file);
  append_attribute(xml, "file", descriptor.source.file);
  append_attribute(xml, "line", std::to_string(descriptor.source.line));
  append_attribute(xml, "time", entry.result ? seconds_text(entry.result->duration) : "0.000");
  if (entry.result == nullptr) {
    xml += ">\n    <skipped";
    if (!descriptor.ignore_reason.empty())
      append_attribute(xml, "message", descriptor.ignore_reason);
    xml += "/>\n  </testcase>\n";
    return;
  }
  const CaseResult& result = *entry.result;
  const std::string output =
      result.passed && !show_output ? std::string() : case_output_text(result);
  // A passed case reaches here with an empty output either because show_output is off or because
  // it produced none; its element then closes itself. A failed case goes on even without output,
  // as it still needs its failure element.
  if (result.passed && output.empty()) {
    xml += "/>\n";
    return;
  }
  xml += ">\n";
  if (!result.passed) {
    xml += "    <failure";
    append_attribute(xml, "message", result.failure_text);
    xml += '>';
    xml += xml_content_text(result.failure_text + "\n" + location_line(result.failure_location));
    xml += "</failure>\n";
  }
  append_system_out(xml, output);
  xml += "  </testcase>\n";
}

}  // namespace

std::string junit_xml(const JunitRun& run) {
  std::vector<Entry> entries;
  std::size_t failures = 0;
  for (const CaseResult& result : run.results) {
    entries.push_back({result.descriptor, &result});
    if (!result.passed) ++failures;
  }
  for (const CaseDescriptor* descriptor : run.left_out_ignored)
    entries.push_back({descriptor, nullptr});
  // Sorts by the descriptor's name, not the reported one, and keeps equal names in the order they
  // came: round 10 of a case stays after round 2, where comparing the reported names would put
  // "(round 10)" before "(round 2)".
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.descriptor->name < b.descriptor->name;
  });

  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite";
  append_attribute(xml, "name", run.suite_name);
  // Ignored cases count here too: three cases run and one left out give tests="4" skipped="1".
  append_attribute(xml, "tests", std::to_string(entries.size()));
  append_attribute(xml, "failures", std::to_string(failures));
  append_attribute(xml, "errors", "0");
  append_attribute(xml, "skipped", std::to_string(run.left_out_ignored.size()));
  append_attribute(xml, "time", seconds_text(run.duration));
  xml += ">\n";
  std::vector<std::pair<std::string_view, std::string>> properties;
  if (!run.tool.empty()) properties.emplace_back("tool", run.tool);
  // The names are views of string literals, which outlive the vector; the values must be owned,
  // since to_string returns a temporary.
  if (run.shuffle_seed) properties.emplace_back("shuffle_seed", std::to_string(*run.shuffle_seed));
  if (!properties.empty()) {
    xml += "  <properties>\n";
    for (const auto& [name, value] : properties) {
      xml += "    <property";
      append_attribute(xml, "name", name);
      append_attribute(xml, "value", value);
      xml += "/>\n";
    }
    xml += "  </properties>\n";
  }
  for (const Entry& entry : entries) append_testcase(xml, entry, run.show_output);
  xml += "</testsuite>\n";
  return xml;
}

void write_junit_report(const std::string& path, const JunitRun& run) {
  try {
    replace_file(path, junit_xml(run));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("write JUnit report '" + path + "': " + error.what());
  }
}

}  // namespace runner
