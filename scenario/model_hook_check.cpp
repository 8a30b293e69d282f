// The model's judgement of a run of `kez hook-check`.
#include <algorithm>

#include "host_reading/host_reading.hpp"
#include "runner/utf8_sequence.hpp"
#include "scenario/cut_message.hpp"
#include "scenario/describe.hpp"
#include "scenario/measure.hpp"
#include "scenario/model.hpp"

namespace scenario {
namespace {

// A cut message that leaves fewer characters of the turn unused than this
// shows as much of itself as fits: an escape or a note's digits cannot be
// split to fill the rest.
constexpr std::size_t k_cut_slack = 16;

// What the agent reads of `output`, the host having run the hook for
// `event_name`: a reading without messages when it printed only white
// space. When the host or the agent could not read it, the reading is empty
// and `problem` says what stood in the way.
host_reading::HookReading read_as_agent(const RunOutput& output, std::string_view event_name,
                                        std::string& problem) {
  // JSON is UTF-8: a host that reads its hooks strictly takes no other bytes.
  if (const std::size_t prefix = runner::utf8_prefix_length(output.out);
      prefix != output.out.size()) {
    problem = "its output is not UTF-8 from byte " + std::to_string(prefix + 1) + " on";
    return host_reading::HookReading{};
  }
  try {
    return host_reading::read_hook_output(output.out, event_name)
        .value_or(host_reading::HookReading{});
  } catch (const host_reading::UnreadableOutput& unreadable) {
    problem = unreadable.what();
    return host_reading::HookReading{};
  }
}

}  // namespace

Verdict ContractModel::hook_check(const Step& step, const RunEvidence& run) {
  const RunOutput& output = run.output;
  const std::string event_name = step.event.value("hook_event_name", "");
  ModelPerch* const owner = hook_owner(step, run.before);
  const std::string what = "hook-check at " + event_name + " for " + hook_subject(step, owner);
  if (output.exit_code != 0) {
    return Disagreement{"hooks exit 0", what + " should exit 0, whatever it meets",
                        "it exited " + std::to_string(output.exit_code)};
  }
  if (!owner) {
    if (!is_blank(output.out)) {
      std::string problem;
      const host_reading::HookReading reading =
          read_as_agent(output, event_name_read(step), problem);
      return Disagreement{
          "no perch's hook-check prints nothing", what + " should print nothing",
          reading.messages.empty()
              ? "it printed " + excerpt(output.out)
              : "it showed " + describe_messages(reading.messages, BodyShown::excerpt_when_long)};
    }
    return changes_nothing(step, run, what);
  }
  ModelPerch& perch = *owner;
  if (Verdict verdict = silent(step, run, what)) return verdict;
  if (Verdict verdict = ambiguity_told(step, run, what)) return verdict;
  const std::vector<std::size_t> queue = perch.queue();
  std::size_t shown = 0;
  if (Verdict verdict = hook_check_shown(step, run, perch, what, shown)) return verdict;
  if (Verdict verdict = stays_in_perch(run, perch, what)) return verdict;
  for (std::size_t index = 0; index < shown; ++index) {
    perch.rows[queue[index]].state = ModelRow::State::shown;
  }
  if (Verdict verdict = drain_rolled_back(step, run, perch, what, queue, shown)) {
    return verdict;
  }
  if (Verdict verdict = hook_check_markers(step, run, perch, what, queue.size() - shown)) {
    return verdict;
  }
  if (Verdict verdict = inbox_unchanged(perch, run, what)) return verdict;
  if (Verdict verdict = spool_rows(perch, run.rows(perch.agent), what, true)) return verdict;
  // A planted cache that kez could not replace: what it says of it is
  // judged with the plant.
  if (planted_lies(run.after, PlantSite::session_cache) &&
      m_plant->step.planted != Planted::cache_line_outside) {
    return std::nullopt;
  }
  const auto cache = run.after.find(std::string(k_cache_entry));
  if (cache == run.after.end() || !cache_names(cache->second, step.session, perch.agent)) {
    // On a full disk, or where the system refuses its files, the cache may
    // not be written; the hook says so.
    if (may_fail_at_run_time(step) && !is_blank(run.output.err)) return std::nullopt;
    return Disagreement{
        "hook-check names the session in the cache",
        what + " should leave a session cache that names " + perch.agent + " for " +
            json_quoted(step.session),
        cache == run.after.end() ? "there is none" : "it reads " + json_quoted(cache->second)};
  }
  note_choice("the session cache", cache_format(cache->second));
  return cache_kept(step, run, &perch, what);
}

// What the agent read: nothing when nothing is pending, else the first
// messages of the queue, in order, within the host's limit, and the whole
// queue where it surely fits; `shown` says how many.
Verdict ContractModel::hook_check_shown(const Step& step, const RunEvidence& run, ModelPerch& perch,
                                        const std::string& what, std::size_t& shown) {
  const RunOutput& output = run.output;
  std::vector<host_reading::ShownMessage> stored;
  std::vector<host_reading::ShownMessage> pending;
  for (const std::size_t index : perch.queue()) {
    stored.push_back(perch.rows[index].message);
    pending.push_back(shown_form(stored.back()));
  }
  std::string problem;
  const host_reading::HookReading reading = read_as_agent(output, event_name_read(step), problem);
  // Nothing reached the agent: the host closed stdout, or the drain failed
  // before it showed anything, on a full disk or with the spool held past
  // the wait, or a host that stopped reading got what was written so far, no
  // output it can read. The drain is rolled back, every
  // message stays pending, and the failure is reported.
  if (step.stdout_unread || (may_fail_at_run_time(step) && is_blank(output.out)) ||
      (step.host_stops_reading && !problem.empty())) {
    if (pending.empty() || !is_blank(output.err)) return std::nullopt;
    const std::string messages = describe_messages(pending, BodyShown::excerpt_when_long);
    return step.stdout_unread
               ? Disagreement{"a failed write is reported",
                              what + " found the host's stdout closed with " + messages +
                                  " pending, so it should say on stderr that it could not "
                                  "show them",
                              "it said nothing there"}
               : Disagreement{"a failed drain is reported",
                              what + " showed nothing " + run_time_trouble(step) + " with " +
                                  messages + " pending, so it should say on stderr why",
                              "it said nothing there"};
  }
  if (pending.empty()) {
    if (is_blank(output.out)) return std::nullopt;
    return Disagreement{"nothing pending prints nothing",
                        what + " should print nothing: nothing is pending",
                        "it printed " + excerpt(output.out)};
  }
  if (!problem.empty()) {
    return Disagreement{"the agent reads the output",
                        what + " should print what the agent can read, showing " +
                            describe_messages(pending, BodyShown::excerpt_when_long),
                        "the agent could not read it: " + problem};
  }
  shown = reading.messages.size();
  // kez/README.md: "Output, one line".
  if (output.out.find('\n') + 1 != output.out.size()) {
    return Disagreement{"hook-check prints one line",
                        what + " should print its output as one line, ended by a line feed",
                        "it printed " + excerpt(output.out)};
  }
  // A first message that no writing fits in one turn is shown cut, alone.
  const bool cut = fits_no_turn(pending.front());
  if (cut && shown != 1) {
    return Disagreement{
        "a message cut to fit is shown alone",
        what + " should show only the first message of " + perch.agent +
            "'s queue, cut to fit one turn: " +
            describe_messages({pending.front()}, BodyShown::excerpt_when_long),
        "it showed " + describe_messages(reading.messages, BodyShown::excerpt_when_long)};
  }
  if (cut) {
    const std::string problem = cut_problem(pending.front(), reading.messages.front());
    if (!problem.empty()) {
      return Disagreement{"a message cut to fit says what it cut",
                          what + " should show " +
                              describe_messages({pending.front()}, BodyShown::excerpt_when_long) +
                              " from its start, cut to fit one turn, with a note of what it "
                              "did not show",
                          problem};
    }
  } else if (shown == 0 || shown > pending.size() ||
             !std::equal(reading.messages.begin(), reading.messages.end(), stored.begin(),
                         shown_as)) {
    return Disagreement{
        "a turn shows the queue's first messages",
        what + " should show the first messages of " + perch.agent +
            "'s queue, in order: " + describe_messages(pending, BodyShown::excerpt_when_long),
        "it showed " + describe_messages(reading.messages, BodyShown::excerpt_when_long)};
  }
  const std::size_t characters = host_reading::characters(reading.context);
  if (characters > host_reading::k_context_characters) {
    return Disagreement{"a turn fits the host's limit",
                        what + " should keep its context within the host's 10,000 characters",
                        "it printed a context of " + std::to_string(characters) + " characters"};
  }
  if (cut) {
    note_choice("a message cut to fit one turn",
                characters + k_cut_slack >= host_reading::k_context_characters
                    ? "as much of it as fits"
                    : "less of it than fits");
    return std::nullopt;
  }
  const std::size_t plain = plain_context_characters(pending);
  if (shown < pending.size() && plain <= k_surely_fits) {
    return Disagreement{
        "a turn shows a queue that fits",
        what + " should show the whole queue, which fits one turn (" + std::to_string(plain) +
            " characters written plainly): " +
            describe_messages(pending, BodyShown::excerpt_when_long),
        "it showed " + describe_messages(reading.messages, BodyShown::excerpt_when_long)};
  }
  if (shown < pending.size()) {
    const std::vector<host_reading::ShownMessage> one_more(
        pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(shown) + 1);
    note_choice("a turn of a queue too long for one",
                plain_context_characters(one_more) > host_reading::k_context_characters
                    ? "whole messages while they fit"
                    : "fewer whole messages than fit");
  }
  return std::nullopt;
}

// On a full disk (or with the spool held past the wait) the drain's commit
// may fail once its messages are shown:
// when the spool holds them pending still, as before the run, they are to be
// shown again, so `shown` is none, and the hook must say so on stderr.
Verdict ContractModel::drain_rolled_back(const Step& step, const RunEvidence& run,
                                         ModelPerch& perch, const std::string& what,
                                         const std::vector<std::size_t>& queue,
                                         std::size_t& shown) {
  if (!may_fail_at_run_time(step) || shown == 0) return std::nullopt;
  const std::vector<StoredRow> rows = run.rows(perch.agent);
  if (!spool_rows(perch, rows, what, true)) return std::nullopt;  // committed
  const auto mark = [&](ModelRow::State state) {
    for (std::size_t index = 0; index < shown; ++index) perch.rows[queue[index]].state = state;
  };
  mark(ModelRow::State::pending);
  if (spool_rows(perch, rows, what, true)) {
    // Neither committed nor rolled back: the judgement of the rows tells it.
    mark(ModelRow::State::shown);
    return std::nullopt;
  }
  std::vector<host_reading::ShownMessage> messages;
  for (std::size_t index = 0; index < shown; ++index) {
    messages.push_back(perch.rows[queue[index]].message);
  }
  shown = 0;
  if (!is_blank(run.output.err)) return std::nullopt;
  return Disagreement{"shown messages left pending are told",
                      what + " showed " +
                          describe_messages(messages, BodyShown::excerpt_when_long) +
                          " but left them pending " + run_time_trouble(step) +
                          ", so it should say on stderr "
                          "that they will be shown again",
                      "it said nothing there"};
}

// The markers a drain leaves: .idle-ready gone (the agent is busy),
// .has-messages gone once nothing is pending and kept while something is.
Verdict ContractModel::hook_check_markers(const Step&, const RunEvidence& run, ModelPerch& perch,
                                          const std::string& what, std::size_t remaining) {
  if (marker_present(run.after, perch.agent, ".idle-ready") &&
      !planted_lies(run.after, PlantSite::idle_ready, perch.agent)) {
    return Disagreement{"hook-check clears .idle-ready",
                        what + " should remove " + perch.agent + "'s .idle-ready: it is busy",
                        "it is still there"};
  }
  perch.idle_ready = marker_present(run.after, perch.agent, ".idle-ready");
  // A planted .has-messages that kez could not remove: judged with the plant.
  if (planted_lies(run.after, PlantSite::has_messages, perch.agent)) return std::nullopt;
  const bool has_messages = marker_present(run.after, perch.agent, ".has-messages");
  if (remaining == 0 && has_messages) {
    return Disagreement{"hook-check clears .has-messages",
                        what + " should remove .has-messages once nothing is pending",
                        "it is still there"};
  }
  // A marker the system refused to make again is told (refusals_told).
  if (remaining > 0 && perch.has_messages && !has_messages &&
      !refused_on(run.output, ".has-messages")) {
    return Disagreement{"hook-check keeps .has-messages",
                        what + " should keep .has-messages while " + std::to_string(remaining) +
                            " messages are pending",
                        "it removed it"};
  }
  if (remaining > 0 && !perch.has_messages) {
    note_choice(".has-messages missing while messages stay pending",
                has_messages ? "hook-check makes it" : "hook-check leaves it missing");
  }
  perch.has_messages = has_messages;
  return std::nullopt;
}

}  // namespace scenario
