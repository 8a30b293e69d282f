// The model: what kez's contract asks of every run of a story, written apart
// from kez. It follows the story's steps (the host's and other programs'
// through the calls named for them, kez's runs through judge) and judges
// each run from its evidence alone. Where the contract leaves the tool a
// choice, it accepts every sound answer and notes the one the tool took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_reading/host_reading.hpp"
#include "scenario/evidence.hpp"
#include "scenario/story.hpp"

namespace scenario {

// A run on which the model and the tool disagree.
struct Disagreement {
  // Which rule of the contract the run broke: a shorter story tells the same
  // fault only when its run breaks the same rule.
  std::string_view rule;
  std::string expected;  // what the model expected of the run
  std::string got;       // what the tool did
};
// None when the run did what the contract asks.
using Verdict = std::optional<Disagreement>;

// One message that a perch's spool.db should hold: every message queued, by
// deliver or by another program, in the order queued.
struct ModelRow {
  enum class State { pending, shown, expired };
  host_reading::ShownMessage message;
  State state = State::pending;
  bool by_deliver = false;       // else laid by another program
  std::int64_t ttl_seconds = 0;  // as asked of deliver, or as laid
};

// What the contract says of one agent's perch.
struct ModelPerch {
  std::string agent;
  std::optional<std::string> session;  // what its info.json names; none in a perch the tool made
  // The order of its registration among the story's: a later one wrote its
  // info.json later.
  std::size_t registered = 0;
  std::vector<ModelRow> rows;  // in queue order
  bool has_messages = false;
  bool idle_ready = false;
  std::multiset<std::string> inbox;  // the contents of its .msg files

  // The rows still to be shown, in queue order.
  std::vector<std::size_t> queue() const;
};

// How a judgement names a hook step's session, after "for ": "\"sess-a1\", a's
// session,", "\"sess-x\", no perch's session," or, when its run is told none,
// "no session (neither the event nor KEZ_SESSION_ID names one),".
std::string hook_subject(const Step& step, const ModelPerch* owner);

class ContractModel {
 public:
  // A home whose perches are `agents`', registered in that order, with
  // nothing queued and no marker.
  explicit ContractModel(const std::vector<Registration>& agents);

  // What the host and other programs do, as the step says.
  void restart(const Step& step);
  void lay_row(const Step& step);
  void drop_inbox_file(const Step& step, std::string content);
  void edit_marker(const Step& step);
  // An empty spool.db and .has-messages left in `step.agent`'s perch: no
  // message waits in it.
  void leave_empty_spool(const Step& step);
  // Another program leaves `step.planted` at `step.site` (what lay there set
  // aside, a marker removed); `shown_as` is what the home's tree shows at its
  // name then. `unplant` takes it away and puts back what was set aside.
  void plant(const Step& step, std::string shown_as);
  void unplant(const Step& step);

  // Judges one run of kez, the step `step`, and takes in what it left; none
  // when the run did what the contract asks. After a disagreement the model
  // is not to be asked again.
  Verdict judge(const Step& step, const RunEvidence& run);

  // The choices the tool made where the contract leaves one, as seen so far:
  // "topic: answer; topic: answer, then answer", or "none seen".
  std::string choices() const;

 private:
  ModelPerch* perch(std::string_view agent);
  std::size_t naming(std::string_view session) const;
  ModelPerch* owner_of(std::string_view session, const Tree& before);
  // The perch a hook step acts on: none when its run is told no session.
  ModelPerch* hook_owner(const Step& step, const Tree& before);
  void note_choice(const std::string& topic, const std::string& answer);

  // What a planted thing asks of a run (model_planted.cpp).
  struct Standing {
    Step step;
    std::string entry;                   // its name in the home's tree
    std::string shown_as;                // what the tree showed there as it was laid
    std::optional<std::string> session;  // info.json: the session its perch named
  };
  Verdict refusals_told(const Step& step, const RunOutput& output) const;
  // Whether the system refused the run a call on `file` (a name in its
  // directory).
  static bool refused_on(const RunOutput& output, std::string_view file);
  Verdict event_read_whole(const Step& step, const RunOutput& output);
  // The modes of the spools and the cache the run created (model_file_modes.cpp).
  static Verdict files_made_private(const RunEvidence& run);
  bool gave_up_on_unreadable_stdin(const Step& step, const RunEvidence& run);
  Verdict judge_run(const Step& step, const RunEvidence& run);
  Verdict judge_leftover(const Step& step, const RunEvidence& run);
  Verdict judge_planted(const Step& step, const RunEvidence& run);
  Verdict unusable_spool(const Step& step, const RunEvidence& run, const std::string& what);
  // Whether the planted thing lies at `site` (of `agent`'s perch) in `tree`
  // as it was laid.
  bool planted_lies(const Tree& tree, PlantSite site, std::string_view agent = {}) const;

  Verdict deliver(const Step& step, const RunEvidence& run);
  Verdict deliver_refused(const Step& step, const RunEvidence& run, const std::string& what,
                          const std::string& must_refuse, const std::vector<std::string>& choices);
  Verdict deliver_failed(const Step& step, ModelPerch& recipient, const RunEvidence& run,
                         const std::string& what);
  Verdict drain_rolled_back(const Step& step, const RunEvidence& run, ModelPerch& perch,
                            const std::string& what, const std::vector<std::size_t>& queue,
                            std::size_t& shown);
  Verdict hook_check(const Step& step, const RunEvidence& run);
  Verdict hook_check_shown(const Step& step, const RunEvidence& run, ModelPerch& perch,
                           const std::string& what, std::size_t& shown);
  Verdict hook_check_markers(const Step& step, const RunEvidence& run, ModelPerch& perch,
                             const std::string& what, std::size_t remaining);
  Verdict hook_idle(const Step& step, const RunEvidence& run);
  Verdict judge_raced(const Step& step, const RunEvidence& run);
  Verdict other_command(const Step& step, const RunEvidence& run) const;
  Verdict no_kezery(const Step& step, const RunEvidence& run) const;
  Verdict silent(const Step& step, const RunEvidence& run, const std::string& what);
  Verdict cache_kept(const Step& step, const RunEvidence& run, const ModelPerch* owner,
                     const std::string& what) const;
  Verdict ambiguity_told(const Step& step, const RunEvidence& run, const std::string& what);
  ModelPerch* settled_by_cache(std::string_view session, const Tree& before);
  Verdict changes_nothing(const Step& step, const RunEvidence& run, const std::string& what) const;
  Verdict stays_in_perch(const RunEvidence& run, const ModelPerch& perch,
                         const std::string& what) const;
  Verdict inbox_unchanged(const ModelPerch& perch, const RunEvidence& run, const std::string& what);
  Verdict spool_rows(const ModelPerch& perch, const std::vector<StoredRow>& rows,
                     const std::string& what, bool after_drain = false);

  std::vector<ModelPerch> m_perches;
  std::size_t m_registrations = 0;  // the story's registrations so far
  // Whether deliver keeps its messages as rows of the perch's spool.db:
  // unknown until a deliver queues one.
  std::optional<bool> m_deliveries_in_spool;
  std::vector<std::pair<std::string, std::string>> m_choices;  // topic, the answers seen
  std::optional<Standing> m_plant;  // what another program planted, while it stands
};

}  // namespace scenario
