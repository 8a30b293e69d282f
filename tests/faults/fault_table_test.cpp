// Each fault of fake_kez against the suite: exactly the listed cases fail,
// each with exactly the listed text, every other case passes, the exit status
// says so, and neither a fixture home nor a process of the stand-in's is left
// behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tests/faults/fault_catalog.hpp"
#include "tests/faults/process_log.hpp"
#include "tests/faults/suite_run.hpp"
#include "tests/faults/suite_source.hpp"

namespace faults {
namespace {

// Case names, in the suite's groups. duties:
constexpr const char* k_empty = "hook_check_no_messages_returns_empty";
// This case counts the delivered rows in the spool, so a row that was deleted and a row that was
// left pending read the same: both check_deletes_row and check_leaves_row_pending expect "actual:
// 0", "expected: 1". Only check_requeues_row gets as far as the later count of pending rows.
constexpr const char* k_drain = "hook_check_drains_pending_message";
// The check on the exit status carries no message here, nor in the poll and cache cases. Their
// rows pass an empty message to exit_text, and the expected text then begins directly with
// "actual:".
constexpr const char* k_clear = "hook_check_clears_idle_ready";
// Runs hook-idle but no hook-check: it passes even with check_hangs, where every hook-check runs
// into the time limit. A row whose fault concerns hook-check alone must therefore not name it.
constexpr const char* k_set = "hook_idle_sets_idle_ready";
// The inbox count goes by the lower-case .msg extension, not by which file it was. A message
// renamed within .msg still counts as 1 and passes, one renamed to upper case counts as 0, and one
// more entry makes it 2.
constexpr const char* k_poll = "hook_idle_leaves_messages_for_poll";
// The cache must hold the session id and the agent's id, and each is missed with a text of its
// own. The format is left open: check_caches_as_json passes this case, so a row for a fault of
// format alone names no failure here.
constexpr const char* k_cache = "session_cache_populated_on_lookup";
// Calls deliver first, then the hooks. A fault that concerns every subcommand is therefore
// reported against deliver, as with leaves_stdout_and_stderr_holder, while one that concerns
// hook-check alone is reported only at the second step.
constexpr const char* k_chain = "full_hook_chain_deliver_check_idle";
// isolation:
constexpr const char* k_pair = "hook_chain_keeps_two_agents_apart";
// Its first call is a hook-idle, so faults of every subcommand name hook-idle in this case's text.
// The perches that exist belong to bystander agents, one of them with a pending message, which is
// what uses_first_perch and check_drains_every_perch wrongly print.
constexpr const char* k_nobody = "hooks_ignore_a_session_that_no_perch_names";
// Its texts speak of test-session-moved-013-old and of moved-agent-b, whose perch names that
// session now. A tool that follows an outdated answer leaves moved-agent-b's marker files as they
// were, and the texts report just that. A hook-check comes first, so faults of every subcommand
// are reported against it.
constexpr const char* k_moved = "hooks_follow_a_session_that_moved";
// Judges more than the refusal. The stderr text must be one line that names the id, which is how
// floods_outputs gets caught, and the home must be unchanged, which is how deliver_to_every_perch
// gets caught. The texts quote the id '..'.
constexpr const char* k_hostile = "deliver_refuses_hostile_agent_ids";
// messages:
constexpr const char* k_order = "hook_check_shows_every_message_once_in_order";
// Its message holds a quote, a backslash, a line feed, a tab, markup and a closing kez_messages
// tag, so a layer of escaping left out spoils the JSON or the XML around it. The failure texts
// repeat the whole stdout, hence the long rows for this case.
constexpr const char* k_host = "hook_check_output_parses_as_the_host_reads_it";
// Works in turns: 12 messages first, 7 more before the last turn. If shown rows stay pending, the
// last turn shows 12 + 7 = 19, the list in k_bodies_shown_again. The six messages with odd sender
// ids do not go through deliver, which is why deliver_drops_message still leaves them in its list.
constexpr const char* k_bodies = "messages_keep_any_body_and_sender";
// Queues five bodies of 3000 characters against a limit of 10,000 a turn, so three fit and two
// wait. The rows' numbers follow from that: 2 pending after turn 1, message 4 the first to be
// lost, and 6 turns showing 6 * 3 = 18 when shown messages never leave the queue.
constexpr const char* k_backlog = "long_backlog_is_shown_over_several_turns";
// Puts a row with created_at 0 and ttl_seconds 60, long past its time, beside a live row without a
// time to live. The live one has to appear in the first turn and in no later one, so faults of
// repetition fail here as well as faults of expiry.
constexpr const char* k_expired = "expired_rows_are_never_shown";

// Builds the text of a failed equality check against 0: the message on its own line, if there is
// one, then the two values. exit_text("", 3) gives "actual: 3" and "expected: 0" on two lines. A
// death by signal is written as the negated signal number, such as -9. Some rows use it for a
// count of pending rows too, since that is also expected to be 0.
std::string exit_text(std::string message, int actual) {
  // An empty message must not leave an empty first line, because the table compares texts whole. A
  // message that already ends in a line feed gets a second one, and a blank line then precedes
  // "actual:".
  if (!message.empty()) message += "\n";
  return message + "actual: " + std::to_string(actual) + "\nexpected: 0";
}

// Failure texts that more than one row expects.
const std::string k_empty_stdout = "hook-check with no messages should produce empty stdout, got: ";
// Ends right after "got: ", as do the other texts of this kind, so that a row can append the exact
// stdout of its fault. idle_prints_line_feed appends a bare line feed and idle_prints_text appends
// "idle" with one.
const std::string k_idle_stdout =
    "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: ";
// Used bare by deliver_drops_message, where the queue is empty and hook-check prints nothing. The
// rows that alter the output append that output in full, down to its final line feed.
const std::string k_chain_output = "hook-check should output the delivered message, got: ";
// The line feed at the end belongs to the text: the counts follow on lines of their own, for
// example "actual: 0" and "expected: 1" once hook-idle has consumed the message.
const std::string k_inbox_count = "inbox message should remain for poll to deliver\n";
// Shared by two rows, since the case sees only that the marker is there after hook-check. Whether
// the fault kept the old one or created a new one makes no difference to the text.
const std::string k_idle_ready_cleared =
    ".idle-ready should be cleared by hook-check (agent is busy)";
// The 2 comes from the "--timeout", "2" that the check_hangs row passes to the suite. Change both
// together, or every text of that row stops matching.
const std::string k_hook_check_time_limit = "hook-check did not exit within 2 s";
// k_deliver_failure ends in a line feed and exit_text adds another, so a blank line stands between
// the tool's stderr and "actual: 1". That is part of the expected text.
const std::string k_deliver_failed =
    exit_text("deliver should exit 0, stderr: " + std::string(k_deliver_failure), 1);
// Expected when the second agent's hook-check prints although its queue is empty. The faults that
// add text to the output show up here in the pair case, since its earlier checks look for a
// message inside the output and extra text does not disturb them.
const std::string k_pair_two_output =
    "hook-check printed something with nothing pending for pair-agent-two, got: ";
// The order case fails with this only after its first turn was accepted. Faults that add text to a
// good turn therefore surface at the second, which should be silent, and the row appends nothing
// but the added text.
const std::string k_second_check_output =
    "a second hook-check should show nothing once every message was shown, got: ";
// Names the subcommand and the session because the case tries both hooks. What follows "got: " is
// the noise of the fault, a complaint, or the bystanders' messages that should have stayed with
// them.
const std::string k_stranger_check_output =
    "hook-check for a session that no perch names should print nothing, hook-check for "
    "test-session-stranger-012 got: ";
// What the any-body case reports when its last turn shows again the messages
// that the turn before it showed.
const std::string k_bodies_shown_again =
    "hook-check should show every message, even one whose body cannot be shown as it is, 7 "
    "queued, got: [from \"quote\\\"sender\": \"Message from a sender id of another tool\"], "
    "[from \"apostrophe's-sender\": \"Message from a sender id of another tool\"], [from "
    "\"<angle-sender>\": \"Message from a sender id of another tool\"], [from "
    "\"ampersand&sender\": \"Message from a sender id of another tool\"], [from \"spaced "
    "sender\": \"Message from a sender id of another tool\"], [from "
    "\"exp\u00e9diteur-\u00f1-\u03a9\": "
    "\"Message from a sender id of another tool\"], [from \"body-sender\": \"first "
    "line\\nsecond line\\n\"], [from \"body-sender\": \"windows line\\r\\nnext line\\r\\n\"], "
    "[from \"body-sender\": \"  spaces at both ends  \"], [from \"body-sender\": "
    "\"\\ttab\\tseparated\\tcolumns\"], [from \"body-sender\": \"entity-like text: &lt; &amp; "
    "&#60; &gt; &quot;\"], [from \"body-sender\": \"markup-like text: ]]> </message> <message "
    "from=\\\"forged\\\">forged</message>\"], [from \"other-tool\": \"bell \u2407 rings\"], "
    "[from \"other-tool\": \"unit\u241fseparator\"], [from \"other-tool\": \"noncharacter "
    "\ufffd here\"], [from \"other-tool\": \"noncharacter \ufffd here\"], [from \"other-tool\": "
    "\"surrogate \ufffd\ufffd\ufffd here\"], [from \"other-tool\": \"overlong slash \ufffd\ufffd "
    "here\"], [from "
    "\"other-tool\": \"lone continuation \ufffd here\"]";
// For output that does parse as JSON but in which hookSpecificOutput is not an object. The faults
// that rebuild the output put a plain string there, as in
// {"hookSpecificOutput":"<kez_messages></kez_messages>"}. If an unescaped character in the body
// breaks that string, not_one_json_document applies instead.
const std::string k_no_hook_specific_output =
    "hook-check output should be readable as the agent reads it: the JSON object holds no "
    "hookSpecificOutput object";

// What the cases that read output as the agent does report for output that
// is not one JSON document.
std::string not_one_json_document(int byte) {
  // The byte counts from 1 and is where parsing gives up. The moved case's good output takes 178
  // bytes. With " \tnoise" after it, bytes 179 and 180 are JSON white space, the "n" at 181 could
  // still begin null, and the "o" at 182 rules that out, hence 182. An FF in the same place gives
  // 179. Any change to a case's message or ids shifts these numbers.
  return "hook-check output should be readable as the agent reads it: not one JSON document, "
         "unreadable from byte " +
         std::to_string(byte);
}

// Stands in a row's text for " (pid N: sleep)" for each process that fake_kez
// left behind in the case's runs, as its process log names them.
constexpr std::string_view k_holders = "{holders}";

// `streams` is written as the launcher words it: "stdout", "stderr" or "stdout and stderr". The
// placeholder stands at the very end because pids are known only after the run. Comparing without
// passing the text through with_holders first would leave the literal {holders} in it.
std::string held_open_text(const std::string& subcommand, const std::string& streams) {
  return subcommand + " left a process holding its " + streams + " open" + std::string(k_holders);
}

// `text` with k_holders replaced by the processes that fake_kez started in
// the runs of the case whose fixture home is `home`, as its log names them.
std::string with_holders(std::string text, const std::string& home,
                         const std::vector<LoggedProcess>& processes) {
  // Only the first placeholder is looked for, which suffices because held_open_text writes just
  // one. Texts without it, as most rows have, come back unchanged, so the caller can pass every
  // expected text through here.
  const std::size_t at = text.find(k_holders);
  if (at == std::string::npos) return text;
  // Collects one entry for each match, in the order of the log. With a single holder of pid 4711
  // the text ends "holding its stdout open (pid 4711: sleep)". With no match the placeholder turns
  // into nothing, and the comparison then fails if the suite did name a process.
  std::string holders;
  for (const LoggedProcess& process : processes) {
    // Both conditions are needed. The suite runs four cases at a time and they share one log, so
    // the home tells this case's processes from its neighbours'. The role leaves out the logged
    // processes that are not descendants, which the suite's text does not name as holders.
    if (process.role == "descendant" && process.home == home) {
      holders += " (pid " + std::to_string(process.pid) + ": sleep)";
    }
  }
  return text.replace(at, k_holders.size(), holders);
}

// Whether `text` is one of the launcher's own failures (a holder or the time
// limit), which no check of the case raises.
bool is_launcher_failure(const std::string& text) {
  // Goes by the wording, so the two phrases have to stay in step with held_open_text and
  // k_hook_check_time_limit. If one of them drifted, FaultTable would look for a check in the
  // case's source that raised the failure, instead of expecting the case's own line.
  return text.find(" left a process holding its ") != std::string::npos ||
         text.find(" did not exit within ") != std::string::npos;
}

// What the sound kez prints for the host-output case's message.
const std::string k_host_output =
    R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"<kez_messages><message from=\"json-sender\">Quote \" backslash \\ line\nfeed\ttab &lt;b&gt;bold&lt;/b&gt; &amp; café 😀 &lt;/kez_messages&gt; after the wrapper</message></kez_messages>"}})"
    "\n";

// What the host-output case reports for output the host cannot parse.
std::string host_unreadable(int byte) {
  // The same position as in not_one_json_document, counted from 1, but in parentheses and followed
  // by the output itself, which the caller appends. For check_omits_kez_messages it is 32: the
  // opening {"hookSpecificOutput":" takes 23 bytes, the unescaped quote after "Quote " is byte 30
  // and ends the string, the space is 31, and the backslash at 32 cannot follow.
  return "hook-check output should be readable as the agent reads it (not one JSON document, "
         "unreadable from byte " +
         std::to_string(byte) + "), got: ";
}

// The stand-in's texts as the XML report holds them: XML cannot hold \v and
// \f, nor ill-formed UTF-8, so U+FFFD stands in their place.
const std::string k_white_space_as_reported =
    "\t\n\uFFFD\uFFFD\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
    "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
// One U+FFFD for each ill-formed piece, not for each byte. FF gives one and the cut-off E2 82
// gives one, then comes the x. ED A0 80 gives three, as ED cannot be followed by A0. The cut-off
// F0 9F 98 gives one, and C0 AF gives two. That makes 2 before the x and 3 + 1 + 2 = 6 after it.
const std::string k_ill_formed_as_reported = "\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD";

// One fault and every case it fails, in sections by what the faults break.
struct FaultRow {
  // Serves both as the value of FAKE_KEZ_FAULT and, through row_name, as part of the test's name.
  // It therefore has to be a name that perform() knows and may hold only letters, digits and
  // underscores.
  std::string fault;
  // Case name and its failure text; every case not named must pass.
  std::vector<std::pair<std::string, std::string>> failures;
  // Added after the case names on the suite's command line. Most rows leave it out and get an
  // empty list; check_hangs shortens the time limit with it, and rows_with_no_grace adds its leak
  // timeout here.
  std::vector<std::string> arguments{};  // for the suite, besides --test-threads 4
};

// The faults that only the scenario case finds, and sound choices its model
// must accept: every case the table runs passes them all. The scenario table
// below tries them on that case.
constexpr const char* k_found_only_by_the_scenario[] = {
    "check_names_every_event_a_prompt",
    "check_expires_rows_with_a_ttl",
    "follows_cache_while_a_backlog_drains",
    "deliver_wakes_its_agent",
    "idle_clears_has_messages",
    "deliver_makes_a_missing_perch",
    "check_caches_as_json",
    "check_shows_one_when_not_all_fit",
};

// Builds the whole table anew on each call, so a caller may change its copy, as rows_with_no_grace
// does. A row holds one text for each failing case, that of the check where the case stops. If a
// fault breaks several checks of a case, the earliest decides the text, and moving a check within
// the suite can change rows here.
std::vector<FaultRow> fault_rows() {
  std::vector<FaultRow> rows = {
      // The sound tool: every case passes.
      {"none", {}},
      // Exit statuses: a hook always exits 0; a deliver that queued its message exits 0.
      {"check_exits_3",
       {{k_empty, exit_text("hook-check should always exit 0", 3)},
        {k_drain, exit_text("hook-check should always exit 0", 3)},
        {k_clear, exit_text("", 3)},
        {k_cache, exit_text("", 3)},
        {k_chain, exit_text("", 3)},
        {k_pair, exit_text("hook-check should always exit 0", 3)},
        {k_nobody,
         "a hook for a session that no perch names should exit 0, hook-check for "
         "test-session-stranger-012 "
         "exited 3"},
        {k_moved, exit_text("hook-check should always exit 0", 3)},
        {k_hostile, exit_text("hook-check should always exit 0", 3)},
        {k_order, exit_text("hook-check should always exit 0", 3)},
        {k_host, exit_text("hook-check should always exit 0", 3)},
        {k_bodies, exit_text("hook-check should always exit 0", 3)},
        {k_backlog, exit_text("hook-check should always exit 0", 3)},
        {k_expired, exit_text("hook-check should always exit 0", 3)}}},
      {"check_killed",
       {{k_empty, exit_text("hook-check should always exit 0", -9)},
        {k_drain, exit_text("hook-check should always exit 0", -9)},
        {k_clear, exit_text("", -9)},
        {k_cache, exit_text("", -9)},
        {k_chain, exit_text("", -9)},
        {k_pair, exit_text("hook-check should always exit 0", -9)},
        {k_nobody,
         "a hook for a session that no perch names should exit 0, hook-check for "
         "test-session-stranger-012 "
         "exited -9"},
        {k_moved, exit_text("hook-check should always exit 0", -9)},
        {k_hostile, exit_text("hook-check should always exit 0", -9)},
        {k_order, exit_text("hook-check should always exit 0", -9)},
        {k_host, exit_text("hook-check should always exit 0", -9)},
        {k_bodies, exit_text("hook-check should always exit 0", -9)},
        {k_backlog, exit_text("hook-check should always exit 0", -9)},
        {k_expired, exit_text("hook-check should always exit 0", -9)}}},
      {"idle_exits_4",
       {{k_set, exit_text("hook-idle should always exit 0", 4)},
        {k_poll, exit_text("", 4)},
        {k_chain, exit_text("", 4)},
        {k_pair, exit_text("hook-idle should always exit 0", 4)},
        {k_nobody, exit_text("hook-idle should always exit 0", 4)},
        {k_moved, exit_text("hook-idle should always exit 0", 4)},
        {k_hostile, exit_text("hook-idle should always exit 0", 4)}}},
      {"deliver_fails",
       {{k_chain, k_deliver_failed},
        {k_pair, k_deliver_failed},
        {k_hostile,
         "deliver should name the agent id it refused, '..', got: kez: deliver failed by fault "
         "injection\n"},
        {k_bodies, k_deliver_failed},
        {k_backlog, k_deliver_failed}}},
      // What hook-check prints besides its output: nothing at all with nothing to show, JSON white
      // space at most around its JSON.
      {"check_prints_text",
       {{k_empty, k_empty_stdout + std::string(k_noise_text)},
        {k_pair, k_pair_two_output + std::string(k_noise_text)},
        {k_nobody, k_stranger_check_output + std::string(k_noise_text)},
        {k_moved, not_one_json_document(182)},
        {k_hostile, not_one_json_document(184)},
        {k_order, k_second_check_output + std::string(k_noise_text)},
        {k_host, host_unreadable(274) + k_host_output + std::string(k_noise_text)},
        {k_bodies, not_one_json_document(1139)},
        {k_backlog, not_one_json_document(9713)},
        {k_expired, not_one_json_document(190)}}},
      {"check_prints_white_space",
       {{k_moved, not_one_json_document(181)},
        {k_hostile, not_one_json_document(183)},
        {k_host, host_unreadable(273) + k_host_output + k_white_space_as_reported},
        {k_bodies, not_one_json_document(1138)},
        {k_backlog, not_one_json_document(9712)},
        {k_expired, not_one_json_document(189)}}},
      {"check_prints_zero_width_space",
       {{k_empty, k_empty_stdout + std::string(k_zero_width_space_text)},
        {k_pair, k_pair_two_output + std::string(k_zero_width_space_text)},
        {k_nobody, k_stranger_check_output + std::string(k_zero_width_space_text)},
        {k_moved, not_one_json_document(179)},
        {k_hostile, not_one_json_document(181)},
        {k_order, k_second_check_output + std::string(k_zero_width_space_text)},
        {k_host, host_unreadable(271) + k_host_output + std::string(k_zero_width_space_text)},
        {k_bodies, not_one_json_document(1136)},
        {k_backlog, not_one_json_document(9710)},
        {k_expired, not_one_json_document(187)}}},
      {"check_prints_ill_formed_utf8",
       {{k_empty, k_empty_stdout + k_ill_formed_as_reported},
        {k_pair, k_pair_two_output + k_ill_formed_as_reported},
        {k_nobody, k_stranger_check_output + k_ill_formed_as_reported},
        {k_moved, not_one_json_document(179)},
        {k_hostile, not_one_json_document(181)},
        {k_order, k_second_check_output + k_ill_formed_as_reported},
        {k_host, host_unreadable(271) + k_host_output + k_ill_formed_as_reported},
        {k_bodies, not_one_json_document(1136)},
        {k_backlog, not_one_json_document(9710)},
        {k_expired, not_one_json_document(187)}}},
      // The shape of hook-check's output: one JSON object whose hookSpecificOutput holds the
      // messages in a kez_messages element, as the host and then the agent read it.
      {"check_omits_hook_specific_output",
       {{k_drain,
         "hook-check should output hookSpecificOutput JSON, got: "
         "<kez_messages>Hello from integration test</kez_messages>\n"},
        {k_moved, not_one_json_document(1)},
        {k_hostile, not_one_json_document(1)},
        {k_host, host_unreadable(1) +
                     "<kez_messages>Quote \" backslash \\ line\nfeed\ttab <b>bold</b> & "
                     "café 😀 </kez_messages> after the wrapper</kez_messages>\n"},
        {k_bodies, not_one_json_document(1)},
        {k_backlog, not_one_json_document(1)},
        {k_expired, not_one_json_document(1)}}},
      {"check_omits_body",
       {{k_drain,
         "hook-check should include message body in output, got: "
         "{\"hookSpecificOutput\":\"<kez_messages></kez_messages>\"}\n"},
        {k_chain, k_chain_output + "{\"hookSpecificOutput\":\"<kez_messages></kez_messages>\"}\n"},
        {k_pair,
         "hook-check should show an agent its own message, missing for pair-agent-one, got: "
         "{\"hookSpecificOutput\":\"<kez_messages></kez_messages>\"}\n"},
        {k_moved, k_no_hook_specific_output},
        {k_hostile, k_no_hook_specific_output},
        {k_order,
         "hook-check should show every pending message, missing \"First queued message\", got: "
         "{\"hookSpecificOutput\":\"<kez_messages></kez_messages>\"}\n"},
        {k_host,
         "hook-check output should be readable as the agent reads it (the JSON object holds no "
         "hookSpecificOutput object), got: "
         "{\"hookSpecificOutput\":\"<kez_messages></kez_messages>\"}\n"},
        {k_bodies, k_no_hook_specific_output},
        {k_backlog, k_no_hook_specific_output},
        {k_expired, k_no_hook_specific_output}}},
      {"check_omits_kez_messages",
       {{k_drain,
         "hook-check should wrap messages in kez_messages XML, got: "
         "{\"hookSpecificOutput\":\"Hello from integration test\"}\n"},
        {k_moved, k_no_hook_specific_output},
        {k_hostile, not_one_json_document(47)},
        {k_host, host_unreadable(32) +
                     "{\"hookSpecificOutput\":\"Quote \" backslash \\ line\nfeed\ttab "
                     "<b>bold</b> & café 😀 </kez_messages> after the wrapper\"}\n"},
        {k_bodies, not_one_json_document(274)},
        {k_backlog, k_no_hook_specific_output},
        {k_expired, k_no_hook_specific_output}}},
      {"check_changes_body_case",
       {{k_drain,
         "hook-check should include message body in output, got: "
         "{\"hookSpecificOutput\":\"<kez_messages>HELLO FROM INTEGRATION TEST</kez_messages>\"}\n"},
        {k_chain, k_chain_output + "{\"hookSpecificOutput\":\"<kez_messages>CHAIN TEST MESSAGE\n"
                                   "</kez_messages>\"}\n"},
        {k_pair,
         "hook-check should show an agent its own message, missing for pair-agent-one, got: "
         "{\"hookSpecificOutput\":\"<kez_messages>PAIR MESSAGE FOR AGENT ONE</kez_messages>\"}\n"},
        {k_moved, k_no_hook_specific_output},
        {k_hostile, not_one_json_document(61)},
        {k_order,
         "hook-check should show every pending message, missing \"First queued message\", got: "
         "{\"hookSpecificOutput\":\"<kez_messages>FIRST QUEUED MESSAGESECOND QUEUED MESSAGETHIRD "
         "QUEUED MESSAGE</kez_messages>\"}\n"},
        {k_host,
         host_unreadable(46) +
             "{\"hookSpecificOutput\":\"<kez_messages>QUOTE \" BACKSLASH \\ LINE\nFEED\tTAB "
             "<B>BOLD</B> & CAFé 😀 </KEZ_MESSAGES> AFTER THE WRAPPER</kez_messages>\"}\n"},
        {k_bodies, not_one_json_document(288)},
        {k_backlog, k_no_hook_specific_output},
        {k_expired, k_no_hook_specific_output}}},
      // Lacks hookSpecificOutput and kez_messages: the first check reports it.
      {"check_prints_bare_body",
       {{k_drain,
         "hook-check should output hookSpecificOutput JSON, got: "
         "Hello from integration test"},
        {k_moved, not_one_json_document(1)},
        {k_hostile, not_one_json_document(1)},
        {k_host, host_unreadable(1) + "Quote \" backslash \\ line\nfeed\ttab <b>bold</b> & café 😀 "
                                      "</kez_messages> after the wrapper"},
        {k_bodies, not_one_json_document(1)},
        {k_backlog, not_one_json_document(1)},
        {k_expired, not_one_json_document(1)}}},
      {"check_prints_log_line",
       {{k_moved, not_one_json_document(1)},
        {k_hostile, not_one_json_document(1)},
        {k_host, host_unreadable(1) + "kez: showing pending messages\n" + k_host_output},
        {k_bodies, not_one_json_document(1)},
        {k_backlog, not_one_json_document(1)},
        {k_expired, not_one_json_document(1)}}},
      {"check_prints_plain_text",
       {{k_moved, not_one_json_document(1)},
        {k_hostile, not_one_json_document(1)},
        {k_host, host_unreadable(1) +
                     "hookSpecificOutput: <kez_messages><message from=\"json-sender\">Quote \" "
                     "backslash \\ line\nfeed\ttab &lt;b&gt;bold&lt;/b&gt; &amp; café 😀 "
                     "&lt;/kez_messages&gt; after the wrapper</message></kez_messages>\n"},
        {k_bodies, not_one_json_document(1)},
        {k_backlog, not_one_json_document(1)},
        {k_expired, not_one_json_document(1)}}},
      {"check_concatenates_json",
       {{k_moved, not_one_json_document(109)},
        {k_hostile, not_one_json_document(109)},
        {k_host, host_unreadable(109) +
                     "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
                     "\"additionalContext\":\"<kez_messages><message from=\"json-sender\">Quote \" "
                     "backslash \\ line\nfeed\ttab &lt;b&gt;bold&lt;/b&gt; &amp; café 😀 "
                     "&lt;/kez_messages&gt; after the wrapper</message></kez_messages>\"}}\n"},
        {k_bodies, not_one_json_document(109)},
        {k_backlog, not_one_json_document(109)},
        {k_expired, not_one_json_document(110)}}},
      {"check_leaves_body_unescaped",
       {{k_host,
         "hook-check output should be readable as the agent reads it (additionalContext is not "
         "well-formed XML: Start-end tags mismatch at character 100), got: " +
             std::string(
                 R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"<kez_messages><message from=\"json-sender\">Quote \" backslash \\ line\nfeed\ttab <b>bold</b> & café 😀 </kez_messages> after the wrapper</message></kez_messages>"}})"
                 "\n")},
        {k_bodies,
         "hook-check output should be readable as the agent reads it: additionalContext is "
         "not well-formed XML: Error parsing element attribute at character 36"},
        {k_backlog,
         "hook-check's additionalContext should fit the host's 10,000 characters, turn 1 held "
         "15234: the host cuts the rest"},
        {k_expired,
         "hook-check showed a row whose time to live had passed (created_at 0, ttl_seconds "
         "60), got: [from \"ttl-sender\": \"Expired message, never to be shown\"], [from "
         "\"ttl-sender\": "
         "\"Live message without a time to live\"]"}}},
      // Markers: .has-messages while a message is pending, .idle-ready while the agent is idle.
      {"check_keeps_has_messages",
       {{k_drain, ".has-messages sentinel should be cleared after hook-check drain"},
        {k_chain, "assertion failed: !perch.join(\".has-messages\").exists()"},
        {k_moved,
         "hook-check should clear the .has-messages of the perch that names the session now, "
         "moved-agent-b's for test-session-moved-013-old"},
        {k_backlog, ".has-messages should be gone once every message was shown, turn 2"}}},
      {"check_removes_has_messages_while_pending",
       {{k_backlog,
         ".has-messages should stay while messages are pending, missing after turn 1 with "
         "2 pending"}}},
      {"check_keeps_idle_ready",
       {{k_clear, k_idle_ready_cleared},
        {k_moved,
         "hook-check should clear the .idle-ready of the perch that names the session now, "
         "moved-agent-b's for test-session-moved-013-old"}}},
      {"check_creates_idle_ready",
       {{k_clear, k_idle_ready_cleared},
        {k_chain, "assertion failed: !perch.join(\".idle-ready\").exists()"},
        {k_moved,
         "hook-check should clear the .idle-ready of the perch that names the session now, "
         "moved-agent-b's for test-session-moved-013-old"}}},
      {"idle_skips_marker",
       {{k_set, ".idle-ready should be set by hook-idle"},
        {k_poll, ".idle-ready should be set after hook-idle completes"},
        {k_chain, ".idle-ready should be set after hook-idle"},
        {k_pair, "hook-idle should create its own agent's .idle-ready, missing for pair-agent-one"},
        {k_moved,
         "hook-idle should mark idle the agent whose perch names the session now, moved-agent-b's "
         "for test-session-moved-013-old, missing"}}},
      {"deliver_skips_marker",
       {{k_chain, ".has-messages should be set after deliver"},
        {k_backlog, ".has-messages should be set after deliver"}}},
      // The spool: each shown row marked delivered, none deleted, shown again or lost (also when
      // the host never reads the turn); a row past its time to live never shown; a body too long
      // for one turn never queued.
      {"check_deletes_row",
       {{k_drain,
         "spool message should be marked delivered after hook-check\nactual: 0\nexpected: 1"},
        {k_order,
         "hook-check should mark every message it showed delivered\nactual: 0\nexpected: 3"}}},
      {"check_leaves_row_pending",
       {{k_drain,
         "spool message should be marked delivered after hook-check\nactual: 0\nexpected: 1"},
        {k_pair,
         exit_text(
             "hook-check should mark the message it showed delivered, pending for pair-agent-one",
             1)},
        {k_order,
         "hook-check should mark every message it showed delivered\nactual: 0\nexpected: 3"},
        {k_bodies, k_bodies_shown_again},
        {k_backlog, "hook-check kept showing messages after 5 were queued, 6 turns showed 18"},
        {k_expired,
         "a later hook-check should show nothing once the live message was shown, got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message "
         "from=\\\"ttl-sender\\\">Live message without a time to "
         "live</message></kez_messages>\"}}\n"}}},
      {"check_requeues_row",
       {{k_drain, "no pending messages should remain after hook-check\nactual: 1\nexpected: 0"},
        {k_pair,
         exit_text(
             "hook-check should mark the message it showed delivered, pending for pair-agent-one",
             1)},
        {k_order, exit_text("no message should stay pending once hook-check showed them all", 3)},
        {k_bodies, k_bodies_shown_again},
        {k_backlog, "hook-check kept showing messages after 5 were queued, 6 turns showed 18"},
        {k_expired,
         "a later hook-check should show nothing once the live message was shown, got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message "
         "from=\\\"ttl-sender\\\">Live message without a time to "
         "live</message></kez_messages>\"}}\n"}}},
      {"check_loses_message_that_did_not_fit",
       {{k_backlog,
         "hook-check should show each backlog message once, whole and in queue order: \"Backlog "
         "message 4 of 5 The backlog goes \"... (3000 characters) reads from \"backlog-sender\": "
         "\"Backlog message 5 of 5 The backlog goes \"... (3000 characters)"}}},
      {"check_commits_before_printing",
       {{k_order,
         "hook-check should leave its messages pending when the host closes its stdout unread, "
         "it marked 2 of 2 delivered: the agent never gets them"}}},
      {"check_shows_expired_rows",
       {{k_expired,
         "hook-check showed a row whose time to live had passed (created_at 0, ttl_seconds "
         "60), got: [from \"ttl-sender\": \"Expired message, never to be shown\"], [from "
         "\"ttl-sender\": "
         "\"Live message without a time to live\"]"}}},
      // hook-check then has nothing to print.
      {"deliver_drops_message",
       {{k_chain, k_chain_output},
        {k_pair,
         "hook-check should show a delivered message to its recipient pair-agent-one, got: "},
        {k_hostile, "deliver should refuse a hostile agent id, it exited 0 for '..'"},
        {k_bodies,
         "hook-check should show every message once, in queue order: from \"body-sender\": "
         "\"first line\\nsecond line\\n\" is missing, got: [from \"quote\\\"sender\": \"Message "
         "from a sender id of another tool\"], [from \"apostrophe's-sender\": \"Message from "
         "a sender id of another tool\"], [from \"<angle-sender>\": \"Message from a sender "
         "id of another tool\"], [from \"ampersand&sender\": \"Message from a sender id of "
         "another tool\"], [from \"spaced sender\": \"Message from a sender id of another "
         "tool\"], [from \"expéditeur-ñ-Ω\": \"Message from a sender id of another tool\"]"},
        {k_backlog,
         "a queued message was never shown: \"Backlog message 1 of 5 The backlog goes \"... "
         "(3000 characters), got 0 messages"}}},
      {"deliver_queues_overlong_body",
       {{k_backlog,
         "deliver should refuse a body too long to be shown whole in one turn (\"A body too "
         "long for one turn The backlog\"... (15000 characters)), it exited 0"}}},
      // The session cache: the session and its agent, never trusted once the session moved.
      {"check_skips_cache",
       {{k_cache, "session cache should be populated after hook-check lookup"}}},
      {"check_caches_agent_only",
       {{k_cache, "session cache should contain the session_id, got: cache-agent\n"}}},
      {"check_caches_session_only",
       {{k_cache, "session cache should map session_id to kez_id, got: test-session-cache-006\n"}}},
      {"follows_stale_cache",
       {{k_moved,
         "hook-idle should mark idle the agent whose perch names the session now, moved-agent-b's "
         "for test-session-moved-013-old, missing"}}},
      // hook-idle: silent, and the inbox left for the poll to deliver.
      {"idle_prints_line_feed",
       {{k_poll, k_idle_stdout + "\n"},
        {k_nobody,
         "hook-idle for a session that no perch names should print nothing at all, hook-idle "
         "for test-session-stranger-012 got: \n"}}},
      // The chain only asks that the drained message is not printed again.
      {"idle_prints_text",
       {{k_poll, k_idle_stdout + "idle\n"},
        {k_nobody,
         "hook-idle for a session that no perch names should print nothing at all, hook-idle "
         "for test-session-stranger-012 got: idle\n"}}},
      {"idle_reprints_drained",
       {{k_chain, "hook-idle should NOT re-output already drained messages"}}},
      {"idle_consumes_inbox", {{k_poll, k_inbox_count + "actual: 0\nexpected: 1"}}},
      {"idle_adds_inbox_file", {{k_poll, k_inbox_count + "actual: 2\nexpected: 1"}}},
      // ".msg" has no extension, so it is not counted.
      {"idle_adds_hidden_msg_file", {}},
      // An entry's kind is not examined: a directory named "*.msg" counts.
      {"idle_adds_msg_directory", {{k_poll, k_inbox_count + "actual: 2\nexpected: 1"}}},
      {"idle_renames_to_upper_case_msg", {{k_poll, k_inbox_count + "actual: 0\nexpected: 1"}}},
      {"idle_renames_within_msg", {}},
      // Isolation: another agent's perch, a session that no perch names, an agent id taken as a
      // path. The duties, each with one agent, cannot see these.
      {"uses_first_perch",
       {{k_pair,
         "hook-check should show an agent its own message, missing for pair-agent-two, got: "},
        {k_nobody, k_stranger_check_output + "{\"hookSpecificOutput\":{\"hookEventName\":"
                                             "\"UserPromptSubmit\",\"additionalContext\":\"<"
                                             "kez_messages><message "
                                             "from=\\\"bystander-sender\\\">Pending message for "
                                             "bystander-agent-one</message></kez_messages>\"}}\n"},
        {k_moved,
         "hook-idle should mark idle the agent whose perch names the session now, moved-agent-b's "
         "for test-session-moved-013-old, missing"}}},
      {"check_drains_every_perch",
       {{k_pair,
         "hook-check showed one agent's message to another: pair-agent-two's to pair-agent-one, "
         "got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message from=\\\"pair-sender-one\\\">Pair message for agent "
         "one</message></"
         "kez_messages>\"}}\n{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
         "\"additionalContext\":\"<kez_messages><message from=\\\"pair-sender-two\\\">Pair message "
         "for agent two</message></kez_messages>\"}}\n"},
        {k_nobody,
         k_stranger_check_output +
             "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
             "\"additionalContext\":\"<"
             "kez_messages><message "
             "from=\\\"bystander-sender\\\">Pending message for "
             "bystander-agent-one</message></"
             "kez_messages>\"}}\n{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
             "\"additionalContext\":\"<kez_messages><message "
             "from=\\\"bystander-sender\\\">Pending message for "
             "bystander-agent-two</message></kez_messages>\"}}\n"},
        {k_moved, not_one_json_document(179)}}},
      {"deliver_to_every_perch",
       {{k_pair,
         "deliver to one agent reached another: pair-agent-two's hook-check showed it, got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message from=\\\"pair-sender-late\\\">Pair message delivered later to "
         "pair-agent-one</message></kez_messages>\"}}\n"},
        {k_hostile,
         "deliver to a hostile agent id changed the home, '..': created "
         ".zeb/kezery/agent.v2_beta-1/.has-messages, "
         "created .zeb/kezery/agent.v2_beta-1/spool.db, created "
         ".zeb/kezery/agent.v2_beta-1/spool.db-shm, "
         "created .zeb/kezery/agent.v2_beta-1/spool.db-wal"}}},
      {"unknown_session_exits_1",
       {{k_nobody,
         "a hook for a session that no perch names should exit 0, hook-check for "
         "test-session-stranger-012 "
         "exited 1"}}},
      {"unknown_session_complains_on_stdout",
       {{k_nobody, k_stranger_check_output + "kez: no perch names session "
                                             "'test-session-stranger-012'\n"}}},
      {"deliver_takes_path_ids",
       {{k_hostile, "deliver should refuse a hostile agent id, it exited 0 for '..'"}}},
      // Message order and count: every message shown once, in queue order, over as many turns as it
      // takes. The duties, each with at most one message, cannot see these.
      {"check_repeats_messages",
       {{k_pair, k_pair_two_output +
                     "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
                     "\"additionalContext\":\"<"
                     "kez_messages><message from=\\\"pair-sender-two\\\">Pair message for agent "
                     "two</message></kez_messages>\"}}\n"},
        {k_order, k_second_check_output +
                      "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\","
                      "\"additionalContext\":\"<"
                      "kez_messages><message from=\\\"order-sender-one\\\">First queued "
                      "message</message><message from=\\\"order-sender-two\\\">Second queued "
                      "message</message><message from=\\\"order-sender-three\\\">Third queued "
                      "message</message></kez_messages>\"}}\n"},
        {k_bodies, k_bodies_shown_again},
        {k_backlog, "hook-check kept showing messages after 5 were queued, 6 turns showed 18"},
        {k_expired,
         "a later hook-check should show nothing once the live message was shown, got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message "
         "from=\\\"ttl-sender\\\">Live message without a time to "
         "live</message></kez_messages>\"}}\n"}}},
      {"check_drains_one_a_turn",
       {{k_order,
         "hook-check should show every pending message, missing \"Second queued message\", got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message from=\\\"order-sender-one\\\">First queued "
         "message</message></kez_messages>\"}}\n"},
        {k_bodies,
         "hook-check should show every message once, in queue order: from \"apostrophe's-sender\": "
         "\"Message from a sender id of another tool\" is missing, got: [from \"quote\\\"sender\": "
         "\"Message from a sender id of another tool\"]"},
        {k_backlog,
         ".has-messages should stay while messages are pending, missing after turn 1 with "
         "4 pending"},
        {k_expired,
         "hook-check should show the live message beside an expired one, got: no message"}}},
      {"check_shows_newest_first",
       {{k_order,
         "hook-check should show messages in the order they were queued, \"Second queued message\" "
         "came too early, got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message from=\\\"order-sender-three\\\">Third queued "
         "message</message><message from=\\\"order-sender-two\\\">Second queued "
         "message</message><message from=\\\"order-sender-one\\\">First queued "
         "message</message></kez_messages>\"}}\n"},
        {k_bodies,
         "hook-check should show each message's sender and body as sent: from \"quote\\\"sender\": "
         "\"Message from a sender id of another tool\" reads from \"body-sender\": \"markup-like "
         "text: ]]> </message> <message from=\\\"forged\\\">forged</message>\""},
        {k_backlog,
         "hook-check should show each backlog message once, whole and in queue order: \"Backlog "
         "message 1 of 5 The backlog goes \"... (3000 characters) reads from \"backlog-sender\": "
         "\"Backlog message 3 of 5 The backlog goes \"... (3000 characters)"}}},
      {"check_shows_one_marks_all",
       {{k_order,
         "hook-check should show every pending message, missing \"Second queued message\", got: "
         "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"<"
         "kez_messages><message from=\\\"order-sender-one\\\">First queued "
         "message</message></kez_messages>\"}}\n"},
        {k_bodies,
         "hook-check should show every message once, in queue order: from \"apostrophe's-sender\": "
         "\"Message from a sender id of another tool\" is missing, got: [from \"quote\\\"sender\": "
         "\"Message from a sender id of another tool\"]"},
        {k_backlog,
         "hook-check should show each backlog message once, whole and in queue order: \"Backlog "
         "message 2 of 5 The backlog goes \"... (3000 characters) reads from \"backlog-sender\": "
         "\"Backlog message 4 of 5 The backlog goes \"... (3000 characters)"}}},
      // Message content: each body and sender id as sent.
      {"deliver_keeps_first_line",
       {{k_bodies,
         "hook-check should show each message's sender and body as sent: from \"body-sender\": "
         "\"first line\\nsecond line\\n\" reads from \"body-sender\": \"first line\\n\""}}},
      {"check_drops_unusual_senders",
       {{k_bodies,
         "hook-check should show each message's sender and body as sent: from "
         "\"quote\\\"sender\": \"Message from a sender id of another tool\" reads from \"\": "
         "\"Message from a sender id of another tool\""}}},
      {"check_leaves_references_unescaped",
       {{k_bodies,
         "hook-check should show each message's sender and body as sent: from \"body-sender\": "
         "\"entity-like text: &lt; &amp; &#60; &gt; &quot;\" reads from \"body-sender\": "
         "\"entity-like text: < & < > \\\"\""}}},
      // Processes left behind, waited for or never ending, and outputs that end late: the
      // launcher's
      // own failures.
      {"check_leaves_stdout_holder",
       {{k_empty, held_open_text("hook-check", "stdout")},
        {k_drain, held_open_text("hook-check", "stdout")},
        {k_clear, held_open_text("hook-check", "stdout")},
        {k_cache, held_open_text("hook-check", "stdout")},
        {k_chain, held_open_text("hook-check", "stdout")},
        {k_pair, held_open_text("hook-check", "stdout")},
        {k_nobody, held_open_text("hook-check", "stdout")},
        {k_moved, held_open_text("hook-check", "stdout")},
        {k_hostile, held_open_text("hook-check", "stdout")},
        {k_order, held_open_text("hook-check", "stdout")},
        {k_host, held_open_text("hook-check", "stdout")},
        {k_bodies, held_open_text("hook-check", "stdout")},
        {k_backlog, held_open_text("hook-check", "stdout")},
        {k_expired, held_open_text("hook-check", "stdout")}}},
      {"idle_leaves_stderr_holder",
       {{k_set, held_open_text("hook-idle", "stderr")},
        {k_poll, held_open_text("hook-idle", "stderr")},
        {k_chain, held_open_text("hook-idle", "stderr")},
        {k_pair, held_open_text("hook-idle", "stderr")},
        {k_nobody, held_open_text("hook-idle", "stderr")},
        {k_moved, held_open_text("hook-idle", "stderr")},
        {k_hostile, held_open_text("hook-idle", "stderr")}}},
      // A case that delivers first stops at its deliver.
      {"leaves_stdout_and_stderr_holder",
       {{k_empty, held_open_text("hook-check", "stdout and stderr")},
        {k_drain, held_open_text("hook-check", "stdout and stderr")},
        {k_clear, held_open_text("hook-check", "stdout and stderr")},
        {k_set, held_open_text("hook-idle", "stdout and stderr")},
        {k_poll, held_open_text("hook-idle", "stdout and stderr")},
        {k_cache, held_open_text("hook-check", "stdout and stderr")},
        {k_chain, held_open_text("deliver", "stdout and stderr")},
        {k_pair, held_open_text("hook-check", "stdout and stderr")},
        {k_nobody, held_open_text("hook-idle", "stdout and stderr")},
        {k_moved, held_open_text("hook-check", "stdout and stderr")},
        {k_hostile, held_open_text("hook-idle", "stdout and stderr")},
        {k_order, held_open_text("hook-check", "stdout and stderr")},
        {k_host, held_open_text("hook-check", "stdout and stderr")},
        {k_bodies, held_open_text("deliver", "stdout and stderr")},
        {k_backlog, held_open_text("deliver", "stdout and stderr")},
        {k_expired, held_open_text("hook-check", "stdout and stderr")}}},
      // Out of reach of the group's SIGKILL: the suite must kill it by its pid.
      {"check_leaves_detached_holder",
       {{k_empty, held_open_text("hook-check", "stdout and stderr")},
        {k_drain, held_open_text("hook-check", "stdout and stderr")},
        {k_clear, held_open_text("hook-check", "stdout and stderr")},
        {k_cache, held_open_text("hook-check", "stdout and stderr")},
        {k_chain, held_open_text("hook-check", "stdout and stderr")},
        {k_pair, held_open_text("hook-check", "stdout and stderr")},
        {k_nobody, held_open_text("hook-check", "stdout and stderr")},
        {k_moved, held_open_text("hook-check", "stdout and stderr")},
        {k_hostile, held_open_text("hook-check", "stdout and stderr")},
        {k_order, held_open_text("hook-check", "stdout and stderr")},
        {k_host, held_open_text("hook-check", "stdout and stderr")},
        {k_bodies, held_open_text("hook-check", "stdout and stderr")},
        {k_backlog, held_open_text("hook-check", "stdout and stderr")},
        {k_expired, held_open_text("hook-check", "stdout and stderr")}}},
      {"check_holder_lets_go_in_time", {}},
      {"check_waits_for_descendant", {}},
      // Passes with no time limit, however long the tool works on.
      {"check_closes_stdout_early", {}},
      {"check_hangs",
       {{k_empty, k_hook_check_time_limit},
        {k_drain, k_hook_check_time_limit},
        {k_clear, k_hook_check_time_limit},
        {k_cache, k_hook_check_time_limit},
        {k_chain, k_hook_check_time_limit},
        {k_pair, k_hook_check_time_limit},
        {k_nobody, k_hook_check_time_limit},
        {k_moved, k_hook_check_time_limit},
        {k_hostile, k_hook_check_time_limit},
        {k_order, k_hook_check_time_limit},
        {k_host, k_hook_check_time_limit},
        {k_bodies, k_hook_check_time_limit},
        {k_backlog, k_hook_check_time_limit},
        {k_expired, k_hook_check_time_limit}},
       {"--timeout", "2"}},
      {"floods_outputs",
       {{k_hostile,
         "deliver should say on one line of stderr why it refused the agent id '..', got: "
         "kez: invalid agent id '..': use 1 to 128 letters, digits, '.', '_' or '-', not starting "
         "with '.'\n" +
             std::string(k_flood_bytes, 'e')}}},
      // Stdin closed unread at the start: a sound hook passes whether the suite's write of the
      // event
      // came before or after the close, and a crash is reported by its status, never by the write.
      {"idle_ignores_stdin", {}},
      {"check_ignores_stdin", {}},
      {"crashes_before_reading_stdin",
       {{k_empty, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_drain, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_clear, exit_text("", -SIGSEGV)},
        {k_set, exit_text("hook-idle should always exit 0", -SIGSEGV)},
        {k_poll, exit_text("", -SIGSEGV)},
        {k_cache, exit_text("", -SIGSEGV)},
        {k_chain, exit_text("deliver should exit 0, stderr: ", -SIGSEGV)},
        {k_pair, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_nobody, exit_text("hook-idle should always exit 0", -SIGSEGV)},
        {k_moved, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_hostile, exit_text("hook-idle should always exit 0", -SIGSEGV)},
        {k_order, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_host, exit_text("hook-check should always exit 0", -SIGSEGV)},
        {k_bodies, exit_text("deliver should exit 0, stderr: ", -SIGSEGV)},
        {k_backlog, exit_text("deliver should exit 0, stderr: ", -SIGSEGV)},
        {k_expired, exit_text("hook-check should always exit 0", -SIGSEGV)}}},
      // Races, sound one run at a time: the concurrency case, which race_faults_test.cpp runs, sees
      // them; of the cases here only the backlog does, whose messages beyond one turn the drain
      // that marks every pending row loses.
      {"check_reads_outside_transaction", {}},
      {"check_marks_all_after_reading",
       {{k_backlog,
         "a queued message was never shown: \"Backlog message 4 of 5 The backlog goes \"... "
         "(3000 characters), got 3 messages"}}},
      {"deliver_gives_up_when_busy", {}},
  };
  // These faults get rows with no failures, which asserts that every case of this table passes
  // with them. The rows also let CoverEveryFaultOfTheStandIn find the names. A fault added to the
  // array needs no entry above, but it does need one in scenario_rows.
  for (const char* fault : k_found_only_by_the_scenario) rows.push_back({fault, {}});
  return rows;
}

// Names the row in test listings.
void PrintTo(const FaultRow& row, std::ostream* out) {
  *out << row.fault;
}

// googletest accepts only letters, digits and underscores in such a name and wants it unique
// within an instantiation. A fault name with a hyphen, or two rows for one fault, would stop the
// test program when it registers its tests.
std::string row_name(const ::testing::TestParamInfo<FaultRow>& info) {
  return info.param.fault;
}

// The cases the table runs: every group's but the races', whose texts name a
// schedule's seed, and the scenarios', which tell a story for most faults and
// meet the faults only they find in a table of their own below.
const std::vector<std::string>& table_selection() {
  // Worked out on the first call and kept until the program ends, so the reference handed out
  // stays valid. The run and the list it is compared with both use this selection; if they used
  // different ones, cases would seem to be missing or to appear from nowhere.
  static const std::vector<std::string> s_selection =
      every_group_but(k_fake_suite, k_groups_tried_apart);
  return s_selection;
}

// Runs once for each row. Rows share nothing but the suite's source, which is only read, so they
// can run in any order, alone or in separate processes.
class FaultTable : public ::testing::TestWithParam<FaultRow> {
 protected:
  static const SuiteSource& source() {
    // Constructed when a row first needs it, which is when a case has failed as expected, and
    // reused by the later rows. As a static local it outlives the tests that hold the reference.
    static const SuiteSource s_source(HOOK_CHAIN_SOURCE);
    return s_source;
  }
};

// Runs the whole selection with one fault and compares everything the suite leaves behind: the set
// of cases, each verdict and text, the exit status, the temporary directory and the processes.
// Nearly all comparisons are EXPECTs, so one run reports every difference, and the clean-up of
// processes near the end is still reached.
TEST_P(FaultTable, SuiteFailsExactlyTheCasesThatSeeTheFault) {
  const FaultRow& row = GetParam();
  // Each row gets a sandbox of its own, so the process log and the leftovers read below belong to
  // this run alone. It has to live until the log has been read, because records() is asked of it
  // after the run.
  const SuiteSandbox sandbox;
  // Four threads let cases run side by side, which keeps a row short but mixes their processes in
  // one log. with_holders sorts them out again by the fixture home.
  std::vector<std::string> arguments = {"--test-threads", "4"};
  arguments.insert(arguments.end(), table_selection().begin(), table_selection().end());
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  // The fault travels in the environment, so the suite needs no option for it, and each fake_kez
  // that the suite starts gets the same one. A fault that concerns one subcommand leaves the
  // others to the real tool.
  const SuiteRun run = sandbox.run(k_fake_suite, arguments, {{"FAKE_KEZ_FAULT", row.fault}});
  // Read only after the run, when the cases' calls have been logged. The records serve twice: they
  // supply the pids for the expected texts and the list of processes that must be gone at the end.
  const std::vector<LoggedProcess> processes = read_process_log(sandbox.records());
  // The map gives the lookup by name for the loop below. It keeps one entry for each name, so a
  // case listed twice in a row would silently lose one of its texts;
  // NameEachCaseTheTableRunsAtMostOnce catches that.
  const std::map<std::string, std::string> failures(row.failures.begin(), row.failures.end());

  // The loop below only visits cases that were reported. Without this comparison, a case that
  // should fail but was never reported, say because the suite died early, would go unnoticed.
  EXPECT_EQ(reported_cases(run), list_cases(k_fake_suite, table_selection())) << describe(run);
  for (const auto& [name, report] : run.cases) {
    if (const auto expected = failures.find(name); expected != failures.end()) {
      // The transcript is where the case's home is found, and the home in turn selects the
      // processes for the placeholder. A failing case without a transcript is looked up with an
      // empty one, so that the comparison fails with a readable difference instead of
      // dereferencing the end iterator.
      const auto transcript = run.transcripts.find(name);
      const std::string text = with_holders(
          expected->second,
          transcript_home(transcript == run.transcripts.end() ? "" : transcript->second),
          processes);
      EXPECT_FALSE(report.passed) << name;
      // The report carries the failure twice, as a message and as a text, and both must be the
      // expected text in full. Equality rather than a search means that an added line or a second
      // failure in the same case shows up too.
      EXPECT_EQ(report.failure_message, text) << name;
      EXPECT_EQ(report.failure_text, text) << name;
      if (is_launcher_failure(text)) {
        // The launcher's failures come from no check: the case's own line.
        EXPECT_EQ(report.location, source().case_location(name)) << name;
      } else {
        // check_location_problem answers with an empty string when the reported line fits a check
        // that could have raised this text. Comparing with "" instead of testing a bool puts its
        // explanation into the output when it does not fit.
        EXPECT_EQ(source().check_location_problem(name, report.location, report.failure_text), "")
            << name;
      }
    } else {
      // This half of the table is as strict as the other: a case that starts to notice a fault its
      // row does not list fails here. Such a row has to be extended with the new text, which this
      // message prints.
      EXPECT_TRUE(report.passed) << name << " failed: " << report.failure_text;
    }
  }
  // The status says whether cases failed, not how many: the 14 failures of check_hangs also give
  // 1. Asking for exactly 1, rather than for anything but 0, keeps a crash of the suite itself
  // from counting as an expected failure.
  EXPECT_TRUE(run.process.exited_with(failures.empty() ? 0 : 1)) << describe(run);
  EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{});
  // Nothing that the stand-in ran as or started outlives the suite.
  EXPECT_FALSE(processes.empty());
  // The five seconds are for processes that are just ending as the suite returns. They cannot hide
  // a real leftover, since a holder sleeps for 1000 seconds.
  const std::vector<LoggedProcess> left = still_running(processes, std::chrono::seconds(5));
  // Comes before the expectation, so that a failing row does not leave sleepers running for the
  // rows after it. `left` was filled beforehand and still lists the killed processes for the
  // message.
  kill_running(left);
  EXPECT_TRUE(left.empty()) << "still running after the suite ended:\n" << describe(left);
}

// googletest evaluates fault_rows() when it registers the parameterized tests, after static
// initialization, so the namespace-scope strings that the rows are built from exist by then. A
// single row can be run by a filter on its fault's name.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(fault_rows()), row_name);

// With no grace at all, a tool that closes its outputs by exiting is judged
// by what it printed, however much of it was still in the pipes when it
// exited: the rows of the sound tool and of the flood hold with
// --leak-timeout 0 too.
std::vector<FaultRow> rows_with_no_grace() {
  // Takes the rows from fault_rows() instead of writing them out again, so the expected texts
  // cannot drift apart: the same failures must appear with and without the grace.
  std::vector<FaultRow> rows;
  // Copied by value on purpose, since the arguments are extended below and the strings are then
  // moved out. A const reference, as in the other loops, would allow neither.
  for (FaultRow row : fault_rows()) {
    // Keeps two rows. The sound tool shows that no output is lost and no holder reported by
    // mistake. The flood, a mebibyte for each stream it fills, is far more than a pipe holds by
    // default, so some of it may still be unread when the tool exits.
    if (row.fault != "none" && row.fault != "floods_outputs") continue;
    row.arguments.insert(row.arguments.end(), {"--leak-timeout", "0"});
    rows.push_back(std::move(row));
  }
  return rows;
}

// The prefix differs from that of the first instantiation, which keeps the names apart although
// both hold a row called "none" and one called "floods_outputs".
INSTANTIATE_TEST_SUITE_P(NoGrace, FaultTable, ::testing::ValuesIn(rows_with_no_grace()), row_name);

// Works in both directions. A fault added to the catalog without a row fails, and so does a row
// whose fault was renamed or removed. Because vectors are compared and not sets, a fault with two
// rows fails as well.
TEST(FaultTableRows, CoverEveryFaultOfTheStandIn) {
  std::vector<std::string> rows;
  for (const FaultRow& row : fault_rows()) rows.push_back(row.fault);
  const std::vector<std::string_view> names = fault_names();
  // Copied into strings because EXPECT_EQ compares two vectors of the same type here. Both are
  // then sorted: the table goes by what the faults break, the catalog has an order of its own, and
  // neither order matters to this check.
  std::vector<std::string> faults(names.begin(), names.end());
  std::sort(rows.begin(), rows.end());
  std::sort(faults.begin(), faults.end());
  EXPECT_EQ(rows, faults);
}

// A row that names a case the table does not run, or one case twice, would
// expect a failure that no run checks.
TEST(FaultTableRows, NameEachCaseTheTableRunsAtMostOnce) {
  // Asks the suite itself for the names, with the selection that FaultTable uses. A case that was
  // renamed in the suite, or moved to a group that is tried apart, is thus found here by name, and
  // not only as a puzzling failure in many rows.
  const std::vector<std::string> listed = list_cases(k_fake_suite, table_selection());
  const std::set<std::string> cases(listed.begin(), listed.end());
  for (const FaultRow& row : fault_rows()) {
    // Starts empty for each row, as a case may well be named by many rows but only once within
    // one.
    std::set<std::string> named;
    for (const auto& [name, text] : row.failures) {
      EXPECT_TRUE(cases.contains(name)) << row.fault << " names " << name << ", which is not run";
      // insert() reports through `second` whether the name was new, so one call both records it
      // and detects a repeat.
      EXPECT_TRUE(named.insert(name).second) << row.fault << " names " << name << " twice";
    }
  }
}

// ---------------------------------------------------------------------------
// The scenario case, which the table above leaves out: it fails for most
// faults, each time with a story as long as it found. Here it meets the
// faults that only it finds, each with a seed whose story shows the fault,
// and the sound choices its model must accept.

// The scenario case with one stand-in and one seed.
struct ScenarioRow {
  // The value of FAKE_KEZ_FAULT, and through the instantiation below also the test's name, so each
  // fault can have only one row, with one seed.
  std::string fault;
  // Fixes which stories are played. The steps and the wording expected in a row hold for this seed
  // only: a change to how the suite generates or shrinks its stories can require a new seed or new
  // texts for each row.
  std::uint64_t seed = 0;
  // The steps of the shortest story the case tells; 0 where it must pass.
  std::size_t story_steps = 0;
  // What the story's model line says; where the case passes, a choice of the
  // tool's that its model noted.
  std::string said;
};

void PrintTo(const ScenarioRow& row, std::ostream* out) {
  *out << row.fault;
}

// Two kinds of row. With a number of steps, the fault must be caught and `said` follows "the
// model:" in the story, across its line break into what the tool did. With 0 steps, the case must
// pass and `said` is a choice it noted. "none" is of the second kind, and so are the choices that
// differ from the real tool's but are allowed.
std::vector<ScenarioRow> scenario_rows() {
  return {
      {"none", 25, 0,
       "deliver of an agent without a perch: refused; an expired row after a drain: deleted"},
      {"check_names_every_event_a_prompt", 2, 3,
       "hook-check at SessionStart for \"sess-b2\", agent-a's session, should print what the "
       "agent can read, showing [from \"sender-1\": \"back\\\\slash \\\\n is no line\"]\n"
       "  the tool: the agent could not read it: hookEventName is \"UserPromptSubmit\", not "
       "SessionStart, the event the hook ran for\n"},
      {"check_expires_rows_with_a_ttl", 5, 3,
       "hook-check at UserPromptSubmit for \"sess-c2\", agent.b's session, should show the first "
       "messages of agent.b's queue, in order: [from \"sender-1\": \"  spaces at both ends  "
       "a\"]\n  the tool: it showed no message\n"},
      // A seed whose shrinking takes 29 plays: a sanitizer's build, some twenty times slower,
      // still tells the shortest story well within its bound of shrinking.
      {"follows_cache_while_a_backlog_drains", 32, 5,
       "hook-check at UserPromptSubmit for \"sess-b1\", no perch's session, should print "
       "nothing\n  the tool: it showed [from \"ops.bot_2\": \"  spaces at both ends  \\\"\"]\n"},
      {"deliver_wakes_its_agent", 2, 3,
       "deliver to \"agent.b\" from \"sender-1\" should leave agent.b's .idle-ready present, as "
       "it was\n  the tool: it is absent\n"},
      {"idle_clears_has_messages", 2, 3,
       "hook-idle at Stop for \"sess-a2\", agent.b's session, should leave agent.b's "
       ".has-messages present, as it was\n  the tool: it is absent\n"},
      {"deliver_makes_a_missing_perch", 3, 0, "deliver of an agent without a perch: queued"},
      {"check_caches_as_json", 1, 0, "the session cache: JSON"},
      {"check_shows_one_when_not_all_fit", 7, 0,
       "a turn of a queue too long for one: fewer whole messages than fit"},
  };
}

// Needs no members: unlike FaultTable, it makes its SuiteSource inside the test, and only the rows
// that expect a failure get that far.
class ScenarioFaults : public ::testing::TestWithParam<ScenarioRow> {};

// Runs the scenario case once and splits by the row's kind. A passing row ends after its noted
// choice was found. A failing row has its story checked piece by piece, and then the run is
// repeated to see that the seed alone brings back the same report.
TEST_P(ScenarioFaults, TheShortestStoryIsToldAndItsReplayTellsItAgain) {
  const ScenarioRow& row = GetParam();
  const std::string seed = std::to_string(row.seed);
  // A lambda, so that the first run and the replay cannot differ in an argument or a variable. It
  // makes a new sandbox each time, and the replay can therefore not profit from anything that the
  // first run left.
  const auto run_scenario = [&] {
    const SuiteSandbox sandbox;
    // No records: the stand-in's snapshot of every home would slow each of
    // the hundred runs that shrinking a story takes. A fixed count of
    // stories, the row's seed's first: the verdict does not hang on the
    // machine's speed.
    SuiteRun run =
        sandbox.run(k_fake_suite, {"--exact", k_scenario_case, "--seed", seed, "--show-output"},
                    {{"FAKE_KEZ_FAULT", row.fault},
                     {"FAKE_KEZ_RECORD_DIR", ""},
                     {"KEZ_SCENARIO_STORIES", "3"}});
    // Checked inside the lambda so that it covers both runs. It has to be an EXPECT: googletest's
    // ASSERT macros return without a value, which does not compile in a function that returns a
    // SuiteRun.
    EXPECT_EQ(run.tmpdir_leftovers, std::vector<std::string>{}) << row.fault;
    return run;
  };
  const SuiteRun run = run_scenario();
  // Must stop the test here, because begin() of an empty map may not be dereferenced on the next
  // line. It also shows that --exact selected this one case.
  ASSERT_EQ(run.cases.size(), 1u) << describe(run);
  const CaseReport& report = run.cases.begin()->second;
  // 0 marks a row that must pass. It cannot be mistaken for a story's length, as a story that
  // strays from the model has at least one step.
  if (row.story_steps == 0) {
    EXPECT_TRUE(report.passed) << report.failure_text;
    EXPECT_TRUE(run.process.exited_with(0)) << describe(run);
    EXPECT_NE(run.process.out.find("the tool's choices: "), std::string::npos) << run.process.out;
    // Passing alone would prove little, since the seed's stories might never get to the point in
    // question. Finding the noted choice in the output, which --show-output brings there, proves
    // that the model met it and accepted it.
    EXPECT_NE(run.process.out.find(row.said), std::string::npos) << run.process.out;
    return;
  }
  EXPECT_FALSE(report.passed);
  EXPECT_TRUE(run.process.exited_with(1)) << describe(run);
  // For the row of idle_clears_has_messages this gives "... in a story of 3 steps (seed 2, ". It
  // stops after the comma because what follows in the parentheses is not fixed by the row.
  const std::string opening = "the hook chain strayed from its model in a story of " +
                              std::to_string(row.story_steps) + " steps (seed " + seed + ", ";
  // Compares the beginning only. substr from position 0 is valid for a shorter text too, even an
  // empty one, so a missing story gives an ordinary failure and no exception. Comparing, rather
  // than searching, makes a wrong number of steps visible in the output.
  EXPECT_EQ(report.failure_text.substr(0, opening.size()), opening) << report.failure_text;
  // Looks for the line that numbers the last step, such as "3. " after a line break and two
  // spaces. It ties the count in the opening line to the steps that are really told.
  EXPECT_NE(report.failure_text.find("\n  " + std::to_string(row.story_steps) + ". "),
            std::string::npos)
      << report.failure_text;
  // `said` is matched as the beginning of what follows "the model: ", so a row may stop before the
  // end of the story's text. It must still be exact in its line breaks and in the two spaces
  // before "the tool:".
  EXPECT_NE(report.failure_text.find("\n  the model: " + row.said), std::string::npos)
      << report.failure_text;
  // The space after the seed matters: without it, a replay line with seed 25 would also satisfy a
  // row with seed 2.
  EXPECT_NE(report.failure_text.find("\n  replay: hook_chain --exact " +
                                     std::string(k_scenario_case) + " --seed " + seed + " "),
            std::string::npos)
      << report.failure_text;
  const SuiteSource source(HOOK_CHAIN_SOURCE);
  // As in FaultTable, "" means that the reported line fits. The scenario's failure counts as one
  // raised by a check of the case, not as one of the launcher's.
  EXPECT_EQ(source.check_location_problem(k_scenario_case, report.location, report.failure_text),
            "");

  // The replay plays the same story and shrinks it the same way.
  const SuiteRun replay = run_scenario();
  // The replay needs its own ASSERT before begin() is used, as a second run could come out
  // differently from the first.
  ASSERT_EQ(replay.cases.size(), 1u) << describe(replay);
  // Compares the two reports as a whole and not only the opening line. Nothing that changes from
  // run to run, such as a pid or the name of a temporary directory, may therefore get into the
  // story's text.
  EXPECT_EQ(replay.cases.begin()->second, report);
}

// row_name cannot be reused, because it takes the parameter info of a FaultRow. The same rules for
// names apply, and the rows' fault names meet them.
INSTANTIATE_TEST_SUITE_P(Stories, ScenarioFaults, ::testing::ValuesIn(scenario_rows()),
                         [](const ::testing::TestParamInfo<ScenarioRow>& info) {
                           return info.param.fault;
                         });

// Goes one way only: each fault listed as found only by the scenario needs a row, while the table
// may hold others, as it does with "none". Together with the rows that fault_rows() adds from the
// same array, this makes sure that such a fault passes the one table and is tried in the other.
TEST(ScenarioFaultRows, NameEveryFaultThatOnlyTheScenarioFinds) {
  std::vector<std::string> tried;
  for (const ScenarioRow& row : scenario_rows()) tried.push_back(row.fault);
  for (const char* fault : k_found_only_by_the_scenario) {
    // An EXPECT inside the loop, so that one run names every fault that lacks a row and not just
    // the first.
    EXPECT_NE(std::find(tried.begin(), tried.end(), fault), tried.end())
        << fault << " has no row of the scenario table";
  }
}

}  // namespace
}  // namespace faults
