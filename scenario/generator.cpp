#include "scenario/generator.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host_reading/host_reading.hpp"
#include "scenario/cut_message.hpp"
#include "scenario/draw.hpp"
#include "scenario/host_event.hpp"
#include "scenario/measure.hpp"
#include "scenario/refusal.hpp"
#include "scenario/system_files.hpp"

namespace scenario {
namespace {

constexpr std::string_view k_agent_ids[] = {"agent-a", "agent.b", "agent_c", "agent-d"};
// The fewest characters of the long id that one agent of a story of
// surprises has: as long as the longest name kez gives a file of its own in
// the kezery, and longer.
constexpr std::size_t k_fewest_long_id = 20;
// An ordinary id whose agent has no perch.
constexpr std::string_view k_agent_without_perch = "agent-without-perch";
constexpr std::string_view k_plain_senders[] = {"sender-1", "ops.bot_2", "relay-7"};
// Texts that bodies are made of: each one is hard for some writer or reader
// on the way from the sender to the agent.
constexpr std::string_view k_hard_texts[] = {
    "Plain words of a message",
    "\n\nafter two empty lines",
    "line one\n\nline three\n",
    "windows line\r\nnext line\r\n",
    "a lone\rcarriage return",
    "entity-like: &lt; &amp; &#60; &#x3C; &bogus; & alone",
    "markup-like: <b>bold</b> </message> ]]> <![CDATA[x]]> <!-- not a comment -->",
    "\"double\" and 'single' quotes",
    "caf\u00e9 \u00f1 \u03a9 \u65e5\u672c\u8a9e \U0001F600 e\u0301 \u05e9\u05dc\u05d5\u05dd",
    "\u00a0no-break\u200bzero-width\u2028separator\ufeffmark",
    "  spaces at both ends  ",
    "\ttab\tseparated\t",
    "JSON-like: {\"hookSpecificOutput\":\"\\u0041\"}",
    "back\\slash \\n is no line feed",
};
constexpr std::string_view k_prompts[] = {"Go on.", "Any messages for me?",
                                          "Read {\"session_id\":\"sess-b1\"} back to me"};
constexpr std::string_view k_session_sources[] = {"startup", "resume", "clear", "compact"};

std::string hard_text(Draw& draw) {
  std::string text;
  for (std::size_t pieces = 1 + draw.below(3); pieces > 0; --pieces)
    text += draw.pick(k_hard_texts);
  return text;
}

// A body whose least writing alone, from `sender`, comes within a hundred
// characters of the host's limit, on either side of it.
std::string near_limit_body(std::string_view sender, Draw& draw) {
  const std::size_t target = host_reading::k_context_characters - 100 + draw.below(200);
  std::string body = "Near the turn's limit: " + hard_text(draw);
  // Plain letters only: each adds exactly one character to the least writing.
  constexpr std::string_view k_filler = " The turn's end draws near, caf\u00e9 after caf\u00e9.";
  const std::size_t least = least_context_characters({{std::string(sender), body}});
  if (least >= target) return body;
  return filled_text(body, host_reading::characters(body) + (target - least), k_filler);
}

// Characters that XML 1.0 cannot hold, which deliver refuses in a body.
constexpr std::string_view k_characters_xml_cannot_hold[] = {
    std::string_view("\0", 1),
    "\x01",
    "\x07",
    "\x0B",
    "\x0C",
    "\x1B",
    "\x1F",
    "\xEF\xBF\xBE",  // U+FFFE
    "\xEF\xBF\xBF",  // U+FFFF
};

// A body that holds one such character amid hard text, so that where it
// stands takes lines and characters of more than one byte to tell.
std::string body_xml_cannot_hold(Draw& draw) {
  std::string body = draw.percent(70) ? hard_text(draw) : std::string();
  body += draw.pick(k_characters_xml_cannot_hold);
  if (draw.percent(50)) body += hard_text(draw);
  return body;
}

// A session id as the host makes them: a random UUID.
std::string drawn_uuid(Draw& draw) {
  constexpr std::string_view k_hex = "0123456789abcdef";
  std::string uuid;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t bits = draw.next();
    for (int digit = 0; digit < 16; ++digit, bits >>= 4) uuid += k_hex[bits & 0xF];
  }
  for (const std::size_t dash : {20, 16, 12, 8}) uuid.insert(dash, "-");
  return uuid;
}

// Where the host's project lies, which its events name (transcript_path, cwd).
const std::filesystem::path& host_project() {
  static const std::filesystem::path k_project("/home/user/project");
  return k_project;
}

// The event the host sends with `name` for `session`, with the members a
// real host sends with it. A PostToolUse may nest (always, where
// `nests_elsewhere`) a "session_id" of `elsewhere`, another agent's session,
// in what its tool was given and answered: a tool that addresses other
// sessions.
nlohmann::ordered_json drawn_event(HookEventName name, std::string_view session,
                                   std::string_view elsewhere, Draw& draw, bool nests_elsewhere) {
  HostEventFields fields;
  fields.permission_mode = "default";
  if (name == HookEventName::user_prompt_submit) {
    fields.prompt = draw.pick(k_prompts);
  } else if (name == HookEventName::post_tool_use) {
    if (const std::size_t tool = nests_elsewhere ? 99 : draw.below(100); tool < 25) {
      fields.tool_name = "Bash";
      fields.tool_input = {{"command", "git status"}, {"description", "Show the tree's state"}};
      fields.tool_response = {
          {"stdout", "On branch main\n"}, {"stderr", ""}, {"interrupted", false}};
    } else if (tool < 45) {
      // A file whose text holds another session's event.
      const std::string path = "/home/user/project/notes.json";
      fields.tool_name = "Write";
      fields.tool_input = {
          {"file_path", path},
          {"content", "{\"session_id\":\"sess-b1\",\"hook_event_name\":\"Stop\"}\n"}};
      fields.tool_response = {{"filePath", path}, {"success", true}};
    } else {
      fields.tool_name = "mcp__agents__send_message";
      fields.tool_input = {{"session_id", elsewhere}, {"message", "Your turn"}};
      fields.tool_response = {{"result", {{"session_id", elsewhere}, {"queued", true}}}};
    }
  } else if (name == HookEventName::session_start) {
    fields.source = draw.pick(k_session_sources);
  } else {
    fields.stop_hook_active = draw.percent(20);
  }
  return host_event(name, session, host_project(), fields);
}

// Makes `event`, a PostToolUse, that of a tool that answered with a value of
// every JSON kind beside strings (null, true and false, whole numbers, a
// negative one too, and a fraction), as an MCP tool may. kez reads only the
// event's top-level session_id and hook_event_name, whatever else it holds.
void answer_with_every_kind(nlohmann::ordered_json& event) {
  const std::string path = "/home/user/project/notes.txt";
  event["tool_name"] = "mcp__files__stat";
  event["tool_input"] = {{"path", path}, {"follow_links", false}};
  event["tool_response"] = {{"path", path},           {"size", 1024},
                            {"lines_since_last", -3}, {"ratio", 0.25},
                            {"exists", true},         {"hidden", false},
                            {"owner", nullptr},       {"tags", nlohmann::ordered_json::array()}};
}

// The session of `agent`'s `number`th registration: "sess-a1".
std::string agent_session(std::size_t agent, std::size_t number) {
  return "sess-" + std::string(1, static_cast<char>('a' + agent)) + std::to_string(number);
}

}  // namespace

namespace {

class Drafter;

// A kind of step a turn draws, with its weight among the table's.
struct StepDraw {
  std::size_t weight;
  void (Drafter::*draw)(std::size_t agent);
};

// A state a story of surprises leads with: something another program plants
// at a site, met by a run of each kind; or else a kind of the table's steps,
// drawn as a turn draws it.
struct Lead {
  std::optional<std::pair<PlantSite, Planted>> plant;
  void (Drafter::*draw)(std::size_t agent) = nullptr;
};

// A story as it is being drawn, and what its steps so far left: which
// session each perch names, which sessions none does.
class Drafter {
 public:
  // `rare_states`: the draws of the common kinds also build the states that
  // only the stories of surprises reach (a registration at kez's cap, a hook
  // between two registrations of one session, a kezery told otherwise); the
  // model case's stories, whose seeds the fault table pins, stay as they were.
  Drafter(std::uint64_t seed, std::span<const StepDraw> table, bool rare_states = false)
      : m_draw(seed), m_scenario{seed, {}, {}}, m_table(table), m_rare_states(rare_states) {
    m_agent_count = 2 + m_draw.below(3);
    m_unnamed = {drawn_uuid(m_draw), "../sess-elsewhere"};
    m_agent_ids.assign(std::begin(k_agent_ids), std::begin(k_agent_ids) + m_agent_count);
    // One agent of a story of surprises is named as a host may name an agent
    // after its task, at any length up to the longest id.
    if (m_rare_states) {
      std::string& id = m_agent_ids[m_draw.below(m_agent_count)];
      id = filled_text(id + "-",
                       k_fewest_long_id + m_draw.below(k_longest_id - k_fewest_long_id + 1),
                       "Review_task-7");
    }
    for (std::size_t agent = 0; agent < m_agent_count; ++agent) {
      m_named.push_back(agent_session(agent, 1));
      m_registrations.push_back(1);
      m_scenario.agents.push_back({m_agent_ids[agent], m_named.back()});
    }
  }

  // The story, led (in a story of surprises) by the entries of `leads`
  // whose place in it the seed's residue modulo k_lead_cycle gives.
  Scenario draw_story(std::span<const Lead> leads = {});

  // One draw function per kind of step, each adding its step (and the
  // steps it needs around it) for `agent`, the agent the turn drew.
  void draw_deliver(std::size_t agent) {
    draw_deliver_to(agent, false);
    m_scenario.steps.back().kezery_given = kezery_given();
  }
  void draw_hook_check(std::size_t) {
    const std::size_t event = m_draw.below(100);
    std::string session = hook_session();
    Step step = hook(StepKind::hook_check, std::move(session),
                     event < 45   ? HookEventName::user_prompt_submit
                     : event < 80 ? HookEventName::post_tool_use
                                  : HookEventName::session_start);
    step.kezery_given = kezery_given();
    add(std::move(step));
  }
  void draw_hook_idle(std::size_t) {
    std::string session = hook_session();
    Step step = hook(StepKind::hook_idle, std::move(session), HookEventName::stop);
    step.kezery_given = kezery_given();
    add(std::move(step));
  }
  // Mostly ZEB_HOME, as hosts set it; now and then HOME alone, or nothing
  // at all where the system can start a run without a home.
  KezeryGiven kezery_given() {
    if (!m_rare_states) return KezeryGiven::zeb_home;
    const std::size_t given = m_draw.below(100);
    if (given < 88) return KezeryGiven::zeb_home;
    if (given < 93) return KezeryGiven::home_only;
    if (given < 97) return KezeryGiven::zeb_home_empty;
    return system_starts_runs_without_a_home() ? KezeryGiven::nowhere : KezeryGiven::home_only;
  }
  void draw_shared_session(std::size_t agent);
  void draw_restart(std::size_t agent);
  void draw_spool_row(std::size_t agent) { draw_spool_row_for(agent, false); }
  void draw_inbox_file(std::size_t agent) {
    Step step = for_agent(StepKind::inbox_file, agent);
    step.sender = sender(30);
    step.body = hard_text(m_draw);
    add(std::move(step));
  }
  void draw_marker_edit(std::size_t agent) {
    Step step = for_agent(StepKind::marker_edit, agent);
    step.marker = static_cast<MarkerEdit>(m_draw.below(4));
    add(std::move(step));
  }
  // The kinds that only the stories of failures and unexpected files draw
  // (below draw_story).
  void draw_plant(std::size_t agent);
  void draw_unread_hook_check(std::size_t agent);
  void draw_edge_ids(std::size_t agent);
  void draw_body_xml_cannot_hold(std::size_t agent);
  void draw_event_at_an_edge(std::size_t agent);
  void draw_broken_registration(std::size_t agent, Step registered);
  void draw_session_given_apart(std::size_t agent);
  void draw_marker_left_over(std::size_t agent);
  void draw_full_disk(std::size_t agent);
  void draw_row_shown_otherwise(std::size_t agent);
  void draw_row_too_long(std::size_t agent);
  void draw_body_at_the_limit(std::size_t agent);
  void draw_other_command(std::size_t agent);
  void draw_utf8_edges(std::size_t agent);
  void draw_spool_held(std::size_t agent);
  void draw_body_far_too_long(std::size_t agent);
  void draw_empty_spool(std::size_t agent);
  void draw_session_id_of_every_kind(std::size_t agent);
  void draw_perches_moved(std::size_t agent);
  // One kind of refusal each, so that every kind is a lead of its own.
  template <Refused kind>
  void draw_refusal(std::size_t) {
    draw_refused_call(kind);
  }
  void draw_refused_call(Refused refused);
  void draw_raced_drain(bool empty);
  void draw_host_stops_reading(std::size_t agent);
  void draw_spool_held_past_the_wait_in_rollback_journal(std::size_t agent);
  void draw_raced_drain_of_a_message(std::size_t) { draw_raced_drain(false); }
  void draw_raced_drain_of_an_empty_spool(std::size_t) { draw_raced_drain(true); }
  void draw_crowded_kezery(std::size_t agent);
  void draw_row_cut_by_one(std::size_t agent);

 private:
  void play_lead(const Lead& lead);
  void lay_plant(std::size_t agent, PlantSite site, Planted planted, bool every_run);
  void draw_deliver_to(std::size_t agent, bool with_ttl);
  void draw_spool_row_for(std::size_t agent, bool expiring);
  void add_plain_message(std::size_t agent, std::string body);
  void hook_told_apart(std::size_t agent, SessionGiven given);
  void draw_nested_post_tool_use();

  void add(Step step) { m_scenario.steps.push_back(std::move(step)); }
  // `row`, a row another program queues, laid now with a ttl_seconds of an
  // hour, its writer leaving .has-messages too.
  void add_live_row(Step row) {
    row.age = RowAge::live;
    row.leaves_has_messages = true;
    add(std::move(row));
  }
  Step for_agent(StepKind kind, std::size_t agent) const {
    Step step;
    step.kind = kind;
    step.agent = m_agent_ids[agent];
    return step;
  }
  Step hook(StepKind kind, std::string session, HookEventName event_name,
            bool nests_elsewhere = false);
  std::size_t agent_alone();
  std::string hook_session() {
    return m_draw.percent(75) ? m_named[m_draw.below(m_agent_count)] : m_draw.pick(m_unnamed);
  }
  std::string sender(std::size_t hard_percent) {
    return m_draw.percent(hard_percent) ? m_draw.pick(k_hard_sender_ids)
                                        : m_draw.pick(k_plain_senders);
  }
  // A new registration of `agent`, with a session of its own.
  std::string new_session(std::size_t agent) {
    return agent_session(agent, ++m_registrations[agent]);
  }
  // `agent`'s perch names `session` from now on.
  void rename(std::size_t agent, const std::string& session) {
    m_unnamed.push_back(m_named[agent]);
    m_named[agent] = session;
  }

  Draw m_draw;
  Scenario m_scenario;
  std::size_t m_agent_count = 0;
  std::vector<std::string> m_agent_ids;      // each agent's id, by its index
  std::vector<std::string> m_named;          // the session each agent's perch names now
  std::vector<std::size_t> m_registrations;  // how many times each agent registered
  // Sessions no perch names now: the host's sessions that are no agent's,
  // and those that agents left behind at a restart.
  std::vector<std::string> m_unnamed;
  std::span<const StepDraw> m_table;  // the kinds of step a turn draws
  bool m_rare_states = false;
};

// The kinds of step a turn draws, each with its weight.
std::array<StepDraw, 8> step_draws(const StepWeights& weights) {
  return {{{weights.deliver, &Drafter::draw_deliver},
           {weights.hook_check, &Drafter::draw_hook_check},
           {weights.hook_idle, &Drafter::draw_hook_idle},
           {weights.shared_session, &Drafter::draw_shared_session},
           {weights.restart, &Drafter::draw_restart},
           {weights.spool_row, &Drafter::draw_spool_row},
           {weights.inbox_file, &Drafter::draw_inbox_file},
           {weights.marker_edit, &Drafter::draw_marker_edit}}};
}

std::size_t total_weight(std::span<const StepDraw> table) {
  std::size_t total = 0;
  for (const StepDraw& kind : table) total += kind.weight;
  return total;
}

Step Drafter::hook(StepKind kind, std::string session, HookEventName event_name,
                   bool nests_elsewhere) {
  Step step;
  step.kind = kind;
  std::vector<std::string> others;
  for (const std::string& other : m_named) {
    if (other != session) others.push_back(other);
  }
  const std::string elsewhere = others.empty() ? "sess-z1" : m_draw.pick(others);
  step.event = drawn_event(event_name, session, elsewhere, m_draw, nests_elsewhere);
  step.session = std::move(session);
  return step;
}

// An agent whose perch alone names its session, so that the hooks for that
// session act on its perch; where none is, one registers a new session.
std::size_t Drafter::agent_alone() {
  std::vector<std::size_t> alone;
  for (std::size_t agent = 0; agent < m_agent_count; ++agent) {
    if (std::count(m_named.begin(), m_named.end(), m_named[agent]) == 1) alone.push_back(agent);
  }
  if (!alone.empty()) return alone[m_draw.below(alone.size())];
  const std::size_t agent = m_draw.below(m_agent_count);
  Step restart = for_agent(StepKind::restart, agent);
  restart.session = new_session(agent);
  rename(agent, restart.session);
  add(std::move(restart));
  return agent;
}

void Drafter::draw_deliver_to(std::size_t agent, bool with_ttl) {
  Step step = for_agent(StepKind::deliver, agent);
  // A message with a time to live goes to the agent drawn, which has a perch.
  if (const std::size_t whom = with_ttl ? 0 : m_draw.below(100); whom >= 90) {
    step.agent = m_draw.pick(k_hostile_agent_ids);
  } else if (whom >= 82) {
    step.agent = std::string(k_agent_without_perch);
  }
  step.sender = sender(with_ttl ? 0 : 15);
  if (const std::size_t what = m_draw.below(100); what < 5) {
    step.body = "";
  } else if (what < 17) {
    step.body = near_limit_body(step.sender, m_draw);
  } else {
    step.body = hard_text(m_draw);
  }
  // Times to live that no story outlasts; in the stories of surprises now
  // and then the longest the option takes, whose end lies past any time a
  // clock can tell (created_at + ttl overflows): it never expires.
  if (m_draw.percent(70) || with_ttl) step.ttl_seconds = m_draw.percent(50) ? 3600 : 86400;
  if (step.ttl_seconds && m_rare_states && m_draw.percent(10)) {
    step.ttl_seconds = std::numeric_limits<std::int64_t>::max();
  }
  add(std::move(step));
}

// Two agents register one new session, the second after the first, and the
// host runs hook-check for it: the newer registration is the session's. In
// the stories of surprises, now and then a hook-check runs between the two
// registrations too: the cache line it leaves keeps the session the first
// agent's.
void Drafter::draw_shared_session(std::size_t agent) {
  Step first = for_agent(StepKind::restart, agent);
  first.session = new_session(agent);
  const std::size_t second = (agent + 1 + m_draw.below(m_agent_count - 1)) % m_agent_count;
  Step again = first;
  again.agent = m_agent_ids[second];
  again.registered_at_once = m_rare_states && m_draw.percent(40);
  // Now and then (where file times keep nanoseconds) the two registrations
  // lie a nanosecond apart across a second's edge, the newer one the later
  // name in byte order: a kez that read them as a tie would pick the other.
  again.registered_across_a_second = m_rare_states && !again.registered_at_once &&
                                     system_keeps_nanosecond_file_times() && m_draw.percent(35);
  if (again.registered_across_a_second && again.agent < first.agent) {
    std::swap(first.agent, again.agent);
  }
  for (const std::size_t registered : {agent, second}) rename(registered, first.session);
  std::string session = first.session;
  add(std::move(first));
  if (m_rare_states && m_draw.percent(50)) {
    add(hook(StepKind::hook_check, session, HookEventName::user_prompt_submit));
  }
  add(std::move(again));
  add(hook(StepKind::hook_check, std::move(session), HookEventName::user_prompt_submit));
}

// The agent registers a session no perch names: a new one, or one left behind.
void Drafter::draw_restart(std::size_t agent) {
  Step step = for_agent(StepKind::restart, agent);
  if (m_draw.percent(45)) {
    step.session = new_session(agent);
  } else {
    const std::size_t taken = m_draw.below(m_unnamed.size());
    step.session = m_unnamed[taken];
    m_unnamed.erase(m_unnamed.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  rename(agent, step.session);
  step.info_at_cap = m_rare_states && m_draw.percent(15);
  if (m_rare_states && !step.info_at_cap && m_draw.percent(15)) {
    draw_broken_registration(agent, std::move(step));
  } else {
    add(std::move(step));
  }
  // Now and then (where the system makes links) the perch was moved out of
  // the kezery an hour ago, a link left at its name, and kez follows it; the
  // look through the perches for the new session leaves that link alone.
  if (m_rare_states && system_makes_links_and_fifos() && m_draw.percent(10) &&
      std::none_of(m_scenario.steps.begin(), m_scenario.steps.end(), [&](const Step& earlier) {
        return earlier.kind == StepKind::perch_moved && earlier.agent == m_agent_ids[agent];
      })) {
    m_scenario.steps.insert(m_scenario.steps.end() - 1, for_agent(StepKind::perch_moved, agent));
  }
  // Now and then the first hook for the new session, which looks through the
  // perches and records what it found, starts with a file at its own cache
  // temporary's name, as an earlier process of its pid left it.
  if (m_rare_states && system_leaves_files_under_a_pid() && m_draw.percent(30)) {
    const bool check = m_draw.percent(70);
    add(hook(check ? StepKind::hook_check : StepKind::hook_idle, m_named[agent],
             check ? HookEventName::user_prompt_submit : HookEventName::stop));
    m_scenario.steps.back().leftover_temporary = true;
  }
}

// A registration whose info.json holds a session_id that is no string (null,
// a number, true, an object, an array), so that the perch names no session,
// while another agent registers a new session, is sent a message and has a
// hook-check show it: the look through the perches that its session needs
// skips the broken info.json. Then the agent registers again as it should.
void Drafter::draw_broken_registration(std::size_t agent, Step registered) {
  const nlohmann::ordered_json k_not_strings[] = {
      nullptr, true, 12345, nlohmann::ordered_json::object(),
      nlohmann::ordered_json::array({registered.session})};
  Step broken = registered;
  broken.session_not_a_string = k_not_strings[m_draw.below(std::size(k_not_strings))];
  add(std::move(broken));
  if (m_agent_count > 1) {
    const std::size_t other = (agent + 1 + m_draw.below(m_agent_count - 1)) % m_agent_count;
    Step restart = for_agent(StepKind::restart, other);
    restart.session = new_session(other);
    rename(other, restart.session);
    add(std::move(restart));
    add_plain_message(other, hard_text(m_draw));
    add(hook(StepKind::hook_check, m_named[other], HookEventName::user_prompt_submit));
  }
  add(std::move(registered));
}

// A row that another program queues; one `expiring` (as drawn, or where the
// story must hold one) is drained at once, within the second it expired in
// as often as not, with a row after it that the turn shows.
void Drafter::draw_spool_row_for(std::size_t agent, bool expiring) {
  Step step = for_agent(StepKind::spool_row, agent);
  step.sender = sender(40);
  step.body = hard_text(m_draw);
  // Drawn whatever is asked, so that the draws after it do not depend on it.
  const std::size_t age = m_draw.below(100);
  step.age = expiring   ? RowAge::expiring
             : age < 30 ? RowAge::live
             : age < 55 ? RowAge::timeless
             : age < 80 ? RowAge::expired
                        : RowAge::expiring;
  step.leaves_has_messages = m_draw.percent(50);
  if (step.age != RowAge::expiring) return add(std::move(step));
  std::string session = m_named[agent];
  Step after = step;
  after.age = RowAge::timeless;
  after.body = hard_text(m_draw);
  add(std::move(step));
  add(std::move(after));
  add(hook(StepKind::hook_check, std::move(session), HookEventName::user_prompt_submit));
}

// A message for an agent whose perch alone names its session, shown at a
// PostToolUse whose tool's input and answer name another agent's session.
void Drafter::draw_nested_post_tool_use() {
  const std::size_t agent = agent_alone();
  Step step = for_agent(StepKind::deliver, agent);
  step.sender = m_draw.pick(k_plain_senders);
  step.body = hard_text(m_draw);
  add(std::move(step));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::post_tool_use, true));
}

// The host starts an agent's session with its SessionStart hook; then come
// the story's leads, if any; then each turn draws an agent and, by the
// table's weights, a kind of step. States that few draws reach come once a
// story at least, each from its kind's own draw function at a step drawn for
// it: one session that two agents register, a row that expires as it is
// laid, a message that an agent's perch takes with a time to live, and a
// message shown at a PostToolUse that names another session inside.
Scenario Drafter::draw_story(std::span<const Lead> leads) {
  add(hook(StepKind::hook_check, m_named[0], HookEventName::session_start));
  std::size_t length = k_fewest_steps + m_draw.below(k_most_steps - k_fewest_steps + 1);
  // Where each required step is due; k_added once it is.
  constexpr std::size_t k_added = static_cast<std::size_t>(-1);
  std::size_t shared_at = 1 + m_draw.below(length - 1);
  std::size_t expiring_at = 1 + m_draw.below(length - 1);
  std::size_t ttl_at = 1 + m_draw.below(length - 1);
  std::size_t nested_at = 1 + m_draw.below(length - 1);
  // The leads come first, and the turns after them are drawn as in a story
  // without: as many, the required steps as far after the leads.
  const std::size_t before_leads = m_scenario.steps.size();
  for (std::size_t lead = m_scenario.seed % k_lead_cycle; lead < leads.size();
       lead += k_lead_cycle) {
    play_lead(leads[lead]);
  }
  const std::size_t led = m_scenario.steps.size() - before_leads;
  for (std::size_t* at : {&length, &shared_at, &expiring_at, &ttl_at, &nested_at}) *at += led;
  const auto due = [&](std::size_t& at) {
    if (at == k_added || m_scenario.steps.size() < at) return false;
    at = k_added;
    return true;
  };
  const auto pending = [&] {
    return shared_at != k_added || expiring_at != k_added || ttl_at != k_added ||
           nested_at != k_added;
  };
  while (m_scenario.steps.size() < length || pending()) {
    if (due(nested_at)) {
      draw_nested_post_tool_use();
      continue;
    }
    // Every turn draws its kind, a turn that adds a required step too, so
    // that the draws of the turns after it do not depend on where it fell.
    std::size_t roll = m_draw.below(total_weight(m_table));
    if (due(shared_at)) {
      draw_shared_session(m_draw.below(m_agent_count));
    } else if (due(expiring_at)) {
      draw_spool_row_for(agent_alone(), true);
    } else if (due(ttl_at)) {
      draw_deliver_to(m_draw.below(m_agent_count), true);
    } else {
      const std::size_t agent = m_draw.below(m_agent_count);
      for (const StepDraw& kind : m_table) {
        if (roll < kind.weight) {
          (this->*kind.draw)(agent);
          break;
        }
        roll -= kind.weight;
      }
    }
  }
  // Now and then (where the suite runs as root) every run of the story is
  // an ordinary user's, who owns the home, as on a user's own machine:
  // what the system lets only root do is not done for the tool.
  if (m_rare_states && system_runs_tools_as_another_user() && m_draw.percent(25)) {
    for (Step& step : m_scenario.steps) step.as_user = runs_the_tool(step.kind);
  }
  return std::move(m_scenario);
}

// Ids at the edges of what the contract takes: 1 and 128 characters, one
// over, ids that look like options, and one of the first and last character
// of each range the contract takes (A to Z, a to z, 0 to 9) and its three
// others.
const std::string& longest_id() {
  static const std::string k_id = "id-" + std::string(k_longest_id - 7, 'x') + "-end";
  return k_id;
}
std::vector<std::string> edge_ids() {
  return {"x", longest_id(), longest_id() + "9", "-x", "--help", "Az.9_a-0Z"};
}
// Sender ids holding control characters, which a refusal that wrote them as
// they are would let forge a line of its own.
// The last of the C0 controls, and DEL, are there too (no command line holds
// a NUL).
constexpr std::string_view k_control_ids[] = {"bad\nkez: forged", "\x1b[31mred", "unit\x1Fsep",
                                              "del\x7F"
                                              "ete"};

// Something another program leaves where `agent`'s hooks or deliveries look,
// the runs that then concern the agent (a hook now and then for another
// session), and the thing taken away again.
// The sites of plants, each with its weight out of a hundred.
constexpr std::pair<PlantSite, std::size_t> k_plant_sites[] = {
    {PlantSite::has_messages, 17},  {PlantSite::idle_ready, 13},
    {PlantSite::spool, 24},         {PlantSite::info_json, 16},
    {PlantSite::session_cache, 18}, {PlantSite::cache_temporary, 12}};

// Whether the system makes what a plant lays: links and FIFOs only where it
// makes them.
bool system_plants(Planted planted) {
  return system_makes_links_and_fifos() || !is_link_or_fifo(planted);
}

// What a plant at `site` may lay on this system.
std::vector<Planted> plants_at(PlantSite site) {
  std::vector<Planted> plants;
  for (const Planted planted :
       {Planted::link_outside, Planted::dangling_link, Planted::link_to_directory, Planted::fifo,
        Planted::directory, Planted::oversized, Planted::foreign_spool, Planted::garbage,
        Planted::cache_line_outside, Planted::fresh_file, Planted::stale_file,
        Planted::refusing_spool, Planted::stale_link, Planted::stale_fifo,
        Planted::just_stale_file}) {
    if (can_plant(planted, site) && system_plants(planted)) plants.push_back(planted);
  }
  return plants;
}

void Drafter::draw_plant(std::size_t) {
  const std::size_t agent = agent_alone();
  PlantSite drawn = PlantSite::has_messages;
  std::size_t roll = m_draw.below(100);
  for (const auto& [site, weight] : k_plant_sites) {
    if (roll < weight) {
      drawn = site;
      break;
    }
    roll -= weight;
  }
  const std::vector<Planted> plants = plants_at(drawn);
  lay_plant(agent, drawn, plants[m_draw.below(plants.size())], false);
}

// `planted` laid at `site` for `agent`, the runs that then concern the agent
// (a deliver, a hook-check and a hook-idle in an order drawn, where
// `every_run`; else one to three drawn, a hook now and then for another
// session), and the thing taken away again.
void Drafter::lay_plant(std::size_t agent, PlantSite site, Planted planted, bool every_run) {
  Step plant = for_agent(StepKind::plant, agent);
  plant.site = site;
  plant.planted = planted;
  Step unplant = plant;
  unplant.kind = StepKind::unplant;
  const bool temporary = plant.site == PlantSite::cache_temporary;
  add(std::move(plant));
  // A hook for a session no perch names looks through the perches, where a
  // stale temporary file goes.
  if (temporary)
    add(hook(StepKind::hook_check, m_draw.pick(m_unnamed), HookEventName::post_tool_use));
  if (every_run) {
    std::vector<Step> runs = {
        for_agent(StepKind::deliver, agent),
        hook(StepKind::hook_check, m_named[agent],
             m_draw.percent(70) ? HookEventName::user_prompt_submit : HookEventName::post_tool_use),
        hook(StepKind::hook_idle, m_named[agent], HookEventName::stop)};
    runs[0].sender = m_draw.pick(k_plain_senders);
    runs[0].body = hard_text(m_draw);
    m_draw.shuffle(runs);
    for (Step& run : runs) add(std::move(run));
    return add(std::move(unplant));
  }
  for (std::size_t runs = 1 + m_draw.below(3); runs > 0; --runs) {
    const std::size_t what = m_draw.below(100);
    const std::string session = what < 85 ? m_named[agent] : hook_session();
    if (what < 35) {
      Step step = for_agent(StepKind::deliver, agent);
      step.sender = m_draw.pick(k_plain_senders);
      step.body = hard_text(m_draw);
      add(std::move(step));
    } else if (what < 70) {
      add(hook(
          StepKind::hook_check, session,
          m_draw.percent(70) ? HookEventName::user_prompt_submit : HookEventName::post_tool_use));
    } else {
      add(hook(StepKind::hook_idle, session, HookEventName::stop));
    }
  }
  add(std::move(unplant));
}

// A message for an agent, a hook-check whose host closed its stdout unread,
// now and then (where the system gives one) a deliver, a hook-check and a
// hook-idle in an order drawn, each with a directory for its stdin, and a
// hook-check that shows what the first could not.
void Drafter::draw_unread_hook_check(std::size_t) {
  const std::size_t agent = agent_alone();
  if (m_draw.percent(80)) {
    Step step = for_agent(StepKind::deliver, agent);
    step.sender = m_draw.pick(k_plain_senders);
    step.body = hard_text(m_draw);
    add(std::move(step));
  }
  Step unread = hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit);
  unread.stdout_unread = true;
  add(std::move(unread));
  if (system_opens_directories_as_stdin() && m_draw.percent(50)) {
    Step deliver = for_agent(StepKind::deliver, agent);
    deliver.sender = m_draw.pick(k_plain_senders);
    std::vector<Step> runs = {
        std::move(deliver),
        hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit),
        hook(StepKind::hook_idle, m_named[agent], HookEventName::stop)};
    m_draw.shuffle(runs);
    for (Step& run : runs) {
      run.stdin_directory = true;
      add(std::move(run));
    }
  }
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// Deliveries from each sender id at an edge of the ids the contract takes,
// and from each holding control characters, in an order drawn, so that a
// story that reaches them tells where each edge lies; now and then one to a
// recipient id at an edge.
void Drafter::draw_edge_ids(std::size_t agent) {
  std::vector<std::string> senders = edge_ids();
  senders.insert(senders.end(), std::begin(k_control_ids), std::end(k_control_ids));
  m_draw.shuffle(senders);
  for (std::string& sender : senders) {
    Step step = for_agent(StepKind::deliver, agent);
    step.sender = std::move(sender);
    step.body = hard_text(m_draw);
    add(std::move(step));
  }
  if (m_draw.percent(40)) {
    Step step = for_agent(StepKind::deliver, agent);
    step.sender = m_draw.pick(k_plain_senders);
    step.agent = m_draw.pick(edge_ids());
    step.body = hard_text(m_draw);
    add(std::move(step));
  }
}

// A deliver of a body that XML cannot hold, from a plain sender to an agent
// with a perch: refused for that alone, with the line that says where the
// character stands.
void Drafter::draw_body_xml_cannot_hold(std::size_t agent) {
  add_plain_message(agent, body_xml_cannot_hold(m_draw));
}

// A deliver of `body` to `agent` from a plain sender.
void Drafter::add_plain_message(std::size_t agent, std::string body) {
  Step step = for_agent(StepKind::deliver, agent);
  step.sender = m_draw.pick(k_plain_senders);
  step.body = std::move(body);
  add(std::move(step));
}

// Twice, in either order, a message for an agent and then a hook-check at
// PostToolUse for its session whose event stands at the edge of the nesting
// kez reads: 64 levels deep, and one more, which counts as no event: the
// messages are then shown as for the default event, UserPromptSubmit. Then
// the same at the edge of the size kez reads: an event of exactly 64 MiB,
// and one a byte larger; and last one far larger, a megabyte past, which
// kez must still read to its end. Both sides of each edge, so that a story
// that reaches it tells where it lies.
void Drafter::draw_event_at_an_edge(std::size_t agent) {
  const auto at_the_edge = [&](auto set_beyond) {
    const std::size_t first = m_draw.below(2);
    for (const std::size_t beyond : {first, 1 - first}) {
      add_plain_message(agent, hard_text(m_draw));
      Step step = hook(StepKind::hook_check, m_named[agent], HookEventName::post_tool_use);
      set_beyond(step, beyond);
      add(std::move(step));
    }
  };
  at_the_edge(
      [](Step& step, std::size_t beyond) { step.event_levels = k_most_event_levels + beyond; });
  at_the_edge(
      [](Step& step, std::size_t beyond) { step.event_bytes = k_most_event_bytes + beyond; });
  add_plain_message(agent, hard_text(m_draw));
  Step far_past = hook(StepKind::hook_check, m_named[agent], HookEventName::post_tool_use);
  far_past.event_bytes = k_most_event_bytes + (std::size_t{1} << 20);
  add(std::move(far_past));
}

// Every way in turn, in an order drawn, that the host may tell a hook its
// session otherwise than in both the event and KEZ_SESSION_ID (each a
// message for an agent, then a hook for its session; hook_told_apart()).
void Drafter::draw_session_given_apart(std::size_t agent) {
  SessionGiven ways[] = {SessionGiven::event_only, SessionGiven::variable_only,
                         SessionGiven::variable_elsewhere, SessionGiven::neither,
                         SessionGiven::event_cut_short};
  m_draw.shuffle(ways);
  for (const SessionGiven given : ways) hook_told_apart(agent, given);
}

// A message for an agent, then a hook for its session told it as `given`:
// in the event alone (the variable empty), in the variable alone (the
// event's session_id missing, or a value that is no string: null, a number,
// true, an object, an array holding another agent's session), in both apart (the
// variable naming another agent's session or one that no perch names), in
// neither (the event's session_id missing or no string, and no
// KEZ_SESSION_ID at all), or in the variable while the event is cut short
// after a session_id naming another session (no JSON object, so the
// variable's counts). The event's is the session; without one, the hook
// cannot do its job. Half the PostToolUse events are of a tool that answered
// with every kind of JSON value: an event that kez cannot read for them
// would be answered for the variable's session.
void Drafter::hook_told_apart(std::size_t agent, SessionGiven given) {
  add_plain_message(agent, hard_text(m_draw));
  // PostToolUse: an event that kez reads as none is answered for another.
  const bool check = m_draw.percent(80);
  Step step = hook(check ? StepKind::hook_check : StepKind::hook_idle, m_named[agent],
                   check ? HookEventName::post_tool_use : HookEventName::stop);
  step.session_given = given;
  const std::size_t other = (agent + 1 + m_draw.below(m_agent_count - 1)) % m_agent_count;
  step.variable_session = m_draw.percent(70) ? m_named[other] : m_draw.pick(m_unnamed);
  const bool event_names_none =
      given == SessionGiven::variable_only || given == SessionGiven::neither;
  if (event_names_none && m_draw.percent(70)) {
    // Half of them an array that holds another agent's session: kez reads
    // no string in it, and a hook that did would act for that agent.
    const nlohmann::ordered_json k_not_strings[] = {nullptr, true, 12345, 1.5,
                                                    nlohmann::ordered_json::object()};
    step.session_not_a_string = m_draw.percent(50)
                                    ? nlohmann::ordered_json::array({m_named[other]})
                                    : k_not_strings[m_draw.below(std::size(k_not_strings))];
  }
  if (check && m_draw.percent(50)) answer_with_every_kind(step.event);
  add(std::move(step));
}

// A .has-messages left on an agent's perch with nothing pending (before its
// first delivery, when it has no spool.db yet, or once its rows are
// drained), then a hook-check for its session: a marker that says a message
// waits when none does, which the drain removes.
void Drafter::draw_marker_left_over(std::size_t agent) {
  Step marker = for_agent(StepKind::marker_edit, agent);
  marker.marker = MarkerEdit::leave_has_messages;
  add(std::move(marker));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// The sizes past which no file may grow on a full disk: nothing at all; 32
// KiB, which the spool's shared memory fits and its log outgrows after a few
// messages; and 64 KiB.
constexpr std::uint64_t k_full_disk_limits[] = {0, 32 * 1024, 64 * 1024};

// A disk that fills up under kez: a few messages for an agent, so that its
// spool's log has grown, then runs none of whose files may grow past a size
// drawn: deliveries and hook-checks, each of which may fail before it queues
// or shows anything, or after it has shown its messages; then a hook-check
// with room again, which shows what stayed pending. The runs are left out
// where the system sets no such limit.
void Drafter::draw_full_disk(std::size_t) {
  const std::size_t agent = agent_alone();
  for (std::size_t messages = 2 + m_draw.below(3); messages > 0; --messages) {
    add_plain_message(agent, hard_text(m_draw));
  }
  if (!system_limits_file_size()) return;
  const std::uint64_t limit = k_full_disk_limits[m_draw.below(std::size(k_full_disk_limits))];
  for (std::size_t runs = 1 + m_draw.below(3); runs > 0; --runs) {
    if (m_draw.percent(35)) {
      add_plain_message(agent, hard_text(m_draw));
    } else {
      add(hook(
          StepKind::hook_check, m_named[agent],
          m_draw.percent(70) ? HookEventName::user_prompt_submit : HookEventName::post_tool_use));
    }
    m_scenario.steps.back().file_size_limit = limit;
  }
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// Another program queues a row for an agent that holds a character XML
// cannot hold, in its body (and now and then in its sender id too): kez
// shows each as its Control Picture, or U+FFFE and U+FFFF as U+FFFD. Then a
// hook-check for the agent's session shows it.
void Drafter::draw_row_shown_otherwise(std::size_t) {
  const std::size_t agent = agent_alone();
  Step step = for_agent(StepKind::spool_row, agent);
  step.sender = sender(30);
  step.body = body_xml_cannot_hold(m_draw);
  if (m_draw.percent(30)) {
    step.sender = "bell" + std::string(m_draw.pick(k_characters_xml_cannot_hold)) + "sender";
  }
  add_live_row(std::move(step));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// Texts that a body too long for a turn is filled with: escapes, characters
// of one to four bytes, a control character kez shows as its picture and
// the noncharacters it shows as U+FFFD, so that the cut falls between any
// two of them.
constexpr std::string_view k_cut_filler =
    "a & b < c > d \"quoted\" caf\u00e9 \u65e5\u672c \U0001F600 bell\x07 line\n"
    "non\uFFFEchar\uFFFF ";

// A body of plain letters whose writing, from `sender`, takes exactly
// `characters` of a turn: no character in it asks for an escape.
std::string body_written_in(std::string_view sender, std::size_t characters) {
  const std::size_t taken = plain_context_characters({{std::string(sender), ""}});
  return filled_text("At the limit: ", characters - taken, "letters only ");
}

// Rows another program (or an older kez) queues that no turn holds whole,
// one from each kind of sender id, in an order drawn: a body of 10,001 to
// 16,000 characters from a short sender id, from one long but under half the
// turn, and from one longer than half of it (now and then with a short body);
// now and then a message queued before them and one after; then a hook-check
// for each. Each turn shows one row cut, alone.
void Drafter::draw_row_too_long(std::size_t) {
  const std::size_t agent = agent_alone();
  const bool before = m_draw.percent(30);
  if (before) add_plain_message(agent, hard_text(m_draw));
  const std::size_t first = m_draw.below(3);
  for (std::size_t turn = 0; turn < 3; ++turn) {
    const std::size_t kind = (first + turn) % 3;
    Step step = for_agent(StepKind::spool_row, agent);
    step.sender = kind == 0   ? sender(30)
                  : kind == 1 ? filled_text("long-sender.", 3'000 + m_draw.below(1'700), "id_")
                              : filled_text("longer-sender.", 5'500 + m_draw.below(6'000), "id-");
    const bool short_body = kind == 2 && m_draw.percent(40);
    step.body = filled_text(hard_text(m_draw),
                            short_body ? 1 + m_draw.below(3'000) : 10'001 + m_draw.below(6'000),
                            k_cut_filler);
    while (!fits_no_turn(shown_form({step.sender, step.body}))) {
      step.body = filled_text(step.body, host_reading::characters(step.body) + 1'000, k_cut_filler);
    }
    add_live_row(std::move(step));
  }
  const bool after = m_draw.percent(40);
  if (after) add_plain_message(agent, hard_text(m_draw));
  // Now and then the host reads such a turn through a pipe of one page.
  for (std::size_t checks = 3 + before + after; checks > 0; --checks) {
    add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
    m_scenario.steps.back().stdout_pipe_small = system_sizes_pipes() && m_draw.percent(50);
  }
}

// The sizes of a row of plain letters from a sender id over half the turn
// whose cut form, the turn split between a sender id and a body that both
// need more than half of it, leaves exactly one character of the body
// (`body_by_one`) or of the sender id unshown, as the note counts it: each
// takes half of what the wrapper, the element and the note leave, and the
// other is far longer. Measured as the model measures a turn; the note's
// length depends on the counts, so the sizes are found again until they
// settle.
struct CutSizes {
  std::size_t sender;
  std::size_t body;
};
CutSizes sizes_cut_by_one(bool body_by_one) {
  const std::size_t overhead = plain_context_characters({{"", ""}});
  // The room the two texts share under a note of `note` characters.
  const auto room = [&](std::size_t note) {
    return host_reading::k_context_characters - overhead - note;
  };
  CutSizes sizes{body_by_one ? 6'000U : 4'900U, body_by_one ? 4'900U : 12'000U};
  std::size_t text = room(90);
  for (int round = 0; round < 4; ++round) {
    const std::size_t sender_shown = text / 2;
    const std::size_t body_shown = text - sender_shown;
    const std::string note =
        body_by_one ? cut_note(1, sizes.body, sizes.sender - sender_shown, sizes.sender, true)
                    : cut_note(sizes.body - body_shown, sizes.body, 1, sizes.sender, true);
    text = room(note.size());
    if (body_by_one) {
      sizes.body = text - text / 2 + 1;
    } else {
      sizes.sender = text / 2 + 1;
    }
  }
  return sizes;
}

// Rows another program queues from a sender id over half the turn, each too
// long for one, whose cut form leaves exactly one character of its body, or
// of its sender id, unshown as the note counts (the other cut far more):
// sizes_cut_by_one(), and a character shorter and longer on either side of
// it, so that a tool that splits the turn a character otherwise still meets
// a cut of one. In an order drawn; then a hook-check for each.
void Drafter::draw_row_cut_by_one(std::size_t) {
  const std::size_t agent = agent_alone();
  const bool body_by_one = m_draw.percent(50);
  const CutSizes sizes = sizes_cut_by_one(body_by_one);
  std::vector<std::size_t> offsets = {0, 1, 2};
  m_draw.shuffle(offsets);
  for (const std::size_t offset : offsets) {
    Step step = for_agent(StepKind::spool_row, agent);
    const std::size_t sender = body_by_one ? sizes.sender : sizes.sender + offset - 1;
    const std::size_t body = body_by_one ? sizes.body + offset - 1 : sizes.body;
    step.sender = filled_text("longer-sender.", sender, "id-");
    step.body = filled_text("Cut by one: ", body, "letters only ");
    add_live_row(std::move(step));
  }
  for (std::size_t checks = 0; checks < offsets.size(); ++checks) {
    add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  }
}

// Bodies at the edge of a turn, written with no escape: one that takes the
// whole turn, which deliver queues and a hook-check shows whole, and one a
// character longer, which deliver refuses and, queued by another program, a
// hook-check shows cut by one character.
void Drafter::draw_body_at_the_limit(std::size_t) {
  const std::size_t agent = agent_alone();
  const std::string sender(m_draw.pick(k_plain_senders));
  const std::size_t first = m_draw.below(2);
  for (const std::size_t past : {first, 1 - first}) {
    add_plain_message(agent, body_written_in(sender, host_reading::k_context_characters + past));
    m_scenario.steps.back().sender = sender;
  }
  Step step = for_agent(StepKind::spool_row, agent);
  step.sender = sender;
  step.body = body_written_in(sender, host_reading::k_context_characters + 1);
  add_live_row(std::move(step));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// A sender or a host that runs kez with each command line its table of
// commands does not list (no command, an unknown one, a hook or deliver with
// an argument too many or too few, two hooks, --ttl taking the agent's id for
// its value) and each that asks for its usage or version, in an order drawn,
// the host's event for the agent's session on stdin; a message waits for the
// agent meanwhile, and a hook-check shows it after.
void Drafter::draw_other_command(std::size_t) {
  const std::size_t agent = agent_alone();
  add_plain_message(agent, hard_text(m_draw));
  const std::string id(m_agent_ids[agent]);
  const std::string sender(m_draw.pick(k_plain_senders));
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"hook-check", "extra"},
      {"hook-idle", "extra"},
      {"hook-check", id, sender},
      {"hook-check", "hook-idle"},
      {"deliver", id},
      {"deliver", id, sender, "extra"},
      {"send", id, sender},
      {"deliver", "--ttl", id},
      {"--bogus"},
      {"--version"},
      {"--help"},
      {"hook-check", "--help"},
      {"deliver", "--help"},
  };
  std::vector<std::size_t> order(lines.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  m_draw.shuffle(order);
  const std::string event =
      event_text(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  for (const std::size_t index : order) {
    Step step;
    step.kind = StepKind::other_command;
    step.arguments = lines[index];
    step.body = event;
    add(std::move(step));
  }
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// The characters at each edge of UTF-8's encoding: the last of one byte
// (DEL) and the first and last of two, three and four bytes, and of each lead
// byte whose second byte has a narrower range (E0, ED, F0, F4) or a wider one
// beside it (DF, E1, EC, EE, EF, F1, F3), U+FFFD among them. Each is a
// character a body may hold.
constexpr std::string_view k_utf8_edge_characters[] = {
    "\x7F",
    "\xC2\x80",
    "\xDF\x80",
    "\xDF\xBF",
    "\xE0\xA0\x80",
    "\xEF\x80\x80",
    "\xE0\xBF\xBF",
    "\xE1\x80\x80",
    "\xEC\xBF\xBF",
    "\xED\x80\x80",
    "\xED\x9F\xBF",
    "\xEE\x80\x80",
    "\xEF\xBF\xBD",
    "\xF0\x90\x80\x80",
    "\xF0\xBF\xBF\xBF",
    "\xF1\x80\x80\x80",
    "\xF3\xBF\xBF\xBF",
    "\xF4\x80\x80\x80",
    "\xF4\x8F\xBF\xBF",
};

// Byte sequences that are no UTF-8, each just past an edge of the encoding:
// continuation bytes with no lead (one, as many as a sequence of three
// has, and four), the overlong forms, surrogates, what lies
// past U+10FFFF, lead bytes UTF-8 never uses, a continuation byte just
// outside its range at the second, third and fourth byte, and sequences cut
// short (the last three, which a text may also end in).
constexpr std::string_view k_ill_formed_utf8[] = {
    "\x80",
    "\xBF",
    "\xBF\x80\xBF",
    "\x80\xBF\x80\xBF",
    "\xC0\xAF",
    "\xC1\xBF",
    "\xC2\x7F",
    "\xC2\xC0",
    "\xDF\xC0",
    "\xE0\x80\x80",
    "\xE0\x9F\xBF",
    "\xE0\xA0\x7F",
    "\xEF\xBF\xC0",
    "\xE1\xC0\x80",
    "\xED\xA0\x80",
    "\xED\xBF\xBF",
    "\xF0\x8F\xBF\xBF",
    "\xF0\x90\x7F\x80",
    "\xF0\x90\x80\x7F",
    "\xF0\x90\x80\xC0",
    "\xF1\x7F\x80\x80",
    "\xF3\xC0\x80\x80",
    "\xF4\x90\x80\x80",
    "\xF5\x80\x80\x80",
    "\xF7\xBF\xBF\xBF",
    "\xF8\x88\x80\x80",
    "\xFE",
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\xF0\x9F\x98",
};

// `pieces` each between two letters, in an order drawn: "a<piece>b c<piece>d".
std::string between_letters(std::span<const std::string_view> pieces, Draw& draw) {
  std::vector<std::string_view> order(pieces.begin(), pieces.end());
  draw.shuffle(order);
  std::string text;
  for (std::size_t index = 0; index < order.size(); ++index) {
    const char first = static_cast<char>('a' + index % 26);
    text += first;
    text += order[index];
    text += static_cast<char>(first + 1 > 'z' ? 'a' : first + 1);
    text += ' ';
  }
  return text;
}

// Every edge of UTF-8, which kez decodes on its own (then, below, a row
// that takes the whole turn and one too long for it): a body holding each
// character at an edge, which deliver queues and a hook-check shows as it
// is; for each sequence that is no UTF-8, in an order drawn, a body holding
// it, which deliver refuses; and
// a row another program queues whose body holds every such sequence beside
// every character at an edge, ending in a sequence cut short by the body's
// end (its sender id now and then holding one too), which a hook-check shows
// with U+FFFD where the bytes were no UTF-8 and every character as it is.
void Drafter::draw_utf8_edges(std::size_t) {
  const std::size_t agent = agent_alone();
  add_plain_message(agent, "Edges: " + between_letters(k_utf8_edge_characters, m_draw));
  std::vector<std::string_view> ill_formed(std::begin(k_ill_formed_utf8),
                                           std::end(k_ill_formed_utf8));
  m_draw.shuffle(ill_formed);
  for (const std::string_view sequence : ill_formed) {
    std::string refused = m_draw.percent(50) ? hard_text(m_draw) : std::string();
    refused += sequence;
    if (m_draw.percent(50)) refused += hard_text(m_draw);
    add_plain_message(agent, std::move(refused));
  }
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  Step step = for_agent(StepKind::spool_row, agent);
  step.sender = sender(30);
  if (m_draw.percent(40)) step.sender += m_draw.pick(k_ill_formed_utf8);
  step.body = "No UTF-8: " + between_letters(k_ill_formed_utf8, m_draw) +
              between_letters(k_utf8_edge_characters, m_draw) +
              std::string(k_ill_formed_utf8[std::size(k_ill_formed_utf8) - 1 - m_draw.below(3)]);
  add_live_row(std::move(step));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  // Then a row of such sequences that takes the whole turn as kez shows it
  // (each byte that starts no sequence a U+FFFD, one character), alone in
  // the queue: shown whole, within the 10,000 characters however many
  // U+FFFD stand for each stretch.
  Step edge = for_agent(StepKind::spool_row, agent);
  edge.sender = m_draw.pick(k_plain_senders);
  edge.body = "At the turn's edge, no UTF-8: " + between_letters(k_ill_formed_utf8, m_draw);
  const std::size_t taken = plain_context_characters({shown_form({edge.sender, edge.body})});
  edge.body.append(host_reading::k_context_characters - taken, 'x');
  add_live_row(std::move(edge));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  // And one no turn holds whole: letters and continuation bytes with no
  // lead, each a U+FFFD of its own however a writer counts, cut to fit.
  Step cut = for_agent(StepKind::spool_row, agent);
  cut.sender = m_draw.pick(k_plain_senders);
  cut.body = "Too long, no UTF-8: ";
  for (std::size_t pair = 3'000 + m_draw.below(1'000); pair > 0; --pair) cut.body += "ab\x80\xBF";
  add_live_row(std::move(cut));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// Another program holding an agent's spool while kez runs: a message queued
// first, so that the spool exists; then, in an order drawn, a deliver with
// the spool put back in a rollback journal and held for a moment (its switch
// to WAL waits for the lock) and a hook-check with it held for a moment (now
// and then in a rollback journal too), which wait for the lock and do their
// job; now and then a deliver or a hook-check with the spool held past the
// wait, which fails saying why and leaves the messages as they were; then a
// hook-check that shows what waits.
void Drafter::draw_spool_held(std::size_t) {
  const std::size_t agent = agent_alone();
  add_plain_message(agent, hard_text(m_draw));
  // A deliver or a hook-check of the agent's, its spool held; how is set by
  // the caller, once the run's own draws are made.
  const auto add_held_run = [&](bool deliver) -> Step& {
    if (deliver) {
      add_plain_message(agent, hard_text(m_draw));
    } else {
      add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
    }
    m_scenario.steps.back().held_agent = m_agent_ids[agent];
    return m_scenario.steps.back();
  };
  const std::size_t first = m_draw.below(2);
  for (const std::size_t kind : {first, 1 - first}) {
    Step& step = add_held_run(kind == 0);
    step.spool_held =
        kind == 0 || m_draw.percent(50) ? SpoolHeld::moment_in_rollback_journal : SpoolHeld::moment;
  }
  if (m_draw.percent(30)) add_held_run(m_draw.percent(50)).spool_held = SpoolHeld::past_the_wait;
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// A message for an agent, so that its spool exists in WAL mode; then a
// delivery whose spool another program puts back in a rollback journal and
// holds past the 5 s a run waits, so that the deliver's switch to WAL waits
// in vain and the deliver fails; then a hook-check.
void Drafter::draw_spool_held_past_the_wait_in_rollback_journal(std::size_t) {
  const std::size_t agent = agent_alone();
  add_plain_message(agent, hard_text(m_draw));
  add_plain_message(agent, hard_text(m_draw));
  m_scenario.steps.back().held_agent = m_agent_ids[agent];
  m_scenario.steps.back().spool_held = SpoolHeld::past_the_wait_in_rollback_journal;
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// Bodies far past a turn, in an order drawn, each of which deliver refuses
// saying how long it is: one of 100,000 to 999,999 characters as shown (a
// count of six digits), one of exactly the bytes deliver reads (1 MiB, a
// count of seven), and one a few bytes over them, refused for that alone.
// Then a hook-check, which finds nothing of them.
void Drafter::draw_body_far_too_long(std::size_t) {
  const std::size_t agent = agent_alone();
  const std::string opening = "Far too long: " + hard_text(m_draw);
  std::vector<std::string> bodies;
  // Escapes and characters of one to four bytes, and no character deliver
  // refuses for itself.
  constexpr std::string_view k_filler =
      "a & b < c > d \"quoted\" caf\u00e9 \u65e5\u672c \U0001F600 line\n";
  bodies.push_back(filled_text(opening, 100'000 + m_draw.below(800'000), k_filler));
  for (const std::size_t bytes : {k_most_body_bytes, k_most_body_bytes + 1 + m_draw.below(64)}) {
    std::string body = opening;
    while (body.size() < bytes) body += "letters only ";
    body.resize(bytes);
    bodies.push_back(std::move(body));
  }
  m_draw.shuffle(bodies);
  for (std::string& body : bodies) add_plain_message(agent, std::move(body));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// A deliver killed before its first commit: an empty spool.db and
// .has-messages in the perch of an agent no message has reached yet, which
// kez must take for an empty spool; a hook-check for it then (which prints
// nothing and removes the marker) or a deliver first (which makes the spool
// its own), and a hook-check. Nothing where every agent has had a message.
void Drafter::draw_empty_spool(std::size_t) {
  std::vector<std::size_t> unreached;
  for (std::size_t agent = 0; agent < m_agent_count; ++agent) {
    const std::string& id = m_agent_ids[agent];
    if (std::none_of(m_scenario.steps.begin(), m_scenario.steps.end(),
                     [&](const Step& step) { return step.agent == id || step.held_agent == id; })) {
      unreached.push_back(agent);
    }
  }
  if (unreached.empty()) return;
  const std::size_t agent = unreached[m_draw.below(unreached.size())];
  add(for_agent(StepKind::empty_spool, agent));
  if (m_draw.percent(40)) add_plain_message(agent, hard_text(m_draw));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// A run of kez that the system refuses a call, where the suite can trace
// it: a hook whose look through the perches cannot remove a stale cache
// temporary; a hook that records a new session but cannot create, or
// close, its own temporary; a deliver whose first open of the spool is
// refused; a hook-check whose commit cannot write the spool's log (and
// that then cannot make .has-messages again), or whose host does not take
// its output in time. A hook-check then shows what stayed pending.
void Drafter::draw_refused_call(Refused refused) {
  if (system_call_refuser().empty()) return;
  const std::size_t agent = agent_alone();
  const std::string id(m_agent_ids[agent]);
  switch (refused) {
    case Refused::none:
      break;
    case Refused::stale_temporary_removal: {
      Step plant = for_agent(StepKind::plant, agent);
      plant.site = PlantSite::cache_temporary;
      plant.planted = Planted::stale_file;
      Step unplant = plant;
      unplant.kind = StepKind::unplant;
      add(std::move(plant));
      for (const bool refusing : {true, false}) {
        add(hook(StepKind::hook_check, m_draw.pick(m_unnamed), HookEventName::post_tool_use));
        if (refusing) m_scenario.steps.back().refused = refused;
      }
      add(std::move(unplant));
      return;
    }
    case Refused::cache_temporary_creation:
    case Refused::cache_temporary_close: {
      Step restart = for_agent(StepKind::restart, agent);
      restart.session = new_session(agent);
      rename(agent, restart.session);
      add(std::move(restart));
      const bool check = m_draw.percent(60);
      add(hook(check ? StepKind::hook_check : StepKind::hook_idle, m_named[agent],
               check ? HookEventName::user_prompt_submit : HookEventName::stop));
      m_scenario.steps.back().refused = refused;
      break;
    }
    case Refused::spool_open: {
      Step step = for_agent(StepKind::deliver, agent);
      step.sender = m_draw.pick(k_plain_senders);
      step.body = hard_text(m_draw);
      step.refused = refused;
      step.refused_agent = id;
      add(std::move(step));
      break;
    }
    case Refused::log_write:
    case Refused::log_write_and_marker:
    case Refused::host_wait:
      add_plain_message(agent, hard_text(m_draw));
      add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
      m_scenario.steps.back().refused = refused;
      m_scenario.steps.back().refused_agent = id;
      break;
  }
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// For each kind of JSON value that is no string (null, true, a number, a
// fraction, an object, an array empty and one holding another agent's
// session), in an order drawn, a message for an agent and a hook-check at
// PostToolUse whose event's session_id is that value, KEZ_SESSION_ID naming
// the agent's session: the variable's is the session, and the event's
// hook_event_name, a top-level member after the value, is answered for.
void Drafter::draw_session_id_of_every_kind(std::size_t) {
  const std::size_t agent = agent_alone();
  const std::size_t other = (agent + 1 + m_draw.below(m_agent_count - 1)) % m_agent_count;
  std::vector<nlohmann::ordered_json> values = {nullptr,
                                                true,
                                                12345,
                                                1.5,
                                                nlohmann::ordered_json::object(),
                                                nlohmann::ordered_json::array(),
                                                nlohmann::ordered_json::array({m_named[other]})};
  m_draw.shuffle(values);
  for (nlohmann::ordered_json& value : values) {
    add_plain_message(agent, hard_text(m_draw));
    Step step = hook(StepKind::hook_check, m_named[agent], HookEventName::post_tool_use);
    step.session_given = SessionGiven::variable_only;
    step.session_not_a_string = std::move(value);
    add(std::move(step));
  }
}

// The user moves the perches out of the kezery, to another disk, one by one
// in an order drawn (each that no step moved before; where the system makes
// links), a link left at each one's name: each agent then registers a new
// session, and a hook-check for it looks through the perches, past the
// links, which it leaves alone however long their names.
void Drafter::draw_perches_moved(std::size_t) {
  if (!system_makes_links_and_fifos()) return;
  std::vector<std::size_t> order(m_agent_count);
  for (std::size_t agent = 0; agent < order.size(); ++agent) order[agent] = agent;
  m_draw.shuffle(order);
  for (const std::size_t agent : order) {
    if (std::any_of(m_scenario.steps.begin(), m_scenario.steps.end(), [&](const Step& earlier) {
          return earlier.kind == StepKind::perch_moved && earlier.agent == m_agent_ids[agent];
        })) {
      continue;
    }
    add(for_agent(StepKind::perch_moved, agent));
    Step restart = for_agent(StepKind::restart, agent);
    restart.session = new_session(agent);
    rename(agent, restart.session);
    add(std::move(restart));
    add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  }
}

// A lead: a message for the agent first, so that its spool exists, in WAL
// mode, before a spool is planted; or the kind's own draw.
void Drafter::play_lead(const Lead& lead) {
  if (!lead.plant) return (this->*lead.draw)(m_draw.below(m_agent_count));
  const std::size_t agent = agent_alone();
  add_plain_message(agent, hard_text(m_draw));
  lay_plant(agent, lead.plant->first, lead.plant->second, true);
}

// An agent registers a new session, which no cache line settles, and is sent
// a message; the first hook-check for it looks through a kezery crowded with
// more perches than its host lets it hold descriptors open (where the system
// sets such a limit), and shows the message as with few perches.
void Drafter::draw_crowded_kezery(std::size_t) {
  const std::size_t agent = agent_alone();
  Step restart = for_agent(StepKind::restart, agent);
  restart.session = new_session(agent);
  rename(agent, restart.session);
  add(std::move(restart));
  add_plain_message(agent, hard_text(m_draw));
  Step check = hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit);
  if (system_limits_open_files()) {
    check.crowd = k_crowd_perches;
    check.open_file_limit = k_hosts_open_file_limit;
  }
  add(std::move(check));
}

// A deliver to an agent that commits while a hook-check for the agent drains
// (a message queued before, or, `empty`, a spool without its table yet, as
// a deliver killed before its first commit leaves it, where an agent has no
// spool), the hook's removal of .has-messages held back by the system (where
// the suite can trace a run): the two end as one after the other would. A
// hook-check then shows what waits.
void Drafter::draw_raced_drain(bool empty) {
  if (system_call_refuser().empty()) return;
  std::size_t agent = agent_alone();
  if (empty) {
    std::vector<std::size_t> unreached;
    for (std::size_t other = 0; other < m_agent_count; ++other) {
      const std::string& id = m_agent_ids[other];
      if (std::count(m_named.begin(), m_named.end(), m_named[other]) == 1 &&
          std::none_of(m_scenario.steps.begin(), m_scenario.steps.end(), [&](const Step& step) {
            return step.agent == id || step.held_agent == id || step.refused_agent == id ||
                   step.raced_by_deliver_to == id;
          })) {
        unreached.push_back(other);
      }
    }
    if (unreached.empty()) return;
    agent = unreached[m_draw.below(unreached.size())];
    add(for_agent(StepKind::empty_spool, agent));
  } else {
    add_plain_message(agent, hard_text(m_draw));
  }
  Step check = hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit);
  check.raced_by_deliver_to = m_agent_ids[agent];
  check.sender = m_draw.pick(k_plain_senders);
  // Plain text, written in JSON and XML as it is.
  check.body = "Raced note " + std::to_string(m_scenario.steps.size()) + " sent during a drain";
  add(std::move(check));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// A message for an agent of some 6,000 characters, more than a pipe of one
// page holds, and a hook-check whose host stopped reading its stdout but
// keeps it open (where the system sizes pipes): the hook waits its 2 s in
// vain, and its drain is rolled back. A hook-check then shows the message.
void Drafter::draw_host_stops_reading(std::size_t) {
  if (!system_sizes_pipes()) return;
  const std::size_t agent = agent_alone();
  Step step = for_agent(StepKind::deliver, agent);
  step.sender = m_draw.pick(k_plain_senders);
  // Some 6,000 characters: past a page, well within a turn.
  step.body = hard_text(m_draw) + " " + std::string(6000, 'z');
  add(std::move(step));
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
  m_scenario.steps.back().host_stops_reading = true;
  add(hook(StepKind::hook_check, m_named[agent], HookEventName::user_prompt_submit));
}

// The table of the stories of failures and unexpected files: every kind of
// the first table, and the kinds that lay out what kez should meet rarely.
constexpr StepDraw k_surprise_draws[] = {
    {22, &Drafter::draw_deliver},
    {22, &Drafter::draw_hook_check},
    {10, &Drafter::draw_hook_idle},
    {3, &Drafter::draw_shared_session},
    {5, &Drafter::draw_restart},
    {8, &Drafter::draw_spool_row},
    {3, &Drafter::draw_inbox_file},
    {4, &Drafter::draw_marker_edit},
    {14, &Drafter::draw_plant},
    {5, &Drafter::draw_unread_hook_check},
    {2, &Drafter::draw_edge_ids},
    {3, &Drafter::draw_body_xml_cannot_hold},
    {2, &Drafter::draw_event_at_an_edge},
    {1, &Drafter::draw_session_given_apart},
    {2, &Drafter::draw_marker_left_over},
    {3, &Drafter::draw_full_disk},
    {2, &Drafter::draw_row_shown_otherwise},
    {2, &Drafter::draw_row_too_long},
    {1, &Drafter::draw_body_at_the_limit},
    {1, &Drafter::draw_other_command},
    {2, &Drafter::draw_utf8_edges},
    {3, &Drafter::draw_spool_held},
    {1, &Drafter::draw_body_far_too_long},
    {4, &Drafter::draw_empty_spool},
    {1, &Drafter::draw_session_id_of_every_kind},
    {1, &Drafter::draw_perches_moved},
    {1, &Drafter::draw_refusal<Refused::stale_temporary_removal>},
    {1, &Drafter::draw_refusal<Refused::cache_temporary_creation>},
    {1, &Drafter::draw_refusal<Refused::cache_temporary_close>},
    {1, &Drafter::draw_refusal<Refused::spool_open>},
    {1, &Drafter::draw_refusal<Refused::log_write>},
    {1, &Drafter::draw_refusal<Refused::log_write_and_marker>},
    {1, &Drafter::draw_refusal<Refused::host_wait>},
    {1, &Drafter::draw_raced_drain_of_a_message},
    {1, &Drafter::draw_raced_drain_of_an_empty_spool},
    {1, &Drafter::draw_host_stops_reading},
    {1, &Drafter::draw_spool_held_past_the_wait_in_rollback_journal},
    {1, &Drafter::draw_crowded_kezery},
    {1, &Drafter::draw_row_cut_by_one},
};

// What the stories of surprises lead with: each thing the system can plant
// at each site it can lie at, then each kind of the table.
const std::vector<Lead>& surprise_leads() {
  static const std::vector<Lead> k_leads = [] {
    std::vector<Lead> leads;
    for (const auto& [site, weight] : k_plant_sites) {
      for (const Planted planted : plants_at(site)) leads.push_back({{{site, planted}}, nullptr});
    }
    for (const StepDraw& kind : k_surprise_draws) leads.push_back({std::nullopt, kind.draw});
    return leads;
  }();
  return k_leads;
}

}  // namespace

Scenario draw_scenario_of_surprises(std::uint64_t seed) {
  return Drafter(seed, k_surprise_draws, true).draw_story(surprise_leads());
}

Scenario draw_scenario(std::uint64_t seed, const StepWeights& weights) {
  const std::array<StepDraw, 8> table = step_draws(weights);
  return Drafter(seed, table).draw_story();
}

std::uint64_t story_seed(std::uint64_t case_seed, std::size_t index) {
  if (index == 0) return case_seed;
  std::uint64_t mixed = case_seed + 0x9E3779B97F4A7C15u * index;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  mixed ^= mixed >> 31;
  // The residue counts on from the case seed's, so that the stories of any
  // k_lead_cycle in a row lead with every lead.
  return mixed - mixed % k_lead_cycle + (case_seed % k_lead_cycle + index) % k_lead_cycle;
}

}  // namespace scenario
