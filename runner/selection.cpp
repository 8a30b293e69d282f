/*
 * Decides which cases a run takes and, when it takes none, explains why. A case must belong to a
 * group asked for, match a filter and match no skip; only then does the ignored mode decide
 * whether it runs, is reported as left out or is dropped. The explanation repeats these steps in
 * the same order and stops at the first that leaves nothing, so the two have to be changed
 * together. Results point into the caller's cases, which must outlive them.
 */
#include "runner/selection.hpp"

#include <algorithm>

#include "runner/closest_names.hpp"

namespace runner {
namespace {

// Without exact, an empty pattern matches every name, as find returns 0 for it.
bool matches(std::string_view name, std::string_view pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

// False for an empty list. That suits skips, where no pattern leaves out nothing, but callers must
// test for empty filters themselves, as no filter means every case.
bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

// 'a', 'b' or 'c'
std::string quoted_list(const std::vector<std::string>& items, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With three items, i = 1 adds a comma and i = 2, the last, adds the joint; a single item gets
    // neither.
    if (i != 0) text += i + 1 == items.size() ? std::string(last_joint) : std::string(", ");
    text += "'" + items[i] + "'";
  }
  return text;
}

// a, b, c
std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// No groups asked for admits every case, even one without a group. Otherwise a case without a
// group is out, and group names are compared whole whether or not exact is set.
bool in_groups(const CaseDescriptor& descriptor, const SelectionRules& rules) {
  if (rules.groups.empty()) return true;
  return descriptor.group != nullptr && std::find(rules.groups.begin(), rules.groups.end(),
                                                  descriptor.group->name) != rules.groups.end();
}

// Expects the cases already narrowed to the groups asked for, so the closest names come from those
// groups alone.
std::string no_name_matches(std::span<const CaseDescriptor> cases, const SelectionRules& rules) {
  std::string reason = rules.exact ? "no case is named " : "no case name contains ";
  reason += quoted_list(rules.filters, " or ");
  if (!rules.groups.empty())
    reason += (rules.groups.size() == 1 ? " in group " : " in groups ") +
              quoted_list(rules.groups, " or ");
  std::vector<std::string_view> names;
  for (const CaseDescriptor& descriptor : cases) names.push_back(descriptor.name);
  std::sort(names.begin(), names.end());
  // The limit holds for all filters together: if the first filter brings three names, later ones
  // add none. A name close to two filters is kept once.
  constexpr std::size_t k_shown = 3;
  std::vector<std::string> closest;
  for (const std::string& filter : rules.filters) {
    for (std::string& name : closest_names(filter, names, !rules.exact, k_shown)) {
      if (closest.size() < k_shown &&
          std::find(closest.begin(), closest.end(), name) == closest.end())
        closest.push_back(std::move(name));
    }
  }
  if (!closest.empty()) reason += "; closest: " + name_list(closest);
  return reason;
}

}  // namespace

// Skips are tested last and win: a case that both a filter and a skip match is left out.
bool case_selected(const CaseDescriptor& descriptor, const SelectionRules& rules) {
  if (!in_groups(descriptor, rules)) return false;
  const std::string_view name = descriptor.name;
  if (!rules.filters.empty() && !matches_any(name, rules.filters, rules.exact)) return false;
  return !matches_any(name, rules.skips, rules.exact);
}

// Keeps the order in which the groups were asked for, so the caller can report the first unknown
// one.
std::vector<std::string> unknown_groups(std::span<const CaseDescriptor> cases,
                                        const SelectionRules& rules) {
  std::vector<std::string> unknown;
  for (const std::string& group : rules.groups) {
    if (std::none_of(cases.begin(), cases.end(), [&](const CaseDescriptor& descriptor) {
          return descriptor.group != nullptr && descriptor.group->name == group;
        }))
      unknown.push_back(group);
  }
  return unknown;
}

// Groups come in the order of their first case. They are told apart by address, so two groups with
// the same name would both be listed.
std::vector<const CaseGroup*> groups_of(std::span<const CaseDescriptor> cases) {
  std::vector<const CaseGroup*> groups;
  for (const CaseDescriptor& descriptor : cases) {
    if (descriptor.group != nullptr &&
        std::find(groups.begin(), groups.end(), descriptor.group) == groups.end())
      groups.push_back(descriptor.group);
  }
  return groups;
}

Selection select_cases(std::span<const CaseDescriptor> cases, const SelectionRules& rules) {
  // Pointers are sorted, not cases, so the caller's table is left alone. The sort is stable: cases
  // with equal names keep their given order.
  std::vector<const CaseDescriptor*> ordered;
  ordered.reserve(cases.size());
  for (const CaseDescriptor& descriptor : cases) ordered.push_back(&descriptor);
  // string_view compares with char_traits<char>, which orders bytes unsigned.
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [](const CaseDescriptor* a, const CaseDescriptor* b) { return a->name < b->name; });

  Selection selection;
  for (const CaseDescriptor* descriptor : ordered) {
    if (!case_selected(*descriptor, rules)) continue;
    // Include runs everything. Otherwise the case's ignored flag must equal "mode is only": with
    // only, true == true runs the ignored cases; with leave_out, false == false runs the rest.
    const bool runs = rules.ignored == IgnoredMode::include ||
                      (rules.ignored == IgnoredMode::only) == descriptor->ignored;
    if (runs) {
      selection.to_run.push_back(descriptor);
    } else if (rules.ignored == IgnoredMode::leave_out) {
      selection.left_out_ignored.push_back(descriptor);
    } else {
      continue;  // --ignored: the other cases are filtered out, not reported
    }
    // Reached by cases that run and by those left out as ignored, so listed holds both, merged in
    // name order.
    selection.listed.push_back(descriptor);
  }
  return selection;
}

// Meant for a selection with nothing to run; the last answers are deduced from that and would be
// untrue otherwise.
std::string why_nothing_runs(std::span<const CaseDescriptor> cases, const SelectionRules& rules) {
  if (cases.empty()) return "there are no cases";
  std::vector<CaseDescriptor> grouped;  // the cases of the groups asked for
  for (const CaseDescriptor& descriptor : cases) {
    if (in_groups(descriptor, rules)) grouped.push_back(descriptor);
  }
  if (grouped.empty())
    return (rules.groups.size() == 1 ? "no case belongs to group " : "no case belongs to groups ") +
           quoted_list(rules.groups, " or ");
  // Points into grouped, which must not grow from here on, or the pointers would dangle.
  std::vector<const CaseDescriptor*> taken;  // by the groups and filters, before the skips
  for (const CaseDescriptor& descriptor : grouped) {
    if (rules.filters.empty() || matches_any(descriptor.name, rules.filters, rules.exact))
      taken.push_back(&descriptor);
  }
  if (taken.empty()) return no_name_matches(grouped, rules);

  // taken is not empty here, so all_of cannot succeed for want of cases; with no skips it is false
  // at once.
  if (std::all_of(taken.begin(), taken.end(), [&](const CaseDescriptor* descriptor) {
        return matches_any(descriptor->name, rules.skips, rules.exact);
      })) {
    // Names just the skips that hit a taken case: for alpha with --skip ph --skip zulu, only 'ph'
    // appears, and the verb becomes "leaves".
    std::vector<std::string> skips_used;
    for (const std::string& skip : rules.skips) {
      if (std::any_of(taken.begin(), taken.end(), [&](const CaseDescriptor* descriptor) {
            return matches(descriptor->name, skip, rules.exact);
          }))
        skips_used.push_back(skip);
    }
    return "--skip " + quoted_list(skips_used, " and ") +
           (skips_used.size() == 1 ? " leaves" : " leave") + " out every case" +
           (rules.filters.empty() ? ""
                                  : " that " + quoted_list(rules.filters, " or ") + " selects");
  }
  // At least one case got past the skips and still did not run, so the ignored mode is the cause.
  // Under only, that means none of them is ignored.
  if (rules.ignored == IgnoredMode::only)
    return "none of the cases selected is ignored, as --ignored asks";
  std::vector<std::string> ignored;
  // Selecting again gives the names in sorted order. The loop binds to a member of the temporary
  // Selection, which keeps the whole object alive until the loop ends.
  for (const CaseDescriptor* descriptor : select_cases(cases, rules).left_out_ignored)
    ignored.emplace_back(descriptor->name);
  return "the cases selected are ignored (" + name_list(ignored) + "); --include-ignored runs them";
}

}  // namespace runner
