// The model's judgement of the runs of kez that can do nothing: one with a
// command line its table of commands does not list (a usage error, exit 2,
// said on stderr) or that asks for its usage or version (printed, exit 0),
// and one told no kezery. None reads stdin as a message or an event, and
// none changes anything in the home.
#include "scenario/describe.hpp"
#include "scenario/model.hpp"

namespace scenario {

Verdict ContractModel::other_command(const Step& step, const RunEvidence& run) const {
  const RunOutput& output = run.output;
  std::string line = "kez";
  for (const std::string& argument : step.arguments) line += " " + json_quoted(argument);
  const bool usage = asks_for_usage(step.arguments);
  const std::string what = line + (usage ? ", which asks for its usage or version," : "");
  if (usage && (output.exit_code != 0 || is_blank(output.out))) {
    return Disagreement{"usage and version are printed",
                        what + " should print them on stdout and exit 0",
                        "it exited " + std::to_string(output.exit_code) + " and printed " +
                            excerpt(output.out)};
  }
  if (!usage && (output.exit_code != 2 || is_blank(output.err))) {
    return Disagreement{"any other command line is a usage error",
                        what + " is no command of kez's, so it should say so on stderr and exit 2",
                        "it exited " + std::to_string(output.exit_code) + " and wrote " +
                            excerpt(output.err) + " on stderr"};
  }
  const std::string changes = describe_tree_changes(run.before, run.after, {});
  if (changes.empty()) return std::nullopt;
  return Disagreement{"a command line kez does not run changes nothing",
                      what + " should change nothing in the home", "it " + changes};
}

// A run told no kezery (ZEB_HOME unset, HOME empty) finds none: it says why
// on stderr, prints nothing and changes nothing; deliver fails (1, or 2 where
// it refuses its input first), the hooks exit 0 as they always do.
Verdict ContractModel::no_kezery(const Step& step, const RunEvidence& run) const {
  const RunOutput& output = run.output;
  const bool deliver = step.kind == StepKind::deliver;
  const std::string what = std::string(deliver                             ? "deliver"
                                       : step.kind == StepKind::hook_check ? "hook-check"
                                                                           : "hook-idle") +
                           " with ZEB_HOME unset and HOME empty";
  const bool exit_kept =
      deliver ? output.exit_code == 1 || output.exit_code == 2 : output.exit_code == 0;
  if (!exit_kept || !is_blank(output.out) || is_blank(output.err)) {
    return Disagreement{"a run that finds no kezery says why",
                        what + " finds no kezery, so it should print nothing, say why on stderr " +
                            "and exit " + (deliver ? "1" : "0"),
                        "it exited " + std::to_string(output.exit_code) + ", printed " +
                            excerpt(output.out) + " and wrote " + excerpt(output.err) +
                            " on stderr"};
  }
  const std::string changes = describe_tree_changes(run.before, run.after, {});
  if (changes.empty()) return std::nullopt;
  return Disagreement{"a run that finds no kezery changes nothing",
                      what + " should change nothing in the home", "it " + changes};
}

}  // namespace scenario
