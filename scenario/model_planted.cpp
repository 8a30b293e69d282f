// The model's judgement of a run while something another program planted
// lies at a name kez reads or writes: kez never reads or writes through it,
// never hangs on it, says on stderr what it could not use, and otherwise does
// its job as the contract says.
#include <algorithm>
#include <string_view>

#include "scenario/describe.hpp"
#include "scenario/model.hpp"

namespace scenario {
namespace {

std::string run_text(const Step& step) {
  if (step.kind == StepKind::deliver) {
    return "deliver to " + json_quoted(step.agent) + " from " + json_quoted(step.sender);
  }
  const std::optional<std::string> session = session_read(step);
  return std::string(step.kind == StepKind::hook_check ? "hook-check" : "hook-idle") + " for " +
         (session ? json_quoted(*session) : "no session");
}

bool is_hook(const Step& step) {
  return step.kind == StepKind::hook_check || step.kind == StepKind::hook_idle;
}

// The lines of `err` that start "kez: ", the way kez reports each problem.
std::size_t problem_lines(std::string_view err) {
  std::size_t lines = 0;
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    if (err.substr(start, end - start).starts_with("kez: ")) ++lines;
    start = end + 1;
  }
  return lines;
}

}  // namespace

Verdict ContractModel::judge_planted(const Step& step, const RunEvidence& run) {
  const Standing standing = *m_plant;
  const PlantSite site = standing.step.site;
  const std::string& agent = standing.step.agent;
  const std::string what =
      run_text(step) + " with " + planted_text(standing.step.planted) + " at " + standing.entry;
  // Whether the thing still lies there as the run begins: a database of
  // another program's may have been switched to WAL mode by a run before.
  const bool stood = site == PlantSite::spool ? run.before.contains(standing.entry)
                                              : planted_lies(run.before, site);
  // What becomes of another process's temporary file is judged apart below:
  // it is not the rest of the run's business.
  Tree before = run.before;
  Tree after = run.after;
  if (site == PlantSite::cache_temporary) {
    before.erase(standing.entry);
    after.erase(standing.entry);
  }
  const RunEvidence seen{run.output, before, after, run.rows};
  ModelPerch* const planted = perch(agent);
  ModelPerch* const owner = is_hook(step) ? hook_owner(step, run.before) : nullptr;
  const bool for_the_perch =
      step.kind == StepKind::deliver ? step.agent == agent : owner == planted;
  if (stood && site == PlantSite::spool && for_the_perch && step.kind != StepKind::hook_idle) {
    return unusable_spool(step, seen, what);
  }
  if (Verdict verdict = judge_run(step, seen)) return verdict;
  if (!stood) return std::nullopt;

  const auto found = run.after.find(standing.entry);
  const bool kept = found != run.after.end() && found->second == run.before.at(standing.entry);
  const bool marker = site == PlantSite::has_messages || site == PlantSite::idle_ready;
  // A marker hook-check removes, another process's temporary file left over
  // a minute ago (a link or a FIFO there too), and a cache that a hook
  // replaces may go; all else stays as it lay: a temporary file written a
  // moment ago is another process's replacement of the cache under way.
  const bool stale = standing.step.planted == Planted::stale_file ||
                     standing.step.planted == Planted::just_stale_file ||
                     standing.step.planted == Planted::stale_link ||
                     standing.step.planted == Planted::stale_fifo;
  const bool may_change =
      (marker && step.kind == StepKind::hook_check && for_the_perch && found == run.after.end()) ||
      (stale && found == run.after.end()) || (site == PlantSite::session_cache && is_hook(step));
  if (!kept && !may_change) {
    return Disagreement{"what kez cannot use stays as it lay",
                        what + " should leave " + standing.entry + " as it lay (" +
                            excerpt(run.before.at(standing.entry)) + ")",
                        found == run.after.end() ? "it removed it"
                                                 : "it left " + excerpt(found->second) + " there"};
  }
  // The next look through the perches removes a stale temporary file: a
  // hook told a session that no cache line settles.
  const std::optional<std::string> told = session_read(step);
  // (Where the system refused to remove it, the run tells that instead.)
  if (stale && found != run.after.end() && is_hook(step) && told &&
      !settled_by_cache(*told, run.before) &&
      !refused_on(run.output, standing.entry.substr(standing.entry.rfind('/') + 1))) {
    return Disagreement{
        "a stale cache temporary goes at the next scan",
        what + " looks through the perches, so it should remove " + standing.entry +
            (standing.step.planted == Planted::just_stale_file ? ", left over a minute ago"
                                                               : ", left over an hour ago"),
        "it left it there"};
  }
  bool must_report = false;
  switch (site) {
    case PlantSite::has_messages:
      // deliver cannot create the marker; hook-check that drained all
      // cannot remove one it left.
      must_report =
          for_the_perch && ((step.kind == StepKind::deliver && run.output.exit_code == 0) ||
                            (step.kind == StepKind::hook_check && kept &&
                             planted->queue().empty() && !step.stdout_unread));
      break;
    case PlantSite::idle_ready:
      must_report = for_the_perch && is_hook(step) && kept;
      break;
    case PlantSite::info_json: {
      // A hook looks through every perch unless a cache line settles its
      // session, and then meets the info.json it cannot use: its own perch's
      // too, which names no session while the thing lies there.
      const std::optional<std::string> session = session_read(step);
      must_report = is_hook(step) && session && !settled_by_cache(*session, run.before);
      break;
    }
    case PlantSite::session_cache:
      // A run told no session looks for no perch.
      must_report = is_hook(step) && session_read(step) &&
                    standing.step.planted != Planted::cache_line_outside;
      break;
    case PlantSite::spool:
    case PlantSite::cache_temporary:
      break;
  }
  if (must_report && is_blank(run.output.err)) {
    return Disagreement{"what kez cannot use it says",
                        what + " should say on stderr what it could not use",
                        "it said nothing there"};
  }
  // A directory at the cache's name can be neither read nor replaced: a hook
  // that looks through the perches for its session and records what it found
  // says both, one line each.
  const std::optional<std::string> session = session_read(step);
  if (site == PlantSite::session_cache && standing.step.planted == Planted::directory &&
      is_hook(step) && owner != nullptr && session && naming(*session) == 1 &&
      problem_lines(run.output.err) < 2) {
    return Disagreement{"each problem its own line",
                        what +
                            " should write two lines starting \"kez: \" on stderr: one for the " +
                            "cache it could not read, one for the cache it could not write",
                        "it wrote " + excerpt(run.output.err)};
  }
  // A hook for a session no perch names says that too: one line each.
  const bool unknown = is_hook(step) && session_read(step) && owner == nullptr;
  if (must_report && unknown && problem_lines(run.output.err) < 2) {
    return Disagreement{"each problem its own line",
                        what + " should write two lines starting \"kez: \" on stderr: one for " +
                            standing.entry + ", which it could not use, one for the session " +
                            "that no perch names",
                        "it wrote " + excerpt(run.output.err)};
  }
  return std::nullopt;
}

// A run that needs the perch's spool, which is not one kez can use: it
// fails as on a corrupt spool, says why and changes nothing (a hook-check
// may have removed .idle-ready before it opened the spool). A spool of kez's
// own table whose triggers refuse changes fails a deliver the same way, and
// a hook-check finds it empty.
Verdict ContractModel::unusable_spool(const Step& step, const RunEvidence& run,
                                      const std::string& what) {
  const RunOutput& output = run.output;
  ModelPerch& planted = *perch(m_plant->step.agent);
  if (step.kind == StepKind::deliver) {
    if (output.exit_code != 1) {
      return Disagreement{"an unusable spool fails deliver",
                          what + " should fail with exit 1: spool.db is no spool kez can use",
                          "it exited " + std::to_string(output.exit_code)};
    }
    if (is_blank(output.err)) {
      return Disagreement{"what kez cannot use it says",
                          what + " should say on stderr why it failed", "it said nothing there"};
    }
    // deliver puts a spool in WAL mode before it learns that the table is
    // not kez's: a database of another program's may be left in WAL mode,
    // its rows as they were.
    Tree after = run.after;
    if (m_plant->step.planted == Planted::foreign_spool ||
        m_plant->step.planted == Planted::refusing_spool) {
      const bool switched = restore_spool_files(after, run.before, planted.agent);
      note_choice("deliver to another program's database",
                  switched ? "left in WAL mode" : "left as it was");
    }
    const RunEvidence seen{output, run.before, after, run.rows};
    if (const std::string stray = stray_changes(seen, {}, false); !stray.empty()) {
      return Disagreement{"a failed run changes nothing",
                          what + " failed, so it should leave the home as it was", "it " + stray};
    }
    return std::nullopt;
  }
  if (output.exit_code != 0) {
    return Disagreement{"hooks exit 0", what + " should exit 0, whatever it meets",
                        "it exited " + std::to_string(output.exit_code)};
  }
  // A spool of kez's own table that refuses changes is one kez reads: empty,
  // it has nothing to show, and its drain changes no row; the agent is busy
  // and nothing is pending, so both markers go.
  if (m_plant->step.planted == Planted::refusing_spool) {
    if (!is_blank(output.out)) {
      return Disagreement{"an empty spool shows nothing",
                          what + " should print nothing: the spool holds no row",
                          "it printed " + excerpt(output.out)};
    }
    for (const std::string_view marker : {".idle-ready", ".has-messages"}) {
      if (marker_present(run.after, planted.agent, marker)) {
        return Disagreement{"an empty spool's drain removes the markers",
                            what + " should remove " + planted.agent + "'s " + std::string(marker) +
                                ": the agent is busy and nothing is pending",
                            "it is present"};
      }
    }
    planted.idle_ready = false;
    planted.has_messages = false;
    return std::nullopt;
  }
  if (!is_blank(output.out)) {
    return Disagreement{"an unusable spool shows nothing",
                        what + " should print nothing: it cannot read the spool",
                        "it printed " + excerpt(output.out)};
  }
  if (!output.err.starts_with("kez: ")) {
    return Disagreement{"what kez cannot use it says",
                        what + " should write a line starting \"kez: \" on stderr",
                        "it wrote " + excerpt(output.err)};
  }
  const std::string idle = perch_entry(planted.agent) + "/.idle-ready";
  Tree after = run.after;
  if (!after.contains(idle) && run.before.contains(idle)) {
    note_choice(".idle-ready before an unusable spool", "removed");
    after[idle] = run.before.at(idle);
  }
  const RunEvidence seen{output, run.before, after, run.rows};
  if (const std::string stray = stray_changes(seen, {}, true); !stray.empty()) {
    return Disagreement{"a failed run changes nothing",
                        what + " failed, so it should change nothing but the session cache",
                        "it " + stray};
  }
  planted.idle_ready = marker_present(run.after, planted.agent, ".idle-ready");
  return std::nullopt;
}

}  // namespace scenario
