#include "tests/faults/fault_catalog.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "host_reading/host_reading.hpp"
#include "runner/xml_text.hpp"
#include "testkit/process.hpp"
#include "tests/faults/spool_file.hpp"

namespace faults {

namespace {

namespace fs = std::filesystem;

using Behaviour = Outcome (*)(const Invocation&);

struct Fault {
  std::string_view name;
  std::string_view subcommand;  // the one it changes; "" for every one
  Behaviour behaviour;
  bool reads_stdin = true;  // false: the call closes its stdin unread at its start
  // false: a call whose stdout nobody reads is kez's whole. A behaviour that
  // takes kez's output to print something else would otherwise have kez
  // commit its drain before the print fails, which kez itself never does.
  bool prints_unread = false;
};

// ---------------------------------------------------------------------------
// Perch edits

fs::path perch_file(const Invocation& invocation, std::string_view name) {
  if (!invocation.perch) throw std::runtime_error("no perch for this call");
  return *invocation.perch / name;
}

bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("write '" + path.string() + "': failed");
}

// The stand-in's own session cache: private to its owner, as kez keeps it, so
// that a fault in how it caches is the only fault it shows.
void write_session_cache(const Invocation& invocation, std::string_view bytes) {
  const fs::path path = invocation.kezery / ".session-cache";
  write_file(path, bytes);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::vector<fs::path> inbox_messages(const Invocation& invocation) {
  std::vector<fs::path> messages;
  for (const auto& entry : fs::directory_iterator(perch_file(invocation, "inbox"))) {
    if (entry.path().extension() == ".msg") messages.push_back(entry.path());
  }
  return messages;
}

// The bodies of the perch's spool rows whose `delivered` is `delivered`,
// joined in id order; "" when the perch has no spool.
std::string spool_bodies(const Invocation& invocation, std::int64_t delivered) {
  if (!invocation.perch || !path_exists(*invocation.perch / "spool.db")) return {};
  std::string bodies;
  for (const testkit::SpoolRow& row : read_spool(*invocation.perch / "spool.db")) {
    if (row.delivered == delivered) bodies += row.body;
  }
  return bodies;
}

void edit_spool(const Invocation& invocation, std::string_view sql) {
  if (invocation.perch && path_exists(*invocation.perch / "spool.db")) {
    execute_on_spool(*invocation.perch / "spool.db", sql);
  }
}

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// ---------------------------------------------------------------------------
// Behaviours

// kez itself, printing straight to the caller.
Outcome sound(const Invocation& invocation) {
  return hand_to_real_kez(invocation);
}

// A fault that edits the call's perch, on a call that concerns one; a call
// that concerns none (a hook for a session that no perch names) is sound.
template <Behaviour edit>
Outcome on_perch(const Invocation& invocation) {
  return invocation.perch ? edit(invocation) : sound(invocation);
}

// kez run to its end, its output printed afterwards: what it drained is
// committed before the print, which fails when nobody reads.
Outcome commits_before_printing(const Invocation& invocation) {
  return run_real_kez(invocation);
}

template <int exit_code>
Outcome exits_with(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.exit_code = exit_code;
  return outcome;
}

// Crashes before it does anything of kez's.
Outcome crashes(const Invocation&) {
  Outcome outcome;
  outcome.raise_signal = SIGSEGV;
  return outcome;
}

Outcome killed(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.raise_signal = SIGKILL;
  return outcome;
}

template <const std::string_view& text>
Outcome appends_to_stdout(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.out += text;
  return outcome;
}

// A hook-check that drains like the real one but prints the drained bodies
// in a shape of the fault's own, built from `bodies`.
template <std::string (*shape)(const std::string& bodies)>
Outcome reshapes_drained_output(const Invocation& invocation) {
  const std::string bodies = spool_bodies(invocation, 0);
  Outcome outcome = run_real_kez(invocation);
  if (!outcome.out.empty()) outcome.out = shape(bodies);
  return outcome;
}

std::string without_hook_specific_output(const std::string& bodies) {
  return "<kez_messages>" + bodies + "</kez_messages>\n";
}
std::string without_body(const std::string&) {
  return R"({"hookSpecificOutput":"<kez_messages></kez_messages>"})"
         "\n";
}
std::string without_kez_messages(const std::string& bodies) {
  return R"({"hookSpecificOutput":")" + bodies + "\"}\n";
}
std::string with_body_upper_case(const std::string& bodies) {
  return R"({"hookSpecificOutput":"<kez_messages>)" + upper_case(bodies) + "</kez_messages>\"}\n";
}
std::string bare_bodies(const std::string& bodies) {
  return bodies;
}

// Runs the real kez and then puts the marker back when it was there before.
template <const char* marker>
Outcome keeps_marker(const Invocation& invocation) {
  const bool had_marker = path_exists(perch_file(invocation, marker));
  Outcome outcome = run_real_kez(invocation);
  if (had_marker) write_file(perch_file(invocation, marker), "");
  return outcome;
}

template <const char* marker>
Outcome creates_marker(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  write_file(perch_file(invocation, marker), "");
  return outcome;
}

template <const char* marker>
Outcome removes_marker(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  fs::remove(perch_file(invocation, marker));
  return outcome;
}

template <const char* sql>
Outcome edits_spool_after(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  edit_spool(invocation, sql);
  return outcome;
}

Outcome skips_cache(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  fs::remove(invocation.kezery / ".session-cache");
  return outcome;
}

Outcome caches_agent_only(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  const std::string agent_id = perch_file(invocation, "info.json").parent_path().filename();
  write_session_cache(invocation, agent_id + "\n");
  return outcome;
}

Outcome caches_session_only(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  write_session_cache(invocation, invocation.session_id + "\n");
  return outcome;
}

Outcome does_nothing(const Invocation&) {
  return Outcome{};
}

Outcome consumes_inbox(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  for (const fs::path& message : inbox_messages(invocation)) fs::remove(message);
  return outcome;
}

// Runs the real kez, then renames each inbox message from "<stem>.msg" to
// "<stem><new_ending>".
template <const char* new_ending>
Outcome renames_inbox_messages(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  for (const fs::path& message : inbox_messages(invocation)) {
    fs::rename(message, message.parent_path() / (message.stem().string() + new_ending));
  }
  return outcome;
}

// Runs the real kez, then writes one more file into the inbox.
template <const char* name>
Outcome adds_inbox_file(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  write_file(perch_file(invocation, "inbox") / name, "__REPLY_TO__:fake\nextra");
  return outcome;
}

Outcome adds_inbox_directory(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  fs::create_directory(perch_file(invocation, "inbox") / "folder.msg");
  return outcome;
}

Outcome reprints_drained(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.out += spool_bodies(invocation, 1);
  return outcome;
}

Outcome deliver_fails(const Invocation&) {
  return Outcome{"", std::string(k_deliver_failure), 1};
}

Outcome deliver_drops_message(const Invocation& invocation) {
  write_file(perch_file(invocation, ".has-messages"), "");
  return Outcome{};
}

// Runs the real kez, then adds a mebibyte to stdout (white space for
// hook-check, which must stay blank; none for hook-idle, which must stay
// silent) and a mebibyte to stderr.
Outcome floods_outputs(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  const std::string subcommand = invocation.subcommand();
  if (subcommand == "hook-check") {
    for (std::size_t i = 0; i < k_flood_bytes / 2; ++i) outcome.out += " \n";
  } else if (subcommand != "hook-idle") {
    outcome.out.append(k_flood_bytes, 'o');
  }
  outcome.err.append(k_flood_bytes, 'e');
  return outcome;
}

// Runs the real kez, then starts a process that outlives the call holding
// the chosen outputs: the host would wait for it.
template <bool holds_stdout, bool holds_stderr>
Outcome leaves_holder(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.descendant = Descendant{std::string(k_holder_seconds), holds_stdout, holds_stderr, false};
  return outcome;
}

// A holder that detaches into a session of its own, as a daemon does, out of
// reach of a signal to the call's process group.
Outcome leaves_detached_holder(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.descendant = Descendant{std::string(k_holder_seconds), true, true, false, true};
  return outcome;
}

// A holder that lets go well within the suite's default grace.
Outcome holder_lets_go_in_time(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.descendant = Descendant{"0.05", true, true, false};
  return outcome;
}

// A helper holding both outputs that the call waits for before it ends.
Outcome waits_for_descendant(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.descendant = Descendant{"0.2", true, true, true};
  return outcome;
}

Outcome closes_stdout_early(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.works_after_closing_stdout = std::chrono::seconds(1);
  return outcome;
}

// Prints like the real kez, then never ends: it waits for a helper that
// sleeps for as long as a holder does.
Outcome hangs(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  outcome.descendant = Descendant{std::string(k_holder_seconds), true, true, true};
  return outcome;
}

// ---------------------------------------------------------------------------
// Several agents, several messages, and what the host can parse

// The real kez's hook for `session_id` instead of the call's own session.
Outcome run_real_hook_as(const Invocation& invocation, const std::string& session_id) {
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  if (invocation.subcommand() == "hook-idle") event["hook_event_name"] = "Stop";
  Invocation as_session = invocation;
  as_session.input = event.dump();
  return run_real_kez(as_session, {{"KEZ_SESSION_ID", session_id}});
}

// A hook that acts on the first perch by name, whatever the session.
Outcome uses_first_perch(const Invocation& invocation) {
  if (invocation.subcommand() == "deliver") return sound(invocation);
  const auto perches = registered_perches(invocation.kezery);
  if (perches.empty()) return sound(invocation);
  return run_real_hook_as(invocation, perches.front().second);
}

// A hook-check that drains the session's perch and then every other one,
// printing what each shows.
Outcome drains_every_perch(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  for (const auto& [perch, session_id] : registered_perches(invocation.kezery)) {
    if (invocation.perch && perch == *invocation.perch) continue;
    outcome.out += run_real_hook_as(invocation, session_id).out;
  }
  return outcome;
}

// A deliver that queues the message for every agent with a perch.
Outcome delivers_to_every_perch(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(invocation.kezery, error)) {
    if (!entry.is_directory() ||
        entry.path().filename() == invocation.arguments.at(invocation.agent_argument))
      continue;
    Invocation other = invocation;
    other.arguments.at(invocation.agent_argument) = entry.path().filename().string();
    run_real_kez(other);
  }
  return outcome;
}

// The event a hook call runs for, as kez takes it from the call's input: its
// hook_event_name, UserPromptSubmit when it names none.
std::string event_name_of(const Invocation& invocation) {
  const nlohmann::json event = nlohmann::json::parse(invocation.input, nullptr, false);
  if (event.is_object() && event.contains("hook_event_name") &&
      event["hook_event_name"].is_string()) {
    return event["hook_event_name"].get<std::string>();
  }
  return "UserPromptSubmit";
}

// What the real kez printed for `invocation`, a hook-check, as the host reads
// it; nothing when it printed nothing. Throws host_reading::UnreadableOutput
// when the host could not read it: no fault builds on such output.
std::optional<host_reading::HookReading> read_host_output(const Invocation& invocation,
                                                          const std::string& out) {
  return host_reading::read_hook_output(out, event_name_of(invocation));
}

using host_reading::hook_output_text;

// The message element that shows a message from `from`. Escaped as XML
// needs: the agent reads back what kez would show, though kez writes a
// carriage return as it is, and a control XML forbids as its picture, where
// this writes a reference and U+FFFD (no message these faults rewrite holds
// either).
std::string message_element(std::string_view from, std::string_view body) {
  return "<message from=\"" + runner::xml_attribute_text(from) + "\">" +
         runner::xml_content_text(body) + "</message>";
}

// A hook-check that drains like the real one and prints its messages as
// `reshape` arranges them.
template <void (*reshape)(std::vector<host_reading::ShownMessage>& messages)>
Outcome rearranges_messages(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  std::optional<host_reading::HookReading> output = read_host_output(invocation, outcome.out);
  if (!output) return outcome;
  reshape(output->messages);
  std::string context = "<kez_messages>";
  for (const host_reading::ShownMessage& message : output->messages) {
    context += message_element(message.from, message.body);
  }
  context += "</kez_messages>";
  outcome.out = hook_output_text(output->event_name, context);
  return outcome;
}

void newest_first(std::vector<host_reading::ShownMessage>& messages) {
  std::reverse(messages.begin(), messages.end());
}
void first_only(std::vector<host_reading::ShownMessage>& messages) {
  if (messages.size() > 1) messages.resize(1);
}

// A hook-check that shows every message ever queued, on every turn.
Outcome repeats_messages(const Invocation& invocation) {
  edit_spool(invocation, "UPDATE messages SET delivered = 0 WHERE delivered = 1");
  return run_real_kez(invocation);
}

// A hook-check that drains only the oldest pending message on each turn.
Outcome drains_one_a_turn(const Invocation& invocation) {
  edit_spool(invocation,
             "UPDATE messages SET delivered = 2 WHERE delivered = 0 AND id > "
             "(SELECT MIN(id) FROM messages WHERE delivered = 0)");
  Outcome outcome = run_real_kez(invocation);
  edit_spool(invocation, "UPDATE messages SET delivered = 0 WHERE delivered = 2");
  return outcome;
}

// A hook-check whose output the host cannot parse, made by `reshape` from
// the real output.
template <std::string (*reshape)(const host_reading::HookReading& output, const std::string& out)>
Outcome spoils_output(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  if (const std::optional<host_reading::HookReading> output =
          read_host_output(invocation, outcome.out)) {
    outcome.out = reshape(*output, outcome.out);
  }
  return outcome;
}

std::string with_log_line(const host_reading::HookReading&, const std::string& out) {
  return "kez: showing pending messages\n" + out;
}
std::string as_plain_text(const host_reading::HookReading& output, const std::string&) {
  return "hookSpecificOutput: " + output.context + "\n";
}
std::string concatenated_json(const host_reading::HookReading& output, const std::string&) {
  return R"({"hookSpecificOutput":{"hookEventName":")" + output.event_name +
         R"(","additionalContext":")" + output.context + "\"}}\n";
}

// A hook-check that puts the bodies into the wrapper without escaping them.
Outcome leaves_body_unescaped(const Invocation& invocation) {
  std::string context = "<kez_messages>";
  if (invocation.perch && path_exists(*invocation.perch / "spool.db")) {
    for (const testkit::SpoolRow& row : read_spool(*invocation.perch / "spool.db")) {
      if (row.delivered == 0) {
        context += "<message from=\"" + row.from_id + "\">" + row.body + "</message>";
      }
    }
  }
  context += "</kez_messages>";
  Outcome outcome = run_real_kez(invocation);
  if (const std::optional<host_reading::HookReading> output =
          read_host_output(invocation, outcome.out)) {
    outcome.out = hook_output_text(output->event_name, context);
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// What real hosts and senders bring

bool is_hook(const Invocation& invocation) {
  return invocation.subcommand() == "hook-check" || invocation.subcommand() == "hook-idle";
}

// A hook that fails the host's turn when no perch names its session.
Outcome unknown_session_exits_1(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  if (is_hook(invocation) && !invocation.perch) outcome.exit_code = 1;
  return outcome;
}

// A hook that prints its complaint about an unknown session on stdout, where
// the host takes it for the hook's output.
Outcome unknown_session_complains_on_stdout(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  if (is_hook(invocation) && !invocation.perch) {
    outcome.out += "kez: no perch names session '" + invocation.session_id + "'\n";
    outcome.err.clear();
  }
  return outcome;
}

// The perch that the session cache names for the call's session, where it
// names one (kez's cache: one "session<TAB>agent" line per session).
std::optional<fs::path> perch_in_cache(const Invocation& invocation) {
  std::ifstream cache(invocation.kezery / ".session-cache");
  for (std::string line; std::getline(cache, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == invocation.session_id) {
      return invocation.kezery / line.substr(tab + 1);
    }
  }
  return std::nullopt;
}

// A hook that trusts its session cache without asking whether the perch it
// names still names the session: after the session moved to another perch,
// it acts on the old one.
Outcome follows_stale_cache(const Invocation& invocation) {
  if (!is_hook(invocation)) return sound(invocation);
  const std::optional<fs::path> cached = perch_in_cache(invocation);
  if (!cached) return sound(invocation);
  for (const auto& [perch, session_id] : registered_perches(invocation.kezery)) {
    if (perch == *cached && session_id != invocation.session_id) {
      return run_real_hook_as(invocation, session_id);
    }
  }
  return sound(invocation);
}

// A deliver that takes an agent id as a path below the kezery: `..`, `.` and
// ids with a slash get a spool and a marker wherever they lead. The real kez
// delivers through a link to that place, as it would to a linked perch.
Outcome deliver_takes_path_ids(const Invocation& invocation) {
  const std::string& agent_id = invocation.arguments.at(invocation.agent_argument);
  if (agent_id != ".." && agent_id != "." && agent_id.find('/') == std::string::npos) {
    return sound(invocation);
  }
  const fs::path place = invocation.kezery / agent_id;
  fs::create_directories(place);
  const fs::path alias = invocation.kezery / "path-id-alias";
  fs::create_directory_symlink(fs::canonical(place), alias);
  Invocation through_alias = invocation;
  through_alias.arguments.at(invocation.agent_argument) = alias.filename().string();
  Outcome outcome = run_real_kez(through_alias);
  fs::remove(alias);
  return outcome;
}

// A hook-check whose wrapper drops a sender id that holds anything but
// letters, digits, '.', '_' and '-', rather than escape it.
std::string without_unusual_senders(const host_reading::HookReading& output, const std::string&) {
  static const std::regex k_usual_id("[A-Za-z0-9._-]+");
  std::string context = "<kez_messages>";
  for (const host_reading::ShownMessage& message : output.messages) {
    const bool usual = std::regex_match(message.from, k_usual_id);
    context += message_element(usual ? message.from : "", message.body);
  }
  return hook_output_text(output.event_name, context + "</kez_messages>");
}

// A hook-check that leaves an '&' unescaped where it already begins what looks
// like a reference, so as not to escape twice: a body holding "&lt;" reads
// back as "<".
std::string references_left_unescaped(const host_reading::HookReading& output, const std::string&) {
  static const std::regex k_escaped_reference("&amp;(?=(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z]+);)");
  return hook_output_text(output.event_name,
                          std::regex_replace(output.context, k_escaped_reference, "&"));
}

template <const char* sql>
Outcome edits_spool_before(const Invocation& invocation) {
  edit_spool(invocation, sql);
  return run_real_kez(invocation);
}

// A deliver that queues only the first line of a body (its line feed kept).
Outcome deliver_keeps_first_line(const Invocation& invocation) {
  Invocation first_line = invocation;
  const std::size_t end = first_line.input.find('\n');
  if (end != std::string::npos) first_line.input.resize(end + 1);
  return run_real_kez(first_line);
}

// A deliver that queues a body too long for one turn instead of refusing it,
// where the spool exists: with SQL of its own, past the real kez's refusal.
Outcome deliver_queues_overlong_body(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  const bool long_body = invocation.input.size() > 10'000;
  if (outcome.exit_code == 0 || !long_body || !invocation.perch ||
      !path_exists(*invocation.perch / "spool.db")) {
    return outcome;
  }
  const auto sql_text = [](std::string_view text) {
    std::string literal = "'";
    for (const char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
  };
  execute_on_spool(*invocation.perch / "spool.db",
                   "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (" +
                       sql_text(invocation.arguments.at(invocation.agent_argument + 1)) + ", " +
                       sql_text(invocation.input) + ", strftime('%s','now'), 0)");
  write_file(*invocation.perch / ".has-messages", "");
  return Outcome{};
}

// ---------------------------------------------------------------------------
// Drains and deliveries that race

// How long a host takes to read what a drain printed. A drain that marks its
// rows only once the host has read them leaves this window open.
constexpr std::chrono::milliseconds k_host_read_time{20};

// A hook-check that does all of the real one's work but drains in two steps:
// it reads the pending rows outside any transaction, prints them, and once
// the host has read them marks rows delivered with `mark`, an UPDATE in
// which "{ids}", where it stands, is replaced by the ids it read.
template <const char* mark>
Outcome drains_in_two_steps(const Invocation& invocation) {
  const fs::path& perch = *invocation.perch;
  fs::remove(perch / ".idle-ready");
  write_session_cache(invocation, invocation.session_id + " " + perch.filename().string() + "\n");
  Outcome outcome;
  if (!path_exists(perch / "spool.db")) {
    fs::remove(perch / ".has-messages");
    return outcome;
  }
  std::string ids;
  std::string messages;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Pending and alive: what the real drain shows, expired rows never.
  const auto showable = [now](const testkit::SpoolRow& row) {
    return row.delivered == 0 && !(row.ttl_seconds > 0 && row.created_at + row.ttl_seconds <= now);
  };
  for (const testkit::SpoolRow& row : read_spool(perch / "spool.db")) {
    if (!showable(row)) continue;
    const std::string message = message_element(row.from_id, row.body);
    // Whole messages while the turn has room, as the real drain takes them.
    if (!ids.empty() &&
        host_reading::characters("<kez_messages>" + messages + message + "</kez_messages>") >
            host_reading::k_context_characters) {
      break;
    }
    ids += (ids.empty() ? "" : ",") + std::to_string(row.id);
    messages += message;
  }
  const std::string context = "<kez_messages>" + messages + "</kez_messages>";
  if (!ids.empty()) {
    outcome.out = hook_output_text(event_name_of(invocation), context);
    std::this_thread::sleep_for(k_host_read_time);
    std::string sql = mark;
    if (const std::size_t at = sql.find("{ids}"); at != std::string::npos) sql.replace(at, 5, ids);
    execute_on_spool(perch / "spool.db", sql);
  }
  const std::vector<testkit::SpoolRow> rows = read_spool(perch / "spool.db");
  if (std::none_of(rows.begin(), rows.end(), showable)) fs::remove(perch / ".has-messages");
  return outcome;
}

// A deliver that gives up at once when another process holds the spool's
// write lock, instead of waiting its turn: it tries the lock without waiting
// and, when it gets it, lets go and hands the call to the real kez. The first
// message of a perch is delivered by the real kez, which makes the spool.
Outcome deliver_gives_up_when_busy(const Invocation& invocation) {
  if (!invocation.perch || !path_exists(*invocation.perch / "spool.db")) {
    return sound(invocation);
  }
  const fs::path spool = *invocation.perch / "spool.db";
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(spool.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> database(raw, sqlite3_close);
  if (opened != SQLITE_OK) throw std::runtime_error("open '" + spool.string() + "' failed");
  sqlite3_busy_timeout(database.get(), 0);
  if (sqlite3_exec(database.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Outcome{
        "", "kez: deliver: '" + spool.string() + "': " + sqlite3_errmsg(database.get()) + "\n", 1};
  }
  sqlite3_exec(database.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return sound(invocation);
}

// ---------------------------------------------------------------------------
// What only stories over several agents find (the scenario case), and sound
// choices its model must accept

// A hook-check that names every event it prints for UserPromptSubmit, the
// event the host runs it at most: the host drops what a PostToolUse or a
// SessionStart hook prints for another event than its own.
std::string as_prompt_output(const host_reading::HookReading& output, const std::string&) {
  return hook_output_text("UserPromptSubmit", output.context);
}

// The real kez's hook for `session_id` in place of the call's own session,
// at the call's own event.
Outcome run_real_hook_at_event_as(const Invocation& invocation, const std::string& session_id) {
  nlohmann::ordered_json event = nlohmann::ordered_json::parse(invocation.input, nullptr, false);
  if (!event.is_object()) return run_real_hook_as(invocation, session_id);
  event["session_id"] = session_id;
  Invocation as_session = invocation;
  as_session.input = event.dump();
  return run_real_kez(as_session, {{"KEZ_SESSION_ID", session_id}});
}

// The rows of the spool at `path`, read without a trace: opening a spool in
// WAL mode makes its -wal and -shm files where they are missing, and a look
// at a perch the call has no business with must change nothing there.
std::vector<testkit::SpoolRow> read_spool_leaving_no_trace(const fs::path& path) {
  const fs::path log = path.string() + "-wal";
  const fs::path shared_memory = path.string() + "-shm";
  const bool had_log = path_exists(log);
  const bool had_shared_memory = path_exists(shared_memory);
  std::vector<testkit::SpoolRow> rows = read_spool(path);
  if (!had_log) fs::remove(log);
  if (!had_shared_memory) fs::remove(shared_memory);
  return rows;
}

// A hook that keeps a session on the perch its cache names while that
// perch's backlog is half drained (rows shown, rows still pending), so as not
// to split a backlog between two agents: once a restart has moved the
// session away, it goes on showing the old perch's messages to whoever has
// the session now, or to no agent at all.
Outcome follows_cache_while_backlog_drains(const Invocation& invocation) {
  if (!is_hook(invocation)) return sound(invocation);
  const std::optional<fs::path> cached = perch_in_cache(invocation);
  if (!cached || (invocation.perch && *invocation.perch == *cached) ||
      !path_exists(*cached / "spool.db")) {
    return sound(invocation);
  }
  const std::vector<testkit::SpoolRow> rows = read_spool_leaving_no_trace(*cached / "spool.db");
  const auto any_row = [&](std::int64_t delivered) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const testkit::SpoolRow& row) { return row.delivered == delivered; });
  };
  if (!any_row(0) || !any_row(1)) return sound(invocation);
  for (const auto& [perch, session_id] : registered_perches(invocation.kezery)) {
    if (perch == *cached) return run_real_hook_at_event_as(invocation, session_id);
  }
  return sound(invocation);
}

// A deliver that wakes its agent: once the message is queued it removes
// .idle-ready, so the agent reads as busy while it idles with a message
// waiting, and whoever wakes idle agents passes it by.
Outcome deliver_wakes_its_agent(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  if (outcome.exit_code == 0 && invocation.perch) fs::remove(*invocation.perch / ".idle-ready");
  return outcome;
}

// A deliver that makes the perch of an agent without one and queues the
// message there, for the agent to find once it registers: a sound answer to
// an agent without a perch, beside kez's refusal.
Outcome deliver_makes_missing_perch(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  if (outcome.exit_code != 1 || !invocation.perch || path_exists(*invocation.perch)) {
    return outcome;
  }
  fs::create_directories(*invocation.perch);
  return run_real_kez(invocation);
}

// A hook-check that keeps its session cache as one JSON object from session
// id to agent id: a format of the cache's own, beside kez's lines.
Outcome caches_as_json(const Invocation& invocation) {
  Outcome outcome = run_real_kez(invocation);
  std::ifstream cache(invocation.kezery / ".session-cache");
  if (!cache) return outcome;
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (std::string line; std::getline(cache, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) entries[line.substr(0, tab)] = line.substr(tab + 1);
  }
  cache.close();
  write_session_cache(invocation, entries.dump());
  return outcome;
}

// A hook-check that shows only the first message of a backlog that does not
// fit one turn whole, leaving the rest to later turns: a sound number of
// messages for a turn, beside kez's as many as fit.
Outcome shows_one_when_not_all_fit(const Invocation& invocation) {
  if (!invocation.perch || !path_exists(*invocation.perch / "spool.db")) return sound(invocation);
  const fs::path spool = *invocation.perch / "spool.db";
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<std::int64_t> showable;
  std::string messages;
  for (const testkit::SpoolRow& row : read_spool(spool)) {
    if (row.delivered != 0 || (row.ttl_seconds > 0 && row.created_at + row.ttl_seconds <= now)) {
      continue;
    }
    showable.push_back(row.id);
    messages += message_element(row.from_id, row.body);
  }
  if (showable.size() < 2 ||
      host_reading::characters("<kez_messages>" + messages + "</kez_messages>") <=
          host_reading::k_context_characters) {
    return sound(invocation);
  }
  const bool had_marker = path_exists(*invocation.perch / ".has-messages");
  execute_on_spool(spool, "UPDATE messages SET delivered = 2 WHERE delivered = 0 AND id > " +
                              std::to_string(showable.front()));
  Outcome outcome = run_real_kez(invocation);
  execute_on_spool(spool, "UPDATE messages SET delivered = 0 WHERE delivered = 2");
  // The rest is pending again: the marker the real drain removed comes back.
  if (had_marker) write_file(*invocation.perch / ".has-messages", "");
  return outcome;
}

constexpr char k_mark_rows_read[] = "UPDATE messages SET delivered = 1 WHERE id IN ({ids})";
constexpr char k_mark_every_pending_row[] = "UPDATE messages SET delivered = 1 WHERE delivered = 0";
constexpr char k_has_messages[] = ".has-messages";
constexpr char k_idle_ready[] = ".idle-ready";
constexpr char k_upper_case_ending[] = ".MSG";
constexpr char k_other_msg_ending[] = ".moved.msg";
constexpr char k_extra_message_name[] = "extra-99999.msg";
constexpr char k_hidden_msg_name[] = ".msg";
constexpr char k_delete_delivered[] = "DELETE FROM messages WHERE delivered = 1";
constexpr char k_unmark_delivered[] = "UPDATE messages SET delivered = 0 WHERE delivered = 1";
constexpr char k_requeue_delivered[] =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) "
    "SELECT from_id, body, created_at, ttl_seconds FROM messages WHERE delivered = 1";
// The first message a drain left pending, marked delivered unshown: lost.
constexpr char k_lose_first_pending[] =
    "UPDATE messages SET delivered = 1 WHERE id = "
    "(SELECT MIN(id) FROM messages WHERE delivered = 0)";
constexpr char k_forget_time_to_live[] = "UPDATE messages SET ttl_seconds = 0";
// A drain that reads the clock in milliseconds where created_at is in
// seconds: every row with a time to live has expired, however new.
constexpr char k_expire_rows_with_a_ttl[] =
    "UPDATE messages SET created_at = 0 WHERE ttl_seconds > 0 AND delivered = 0";
constexpr std::string_view k_line_feed = "\n";
constexpr std::string_view k_idle_text = "idle\n";

constexpr auto k_faults = std::to_array<Fault>({
    {"none", "", sound},
    // Exit statuses.
    {"check_exits_3", "hook-check", exits_with<3>},
    {"check_killed", "hook-check", killed},
    {"idle_exits_4", "hook-idle", exits_with<4>},
    {"deliver_fails", "deliver", deliver_fails},
    // What hook-check prints.
    {"check_prints_text", "hook-check", appends_to_stdout<k_noise_text>},
    {"check_prints_white_space", "hook-check", appends_to_stdout<k_every_white_space>},
    {"check_prints_zero_width_space", "hook-check", appends_to_stdout<k_zero_width_space_text>},
    {"check_prints_ill_formed_utf8", "hook-check", appends_to_stdout<k_ill_formed_utf8>},
    {"check_omits_hook_specific_output", "hook-check",
     reshapes_drained_output<without_hook_specific_output>},
    {"check_omits_body", "hook-check", reshapes_drained_output<without_body>},
    {"check_omits_kez_messages", "hook-check", reshapes_drained_output<without_kez_messages>},
    {"check_changes_body_case", "hook-check", reshapes_drained_output<with_body_upper_case>},
    {"check_prints_bare_body", "hook-check", reshapes_drained_output<bare_bodies>},
    // What hook-check leaves on disk.
    {"check_keeps_has_messages", "hook-check", on_perch<keeps_marker<k_has_messages>>},
    {"check_deletes_row", "hook-check", edits_spool_after<k_delete_delivered>},
    {"check_leaves_row_pending", "hook-check", edits_spool_after<k_unmark_delivered>},
    {"check_requeues_row", "hook-check", edits_spool_after<k_requeue_delivered>},
    {"check_keeps_idle_ready", "hook-check", on_perch<keeps_marker<k_idle_ready>>},
    {"check_creates_idle_ready", "hook-check", on_perch<creates_marker<k_idle_ready>>},
    {"check_skips_cache", "hook-check", skips_cache},
    {"check_caches_agent_only", "hook-check", on_perch<caches_agent_only>},
    {"check_caches_session_only", "hook-check", caches_session_only},
    // hook-idle.
    {"idle_prints_line_feed", "hook-idle", appends_to_stdout<k_line_feed>},
    {"idle_prints_text", "hook-idle", appends_to_stdout<k_idle_text>},
    {"idle_skips_marker", "hook-idle", does_nothing},
    {"idle_consumes_inbox", "hook-idle", on_perch<consumes_inbox>},
    {"idle_adds_inbox_file", "hook-idle", on_perch<adds_inbox_file<k_extra_message_name>>},
    {"idle_adds_hidden_msg_file", "hook-idle", on_perch<adds_inbox_file<k_hidden_msg_name>>},
    {"idle_adds_msg_directory", "hook-idle", on_perch<adds_inbox_directory>},
    {"idle_renames_to_upper_case_msg", "hook-idle",
     on_perch<renames_inbox_messages<k_upper_case_ending>>},
    {"idle_renames_within_msg", "hook-idle", on_perch<renames_inbox_messages<k_other_msg_ending>>},
    {"idle_reprints_drained", "hook-idle", reprints_drained},
    // deliver.
    {"deliver_skips_marker", "deliver", on_perch<removes_marker<k_has_messages>>},
    {"deliver_drops_message", "deliver", deliver_drops_message},
    // Processes left behind, waited for, or never ending.
    {"check_leaves_stdout_holder", "hook-check", leaves_holder<true, false>},
    {"idle_leaves_stderr_holder", "hook-idle", leaves_holder<false, true>},
    {"leaves_stdout_and_stderr_holder", "", leaves_holder<true, true>},
    {"check_leaves_detached_holder", "hook-check", leaves_detached_holder},
    {"check_holder_lets_go_in_time", "hook-check", holder_lets_go_in_time},
    {"check_waits_for_descendant", "hook-check", waits_for_descendant},
    {"check_closes_stdout_early", "hook-check", closes_stdout_early},
    {"check_hangs", "hook-check", hangs},
    // Every subcommand.
    {"floods_outputs", "", floods_outputs},
    // Several agents in one home.
    {"uses_first_perch", "", uses_first_perch},
    {"check_drains_every_perch", "hook-check", drains_every_perch},
    {"deliver_to_every_perch", "deliver", delivers_to_every_perch},
    // Several messages.
    {"check_repeats_messages", "hook-check", repeats_messages},
    {"check_drains_one_a_turn", "hook-check", drains_one_a_turn},
    {"check_shows_newest_first", "hook-check", rearranges_messages<newest_first>},
    {"check_shows_one_marks_all", "hook-check", rearranges_messages<first_only>},
    // Output the host cannot parse.
    {"check_prints_log_line", "hook-check", spoils_output<with_log_line>},
    {"check_prints_plain_text", "hook-check", spoils_output<as_plain_text>},
    {"check_concatenates_json", "hook-check", spoils_output<concatenated_json>},
    {"check_leaves_body_unescaped", "hook-check", leaves_body_unescaped},
    // What real hosts and senders bring.
    {"unknown_session_exits_1", "", unknown_session_exits_1},
    {"unknown_session_complains_on_stdout", "", unknown_session_complains_on_stdout},
    {"follows_stale_cache", "", follows_stale_cache},
    {"deliver_takes_path_ids", "deliver", deliver_takes_path_ids},
    {"deliver_keeps_first_line", "deliver", deliver_keeps_first_line},
    {"check_drops_unusual_senders", "hook-check", spoils_output<without_unusual_senders>},
    {"check_leaves_references_unescaped", "hook-check", spoils_output<references_left_unescaped>},
    {"check_loses_message_that_did_not_fit", "hook-check", edits_spool_after<k_lose_first_pending>},
    {"check_removes_has_messages_while_pending", "hook-check",
     on_perch<removes_marker<k_has_messages>>},
    {"deliver_queues_overlong_body", "deliver", deliver_queues_overlong_body},
    {"check_shows_expired_rows", "hook-check", edits_spool_before<k_forget_time_to_live>},
    // Races between drains and deliveries.
    {"check_reads_outside_transaction", "hook-check",
     on_perch<drains_in_two_steps<k_mark_rows_read>>},
    {"check_marks_all_after_reading", "hook-check",
     on_perch<drains_in_two_steps<k_mark_every_pending_row>>},
    {"deliver_gives_up_when_busy", "deliver", deliver_gives_up_when_busy},
    // A drain that commits before it prints: a host that stopped reading loses the messages.
    {"check_commits_before_printing", "hook-check", commits_before_printing, true, true},
    // Stdin closed unread at the start: a sound hook that finds its session
    // through KEZ_SESSION_ID, and a call that crashes.
    {"idle_ignores_stdin", "hook-idle", sound, false},
    {"check_ignores_stdin", "hook-check", sound, false},
    {"crashes_before_reading_stdin", "", crashes, false},
    // What only stories over several agents find: a hook-check at another
    // event, a row with a time to live, a session that moves while a backlog
    // drains, an idle agent that a delivery or its own Stop hook changes.
    {"check_names_every_event_a_prompt", "hook-check", spoils_output<as_prompt_output>},
    {"check_expires_rows_with_a_ttl", "hook-check", edits_spool_before<k_expire_rows_with_a_ttl>},
    {"follows_cache_while_a_backlog_drains", "", follows_cache_while_backlog_drains},
    {"deliver_wakes_its_agent", "deliver", deliver_wakes_its_agent},
    {"idle_clears_has_messages", "hook-idle", on_perch<removes_marker<k_has_messages>>},
    // Sound choices where the contract leaves one.
    {"deliver_makes_a_missing_perch", "deliver", deliver_makes_missing_perch},
    {"check_caches_as_json", "hook-check", caches_as_json},
    {"check_shows_one_when_not_all_fit", "hook-check", shows_one_when_not_all_fit},
});

const Fault& find_fault(std::string_view fault_name) {
  if (fault_name.empty()) fault_name = "none";
  const auto fault = std::find_if(k_faults.begin(), k_faults.end(),
                                  [&](const Fault& f) { return f.name == fault_name; });
  if (fault == k_faults.end()) {
    throw std::invalid_argument("unknown fault '" + std::string(fault_name) + "'");
  }
  return *fault;
}

bool concerns(const Fault& fault, std::string_view subcommand) {
  return fault.subcommand.empty() || fault.subcommand == subcommand;
}

}  // namespace

Outcome perform(std::string_view fault_name, const Invocation& invocation) {
  const Fault& fault = find_fault(fault_name);
  if (!concerns(fault, invocation.subcommand())) return sound(invocation);
  if (invocation.stdout_unread && !fault.prints_unread) return sound(invocation);
  return fault.behaviour(invocation);
}

bool leaves_stdin_unread(std::string_view fault_name, std::string_view subcommand) {
  const Fault& fault = find_fault(fault_name);
  return !fault.reads_stdin && concerns(fault, subcommand);
}

std::vector<std::string_view> fault_names() {
  std::vector<std::string_view> names;
  for (const Fault& fault : k_faults) names.push_back(fault.name);
  return names;
}

}  // namespace faults
