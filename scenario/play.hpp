// Playing one story: the steps in order, each run of the tool judged by the
// model from its evidence, until the first disagreement. The home the story
// is played on is the suite's, behind a Stage.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "scenario/describe.hpp"
#include "scenario/evidence.hpp"
#include "scenario/model.hpp"
#include "scenario/shrink.hpp"
#include "scenario/story.hpp"

namespace scenario {

// A run of the tool that outlasted its time limit; its what() is the
// launcher's failure text.
class RunOutlasted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A home that a story is played on, its perches already registered as the
// story's agents: what the suite does to it.
class Stage {
 public:
  virtual ~Stage() = default;
  // The home's tree as it is now.
  virtual Tree snapshot() = 0;
  // Runs the tool as `step` (a run of kez) says. Throws RunOutlasted for a
  // run that outlasted its limit, where a run is limited.
  virtual RunOutput run(const Step& step) = 0;
  // Does what `step`, a step of the host or of another program, does to the
  // home, and tells `model`.
  virtual void lay_out(const Step& step, ContractModel& model) = 0;
  // The rows of `agent`'s spool.db now, in id order. Reading a spool may
  // fold its log into it, which changes the tree.
  virtual std::vector<StoredRow> rows(const std::string& agent) = 0;
  // The home's path as the tool's output names it.
  virtual std::string home_text() const = 0;
};

// Plays `story` on `stage`, stopping at the first run that the model and the
// tool disagree on; a run that outlasted its limit is one, under the rule
// "a run ends". The disagreeing run's output names the home "$HOME", which
// the next play of the story does not share. The tree is read once before
// each run and once after it: the tree after one run is the tree before the
// next unless a step laid something out or the model read a spool. Throws
// what the stage throws but RunOutlasted.
PlayOutcome play_story(const Scenario& story, Stage& stage);

}  // namespace scenario
