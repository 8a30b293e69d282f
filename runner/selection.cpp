#include "runner/selection.hpp"

#include <algorithm>

namespace runner {
namespace {

bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

}  // namespace

bool name_selected(std::string_view name, const SelectionRules& rules) {
  if (!rules.filters.empty() && !matches_any(name, rules.filters, rules.exact)) return false;
  return !matches_any(name, rules.skips, rules.exact);
}

Selection select_cases(std::span<const CaseDescriptor> cases, const SelectionRules& rules) {
  std::vector<const CaseDescriptor*> ordered;
  ordered.reserve(cases.size());
  for (const CaseDescriptor& descriptor : cases) ordered.push_back(&descriptor);
  // string_view compares with char_traits<char>, which orders bytes unsigned.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const CaseDescriptor* a, const CaseDescriptor* b) { return a->name < b->name; });

  Selection selection;
  for (const CaseDescriptor* descriptor : ordered) {
    if (!name_selected(descriptor->name, rules)) continue;
    const bool runs = rules.ignored == IgnoredMode::include ||
                      (rules.ignored == IgnoredMode::only) == descriptor->ignored;
    if (runs) {
      selection.to_run.push_back(descriptor);
    } else if (rules.ignored == IgnoredMode::leave_out) {
      selection.left_out_ignored.push_back(descriptor);
    } else {
      continue;  // --ignored: the other cases are filtered out, not reported
    }
    selection.listed.push_back(descriptor);
  }
  return selection;
}

}  // namespace runner
