// The model's judgement of a run of `kez deliver`.
#include <algorithm>

#include "host_reading/host_reading.hpp"
#include "runner/utf8_sequence.hpp"
#include "scenario/describe.hpp"
#include "scenario/measure.hpp"
#include "scenario/model.hpp"
#include "scenario/refusal.hpp"

namespace scenario {
namespace {

// An id may start with '-', and a command line may read it as an option.
bool has_option_like_id(const Step& step) {
  return step.agent.starts_with('-') || step.sender.starts_with('-');
}

// Whether `err` is one line that starts "kez: " and holds no control
// character but the line feed that ends it.
bool is_one_problem_line(std::string_view err) {
  if (!err.starts_with("kez: ") || !err.ends_with('\n')) return false;
  err.remove_suffix(1);
  return std::none_of(err.begin(), err.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Whether `bytes` are an SQLite database's: its header's opening.
bool is_sqlite_file(std::string_view bytes) {
  return bytes.size() >= 100 && bytes.starts_with(std::string_view("SQLite format 3\0", 16));
}

// Whether the database of `bytes` is in WAL mode: its header's write and
// read versions are 2 (1 in a rollback journal).
bool in_wal_mode(std::string_view bytes) {
  return bytes[18] == 2 && bytes[19] == 2;
}

}  // namespace

Verdict ContractModel::deliver(const Step& step, const RunEvidence& run) {
  const RunOutput& output = run.output;
  const host_reading::ShownMessage message{step.sender, step.body};
  const std::string what =
      "deliver to " + json_quoted(step.agent) + " from " + json_quoted(step.sender);
  ModelPerch* recipient = perch(step.agent);
  std::string must_refuse;
  if (is_hostile_agent_id(step.agent)) {
    must_refuse = "its agent id is a path or one of the kezery's own names";
  } else if (step.agent.size() > k_longest_id || step.sender.size() > k_longest_id) {
    must_refuse = "an id is longer than " + std::to_string(k_longest_id) + " characters";
  } else if (!runner::is_utf8(step.body)) {
    must_refuse = "its body is not UTF-8";
  } else if (forbidden_character_refusal(step.body)) {
    must_refuse = "its body holds a character that XML cannot hold";
  } else if (const std::size_t least = least_context_characters({message});
             least > host_reading::k_context_characters) {
    must_refuse = "its body takes at least " + std::to_string(least) +
                  " characters as shown, more than one turn holds";
  }
  // The reasons for which deliver may refuse or queue, as the tool chooses.
  std::vector<std::string> choices;
  if (step.body.empty()) choices.push_back("an empty body");
  if (!is_plain_id(step.sender)) choices.push_back("a sender id beyond letters, digits and ._-");
  if (!recipient && must_refuse.empty()) choices.push_back("an agent without a perch");
  const bool option_like = has_option_like_id(step);
  if (option_like && must_refuse.empty()) choices.push_back("an id like an option");
  // Near the limit, the writing is the tool's choice: unless nothing in the
  // message asks for an escape, and the one writing fits.
  const std::size_t plain = plain_context_characters({message});
  if (plain > k_surely_fits && must_refuse.empty() &&
      plain != least_context_characters({message})) {
    choices.push_back("a body near the turn's limit");
  }
  // A body that cannot be read is a file error: exit 1, nothing stored.
  if (step.stdin_directory && recipient) {
    if (output.exit_code == 1) return deliver_failed(step, *recipient, run, what);
    return Disagreement{
        "a delivery whose body cannot be read fails",
        what + " " + run_time_trouble(step) + " cannot read the body, so it should exit 1",
        "it exited " + std::to_string(output.exit_code)};
  }
  if (may_fail_at_run_time(step) && output.exit_code == 1 && must_refuse.empty() && recipient) {
    return deliver_failed(step, *recipient, run, what);
  }
  if (output.exit_code != 0) return deliver_refused(step, run, what, must_refuse, choices);
  if (!must_refuse.empty()) {
    return Disagreement{"deliver refuses", what + " should refuse the message: " + must_refuse,
                        "it exited 0"};
  }
  if (option_like && must_refuse.empty() && stray_changes(run, {}, false).empty()) {
    note_choice("deliver of an id like an option", "read as an option, nothing queued");
    return std::nullopt;
  }
  for (const std::string& choice : choices) note_choice("deliver of " + choice, "queued");
  if (!output.err.empty() && (!m_plant || m_plant->step.site == PlantSite::cache_temporary)) {
    return Disagreement{"a run without a problem is silent",
                        what + " should queue the message without a word on stderr",
                        "it wrote " + excerpt(output.err)};
  }
  if (!recipient) {
    m_perches.push_back(ModelPerch{step.agent, std::nullopt, 0, {}, false, false, {}});
    recipient = &m_perches.back();
  }
  recipient->rows.push_back(
      {message, ModelRow::State::pending, true, step.ttl_seconds.value_or(0)});
  const std::string& agent = recipient->agent;
  if (const std::string stray = stray_changes(run, agent, false); !stray.empty()) {
    return Disagreement{"deliver stays in its perch",
                        what + " should change nothing outside " + agent + "'s perch",
                        "it " + stray};
  }
  if (!marker_present(run.after, agent, ".has-messages")) {
    return Disagreement{"deliver leaves .has-messages",
                        what + " should leave .has-messages in " + agent + "'s perch",
                        "there is none"};
  }
  recipient->has_messages = true;
  if (marker_present(run.after, agent, ".idle-ready") != recipient->idle_ready) {
    return Disagreement{"deliver leaves .idle-ready",
                        what + " should leave " + agent + "'s .idle-ready " +
                            presence(recipient->idle_ready) + ", as it was",
                        "it is " + presence(!recipient->idle_ready)};
  }
  if (Verdict verdict = inbox_unchanged(*recipient, run, what)) return verdict;
  const std::vector<StoredRow> rows = run.rows(agent);
  if (!m_deliveries_in_spool) {
    m_deliveries_in_spool = !rows.empty() && rows.back().from_id == message.from &&
                            rows.back().body == message.body && rows.back().delivered == 0;
    note_choice("where deliver keeps a message",
                *m_deliveries_in_spool ? "a row of the perch's spool.db" : "not in spool.db");
  }
  // kez/README.md: "deliver puts the spool in WAL mode", whatever journal it
  // found the spool in.
  const auto spool = run.after.find(perch_entry(agent) + "/spool.db");
  if (*m_deliveries_in_spool && spool != run.after.end() && is_sqlite_file(spool->second) &&
      !in_wal_mode(spool->second)) {
    return Disagreement{
        "deliver puts the spool in WAL mode",
        what + " should leave " + agent +
            "'s spool.db in WAL mode (bytes 18 and 19 of its header 2)",
        "they are " + std::to_string(static_cast<unsigned char>(spool->second[18])) + " and " +
            std::to_string(static_cast<unsigned char>(spool->second[19]))};
  }
  return spool_rows(*recipient, rows, what);
}

// A deliver that exited non-zero: right where it must refuse or may, when it
// says why and leaves the home as it was.
Verdict ContractModel::deliver_refused(const Step& step, const RunEvidence& run,
                                       const std::string& what, const std::string& must_refuse,
                                       const std::vector<std::string>& choices) {
  if (must_refuse.empty() && choices.empty()) {
    return Disagreement{"deliver queues",
                        what +
                            " should queue the message and exit 0: the agent has a perch, "
                            "the sender's id is plain and the body fits a turn",
                        "it exited " + std::to_string(run.output.exit_code)};
  }
  if (is_blank(run.output.err)) {
    return Disagreement{"refusal says why",
                        what + " refused the message, so it should say why on stderr",
                        "it said nothing there"};
  }
  // Where the agent has a perch, every reason to refuse is the input's, and
  // refused input exits 2 (1 is a failure at run time).
  if (perch(step.agent) && run.output.exit_code != 2) {
    return Disagreement{"refused input exits 2",
                        what + " refused the message for its input, so it should exit 2",
                        "it exited " + std::to_string(run.output.exit_code)};
  }
  if (!has_option_like_id(step) && !is_one_problem_line(run.output.err)) {
    return Disagreement{"a refusal is one line its input cannot forge",
                        what +
                            " refused the message, so it should write one line starting "
                            "\"kez: \" on stderr, without a control character",
                        "it wrote " + json_quoted(run.output.err)};
  }
  if (const std::string stray = stray_changes(run, {}, false); !stray.empty()) {
    return Disagreement{"refusal changes nothing",
                        what + " refused the message, so it should leave the home as it was",
                        "it " + stray};
  }
  if (must_refuse.empty()) {
    for (const std::string& choice : choices) note_choice("deliver of " + choice, "refused");
  }
  // Where the body alone is refused (not the ids, nor a missing perch), the
  // line that says why: a body over what deliver reads is refused for that
  // first, else for the first character XML cannot hold, else for its length.
  const bool for_the_body = perch(step.agent) && is_plain_id(step.sender) &&
                            !is_hostile_agent_id(step.agent) && !has_option_like_id(step);
  const bool over_the_cap = step.body.size() > k_most_body_bytes;
  const std::optional<std::string> line =
      over_the_cap ? std::nullopt : forbidden_character_refusal(step.body);
  if (line && for_the_body && (run.output.exit_code != 2 || run.output.err != *line + "\n")) {
    return Disagreement{"refusal names the character",
                        what + " should exit 2 with the one line " + json_quoted(*line),
                        "it exited " + std::to_string(run.output.exit_code) + " and wrote " +
                            json_quoted(run.output.err)};
  }
  const host_reading::ShownMessage message{step.sender, step.body};
  if (for_the_body && (over_the_cap || (!line && runner::is_utf8(step.body) &&
                                        least_context_characters({message}) >
                                            host_reading::k_context_characters))) {
    if (const std::string problem = too_long_refusal_problem(message, run.output.err);
        !problem.empty()) {
      return Disagreement{"refusal says how long the body is",
                          what +
                              " should exit 2 with one line that says how long the body is, "
                              "in kez/README.md's words",
                          problem};
    }
  }
  return std::nullopt;
}

// A deliver that failed at run time, on a full disk or with its spool held
// past the wait: it could not queue the
// message. It says why, and nothing of the message stays: no row, no
// .has-messages that says a message waits; the spool's own files (spool.db,
// its log and its shared memory) are all that may have changed.
Verdict ContractModel::deliver_failed(const Step& step, ModelPerch& recipient,
                                      const RunEvidence& run, const std::string& what) {
  const std::string full = what + " exited 1 " + run_time_trouble(step);
  if (is_blank(run.output.err)) {
    return Disagreement{"a failed delivery says why", full + ", so it should say why on stderr",
                        "it said nothing there"};
  }
  Tree after = run.after;
  restore_spool_files(after, run.before, recipient.agent);
  const RunEvidence seen{run.output, run.before, after, run.rows};
  if (const std::string stray = stray_changes(seen, {}, false); !stray.empty()) {
    return Disagreement{"a failed delivery changes nothing",
                        full + ", so it should leave no trace of the message", "it " + stray};
  }
  return spool_rows(recipient, run.rows(recipient.agent), full);
}

}  // namespace scenario
