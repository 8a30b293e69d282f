/*
 * Cuts a failing story down greedily. shrink_round offers candidates without an agent, then
 * without blocks of steps, then with shorter bodies, and the still_fails callback in shrink makes
 * one current only if it breaks the same rule. Candidates are copies, so a rejected one leaves the
 * story untouched. A success replaces the story under the running loops, which is why they read
 * its size afresh each time.
 */
#include "scenario/shrink.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace scenario {

bool is_well_formed(const Scenario& scenario) {
  std::set<std::string> agents;
  for (const Registration& agent : scenario.agents) agents.insert(agent.agent);
  // While something planted stands, only runs of kez come, then the step
  // that takes it away: it concerns the home's layout, which the other
  // steps of the host and other programs assume.
  const Step* standing = nullptr;
  for (const Step& step : scenario.steps) {
    if (runs_the_tool(step.kind)) continue;
    if (!agents.contains(step.agent)) return false;
    if (step.kind == StepKind::unplant) {
      if (standing == nullptr || standing->agent != step.agent || standing->site != step.site) {
        return false;
      }
      standing = nullptr;
    } else if (standing != nullptr) {
      return false;
    } else if (step.kind == StepKind::plant) {
      standing = &step;
    }
  }
  // A plant still standing at the end is accepted, since cutting a story after its failing step
  // can drop the unplant.
  return true;
}

Scenario without_agent(const Scenario& scenario, std::size_t agent) {
  Scenario shorter = scenario;
  const std::string id = scenario.agents[agent].agent;
  shorter.agents.erase(shorter.agents.begin() + static_cast<std::ptrdiff_t>(agent));
  // Hook runs stay even when their agent goes; other runs must be removed here, as is_well_formed
  // does not check the agent of a run.
  std::erase_if(shorter.steps, [&](const Step& step) {
    return step.kind != StepKind::hook_check && step.kind != StepKind::hook_idle &&
           step.agent == id;
  });
  return shorter;
}

Scenario without_steps(const Scenario& scenario, std::size_t from, std::size_t count) {
  Scenario shorter = scenario;
  const auto first = shorter.steps.begin() + static_cast<std::ptrdiff_t>(from);
  // The last block may be shorter than `count`; `from` must not exceed the number of steps, or the
  // subtraction wraps.
  shorter.steps.erase(
      first, first + static_cast<std::ptrdiff_t>(std::min(count, shorter.steps.size() - from)));
  return shorter;
}

std::optional<std::string> shorter_body(std::string_view body) {
  constexpr std::size_t k_short_characters = 24;
  std::size_t end = 0;
  for (std::size_t characters = 0; characters < k_short_characters; ++characters) {
    if (end == body.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(body[end]);
    // The lead byte gives the sequence's length, so the cut never splits a character: thirty
    // two-byte letters (60 bytes) become 24 (48 bytes).
    end += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  if (end >= body.size()) return std::nullopt;
  return std::string(body.substr(0, end));
}

namespace {

// One round of shrinking the story `still_fails` keeps: each way of making
// it shorter, in turn, while it still fails. Whether any helped.
template <class StillFails>
bool shrink_round(Shrunk& shrunk, StillFails& still_fails) {
  bool progress = false;
  for (std::size_t agent = 0; agent < shrunk.story.agents.size() && !shrunk.bounded;) {
    if (still_fails(without_agent(shrunk.story, agent))) {
      progress = true;
    } else {
      // Advance only on failure: after a removal the next agent has moved into this index.
      ++agent;
    }
  }
  // Large blocks go first to save plays: ten steps are tried in blocks of 5, 2 and 1.
  for (std::size_t chunk = std::max<std::size_t>(shrunk.story.steps.size() / 2, 1);; chunk /= 2) {
    for (std::size_t from = 0; from < shrunk.story.steps.size() && !shrunk.bounded;) {
      if (still_fails(without_steps(shrunk.story, from, chunk))) {
        progress = true;
      } else {
        from += chunk;
      }
    }
    // Halving 1 would give a block of 0, which never moves `from` on.
    if (chunk == 1) break;
  }
  for (std::size_t index = 0; index < shrunk.story.steps.size() && !shrunk.bounded; ++index) {
    if (const std::optional<std::string> body = shorter_body(shrunk.story.steps[index].body)) {
      Scenario candidate = shrunk.story;
      candidate.steps[index].body = *body;
      if (still_fails(std::move(candidate))) progress = true;
    }
  }
  return progress;
}

}  // namespace

Shrunk shrink(const Scenario& scenario, PlayOutcome outcome, const PlayStory& play,
              const ShrinkBounds& bounds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up_at = Clock::now() + bounds.most_time;
  Shrunk shrunk{scenario, std::move(outcome)};
  // `outcome` must hold a failed step; the steps after it were not played and cannot matter.
  shrunk.story.steps.resize(*shrunk.outcome.failed_step + 1);
  const auto still_fails = [&](Scenario candidate) {
    // Checked before the bounds, so a malformed candidate costs no play.
    if (!is_well_formed(candidate)) return false;
    if (shrunk.plays >= bounds.most_plays || Clock::now() >= give_up_at) {
      shrunk.bounded = true;
      return false;
    }
    ++shrunk.plays;
    PlayOutcome tried = play(candidate);
    // Another rule broken is a different disagreement, and following it would lose the one being
    // shrunk.
    if (!tried.failed_step || tried.disagreement.rule != shrunk.outcome.disagreement.rule) {
      return false;
    }
    // The candidate may fail earlier than its last step: failing at index 2 of 6 leaves three
    // steps.
    candidate.steps.resize(*tried.failed_step + 1);
    shrunk.story = std::move(candidate);
    shrunk.outcome = std::move(tried);
    return true;
  };
  // A removal can make an earlier rejected one possible, so rounds repeat until one brings nothing
  // or a bound is met.
  while (!shrunk.bounded && shrink_round(shrunk, still_fails)) {
  }
  return shrunk;
}

}  // namespace scenario
