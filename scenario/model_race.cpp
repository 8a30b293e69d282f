// The model's judgement of a hook-check that a deliver to its own agent
// raced: the two must end as if one had run after the other.
#include <algorithm>

#include "scenario/describe.hpp"
#include "scenario/model.hpp"

namespace scenario {

// The deliver must queue its message as any (exit 0, silent). If the
// hook-check showed it, the deliver ran first: the message is queued, then
// the hook-check judged as any. Else the hook-check ran first: it is judged
// on the home without the new row (and with .has-messages as the rows it
// left ask), and then the message must wait, with .has-messages there.
Verdict ContractModel::judge_raced(const Step& step, const RunEvidence& run) {
  const RunOutput::Raced& raced = *run.output.raced;
  const std::string& agent = step.raced_by_deliver_to;
  const std::string what = "deliver to " + json_quoted(agent) + " from " +
                           json_quoted(step.sender) + ", racing a hook-check for " +
                           json_quoted(step.session) + ",";
  ModelPerch* const recipient = perch(agent);
  if (!recipient) {
    // A shorter story without the agent: the deliver has no perch to go to.
    if (raced.exit_code == 1 && !is_blank(raced.err)) return hook_check(step, run);
    return Disagreement{"a raced delivery to no perch fails",
                        what + " should fail with exit 1 saying why: " + agent + " has no perch",
                        "it exited " + std::to_string(raced.exit_code)};
  }
  if (raced.exit_code != 0) {
    return Disagreement{"a raced delivery queues", what + " should queue the message and exit 0",
                        "it exited " + std::to_string(raced.exit_code) +
                            (is_blank(raced.err) ? std::string() : ": " + excerpt(raced.err))};
  }
  if (!raced.err.empty()) {
    return Disagreement{"a run without a problem is silent",
                        what + " should queue the message without a word on stderr",
                        "it wrote " + excerpt(raced.err)};
  }
  const auto is_raced_message = [&](const StoredRow& row) {
    return row.from_id == step.sender && row.body == step.body;
  };
  if (!m_deliveries_in_spool) {
    const std::vector<StoredRow> rows = run.rows(agent);
    m_deliveries_in_spool = std::any_of(rows.begin(), rows.end(), is_raced_message);
    note_choice("where deliver keeps a message",
                *m_deliveries_in_spool ? "a row of the perch's spool.db" : "not in spool.db");
  }
  const auto queue_it = [&] {
    recipient->rows.push_back({{step.sender, step.body}, ModelRow::State::pending, true, 0});
    recipient->has_messages = true;
  };
  // The raced body is plain text, written in JSON as it is.
  if (run.output.out.find(step.body) != std::string::npos) {
    queue_it();
    return hook_check(step, run);
  }
  // The hook-check's home: the new row taken out, and .has-messages there
  // only while what it left pending asks for it.
  const auto is_raced = [&](const StoredRow& row) {
    return is_raced_message(row) && row.delivered == 0;
  };
  const auto rows_before_the_deliver = [&](const std::string& of) {
    std::vector<StoredRow> rows = run.rows(of);
    if (of == agent) {
      const auto raced_row = std::find_if(rows.rbegin(), rows.rend(), is_raced);
      if (raced_row != rows.rend()) rows.erase(std::next(raced_row).base());
    }
    return rows;
  };
  const std::vector<StoredRow> left = rows_before_the_deliver(agent);
  Tree after = run.after;
  const std::string marker = perch_entry(agent) + "/.has-messages";
  if (std::any_of(left.begin(), left.end(),
                  [](const StoredRow& row) { return row.delivered == 0; })) {
    after[marker] = "";
  } else {
    after.erase(marker);
  }
  if (Verdict verdict =
          hook_check(step, RunEvidence{run.output, run.before, after, rows_before_the_deliver})) {
    return verdict;
  }
  const std::vector<StoredRow> rows = run.rows(agent);
  if (*m_deliveries_in_spool && std::none_of(rows.begin(), rows.end(), is_raced)) {
    return Disagreement{"a raced message waits",
                        what + " committed after the drain, so its message should wait",
                        "the rows read " + describe_rows(rows)};
  }
  queue_it();
  if (!marker_present(run.after, agent, ".has-messages")) {
    return Disagreement{"a message that waits keeps .has-messages",
                        what + " committed after the drain, so .has-messages should be in " +
                            agent + "'s perch while its message waits",
                        "there is none"};
  }
  return std::nullopt;
}

}  // namespace scenario
