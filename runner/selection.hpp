// Which cases a run takes, from the name filters and the ignored mode.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "runner/case.hpp"

namespace runner {

enum class IgnoredMode {
  leave_out,  // ignored cases are reported as ignored and not run
  only,       // only ignored cases run
  include,    // ignored cases run like the others
};

struct SelectionRules {
  std::vector<std::string> filters{};  // a case matches when its name contains any; none: all
  std::vector<std::string> skips{};    // a case whose name contains any is left out
  bool exact = false;                  // filters and skips must equal the whole name
  std::vector<std::string> groups{};   // a case must belong to one of them; none: any
  IgnoredMode ignored = IgnoredMode::leave_out;
};

// The cases of a run, each list in byte order of the names. Pointers refer
// into the span given to select_cases.
struct Selection {
  std::vector<const CaseDescriptor*> to_run;
  std::vector<const CaseDescriptor*> left_out_ignored;  // reported as ignored, counted skipped
  // Every case the run reports on, run or left out: what --list prints.
  std::vector<const CaseDescriptor*> listed;
};

// Whether `descriptor` passes the groups, filters and skips of `rules`.
bool case_selected(const CaseDescriptor& descriptor, const SelectionRules& rules);

Selection select_cases(std::span<const CaseDescriptor> cases, const SelectionRules& rules);

// The names in rules.groups that no case of `cases` belongs to.
std::vector<std::string> unknown_groups(std::span<const CaseDescriptor> cases,
                                        const SelectionRules& rules);

// The groups of `cases`, in the order their first case comes.
std::vector<const CaseGroup*> groups_of(std::span<const CaseDescriptor> cases);

// Why `rules` leave no case of `cases` to run, as a phrase for the user: the
// filters that match no name, with the closest names when some are near
// ("no case name contains 'hook_chek'; closest: hook_check"), the --skip
// patterns that leave out every case the filters take, or the ignored mode
// that keeps the rest from running. Meant for a selection whose to_run is
// empty.
std::string why_nothing_runs(std::span<const CaseDescriptor> cases, const SelectionRules& rules);

}  // namespace runner
