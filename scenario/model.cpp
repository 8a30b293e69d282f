#include "scenario/model.hpp"

#include <algorithm>

#include "scenario/describe.hpp"
#include "scenario/measure.hpp"

namespace scenario {

std::vector<std::size_t> ModelPerch::queue() const {
  std::vector<std::size_t> pending;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (rows[index].state == ModelRow::State::pending) pending.push_back(index);
  }
  return pending;
}

ContractModel::ContractModel(const std::vector<Registration>& agents) {
  for (const Registration& agent : agents) {
    m_perches.push_back(
        ModelPerch{agent.agent, agent.session, ++m_registrations, {}, false, false, {}});
  }
}

void ContractModel::restart(const Step& step) {
  ModelPerch& registered = *perch(step.agent);
  registered.session =
      step.session_not_a_string ? std::nullopt : std::optional<std::string>(step.session);
  registered.registered = step.registered_at_once ? m_registrations : ++m_registrations;
}

void ContractModel::lay_row(const Step& step) {
  ModelPerch& laid = *perch(step.agent);
  const bool expired = step.age == RowAge::expired || step.age == RowAge::expiring;
  laid.rows.push_back({{step.sender, step.body},
                       expired ? ModelRow::State::expired : ModelRow::State::pending,
                       false,
                       laid_ttl_seconds(step.age)});
  if (step.leaves_has_messages) laid.has_messages = true;
}

void ContractModel::drop_inbox_file(const Step& step, std::string content) {
  perch(step.agent)->inbox.insert(std::move(content));
}

void ContractModel::leave_empty_spool(const Step& step) {
  perch(step.agent)->has_messages = true;
}

void ContractModel::edit_marker(const Step& step) {
  ModelPerch& edited = *perch(step.agent);
  switch (step.marker) {
    case MarkerEdit::leave_has_messages:
    case MarkerEdit::remove_has_messages:
      edited.has_messages = step.marker == MarkerEdit::leave_has_messages;
      return;
    case MarkerEdit::leave_idle_ready:
    case MarkerEdit::remove_idle_ready:
      edited.idle_ready = step.marker == MarkerEdit::leave_idle_ready;
      return;
  }
}

void ContractModel::plant(const Step& step, std::string shown_as) {
  Standing standing{step, plant_entry(step.site, step.agent), std::move(shown_as), std::nullopt};
  ModelPerch& planted = *perch(step.agent);
  if (step.site == PlantSite::has_messages) planted.has_messages = true;
  if (step.site == PlantSite::idle_ready) planted.idle_ready = true;
  if (step.site == PlantSite::info_json) {
    standing.session = planted.session;
    planted.session.reset();
  }
  m_plant = std::move(standing);
}

void ContractModel::unplant(const Step& step) {
  ModelPerch& planted = *perch(step.agent);
  if (step.site == PlantSite::has_messages) planted.has_messages = false;
  if (step.site == PlantSite::idle_ready) planted.idle_ready = false;
  if (step.site == PlantSite::info_json && m_plant) planted.session = m_plant->session;
  m_plant.reset();
}

bool ContractModel::planted_lies(const Tree& tree, PlantSite site, std::string_view agent) const {
  if (!m_plant || m_plant->step.site != site) return false;
  if (!agent.empty() && m_plant->step.agent != agent) return false;
  const auto found = tree.find(m_plant->entry);
  return found != tree.end() && found->second == m_plant->shown_as;
}

Verdict ContractModel::judge(const Step& step, const RunEvidence& run) {
  // A run that made none of the calls its step has the system refuse did
  // what any run does: it is judged as one.
  if (step.refused != Refused::none && run.output.refused.empty()) {
    Step unrefused = step;
    unrefused.refused = Refused::none;
    return judge(unrefused, run);
  }
  if (Verdict verdict = refusals_told(step, run.output)) return verdict;
  if (Verdict verdict = event_read_whole(step, run.output)) return verdict;
  if (Verdict verdict = files_made_private(run)) return verdict;
  if (gave_up_on_unreadable_stdin(step, run)) return std::nullopt;
  if (step.leftover_temporary && !m_plant) return judge_leftover(step, run);
  if (!step.raced_by_deliver_to.empty() && run.output.raced && !m_plant) {
    return judge_raced(step, run);
  }
  if (m_plant) return judge_planted(step, run);
  return judge_run(step, run);
}

namespace {

// The name of the file at `path`, after its last separator.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a `kez: ` line of `err` holds `file` and `cause`.
bool told(std::string_view err, std::string_view file, std::string_view cause) {
  for (std::size_t start = 0; start < err.size();) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string_view line = err.substr(start, end - start);
    if (line.starts_with("kez: ") && line.find(file) != std::string_view::npos &&
        line.find(cause) != std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

// What the system refused a run, the run says on stderr: a `kez: ` line
// naming the file (the spool's log by the spool's name) and giving the
// system's words for why, but for the spool's files, where SQLite stands
// between and tells it in its own; a wait for the host that ended is told
// as the failed write to stdout.
Verdict ContractModel::refusals_told(const Step& step, const RunOutput& output) const {
  for (const runner::RefusedCall& call : output.refused) {
    const bool wait = call.call == "poll" || call.call == "ppoll";
    std::string file(wait ? "stdout" : file_name(call.path));
    const bool spool = file.starts_with("spool.db");
    if (spool) file = "spool.db";
    const std::string cause = wait ? "write" : spool ? "" : call.cause;
    if (told(output.err, file, cause)) continue;
    const std::string command = step.kind == StepKind::deliver      ? "deliver to " + step.agent
                                : step.kind == StepKind::hook_check ? "hook-check"
                                                                    : "hook-idle";
    return Disagreement{
        "what the system refused is told",
        command + " met the system refusing its " + call.call + " of " + file + " (" + call.cause +
            "), so it should say so on stderr, in a `kez: ` line naming " + file +
            (cause.empty() ? std::string() : " and saying \"" + cause + "\""),
        is_blank(output.err) ? "it said nothing there" : "it wrote " + excerpt(output.err)};
  }
  return std::nullopt;
}

bool ContractModel::refused_on(const RunOutput& output, std::string_view file) {
  return std::any_of(output.refused.begin(), output.refused.end(),
                     [&](const runner::RefusedCall& call) { return file_name(call.path) == file; });
}

// A hook reads its stdin to its end, however large or unusable the event
// is, so that the host's writer never meets a closed pipe.
Verdict ContractModel::event_read_whole(const Step& step, const RunOutput& output) {
  if ((step.kind != StepKind::hook_check && step.kind != StepKind::hook_idle) ||
      !output.stdin_taken) {
    return std::nullopt;
  }
  const std::string command = step.kind == StepKind::hook_check ? "hook-check" : "hook-idle";
  return Disagreement{"hooks read stdin to its end",
                      command + " should read the whole event on its stdin (" +
                          with_thousands(event_text(step).size()) + " bytes)",
                      "it closed stdin after " + with_thousands(*output.stdin_taken) + " bytes"};
}

// A hook whose stdin cannot be read (a directory) may give up, as a hook
// that cannot do its job: exit 0 (judged on), print nothing, change
// nothing, and say why. Or it may read no event, and act for the session
// that KEZ_SESSION_ID names as the contract says of an event that is no
// JSON object; the rest of the model judges that.
bool ContractModel::gave_up_on_unreadable_stdin(const Step& step, const RunEvidence& run) {
  if (!step.stdin_directory || step.kind == StepKind::deliver || run.output.exit_code != 0) {
    return false;
  }
  const std::string topic = "a hook with a directory on its stdin";
  if (!is_blank(run.output.out) || is_blank(run.output.err) ||
      !stray_changes(run, {}, false).empty()) {
    note_choice(topic, "reads no event");
    return false;
  }
  note_choice(topic, "gives up, saying why");
  return true;
}

// A hook that starts with a file at its own cache temporary's name, left by
// an earlier process of its pid: kez creates its temporary exclusively, so
// nothing of that file reaches the cache, and the file is removed or left
// as it lay; whether the cache is then replaced, or the hook says why it is
// not, is the tool's choice. The rest of the run is judged as any.
Verdict ContractModel::judge_leftover(const Step& step, const RunEvidence& run) {
  const std::string what =
      std::string(step.kind == StepKind::hook_check ? "hook-check" : "hook-idle") +
      " starting with a file left at its own cache temporary's name";
  const std::string prefix = std::string(k_kezery_entry) + "/.session-cache.tmp.";
  const std::string leftover = leftover_temporary_text();
  Tree after = run.after;
  for (auto entry = after.begin(); entry != after.end();) {
    if (!entry->first.starts_with(prefix) || run.before.contains(entry->first)) {
      ++entry;
      continue;
    }
    if (entry->second != leftover) {
      return Disagreement{"a leftover temporary is not written through",
                          what + " should remove " + entry->first + " or leave it as it lay",
                          "it left " + excerpt(entry->second) + " there"};
    }
    note_choice("a file at kez's own temporary's name", "left as it lay");
    entry = after.erase(entry);
  }
  const auto cache_text = [](const Tree& tree) -> std::optional<std::string> {
    const auto cache = tree.find(std::string(k_cache_entry));
    return cache == tree.end() ? std::nullopt : std::optional(cache->second);
  };
  const std::optional<std::string> cache = cache_text(after);
  if (cache && cache->find(k_leftover_agent) != std::string::npos) {
    return Disagreement{"a leftover temporary is not written through",
                        what + " should keep every byte of that file out of the cache",
                        "the cache reads " + excerpt(*cache)};
  }
  // A hook that must record its session and does not says why: that word is
  // the one problem it has.
  RunOutput output = run.output;
  const std::optional<std::string> session = session_read(step);
  if (session && hook_owner(step, run.before) != nullptr &&
      !settled_by_cache(*session, run.before) && cache == cache_text(run.before)) {
    if (is_blank(output.err)) {
      return Disagreement{"what kez cannot use it says",
                          what + " did not record its session in the cache, so it should say why",
                          "it said nothing there"};
    }
    note_choice("a file at kez's own temporary's name", "the cache kept, saying why");
    output.err.clear();
  }
  Step judged = step;
  judged.leftover_temporary = false;
  return judge_run(judged, RunEvidence{output, run.before, after, run.rows});
}

Verdict ContractModel::judge_run(const Step& step, const RunEvidence& run) {
  if (step.kezery_given == KezeryGiven::nowhere && step.kind != StepKind::other_command) {
    return no_kezery(step, run);
  }
  switch (step.kind) {
    case StepKind::deliver:
      return deliver(step, run);
    case StepKind::hook_check:
      return hook_check(step, run);
    case StepKind::hook_idle:
      return hook_idle(step, run);
    case StepKind::other_command:
      return other_command(step, run);
    default:
      return std::nullopt;
  }
}

std::string ContractModel::choices() const {
  std::string text;
  for (const auto& [topic, answers] : m_choices) {
    text += (text.empty() ? "" : "; ") + topic + ": " + answers;
  }
  return text.empty() ? "none seen" : text;
}

ModelPerch* ContractModel::perch(std::string_view agent) {
  for (ModelPerch& perch : m_perches) {
    if (perch.agent == agent) return &perch;
  }
  return nullptr;
}

// How many perches' info.json name `session` now.
std::size_t ContractModel::naming(std::string_view session) const {
  return static_cast<std::size_t>(
      std::count_if(m_perches.begin(), m_perches.end(),
                    [&](const ModelPerch& perch) { return perch.session == session; }));
}

// The perch a hook for `session` acts on, the home being `before` the run:
// the one whose info.json names it, none when no perch does. Of several, the
// one the session cache names, which stays trusted while its perch names the
// session; else the newest registration, of two at once the first name in
// byte order.
ModelPerch* ContractModel::owner_of(std::string_view session, const Tree& before) {
  if (naming(session) > 1) {
    if (ModelPerch* const cached = settled_by_cache(session, before)) return cached;
  }
  ModelPerch* newest = nullptr;
  for (ModelPerch& perch : m_perches) {
    if (perch.session != session) continue;
    if (newest == nullptr || perch.registered > newest->registered ||
        (perch.registered == newest->registered && perch.agent < newest->agent)) {
      newest = &perch;
    }
  }
  return newest;
}

// The perch that a cache kez can use names for `session`, when that perch
// names it: kez then takes it without looking through the others. None
// otherwise.
ModelPerch* ContractModel::settled_by_cache(std::string_view session, const Tree& before) {
  // A cache that kez cannot use is no shortcut.
  if (planted_lies(before, PlantSite::session_cache) &&
      m_plant->step.planted != Planted::cache_line_outside) {
    return nullptr;
  }
  const auto cache = before.find(std::string(k_cache_entry));
  if (cache == before.end()) return nullptr;
  for (ModelPerch& perch : m_perches) {
    if (perch.session == session && cache_names(cache->second, session, perch.agent)) {
      return &perch;
    }
  }
  return nullptr;
}

// Two perches or more naming the run's session, and no cache line that
// settles which: kez looks through the perches, meets them all, and says so
// on stderr (a problem that does not stop a hook).
Verdict ContractModel::ambiguity_told(const Step& step, const RunEvidence& run,
                                      const std::string& what) {
  const std::optional<std::string> session = session_read(step);
  if (!session || naming(*session) < 2 || settled_by_cache(*session, run.before)) {
    return std::nullopt;
  }
  // Saying so names the session, or the perches that name it.
  const std::string& err = run.output.err;
  const bool perches_named =
      std::all_of(m_perches.begin(), m_perches.end(), [&](const ModelPerch& perch) {
        return perch.session != *session || err.find(perch.agent) != std::string::npos;
      });
  if (err.find(*session) != std::string::npos || perches_named) return std::nullopt;
  return Disagreement{"two perches naming the session it says",
                      what + " should say on stderr that " + std::to_string(naming(*session)) +
                          " perches name the session: no cache line settles which",
                      is_blank(err) ? "it said nothing there" : "it wrote " + excerpt(err)};
}

std::string hook_subject(const Step& step, const ModelPerch* owner) {
  const std::optional<std::string> session = session_read(step);
  if (!session) return "no session (neither the event nor KEZ_SESSION_ID names one),";
  return json_quoted(*session) +
         (owner ? ", " + owner->agent + "'s session," : ", no perch's session,");
}

ModelPerch* ContractModel::hook_owner(const Step& step, const Tree& before) {
  const std::optional<std::string> session = session_read(step);
  return session ? owner_of(*session, before) : nullptr;
}

void ContractModel::note_choice(const std::string& topic, const std::string& answer) {
  for (auto& [known, answers] : m_choices) {
    if (known != topic) continue;
    if (answers.find(answer) == std::string::npos) answers += ", then " + answer;
    return;
  }
  m_choices.emplace_back(topic, answer);
}

// A hook for a session that one perch names, in a home where nothing is
// amiss, has no problem to report: stderr stays empty. (Several perches
// naming the session is a problem the hook reports.)
Verdict ContractModel::silent(const Step& step, const RunEvidence& run, const std::string& what) {
  // Something planted is a problem a run may report, but for what lies at a
  // cache temporary's name: another process's replacement under way, which
  // kez leaves, or a stale one, which it removes. A host that closed stdout,
  // a full disk and a spool held past the wait are problems too.
  if (run.output.err.empty() || (m_plant && m_plant->step.site != PlantSite::cache_temporary) ||
      step.stdout_unread || may_fail_at_run_time(step) || step.stdin_directory) {
    return std::nullopt;
  }
  // Several perches naming the session is a problem too, unless a cache line
  // settles which: kez then looks no further. (Judged where the cache is in
  // kez/README.md's form, whose lines name one session each.)
  const std::optional<std::string> session = session_read(step);
  const auto cache = run.before.find(std::string(k_cache_entry));
  const bool settled = session && settled_by_cache(*session, run.before) &&
                       cache_format(cache->second) == k_cache_lines_format;
  if (session && naming(*session) > 1 && !settled) return std::nullopt;
  return Disagreement{"a run without a problem is silent",
                      what + " should write nothing on stderr: " +
                          (settled ? "a cache line settles which perch has the session"
                                   : "only one perch names the session") +
                          " and nothing in the home is amiss",
                      "it wrote " + excerpt(run.output.err)};
}

namespace {

// The lines of a session cache in kez's own form, each a session, a tab and
// an agent id; none when the cache has a form of its own.
std::optional<std::vector<std::pair<std::string, std::string>>> cache_lines(
    std::string_view cache) {
  if (cache_format(cache) != k_cache_lines_format) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t start = 0; start < cache.size();) {
    const std::size_t end = cache.find('\n', start);
    const std::string_view line = cache.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// A hook that records a session in the cache keeps the lines of the other
// sessions of the other agents, and drops the older sessions of the agent it
// records.
Verdict ContractModel::cache_kept(const Step& step, const RunEvidence& run, const ModelPerch* owner,
                                  const std::string& what) const {
  if (m_plant && m_plant->step.site == PlantSite::session_cache) return std::nullopt;
  const auto before = run.before.find(std::string(k_cache_entry));
  const auto after = run.after.find(std::string(k_cache_entry));
  if (before == run.before.end() || after == run.after.end() || before->second == after->second) {
    return std::nullopt;
  }
  const auto lines = cache_lines(before->second);
  if (!lines) return std::nullopt;
  const std::optional<std::string> session = session_read(step);
  const auto lines_after = cache_lines(after->second);
  for (const auto& line : *lines) {
    const auto& [cached_session, agent] = line;
    if (session && cached_session == *session) continue;
    if (owner && agent == owner->agent) {
      if (!lines_after ||
          std::find(lines_after->begin(), lines_after->end(), line) == lines_after->end()) {
        continue;
      }
      return Disagreement{"the cache drops an agent's older sessions",
                          what + " recorded " + owner->agent + "'s session in the cache, so it " +
                              "should drop the line of its older session " +
                              json_quoted(cached_session),
                          "the cache reads " + json_quoted(after->second)};
    }
    if (cache_names(after->second, cached_session, agent)) continue;
    return Disagreement{"the cache keeps the other sessions",
                        what + " should keep the session cache's line naming " + agent + " for " +
                            json_quoted(cached_session),
                        "the cache reads " + json_quoted(after->second)};
  }
  return std::nullopt;
}

// A hook for a session that no perch names, or told none, cannot do its job:
// it says why on stderr and changes nothing in the home but the tool's own
// session cache.
Verdict ContractModel::changes_nothing(const Step& step, const RunEvidence& run,
                                       const std::string& what) const {
  if (is_blank(run.output.err)) {
    return Disagreement{
        "a hook that cannot do its job says why",
        what + " should say on stderr why it cannot do its job: " +
            (session_read(step) ? "no perch names its session" : "it is told no session"),
        "it said nothing there"};
  }
  const std::string stray = stray_changes(run, {}, true);
  if (stray.empty()) return cache_kept(step, run, nullptr, what);
  return Disagreement{"no perch's hook changes nothing",
                      what + " should change nothing but the session cache", "it " + stray};
}

// A hook for `perch`'s session changes nothing outside it but the cache.
Verdict ContractModel::stays_in_perch(const RunEvidence& run, const ModelPerch& perch,
                                      const std::string& what) const {
  const std::string stray = stray_changes(run, perch.agent, true);
  if (stray.empty()) return std::nullopt;
  return Disagreement{
      "a hook stays in its perch",
      what + " should change nothing outside " + perch.agent + "'s perch but the session cache",
      "it " + stray};
}

// No run of kez reads, moves or shows a perch's inbox files: they are for a
// later poll.
Verdict ContractModel::inbox_unchanged(const ModelPerch& perch, const RunEvidence& run,
                                       const std::string& what) {
  const std::multiset<std::string> contents = inbox_contents(run.after, perch.agent);
  if (contents == perch.inbox) return std::nullopt;
  return Disagreement{"the inbox stays",
                      what + " should leave the .msg files in " + perch.agent +
                          "'s inbox: " + describe_contents(perch.inbox),
                      "the inbox holds " + describe_contents(contents)};
}

Verdict ContractModel::hook_idle(const Step& step, const RunEvidence& run) {
  const RunOutput& output = run.output;
  ModelPerch* const owner = hook_owner(step, run.before);
  const std::string what = "hook-idle at Stop for " + hook_subject(step, owner);
  if (output.exit_code != 0) {
    return Disagreement{"hooks exit 0", what + " should exit 0, whatever it meets",
                        "it exited " + std::to_string(output.exit_code)};
  }
  if (!output.out.empty()) {
    return Disagreement{"hook-idle prints nothing", what + " should print nothing at all",
                        "it printed " + excerpt(output.out)};
  }
  if (!owner) return changes_nothing(step, run, what);
  ModelPerch& perch = *owner;
  if (Verdict verdict = silent(step, run, what)) return verdict;
  if (Verdict verdict = ambiguity_told(step, run, what)) return verdict;
  if (Verdict verdict = stays_in_perch(run, perch, what)) return verdict;
  if (!marker_present(run.after, perch.agent, ".idle-ready")) {
    return Disagreement{"hook-idle sets .idle-ready",
                        what + " should leave .idle-ready in " + perch.agent + "'s perch",
                        "there is none"};
  }
  perch.idle_ready = true;
  if (marker_present(run.after, perch.agent, ".has-messages") != perch.has_messages) {
    return Disagreement{"hook-idle leaves .has-messages",
                        what + " should leave " + perch.agent + "'s .has-messages " +
                            presence(perch.has_messages) + ", as it was",
                        "it is " + presence(!perch.has_messages)};
  }
  if (Verdict verdict = inbox_unchanged(perch, run, what)) return verdict;
  if (Verdict verdict = cache_kept(step, run, &perch, what)) return verdict;
  // hook-idle never opens the spool: one planted there is no spool to read.
  if (m_plant && m_plant->step.site == PlantSite::spool && m_plant->step.agent == perch.agent) {
    return std::nullopt;
  }
  return spool_rows(perch, run.rows(perch.agent), what);
}

}  // namespace scenario
