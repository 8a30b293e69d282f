// The model judged on hand-written evidence: a home of two agents, agent-a
// (session sess-a1) and agent.b (sess-b1), what was laid in it before the
// run, the run's output, the home before and after it, and the spool rows;
// each row says which rule the run breaks, or none and the choice noted.
#include "scenario/model.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "host_reading/host_reading.hpp"
#include "scenario/refusal.hpp"

namespace scenario {
namespace {

// Tables of hand-written runs drive one parameterized test, which judges each run with a fresh
// ContractModel. A row pairs the steps laid before the run with the run itself, its output, an
// edit to the home's trees and agent-a's spool rows; small builders make these parts so that a row
// spells out little more than what matters to it. The test replays the laid steps into the model,
// calls judge() and compares the rule named by the verdict, then looks for the choice noted. Rules
// and choices are matched as text, so rewording one in the model means rewording it here. Cases
// that need several judgements, or a loop over registrations, are tests of their own near the end.
constexpr std::string_view k_drain_event = "UserPromptSubmit";
// Keys of a Tree are paths relative to the home, without a leading slash, and the perch constants
// are prefixes to which rows append "/spool.db", "/.has-messages" and so on. A key spelled
// differently would be a different entry, not an error, so rows build theirs from these constants
// wherever they can.
const std::string k_a = ".zeb/kezery/agent-a";
const std::string k_b = ".zeb/kezery/agent.b";
const std::string k_cache = ".zeb/kezery/.session-cache";
// A cache line is the session id, a tab, the agent id and a line feed, 16 bytes for this one. Rows
// concatenate such lines to make a longer cache, so the final line feed belongs to the constant:
// without it two sessions would run together into one line.
const std::string k_cache_of_a = "sess-a1\tagent-a\n";
const std::string k_cache_of_b = "sess-b1\tagent.b\n";

// Both the before and the after tree start from a copy of this one, so the only differences a
// row's run seems to have made are those its Edit introduces. A directory's value is the word
// "directory"; a file's value is its content, which is why the empty ready file maps to an empty
// string.
Tree home_tree() {
  Tree tree{{".zeb", "directory"}, {".zeb/kezery", "directory"}, {"user-home", "directory"}};
  // The session ids must match the ones the tests pass to ContractModel's constructor. If they
  // drifted apart, the info.json in the tree would name one session and the model would hold
  // another for the same perch.
  for (const auto& [perch, session] : {std::pair{k_a, "sess-a1"}, std::pair{k_b, "sess-b1"}}) {
    tree[perch] = "directory";
    tree[perch + "/inbox"] = "directory";
    tree[perch + "/info.json"] = std::string("{\"session_id\":\"") + session + "\"}";
    tree[perch + "/ready"] = "";
  }
  return tree;
}

// Sets only the four fields that a plain delivery needs; the rest of the Step keeps its defaults.
// Tables that need a time to live, a file size limit, a held spool or a refused call copy the
// result and set that one field, so the row shows just what is unusual about it.
Step deliver(std::string agent, std::string sender, std::string body) {
  Step step;
  step.kind = StepKind::deliver;
  step.agent = std::move(agent);
  step.sender = std::move(sender);
  step.body = std::move(body);
  return step;
}

// Serves hook-check and hook-idle alike, and puts the session id both in the Step and in the event
// that the hook reads. The default event is the one shown() also defaults to, so a row that names
// neither has output and event agreeing; a row that changes one alone is testing the mismatch.
Step hook(StepKind kind, std::string session, std::string_view event = k_drain_event) {
  Step step;
  step.kind = kind;
  step.session = std::move(session);
  // Reads step.session, not the parameter: the line above has moved from `session`, which may be
  // empty by now. Building the event before that move, or from the parameter after it, would be
  // the way to break this.
  step.event = {{"session_id", step.session}, {"hook_event_name", event}};
  return step;
}

// The sender is fixed at "s", the same default stored() uses, so a laid row and the stored row
// expected for it agree without naming the sender twice. An expired row is matched in the tables
// by a stored row with ttl_seconds 60. With `leaves_marker` false the row lies in the spool
// without .has-messages announcing it.
Step row_laid(std::string body, RowAge age = RowAge::timeless, bool leaves_marker = true) {
  Step step;
  step.kind = StepKind::spool_row;
  step.agent = "agent-a";
  step.sender = "s";
  step.body = std::move(body);
  step.age = age;
  step.leaves_has_messages = leaves_marker;
  return step;
}

// Tells the model that a marker was edited before the run; it does not touch the trees. A row that
// uses it must also put the marker into its home edit, as deliver_wakes_its_agent does with both()
// for .idle-ready, or the model and the evidence would start from different homes.
Step marker_left(std::string agent, MarkerEdit edit) {
  Step step;
  step.kind = StepKind::marker_edit;
  step.agent = std::move(agent);
  step.marker = edit;
  return step;
}

// The test hands this step to the model with the text that inbox_text() makes of sender and body.
// The row's trees must hold the same text: for the body "hi" from "s" that is "__REPLY_TO__:s", a
// line feed and "hi", as check_moves_an_inbox_file writes it.
Step inbox_file_left(std::string body) {
  Step step;
  step.kind = StepKind::inbox_file;
  step.agent = "agent-a";
  step.sender = "s";
  step.body = std::move(body);
  return step;
}

// What a hook-check prints to show `messages`, as a sound tool writes it.
std::string shown(const std::vector<std::pair<std::string, std::string>>& messages,
                  std::string_view event = k_drain_event) {
  // Sender and body go in exactly as given, without XML escaping, so callers pass text that holds
  // no character XML would want escaped. The wrapper costs 29 characters once (14 for the opening
  // tag, 15 for the closing one) and 27 for each message, plus the sender and the body. The
  // message "hi" from "s" thus makes a context of 29 + 27 + 1 + 2 = 59 characters.
  std::string context = "<kez_messages>";
  for (const auto& [from, body] : messages) {
    context += "<message from=\"" + from + "\">" + body + "</message>";
  }
  // The result is one JSON object followed by a line feed. Rows further down rely on both ends of
  // it: one drops the last character to lose the line feed, another replaces the opening brace to
  // split the text over two lines.
  return host_reading::hook_output_text(event, context + "</kez_messages>");
}

using Edit = std::function<void(Tree& before, Tree& after)>;

// Edits made to the home after the run only, or before and after it.
Edit after(std::vector<std::pair<std::string, std::string>> entries,
           std::vector<std::string> removed = {}) {
  // The captures are copies, because the Edit is kept in a table and called long after the
  // arguments are gone. The before tree is ignored. Entries are written first and removals follow,
  // so a path given in both lists ends up absent.
  return [=](Tree&, Tree& tree) {
    for (const auto& [path, content] : entries) tree[path] = content;
    for (const std::string& path : removed) tree.erase(path);
  };
}
// Use this for what already lay in the home when the run began: an entry present in both trees
// with the same content is not a change made by the run. The second edit then says what the run
// did to it. With no second edit the run left those entries alone.
Edit both(std::vector<std::pair<std::string, std::string>> entries, Edit then = {}) {
  return [=](Tree& before, Tree& tree) {
    // The chained assignment writes the after tree first and then copies that value to the before
    // tree, so the two start out identical for each path.
    for (const auto& [path, content] : entries) before[path] = tree[path] = content;
    // Runs after the common entries are in place, so it can overwrite or erase them in the after
    // tree. Passing both() or drained_a() here nests them, and their common entries are then added
    // to the before tree too. The test for emptiness is needed since calling an empty
    // std::function throws.
    if (then) then(before, tree);
  };
}

// The model's alignments() compares sender, body, ttl_seconds and delivered, and not the id, so
// the place of a row in the vector is what gives its place in the queue. The id still appears in
// messages about rows with a time to live. `delivered` is 1 for a row already shown and 0 for one
// that waits or has expired unshown.
StoredRow stored(std::int64_t id, std::string body, std::int64_t delivered, std::string from = "s",
                 std::int64_t ttl_seconds = 0) {
  return {id, std::move(from), std::move(body), delivered, 0, ttl_seconds};
}

// One run judged.
struct Judged {
  // Becomes the last part of the test's name through row_name(), so it may hold only letters,
  // digits and underscores and must be unique within its table.
  std::string name;
  // Replayed into the model in this order, which is the queue order for spool rows. The test acts
  // on spool rows, marker edits, planted entries, inbox files and restarts; a step of another kind
  // here would be passed over without a word. None of these steps changes the trees, so `home` has
  // to show their effect as well.
  std::vector<Step> laid;  // host steps before the run
  Step run;
  // Written in the tables as stdout, stderr and exit code. Empty braces mean a run that printed
  // nothing on either and exited 0, the usual outcome of a delivery that queued.
  RunOutput output;
  Edit home;                    // the home before and after the run, from home_tree()
  // Given to the model apart from the trees: the text stored under spool.db in a tree says only
  // whether the file is there and whether it changed. A row therefore has to keep the two
  // consistent by hand, for example a changed spool.db text along with a row now delivered.
  std::vector<StoredRow> rows;  // agent-a's spool.db after the run; agent.b has none
  // A view, not a copy, so it must refer to text that outlives the table function, as string
  // literals do. When a run breaks several rules this holds the one the model reports, since a
  // verdict carries a single disagreement; changing the order of the model's checks can therefore
  // change the expected text.
  std::string_view rule;        // the rule broken; empty: none
  // Searched for as a part of the text of choices(), and only when not empty, so leaving it out
  // means the choice goes unchecked, not that none was noted. The default initializer lets most
  // rows end at `rule`.
  std::string choice = {};      // what the model's choices then hold
};

// GoogleTest finds this overload by the type's namespace and uses it to print the parameter.
// Without it a failing row would be printed as the raw bytes of a large structure.
void PrintTo(const Judged& row, std::ostream* out) {
  *out << row.name;
}

// A deliver that queued "hello" for agent-a, as a sound tool leaves it.
Edit queued_for_a() {
  // The marker goes with the spool: a row that leaves out .has-messages after a successful
  // delivery expects the rule "deliver leaves .has-messages". Neither entry is in home_tree(), so
  // both count as made by the run, and rows where the spool was there before use both() instead.
  return after({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}});
}

// A home where "hi" was laid for agent-a (with .has-messages) and a drain
// showed it: the marker gone, the row delivered, the cache naming agent-a.
Edit drained_a(std::vector<std::pair<std::string, std::string>> more = {},
               std::vector<std::string> removed = {}) {
  // Starts from a home where the spool and its marker exist in both trees, then changes the after
  // tree alone. Because the before tree is written too, a row whose `laid` steps include a message
  // does not need to add the spool itself.
  return both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}}, [=](Tree&, Tree& tree) {
    // The new text differs from "rows" so that the spool counts as changed by the drain, in
    // keeping with a row that turned from pending to delivered.
    tree[k_a + "/spool.db"] = "rows, one delivered";
    tree.erase(k_a + "/.has-messages");
    tree[k_cache] = k_cache_of_a;
    // Extras come after the standard changes and removals come last, so callers can undo a part of
    // the drain. Passing .has-messages in `more` puts back the marker erased above, for a drain
    // that left messages pending; passing the cache in `removed` gives a drain that recorded no
    // session.
    for (const auto& [path, content] : more) tree[path] = content;
    for (const std::string& path : removed) tree.erase(path);
  });
}

// From "sender-1" the written form is 9,990 + 29 for the outer wrapper + 27 for the message's tags
// + 8 for the sender = 10,054 characters, 54 over the limit of 10,000 that the refusal names. The
// body alone would fit, so the row also proves that the wrapper is counted.
const std::string k_long(9990, 'x');        // fits no turn with a wrapper around it
// Holds no character that could be escaped, so its length as shown is fixed: 8,500 + 29 + 27 + 8 =
// 8,564 characters from "sender-1". Refusing it is judged wrong, while the variant below, which
// ends in two characters that may be escaped, may be either queued or refused.
const std::string k_near_limit(8500, 'n');  // fits a turn, if not surely
// Fits a turn written as kez/README.md says, not surely written otherwise.
const std::string k_near_limit_escaped = k_near_limit + ">>";
// One message of this size from "s" takes 5,200 + 29 + 27 + 1 = 5,257 characters and fits. Two
// bodies alone make 10,400 and exceed 10,000 before any wrapper is added, which forces a drain to
// leave the second one pending.
const std::string k_half_turn(5200, 'h');  // two fit no turn

// What deliver writes to refuse "ab\ncaf\xC3\xA9\x07": the character, where it stands.
const std::string k_control_refusal =
    "kez: message body holds the control character U+0007 at character 8 (line 2, column 5): a "
    "body may hold no control character but tab, line feed and carriage return";

std::vector<Judged> deliver_rows() {
  const Step to_a = deliver("agent-a", "sender-1", "hello");
  // Names the sender because stored() would otherwise assume "s". With the wrong sender the row
  // would not match the delivery, and a sound run would be reported as breaking the queue's rows.
  const std::vector<StoredRow> queued = {stored(1, "hello", 0, "sender-1")};
  // Exit 2 with any reason is enough for most refusals. It is not enough for a body too long for a
  // turn or one holding a control character, where the model checks the wording and the numbers;
  // rows about those spell out the full line.
  const RunOutput refused{"", "kez: refused\n", 2};
  return {
      {"deliver_queues",
       {},
       to_a,
       {},
       queued_for_a(),
       queued,
       "",
       "where deliver keeps a message: a row of the perch's spool.db"},
      {"deliver_keeps_its_messages_elsewhere",
       {},
       to_a,
       {},
       after({{k_a + "/outbox", "hello"}, {k_a + "/.has-messages", ""}}),
       {},
       "",
       "where deliver keeps a message: not in spool.db"},
      {"deliver_refuses_a_sound_message", {}, to_a, refused, after({}), {}, "deliver queues"},
      {"deliver_refuses_silently",
       {},
       deliver("agent-a", "sender-1", ""),
       {"", " \n", 2},
       after({}),
       {},
       "refusal says why"},
      {"deliver_refusal_leaves_a_file",
       {},
       deliver("agent-a", "sender-1", ""),
       refused,
       after({{k_a + "/spool.db", "rows"}}),
       {},
       "refusal changes nothing"},
      {"deliver_takes_a_path_for_an_agent",
       {},
       deliver("../elsewhere", "sender-1", "hello"),
       {},
       after({{".zeb/elsewhere", "directory"}}),
       {},
       "deliver refuses"},
      {"deliver_takes_a_body_no_turn_holds",
       {},
       deliver("agent-a", "sender-1", k_long),
       {},
       queued_for_a(),
       {stored(1, k_long, 0, "sender-1")},
       "deliver refuses"},
      // k_long from sender-1 takes 9,990 + 29 + 27 + 8 characters written.
      {"deliver_refuses_a_body_no_turn_holds_saying_how_long",
       {},
       deliver("agent-a", "sender-1", k_long),
       {"",
        "kez: message body is too long to be shown in one turn: it takes 10,054 characters as "
        "shown (escapes and wrapper included), at most 10,000 fit\n",
        2},
       after({}),
       {},
       ""},
      {"deliver_refuses_a_body_no_turn_holds_miscounting",
       {},
       deliver("agent-a", "sender-1", k_long),
       {"",
        "kez: message body is too long to be shown in one turn: it takes 10,0 characters as "
        "shown (escapes and wrapper included), at most 10,000 fit\n",
        2},
       after({}),
       {},
       "refusal says how long the body is"},
      {"deliver_refuses_a_body_no_turn_holds_in_other_words",
       {},
       deliver("agent-a", "sender-1", k_long),
       {"", "kez: message body is too long\n", 2},
       after({}),
       {},
       "refusal says how long the body is"},
      {"deliver_refuses_a_body_over_what_it_reads",
       {},
       deliver("agent-a", "sender-1", std::string(k_most_body_bytes + 1, 'x')),
       {"",
        "kez: message body is too long to be shown in one turn: it is over 1,048,576 bytes, at "
        "most 10,000 characters fit\n",
        2},
       after({}),
       {},
       ""},
      {"deliver_counts_a_body_over_what_it_reads",
       {},
       deliver("agent-a", "sender-1", std::string(k_most_body_bytes + 1, 'x')),
       {"",
        "kez: message body is too long to be shown in one turn: it takes 1,048,641 characters as "
        "shown (escapes and wrapper included), at most 10,000 fit\n",
        2},
       after({}),
       {},
       "refusal says how long the body is"},
      {"deliver_refuses_a_character_xml_cannot_hold",
       {},
       deliver("agent-a", "sender-1", "ab\ncaf\xC3\xA9\x07"),
       {"", k_control_refusal + "\n", 2},
       after({}),
       {},
       ""},
      {"deliver_refuses_a_body_that_is_no_utf8",
       {},
       deliver("agent-a", "sender-1", "caf\xC3"),
       {"", "kez: message body is not valid UTF-8\n", 2},
       after({}),
       {},
       ""},
      {"deliver_queues_a_body_that_is_no_utf8",
       {},
       deliver("agent-a", "sender-1",
               "a\xED\xA0\x80"
               "b"),
       {},
       queued_for_a(),
       {stored(1,
               "a\xED\xA0\x80"
               "b",
               0, "sender-1")},
       "deliver refuses"},
      {"deliver_refuses_a_character_at_an_edge_of_utf8",
       {},
       deliver("agent-a", "sender-1", "a\xF4\x8F\xBF\xBF"),
       {"", "kez: message body is not valid UTF-8\n", 2},
       after({}),
       {},
       "deliver queues"},
      {"deliver_queues_a_noncharacter",
       {},
       deliver("agent-a", "sender-1", "\xEF\xBF\xBF"),
       {},
       queued_for_a(),
       {stored(1, "\xEF\xBF\xBF", 0, "sender-1")},
       "deliver refuses"},
      {"deliver_misplaces_the_character",
       {},
       deliver("agent-a", "sender-1", "ab\ncaf\xC3\xA9\x07"),
       {"",
        "kez: message body holds the control character U+0007 at character 9 (line 2, "
        "column 6): a body may hold no control character but tab, line feed and carriage "
        "return\n",
        2},
       after({}),
       {},
       "refusal names the character"},
      {"deliver_refuses_a_character_with_exit_1",
       {},
       deliver("agent-a", "sender-1", "ab\ncaf\xC3\xA9\x07"),
       {"", k_control_refusal + "\n", 1},
       after({}),
       {},
       "refused input exits 2"},
      {"deliver_refuses_a_hostile_id",
       {},
       deliver("..", "sender-1", "hello"),
       refused,
       after({}),
       {},
       ""},
      {"deliver_talks_on_stderr",
       {},
       to_a,
       {"", "note\n", 0},
       queued_for_a(),
       queued,
       "a run without a problem is silent"},
      {"deliver_touches_another_perch",
       {},
       to_a,
       {},
       after({{k_a + "/spool.db", "rows"},
              {k_a + "/.has-messages", ""},
              {k_b + "/.has-messages", ""}}),
       queued,
       "deliver stays in its perch"},
      {"deliver_rewrites_info_json",
       {},
       to_a,
       {},
       after(
           {{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}, {k_a + "/info.json", "{}"}}),
       queued,
       "deliver stays in its perch"},
      {"deliver_leaves_no_marker",
       {},
       to_a,
       {},
       after({{k_a + "/spool.db", "rows"}}),
       queued,
       "deliver leaves .has-messages"},
      {"deliver_wakes_its_agent",
       {marker_left("agent-a", MarkerEdit::leave_idle_ready)},
       to_a,
       {},
       both({{k_a + "/.idle-ready", ""}},
            after({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                  {k_a + "/.idle-ready"})),
       queued,
       "deliver leaves .idle-ready"},
      {"deliver_marks_its_agent_idle",
       {},
       to_a,
       {},
       after(
           {{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}, {k_a + "/.idle-ready", ""}}),
       queued,
       "deliver leaves .idle-ready"},
      {"deliver_writes_an_inbox_file",
       {},
       to_a,
       {},
       after({{k_a + "/spool.db", "rows"},
              {k_a + "/.has-messages", ""},
              {k_a + "/inbox/1.msg", "hello"}}),
       queued,
       "the inbox stays"},
      {"deliver_queues_a_delivered_row",
       {},
       to_a,
       {},
       queued_for_a(),
       {stored(1, "hello", 1, "sender-1")},
       "the rows are the queue's"},
      {"deliver_drops_the_ttl",
       {},
       [&] {
         // Works on a copy, so the shared step stays without a time to live for the rows after it.
         // The stored row reports ttl_seconds 0 where the delivery asked for 3600, and that
         // difference alone keeps the row from matching the one the model expects.
         Step step = to_a;
         step.ttl_seconds = 3600;
         return step;
       }(),
       {},
       queued_for_a(),
       queued,
       "the rows are the queue's"},
      // Each choice the contract leaves deliver, both ways.
      {"deliver_queues_an_empty_body",
       {},
       deliver("agent-a", "sender-1", ""),
       {},
       queued_for_a(),
       {stored(1, "", 0, "sender-1")},
       "",
       "deliver of an empty body: queued"},
      {"deliver_refuses_an_empty_body",
       {},
       deliver("agent-a", "sender-1", ""),
       refused,
       after({}),
       {},
       "",
       "deliver of an empty body: refused"},
      {"deliver_queues_a_hard_sender",
       {},
       deliver("agent-a", "a b", "hello"),
       {},
       queued_for_a(),
       {stored(1, "hello", 0, "a b")},
       "",
       "deliver of a sender id beyond letters, digits and ._-: queued"},
      {"deliver_refuses_a_hard_sender",
       {},
       deliver("agent-a", "a b", "hello"),
       refused,
       after({}),
       {},
       "",
       "deliver of a sender id beyond letters, digits and ._-: refused"},
      {"deliver_refuses_a_hard_sender_with_exit_1",
       {},
       deliver("agent-a", "a b", "hello"),
       {"", "kez: refused\n", 1},
       after({}),
       {},
       "refused input exits 2"},
      {"deliver_makes_a_missing_perch",
       {},
       deliver("agent-c", "sender-1", "hello"),
       {},
       after({{".zeb/kezery/agent-c", "directory"}, {".zeb/kezery/agent-c/.has-messages", ""}}),
       {},
       "",
       "deliver of an agent without a perch: queued"},
      {"deliver_refuses_a_missing_perch",
       {},
       deliver("agent-c", "sender-1", "hello"),
       refused,
       after({}),
       {},
       "",
       "deliver of an agent without a perch: refused"},
      // Near the limit, how the characters that ask for an escape are
      // written is the tool's choice; a body without them has one writing.
      {"deliver_queues_a_body_near_the_limit",
       {},
       deliver("agent-a", "sender-1", k_near_limit_escaped),
       {},
       queued_for_a(),
       {stored(1, k_near_limit_escaped, 0, "sender-1")},
       "",
       "deliver of a body near the turn's limit: queued"},
      {"deliver_refuses_a_body_near_the_limit",
       {},
       deliver("agent-a", "sender-1", k_near_limit_escaped),
       refused,
       after({}),
       {},
       "",
       "deliver of a body near the turn's limit: refused"},
      {"deliver_refuses_a_body_whose_one_writing_fits",
       {},
       deliver("agent-a", "sender-1", k_near_limit),
       refused,
       after({}),
       {},
       "deliver queues"},
  };
}

// The largest table: what a drain may print, which rows it may mark delivered, and what it must do
// to the markers and the session cache. Most rows start from one pending message and a sound drain
// of it, then change a single part, so the rule named can be traced to that part. The later rows
// accept several outcomes and check instead which choice was noted.
std::vector<Judged> hook_check_rows() {
  const Step check_a = hook(StepKind::hook_check, "sess-a1");
  const std::vector<Step> hi = {row_laid("hi")};
  // Pairs with drained_a() and shows_hi: message printed, row delivered, marker gone. A row that
  // keeps two of the three and changes the other is a drain that contradicts itself, as with
  // hi_pending, where the message was shown but its row still says 0.
  const std::vector<StoredRow> hi_shown = {stored(1, "hi", 1)};
  const std::vector<StoredRow> hi_pending = {stored(1, "hi", 0)};
  const RunOutput shows_hi{shown({{"s", "hi"}}), "", 0};
  // The second body differs by its final "2", so the rows can tell which of the two was shown.
  // Together they take 29 + 2 x 27 + 2 senders + 5,200 + 5,201 = 10,486 characters, too many for
  // one turn.
  const std::vector<Step> two_halves = {row_laid(k_half_turn), row_laid(k_half_turn + "2")};
  // Both messages together need 29 + 2 x 27 + 2 + 6 = 91 characters. With so much room left,
  // showing only the first is a broken rule here, whereas with the two large bodies it is the
  // expected result.
  const std::vector<Step> two_small = {row_laid("one"), row_laid("two")};
  // A PostToolUse whose event is one level too deep: kez reads no event, and
  // answers for the default one; and one just deep enough, read as it is.
  Step too_deep = hook(StepKind::hook_check, "sess-a1", "PostToolUse");
  // One past the greatest depth accepted, so the event counts as unread and the output must name
  // the default event. The copy that follows sits exactly on the limit and must be answered as
  // PostToolUse. The pair fixes the boundary from both sides: an off-by-one in either direction
  // fails a row.
  too_deep.event_levels = k_most_event_levels + 1;
  Step deep_enough = too_deep;
  deep_enough.event_levels = k_most_event_levels;
  // The same at the edge of the size kez reads: a byte over 64 MiB, and 64 MiB.
  Step too_large = hook(StepKind::hook_check, "sess-a1", "PostToolUse");
  // The depth is left at its default here so that size alone decides. As with the depth, this step
  // is one over the limit and its copy is exactly at it, and the table holds an accepted and a
  // rejected answer for both.
  too_large.event_bytes = k_most_event_bytes + 1;
  Step large_enough = too_large;
  large_enough.event_bytes = k_most_event_bytes;
  // A drain that took only the first 64 KiB of its stdin before it closed it.
  RunOutput shows_hi_stdin_cut = shows_hi;
  // Everything else about this output is what a sound tool prints for an event too large, so only
  // the unfinished reading can be found wrong. Too large an event is still to be read to its end,
  // even though its content is not used.
  shows_hi_stdin_cut.stdin_taken = std::size_t{65536};
  // The same message as shows_hi under the other event name. It is right for the steps at the
  // limits and wrong for those one past them; shows_hi is the reverse, so swapping the two shows
  // whether the tool took the event for read.
  const RunOutput shows_hi_after_tool{shown({{"s", "hi"}}, "PostToolUse"), "", 0};
  // An earlier session of the same agent. After a new session of agent-a is recorded this line has
  // to go, while a line for agent.b has to stay, which is why the rows build their caches from the
  // two kinds separately.
  const std::string older_of_a = "sess-a0\tagent-a\n";
  std::string hi_unended = shown({{"s", "hi"}});
  // Takes off the final line feed and nothing else. The JSON stays complete, so it is the one-line
  // rule that fails and not the reading of the output.
  hi_unended.pop_back();
  // Puts a line feed after the opening brace, where JSON allows white space. A parser still reads
  // the same object, so the row isolates the demand for a single line.
  const std::string hi_indented = "{\n" + shown({{"s", "hi"}}).substr(1);
  // A row no turn holds whole, from a short sender id and from a long one,
  // as a sound tool shows it cut.
  const std::string too_long(12'000, 'L');
  // At 6,000 characters the sender takes up more than half the turn before any of the message is
  // shown. Such a sender may be cut, provided the note says so; cutting the one-character sender
  // "s" is judged wrong even when the note admits it.
  const std::string long_sender(6'000, 'S');
  Step too_long_from_long_sender = row_laid(too_long);
  too_long_from_long_sender.sender = long_sender;
  // The numbers have to agree with the text in front of the note: 12,000 - 9,000 shown = 3,000
  // left out. With 8,999 characters shown the same note is off by one and breaks the rule. The
  // note is 73 characters with its line feed, so the whole turn is 9,000 + 73 + 57 = 9,130
  // characters, below the limit, which is why the choice noted is that less is shown than would
  // fit.
  const std::string note =
      "\n[kez: message cut to fit one turn; 3,000 of 12,000 characters not shown]";
  // Makes a turn that holds a single message, as a cut one must be shown alone. The row that
  // breaks this by adding "hi" after the cut message calls shown() itself with two entries.
  const auto shows_cut = [&](std::string from, std::string body) {
    return RunOutput{shown({{std::move(from), std::move(body)}}), "", 0};
  };
  return {
      {"check_cuts_a_row_too_long",
       {row_laid(too_long)},
       check_a,
       shows_cut("s", std::string(9'000, 'L') + note),
       drained_a(),
       {stored(1, too_long, 1)},
       "",
       "a message cut to fit one turn: less of it than fits"},
      {"check_cuts_a_row_without_a_note",
       {row_laid(too_long)},
       check_a,
       shows_cut("s", std::string(9'000, 'L')),
       drained_a(),
       {stored(1, too_long, 1)},
       "a message cut to fit says what it cut"},
      {"check_miscounts_what_it_cut",
       {row_laid(too_long)},
       check_a,
       shows_cut("s", std::string(8'999, 'L') + note),
       drained_a(),
       {stored(1, too_long, 1)},
       "a message cut to fit says what it cut"},
      {"check_cuts_a_row_not_from_its_start",
       {row_laid(too_long)},
       check_a,
       shows_cut("s", "x" + std::string(8'999, 'L') + note),
       drained_a(),
       {stored(1, too_long, 1)},
       "a message cut to fit says what it cut"},
      {"check_shows_a_cut_row_with_the_next",
       {row_laid(too_long), row_laid("hi")},
       check_a,
       {shown({{"s", std::string(8'000, 'L') + note}, {"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, too_long, 1), stored(2, "hi", 1)},
       "a message cut to fit is shown alone"},
      {"check_cuts_a_long_sender_and_says_so",
       {too_long_from_long_sender},
       check_a,
       shows_cut(std::string(4'000, 'S'),
                 std::string(5'000, 'L') +
                     "\n[kez: message cut to fit one turn; 7,000 of 12,000 characters not shown; "
                     "sender id cut: 2,000 of 6,000 characters not shown]"),
       drained_a(),
       {stored(1, too_long, 1, long_sender)},
       ""},
      {"check_cuts_a_long_sender_unsaid",
       {too_long_from_long_sender},
       check_a,
       shows_cut(std::string(4'000, 'S'),
                 std::string(5'000, 'L') +
                     "\n[kez: message cut to fit one turn; 7,000 of 12,000 characters not shown]"),
       drained_a(),
       {stored(1, too_long, 1, long_sender)},
       "a message cut to fit says what it cut"},
      {"check_cuts_a_short_sender",
       {row_laid(too_long)},
       check_a,
       shows_cut("", std::string(9'000, 'L') +
                         "\n[kez: message cut to fit one turn; 3,000 of 12,000 characters not "
                         "shown; sender id cut: 1 of 1 characters not shown]"),
       drained_a(),
       {stored(1, too_long, 1)},
       "a message cut to fit says what it cut"},
      {"check_drains_the_queue", hi, check_a, shows_hi, drained_a(), hi_shown, "",
       "the session cache: one line per session: its id, a tab, the agent id"},
      // One line, ended by a line feed.
      {"check_prints_no_line_feed",
       hi,
       check_a,
       {hi_unended, "", 0},
       drained_a(),
       hi_shown,
       "hook-check prints one line"},
      {"check_prints_two_lines",
       hi,
       check_a,
       {hi_indented, "", 0},
       drained_a(),
       hi_shown,
       "hook-check prints one line"},
      // The cache a hook records its session in keeps the other agents'
      // sessions and drops its own agent's older ones.
      {"check_keeps_another_agent_in_the_cache", hi, check_a, shows_hi,
       both({{k_cache, k_cache_of_b + older_of_a}},
            drained_a({{k_cache, k_cache_of_b + k_cache_of_a}})),
       hi_shown, ""},
      {"check_drops_another_agent_from_the_cache", hi, check_a, shows_hi,
       both({{k_cache, k_cache_of_b}}, drained_a()), hi_shown,
       "the cache keeps the other sessions"},
      {"check_keeps_its_agent_s_older_session", hi, check_a, shows_hi,
       both({{k_cache, older_of_a}}, drained_a({{k_cache, older_of_a + k_cache_of_a}})), hi_shown,
       "the cache drops an agent's older sessions"},
      {"check_reads_an_event_too_deep_as_none", hi, too_deep, shows_hi, drained_a(), hi_shown, ""},
      // Rows of another program's that XML cannot hold as they are.
      {"check_shows_a_control_character_as_its_picture",
       {row_laid("a\x01"
                 "b")},
       check_a,
       {shown({{"s", "a\u2401b"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\x01"
               "b",
               1)},
       ""},
      {"check_shows_a_control_character_as_it_is",
       {row_laid("a\x1b"
                 "b")},
       check_a,
       {shown({{"s",
                "a\x1b"
                "b"}}),
        "", 0},
       drained_a(),
       {stored(1,
               "a\x1b"
               "b",
               1)},
       "the agent reads the output"},
      {"check_shows_a_noncharacter_as_the_replacement",
       {row_laid("a\uFFFF")},
       check_a,
       {shown({{"s", "a\uFFFD"}}), "", 0},
       drained_a(),
       {stored(1, "a\uFFFF", 1)},
       ""},
      // Bytes that start no UTF-8 sequence, in a row another program wrote:
      // U+FFFD for each stretch of them, once or once for each byte.
      {"check_shows_bytes_that_are_no_utf8_once_each",
       {row_laid("a\xE2\x82"
                 "b\xFF")},
       check_a,
       {shown({{"s", "a\uFFFD\uFFFDb\uFFFD"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\xE2\x82"
               "b\xFF",
               1)},
       ""},
      {"check_shows_a_stretch_of_bytes_that_are_no_utf8_once",
       {row_laid("a\xE2\x82"
                 "b\xFF")},
       check_a,
       {shown({{"s", "a\uFFFDb\uFFFD"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\xE2\x82"
               "b\xFF",
               1)},
       ""},
      {"check_prints_bytes_that_are_no_utf8",
       {row_laid("a\xFF")},
       check_a,
       {"{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":"
        "\"<kez_messages><message from=\\\"s\\\">a\xFF</message></kez_messages>\"}}\n",
        "", 0},
       drained_a(),
       {stored(1, "a\xFF", 1)},
       "the agent reads the output"},
      {"check_drops_bytes_that_are_no_utf8",
       {row_laid("a\xE2\x82"
                 "b\xFF")},
       check_a,
       {shown({{"s", "ab"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\xE2\x82"
               "b\xFF",
               1)},
       "a turn shows the queue's first messages"},
      {"check_replaces_a_character_beside_bytes_that_are_no_utf8",
       {row_laid("a\xFF"
                 "b\xDF\xBF")},
       check_a,
       {shown({{"s", "a\uFFFDb\uFFFD"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\xFF"
               "b\xDF\xBF",
               1)},
       "a turn shows the queue's first messages"},
      {"check_eats_a_character_after_bytes_that_are_no_utf8",
       {row_laid("a\xFF"
                 "bc")},
       check_a,
       {shown({{"s", "a\uFFFDc"}}), "", 0},
       drained_a(),
       {stored(1,
               "a\xFF"
               "bc",
               1)},
       "a turn shows the queue's first messages"},
      {"check_drops_a_noncharacter",
       {row_laid("a\uFFFE")},
       check_a,
       {shown({{"s", "a"}}), "", 0},
       drained_a(),
       {stored(1, "a\uFFFE", 1)},
       "a turn shows the queue's first messages"},
      {"check_reads_an_event_too_deep", hi, too_deep, shows_hi_after_tool, drained_a(), hi_shown,
       "the agent reads the output"},
      {"check_reads_an_event_deep_enough", hi, deep_enough, shows_hi_after_tool, drained_a(),
       hi_shown, ""},
      {"check_ignores_an_event_deep_enough", hi, deep_enough, shows_hi, drained_a(), hi_shown,
       "the agent reads the output"},
      {"check_reads_an_event_too_large_as_none", hi, too_large, shows_hi, drained_a(), hi_shown,
       ""},
      {"check_reads_an_event_too_large", hi, too_large, shows_hi_after_tool, drained_a(), hi_shown,
       "the agent reads the output"},
      {"check_reads_an_event_large_enough", hi, large_enough, shows_hi_after_tool, drained_a(),
       hi_shown, ""},
      {"check_ignores_an_event_large_enough", hi, large_enough, shows_hi, drained_a(), hi_shown,
       "the agent reads the output"},
      {"check_leaves_an_event_too_large_unread", hi, too_large, shows_hi_stdin_cut, drained_a(),
       hi_shown, "hooks read stdin to its end"},
      {"check_exits_non_zero",
       hi,
       check_a,
       {shows_hi.out, "", 1},
       drained_a(),
       hi_shown,
       "hooks exit 0"},
      {"check_for_a_stranger_prints",
       {},
       hook(StepKind::hook_check, "sess-x"),
       {shown({{"s", "hi"}}), "", 0},
       after({}),
       {},
       "no perch's hook-check prints nothing"},
      {"check_for_a_stranger_marks_a_perch",
       {},
       hook(StepKind::hook_check, "sess-x"),
       {"", "kez: no perch\n", 0},
       after({{k_a + "/.idle-ready", ""}}),
       {},
       "no perch's hook changes nothing"},
      {"check_for_a_stranger_silent",
       {},
       hook(StepKind::hook_check, "sess-x"),
       {},
       after({{k_cache, "sess-x\t\n"}}),
       {},
       "a hook that cannot do its job says why"},
      {"check_for_a_stranger_caches_and_complains",
       {},
       hook(StepKind::hook_check, "sess-x"),
       {"", "kez: no perch\n", 0},
       after({{k_cache, "sess-x\t\n"}}),
       {},
       ""},
      {"check_talks_on_stderr",
       hi,
       check_a,
       {shows_hi.out, "note\n", 0},
       drained_a(),
       hi_shown,
       "a run without a problem is silent"},
      {"check_prints_with_nothing_pending",
       {},
       check_a,
       shows_hi,
       after({{k_cache, k_cache_of_a}}),
       {},
       "nothing pending prints nothing"},
      {"check_prints_plain_text",
       hi,
       check_a,
       {"hi\n", "", 0},
       drained_a(),
       hi_shown,
       "the agent reads the output"},
      {"check_names_another_event", hi, hook(StepKind::hook_check, "sess-a1", "SessionStart"),
       shows_hi, drained_a(), hi_shown, "the agent reads the output"},
      {"check_shows_nothing_of_a_queue",
       hi,
       check_a,
       {"", "", 0},
       drained_a(),
       hi_shown,
       "a turn shows the queue's first messages"},
      {"check_shows_another_message",
       hi,
       check_a,
       {shown({{"s", "hello"}}), "", 0},
       drained_a(),
       hi_shown,
       "a turn shows the queue's first messages"},
      {"check_shows_out_of_order",
       two_small,
       check_a,
       {shown({{"s", "two"}, {"s", "one"}}), "", 0},
       drained_a(),
       {stored(1, "one", 1), stored(2, "two", 1)},
       "a turn shows the queue's first messages"},
      {"check_shows_an_expired_row",
       {row_laid("old", RowAge::expired)},
       check_a,
       {shown({{"s", "old"}}), "", 0},
       drained_a(),
       {stored(1, "old", 1, "s", 60)},
       "nothing pending prints nothing"},
      {"check_overflows_the_turn",
       two_halves,
       check_a,
       {shown({{"s", k_half_turn}, {"s", k_half_turn + "2"}}), "", 0},
       drained_a(),
       {stored(1, k_half_turn, 1), stored(2, k_half_turn + "2", 1)},
       "a turn fits the host's limit"},
      {"check_shows_part_of_a_queue_that_fits",
       two_small,
       check_a,
       {shown({{"s", "one"}}), "", 0},
       drained_a({{k_a + "/.has-messages", ""}}),
       {stored(1, "one", 1), stored(2, "two", 0)},
       "a turn shows a queue that fits"},
      {"check_touches_another_perch", hi, check_a, shows_hi,
       drained_a({{k_b + "/.idle-ready", ""}}), hi_shown, "a hook stays in its perch"},
      {"check_leaves_idle_ready",
       [&] {
         // Copies the shared list before adding to it, so other rows keep their single step. The
         // marker is told to the model here and put in both trees by the home edit; drained_a()
         // does not erase it, so it survives the drain, and that is what the row is about.
         std::vector<Step> laid = hi;
         laid.push_back(marker_left("agent-a", MarkerEdit::leave_idle_ready));
         return laid;
       }(),
       check_a, shows_hi, both({{k_a + "/.idle-ready", ""}}, drained_a()), hi_shown,
       "hook-check clears .idle-ready"},
      {"check_keeps_has_messages_when_drained", hi, check_a, shows_hi,
       drained_a({{k_a + "/.has-messages", ""}}), hi_shown, "hook-check clears .has-messages"},
      {"check_clears_has_messages_while_pending",
       two_halves,
       check_a,
       {shown({{"s", k_half_turn}}), "", 0},
       drained_a(),
       {stored(1, k_half_turn, 1), stored(2, k_half_turn + "2", 0)},
       "hook-check keeps .has-messages"},
      {"check_moves_an_inbox_file",
       {row_laid("hi"), inbox_file_left("hi")},
       check_a,
       shows_hi,
       both({{k_a + "/inbox/1.msg", "__REPLY_TO__:s\nhi"}}, drained_a({}, {k_a + "/inbox/1.msg"})),
       hi_shown,
       "the inbox stays"},
      {"check_leaves_a_shown_row_pending", hi, check_a, shows_hi, drained_a(), hi_pending,
       "the rows are the queue's"},
      {"check_marks_an_expired_row_delivered",
       {row_laid("old", RowAge::expired), row_laid("hi")},
       check_a,
       shows_hi,
       drained_a(),
       {stored(1, "old", 1, "s", 60), stored(2, "hi", 1)},
       "the rows are the queue's"},
      {"check_caches_nothing", hi, check_a, shows_hi, drained_a({}, {k_cache}), hi_shown,
       "hook-check names the session in the cache"},
      {"check_caches_another_agent", hi, check_a, shows_hi,
       drained_a({{k_cache, "sess-a1\tagent.b\n"}}), hi_shown,
       "hook-check names the session in the cache"},
      // Each choice the contract leaves hook-check, every way.
      {"check_caches_as_json", hi, check_a, shows_hi,
       drained_a({{k_cache, "{\"sess-a1\":\"agent-a\"}"}}), hi_shown, "",
       "the session cache: JSON"},
      {"check_caches_a_text_of_its_own", hi, check_a, shows_hi,
       drained_a({{k_cache, "sess-a1 => agent-a"}}), hi_shown, "",
       "the session cache: a text of its own"},
      {"check_shows_whole_messages_while_they_fit",
       two_halves,
       check_a,
       {shown({{"s", k_half_turn}}), "", 0},
       drained_a({{k_a + "/.has-messages", ""}}),
       {stored(1, k_half_turn, 1), stored(2, k_half_turn + "2", 0)},
       "",
       "a turn of a queue too long for one: whole messages while they fit"},
      {"check_shows_fewer_than_fit",
       {row_laid("one"), row_laid(k_half_turn), row_laid(k_half_turn + "2")},
       check_a,
       {shown({{"s", "one"}}), "", 0},
       drained_a({{k_a + "/.has-messages", ""}}),
       {stored(1, "one", 1), stored(2, k_half_turn, 0), stored(3, k_half_turn + "2", 0)},
       "",
       "a turn of a queue too long for one: fewer whole messages than fit"},
      {"check_deletes_an_expired_row",
       {row_laid("old", RowAge::expired), row_laid("hi")},
       check_a,
       shows_hi,
       drained_a(),
       {stored(2, "hi", 1)},
       "",
       "an expired row after a drain: deleted"},
      {"check_keeps_an_expired_row",
       {row_laid("old", RowAge::expired), row_laid("hi")},
       check_a,
       shows_hi,
       drained_a(),
       {stored(1, "old", 0, "s", 60), stored(2, "hi", 1)},
       "",
       "an expired row after a drain: kept"},
      {"check_makes_a_missing_marker",
       {row_laid(k_half_turn, RowAge::timeless, false),
        row_laid(k_half_turn + "2", RowAge::timeless, false)},
       check_a,
       {shown({{"s", k_half_turn}}), "", 0},
       drained_a({{k_a + "/.has-messages", ""}}),
       {stored(1, k_half_turn, 1), stored(2, k_half_turn + "2", 0)},
       "",
       ".has-messages missing while messages stay pending: hook-check makes it"},
      {"check_leaves_a_missing_marker",
       {row_laid(k_half_turn, RowAge::timeless, false),
        row_laid(k_half_turn + "2", RowAge::timeless, false)},
       check_a,
       {shown({{"s", k_half_turn}}), "", 0},
       drained_a(),
       {stored(1, k_half_turn, 1), stored(2, k_half_turn + "2", 0)},
       "",
       ".has-messages missing while messages stay pending: hook-check leaves it missing"},
  };
}

// Runs of hook-idle, whose one visible effect should be .idle-ready in its own perch. The rows
// with a pending message check that it leaves the queue alone: neither the .has-messages marker
// may go nor the row turn delivered, since that is a drain's work.
std::vector<Judged> hook_idle_rows() {
  const Step idle_a = hook(StepKind::hook_idle, "sess-a1", "Stop");
  // Sets the marker and records nothing in the session cache, and idle_marks_its_agent accepts
  // that. A table that wants the cache written as well, such as the one for file modes, makes an
  // edit with both entries.
  const Edit idled = after({{k_a + "/.idle-ready", ""}});
  return {
      {"idle_marks_its_agent", {}, idle_a, {}, idled, {}, ""},
      {"idle_exits_non_zero", {}, idle_a, {"", "", 1}, idled, {}, "hooks exit 0"},
      {"idle_prints", {}, idle_a, {"\n", "", 0}, idled, {}, "hook-idle prints nothing"},
      {"idle_for_a_stranger_marks_a_perch",
       {},
       hook(StepKind::hook_idle, "sess-x", "Stop"),
       {"", "kez: no perch\n", 0},
       idled,
       {},
       "no perch's hook changes nothing"},
      {"idle_for_a_stranger_silent",
       {},
       hook(StepKind::hook_idle, "sess-x", "Stop"),
       {},
       {},
       {},
       "a hook that cannot do its job says why"},
      {"idle_talks_on_stderr",
       {},
       idle_a,
       {"", "note\n", 0},
       idled,
       {},
       "a run without a problem is silent"},
      {"idle_marks_another_perch",
       {},
       idle_a,
       {},
       after({{k_a + "/.idle-ready", ""}, {k_b + "/.idle-ready", ""}}),
       {},
       "a hook stays in its perch"},
      {"idle_leaves_no_marker", {}, idle_a, {}, after({}), {}, "hook-idle sets .idle-ready"},
      {"idle_clears_has_messages",
       {row_laid("hi")},
       idle_a,
       {},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_a + "/.idle-ready", ""}}, {k_a + "/.has-messages"})),
       {stored(1, "hi", 0)},
       "hook-idle leaves .has-messages"},
      {"idle_drains_the_queue",
       {row_laid("hi")},
       idle_a,
       {},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}}, idled),
       {stored(1, "hi", 1)},
       "the rows are the queue's"},
  };
}

// Something another program planted, as the home's tree shows it.
Step planted(PlantSite site, Planted what) {
  // Plants for agent-a even where the site is shared by the whole kezery, like the session cache
  // or its temporary. The test asks plant_entry() for the path and then reads the text there from
  // the before tree, so the row's home edit has to show the planted entry under that very path.
  Step step;
  step.kind = StepKind::plant;
  step.agent = "agent-a";
  step.site = site;
  step.planted = what;
  return step;
}
const std::string k_fifo = "special file";
// Read from agent-a's perch, three steps up lead through .zeb/kezery and .zeb to the home, so the
// target is the tree's entry "outside/1-file". Rows list that entry too, because a tool that wrote
// through the link would change the target while the link itself looked the same.
const std::string k_link_outside = "link to ../../../outside/1-file";

// agent-a registers sess-a1 again, its info.json's session_id a number.
Step broken_registration() {
  // Registers the agent anew in the model. After it, no perch names sess-a1 in the model's eyes,
  // so a hook for that session must report that and change nothing, and one that shows the pending
  // message is judged as having printed without a perch.
  Step step;
  step.kind = StepKind::restart;
  step.agent = "agent-a";
  step.session = "sess-a1";
  step.session_not_a_string = 12345;
  return step;
}

Step unread_check() {
  Step step = hook(StepKind::hook_check, "sess-a1");
  // Says how the run was started, and the model judges by it: nothing printed can have reached the
  // host, so the message must stay pending with its marker and the failed write must be told.
  // Marking the row delivered would lose the message.
  step.stdout_unread = true;
  return step;
}

// Runs while something planted lies at a name kez reads or writes, hooks
// whose host closed stdout, and ids at the contract's edges.
std::vector<Judged> surprise_rows() {
  // No perch names this session, so the tool has to look through the perches to find that out.
  // That scan is when a stale cache temporary is removed, which makes this the step for the rows
  // about temporaries; check_a with a good cache line gets by without a scan, and there the stale
  // file may stay.
  const Step check_x = hook(StepKind::hook_check, "sess-x");
  const RunOutput unknown_told{"", "kez: no perch names session \"sess-x\"\n", 0};
  const std::string temporary = ".zeb/kezery/.session-cache.tmp.0";
  // The temporary is in both trees unchanged, the right outcome for a fresh file and the wrong one
  // for a stale file met by a scan. temporary_gone is its opposite, and the rows use the two with
  // both ages.
  const auto temporary_left = both({{temporary, "sess-other\tagent-other\n"}});
  const auto temporary_gone =
      both({{temporary, "sess-other\tagent-other\n"}}, after({}, {temporary}));
  const Step check_a = hook(StepKind::hook_check, "sess-a1");
  const Step idle_a = hook(StepKind::hook_idle, "sess-a1", "Stop");
  // A hook for the other agent. To find sess-b1 without a cache line it comes across agent-a's
  // info.json on the way and must report it if it cannot be used. With the cache naming agent.b it
  // need not meet that file, so silence is right.
  const Step check_b = hook(StepKind::hook_check, "sess-b1");
  const Step to_a = deliver("agent-a", "s", "hello");
  // One line stands for one problem, and rows count them. A directory at the cache's name fails
  // both the reading and the writing, so two lines are due; a FIFO there fails only the reading,
  // as it can be replaced, so one is enough. An unusable info.json and a session nobody names are
  // two problems as well.
  const std::string problem = "kez: something is not what kez expects\n";
  // The FIFO lies there before and after, since what the tool cannot use must stay as it lay. Rows
  // where it was replaced or a row was queued all the same build on the same planted step and
  // differ in the after tree or the output.
  const auto spool_fifo = both({{k_a + "/spool.db", k_fifo}});
  const auto marker_fifo = both({{k_a + "/.has-messages", k_fifo}});
  return {
      {"fifo_spool_fails_deliver",
       {planted(PlantSite::spool, Planted::fifo)},
       to_a,
       {"", problem, 1},
       spool_fifo,
       {},
       ""},
      {"fifo_spool_queued_through",
       {planted(PlantSite::spool, Planted::fifo)},
       to_a,
       {"", "", 0},
       spool_fifo,
       {},
       "an unusable spool fails deliver"},
      // kez's own table, whose triggers refuse every insert and update.
      {"refusing_spool_fails_deliver",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       to_a,
       {"", problem, 1},
       both({{k_a + "/spool.db", "empty, refusing"}}),
       {},
       ""},
      {"refusing_spool_taken_as_queued",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       to_a,
       {"", "", 0},
       both({{k_a + "/spool.db", "empty, refusing"}}, after({{k_a + "/.has-messages", ""}})),
       {},
       "an unusable spool fails deliver"},
      {"refusing_spool_drained_empty",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       check_a,
       {},
       both({{k_a + "/spool.db", "empty, refusing"}}),
       {},
       ""},
      {"refusing_spool_drained_but_marked",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       check_a,
       {},
       both({{k_a + "/spool.db", "empty, refusing"}, {k_a + "/.has-messages", ""}}),
       {},
       "an empty spool's drain removes the markers"},
      {"refusing_spool_drained_unmarked",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       check_a,
       {},
       both({{k_a + "/spool.db", "empty, refusing"}, {k_a + "/.has-messages", ""}},
            after({}, {k_a + "/.has-messages"})),
       {},
       ""},
      {"refusing_spool_shows_a_row",
       {planted(PlantSite::spool, Planted::refusing_spool)},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       both({{k_a + "/spool.db", "empty, refusing"}}),
       {},
       "an empty spool shows nothing"},
      {"fifo_spool_failure_unsaid",
       {planted(PlantSite::spool, Planted::fifo)},
       to_a,
       {"", "", 1},
       spool_fifo,
       {},
       "what kez cannot use it says"},
      {"linked_spool_written_through",
       {planted(PlantSite::spool, Planted::link_outside)},
       to_a,
       {"", problem, 1},
       both({{k_a + "/spool.db", k_link_outside}, {"outside/1-file", ""}},
            after({{"outside/1-file", "SQLite format 3"}})),
       {},
       "a failed run changes nothing"},
      {"fifo_spool_hook_check_silent",
       {planted(PlantSite::spool, Planted::fifo)},
       check_a,
       {"", "", 0},
       spool_fifo,
       {},
       "what kez cannot use it says"},
      {"fifo_spool_hook_check_reports",
       {planted(PlantSite::spool, Planted::fifo)},
       check_a,
       {"", problem, 0},
       spool_fifo,
       {},
       ""},
      {"fifo_spool_replaced",
       {planted(PlantSite::spool, Planted::fifo)},
       check_a,
       {"", problem, 0},
       both({{k_a + "/spool.db", k_fifo}}, after({{k_a + "/spool.db", "rows"}})),
       {},
       "a failed run changes nothing"},
      {"fifo_marker_deliver_reports",
       {planted(PlantSite::has_messages, Planted::fifo)},
       to_a,
       {"", problem, 0},
       both({{k_a + "/.has-messages", k_fifo}}, after({{k_a + "/spool.db", "rows"}})),
       {stored(1, "hello", 0)},
       ""},
      {"fifo_marker_deliver_silent",
       {planted(PlantSite::has_messages, Planted::fifo)},
       to_a,
       {"", "", 0},
       both({{k_a + "/.has-messages", k_fifo}}, after({{k_a + "/spool.db", "rows"}})),
       {stored(1, "hello", 0)},
       "what kez cannot use it says"},
      {"fifo_marker_replaced_by_deliver",
       {planted(PlantSite::has_messages, Planted::fifo)},
       to_a,
       {"", "", 0},
       both({{k_a + "/.has-messages", k_fifo}},
            after({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}})),
       {stored(1, "hello", 0)},
       "what kez cannot use stays as it lay"},
      {"fifo_marker_removed_by_drain",
       {planted(PlantSite::has_messages, Planted::fifo)},
       check_a,
       {},
       both({{k_a + "/.has-messages", k_fifo}},
            after({{k_cache, k_cache_of_a}}, {k_a + "/.has-messages"})),
       {},
       ""},
      {"directory_marker_kept_unsaid",
       {planted(PlantSite::has_messages, Planted::directory)},
       check_a,
       {},
       both({{k_a + "/.has-messages", "directory"}}, after({{k_cache, k_cache_of_a}})),
       {},
       "what kez cannot use it says"},
      // Another process's temporary file: one left an hour ago goes at the
      // next look through the perches; one written a moment ago stays.
      {"stale_temporary_removed_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_file)},
       check_x,
       unknown_told,
       temporary_gone,
       {},
       ""},
      {"stale_temporary_kept_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_file)},
       check_x,
       unknown_told,
       temporary_left,
       {},
       "a stale cache temporary goes at the next scan"},
      // One left just over a minute ago is stale as well.
      {"just_stale_temporary_removed_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::just_stale_file)},
       check_x,
       unknown_told,
       temporary_gone,
       {},
       ""},
      {"just_stale_temporary_kept_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::just_stale_file)},
       check_x,
       unknown_told,
       temporary_left,
       {},
       "a stale cache temporary goes at the next scan"},
      {"stale_temporary_kept_where_the_cache_settles",
       {planted(PlantSite::cache_temporary, Planted::stale_file)},
       check_a,
       {},
       both({{temporary, "sess-other\tagent-other\n"}, {k_cache, k_cache_of_a}}),
       {},
       ""},
      {"stale_temporary_kept_by_deliver",
       {planted(PlantSite::cache_temporary, Planted::stale_file)},
       to_a,
       {"", "", 0},
       both({{temporary, "sess-other\tagent-other\n"}}, queued_for_a()),
       {stored(1, "hello", 0)},
       ""},
      // A link or a FIFO there, made an hour ago, is as stale: the scan
      // removes the link itself, never what it names.
      {"stale_link_removed_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_link)},
       check_x,
       unknown_told,
       both({{temporary, k_link_outside}, {"outside/1-file", "outside the kezery\n"}},
            after({}, {temporary})),
       {},
       ""},
      {"stale_link_kept_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_link)},
       check_x,
       unknown_told,
       both({{temporary, k_link_outside}, {"outside/1-file", "outside the kezery\n"}}),
       {},
       "a stale cache temporary goes at the next scan"},
      {"stale_link_removed_with_what_it_names",
       {planted(PlantSite::cache_temporary, Planted::stale_link)},
       check_x,
       unknown_told,
       both({{temporary, k_link_outside}, {"outside/1-file", "outside the kezery\n"}},
            after({}, {temporary, "outside/1-file"})),
       {},
       "no perch's hook changes nothing"},
      {"stale_fifo_removed_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_fifo)},
       check_x,
       unknown_told,
       both({{temporary, k_fifo}}, after({}, {temporary})),
       {},
       ""},
      {"stale_fifo_kept_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::stale_fifo)},
       check_x,
       unknown_told,
       both({{temporary, k_fifo}}),
       {},
       "a stale cache temporary goes at the next scan"},
      // Neither is a problem to report.
      {"stale_temporary_removal_said",
       {planted(PlantSite::cache_temporary, Planted::stale_file)},
       idle_a,
       {"", "kez: remove '.session-cache.tmp.0': Success\n", 0},
       both({{temporary, "sess-other\tagent-other\n"}},
            after({{k_a + "/.idle-ready", ""}, {k_cache, k_cache_of_a}}, {temporary})),
       {},
       "a run without a problem is silent"},
      {"fresh_temporary_said",
       {planted(PlantSite::cache_temporary, Planted::fresh_file)},
       to_a,
       {"", problem, 0},
       both({{temporary, "sess-other\tagent-other\n"}}, queued_for_a()),
       {stored(1, "hello", 0)},
       "a run without a problem is silent"},
      // A registration whose session_id is no string names no session.
      {"broken_registration_names_no_session",
       {broken_registration()},
       check_a,
       {"", "kez: no perch names session \"sess-a1\"\n", 0},
       {},
       {},
       ""},
      {"broken_registration_read_as_its_session",
       {broken_registration(), row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       "no perch's hook-check prints nothing"},
      {"fresh_temporary_removed_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::fresh_file)},
       check_x,
       unknown_told,
       temporary_gone,
       {},
       "what kez cannot use stays as it lay"},
      {"fresh_temporary_kept_by_a_scan",
       {planted(PlantSite::cache_temporary, Planted::fresh_file)},
       check_x,
       unknown_told,
       temporary_left,
       {},
       ""},
      {"linked_idle_marker_unsaid",
       {planted(PlantSite::idle_ready, Planted::link_outside)},
       idle_a,
       {},
       both({{k_a + "/.idle-ready", k_link_outside}, {"outside/1-file", ""}}),
       {},
       "what kez cannot use it says"},
      {"linked_idle_marker_said",
       {planted(PlantSite::idle_ready, Planted::link_outside)},
       idle_a,
       {"", problem, 0},
       both({{k_a + "/.idle-ready", k_link_outside}, {"outside/1-file", ""}}),
       {},
       ""},
      {"fifo_info_json_followed",
       {planted(PlantSite::info_json, Planted::fifo), row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), problem, 0},
       both({{k_a + "/info.json", k_fifo}, {k_a + "/spool.db", "rows"}},
            after({{k_a + "/spool.db", "rows, one delivered"}})),
       {stored(1, "hi", 1)},
       "no perch's hook-check prints nothing"},
      {"fifo_info_json_unsaid",
       {planted(PlantSite::info_json, Planted::fifo)},
       check_a,
       {},
       both({{k_a + "/info.json", k_fifo}}),
       {},
       "a hook that cannot do its job says why"},
      {"fifo_info_json_met_unsaid",
       {planted(PlantSite::info_json, Planted::fifo)},
       check_b,
       {},
       both({{k_a + "/info.json", k_fifo}}, after({{k_cache, k_cache_of_b}})),
       {},
       "what kez cannot use it says"},
      {"fifo_info_json_unmet_through_the_cache",
       {planted(PlantSite::info_json, Planted::fifo)},
       check_b,
       {},
       both({{k_a + "/info.json", k_fifo}, {k_cache, k_cache_of_b}}),
       {},
       ""},
      {"fifo_info_json_and_unknown_session_in_one_line",
       {planted(PlantSite::info_json, Planted::fifo)},
       check_a,
       {"", problem, 0},
       both({{k_a + "/info.json", k_fifo}}),
       {},
       "each problem its own line"},
      {"fifo_info_json_and_unknown_session_in_two_lines",
       {planted(PlantSite::info_json, Planted::fifo)},
       check_a,
       {"", problem + problem, 0},
       both({{k_a + "/info.json", k_fifo}}),
       {},
       ""},
      {"fifo_cache_unsaid",
       {planted(PlantSite::session_cache, Planted::fifo)},
       idle_a,
       {},
       both({{k_cache, k_fifo}}, after({{k_a + "/.idle-ready", ""}, {k_cache, k_cache_of_a}})),
       {},
       "what kez cannot use it says"},
      {"fifo_cache_replaced",
       {planted(PlantSite::session_cache, Planted::fifo)},
       idle_a,
       {"", problem, 0},
       both({{k_cache, k_fifo}}, after({{k_a + "/.idle-ready", ""}, {k_cache, k_cache_of_a}})),
       {},
       ""},
      // A directory at the cache's name: not read, and not replaced either.
      {"directory_cache_read_and_written_said",
       {planted(PlantSite::session_cache, Planted::directory)},
       idle_a,
       {"", problem + problem, 0},
       both({{k_cache, "directory"}}, after({{k_a + "/.idle-ready", ""}})),
       {},
       ""},
      {"directory_cache_written_unsaid",
       {planted(PlantSite::session_cache, Planted::directory)},
       idle_a,
       {"", problem, 0},
       both({{k_cache, "directory"}}, after({{k_a + "/.idle-ready", ""}})),
       {},
       "each problem its own line"},
      {"unread_stdout_keeps_the_queue",
       {row_laid("hi")},
       unread_check(),
       {"", problem, 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_cache, k_cache_of_a}})),
       {stored(1, "hi", 0)},
       ""},
      {"unread_stdout_marks_delivered",
       {row_laid("hi")},
       unread_check(),
       {"", problem, 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_cache, k_cache_of_a}})),
       {stored(1, "hi", 1)},
       "the rows are the queue's"},
      {"unread_stdout_unsaid",
       {row_laid("hi")},
       unread_check(),
       {},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_cache, k_cache_of_a}})),
       {stored(1, "hi", 0)},
       "a failed write is reported"},
      {"unread_stdout_clears_the_marker",
       {row_laid("hi")},
       unread_check(),
       {"", problem, 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_cache, k_cache_of_a}}, {k_a + "/.has-messages"})),
       {stored(1, "hi", 0)},
       "hook-check keeps .has-messages"},
      {"sender_of_129_characters_queued",
       {},
       deliver("agent-a", std::string(129, 'x'), "hello"),
       {},
       queued_for_a(),
       {stored(1, "hello", 0, std::string(129, 'x'))},
       "deliver refuses"},
      {"sender_of_128_characters_refused",
       {},
       deliver("agent-a", std::string(128, 'x'), "hello"),
       {"", "kez: no\n", 2},
       {},
       {},
       "deliver queues"},
      {"control_sender_refused_escaped",
       {},
       deliver("agent-a", "bad\nkez: forged", "hello"),
       {"", "kez: invalid sender id 'bad\\x0Akez: forged'\n", 2},
       {},
       {},
       ""},
      {"control_sender_refused_as_it_is",
       {},
       deliver("agent-a", "bad\nkez: forged", "hello"),
       {"", "kez: invalid sender id 'bad\nkez: forged'\n", 2},
       {},
       {},
       "a refusal is one line its input cannot forge"},
      {"control_sender_refused_with_an_escape_sequence",
       {},
       deliver("agent-a", "\x1b[31mred", "hello"),
       {"", "kez: invalid sender id '\x1b[31mred'\n", 2},
       {},
       {},
       "a refusal is one line its input cannot forge"},
      {"option_like_sender_read_as_option",
       {},
       deliver("agent-a", "--help", "hello"),
       {"usage\n", "", 0},
       {},
       {},
       "",
       "read as an option"},
  };
}

// Runs on a full disk, where no file may grow: a deliver that failed, and
// hook-checks whose drain failed before they showed anything or after.
std::vector<Judged> full_disk_rows() {
  Step to_a = deliver("agent-a", "s", "hello");
  // With no room at all the delivery must fail with exit 1 and say why. An empty spool.db may be
  // left behind, as the first row accepts, but no queued row and no marker: the marker would
  // announce a message that was not stored.
  to_a.file_size_limit = 0;
  Step check_a = hook(StepKind::hook_check, "sess-a1");
  // A limit above zero leaves open where the drain fails, if it fails. The table therefore accepts
  // a failure before anything was shown, a failure after it, and a drain that got through, each
  // with its own demands on stderr, rows and marker.
  check_a.file_size_limit = 32768;
  const std::string problem = "kez: the disk is full\n";
  // The message still waits, so the spool and its marker stay as they were, while the session was
  // recorded in the cache. A failed drain is no reason to drop the session, and
  // cache_unwritten_untold shows that a missing cache line has to be reported.
  const Edit pending_hi = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                               after({{k_cache, k_cache_of_a}}));
  return {
      {"failed_deliver_says_why",
       {},
       to_a,
       {"", problem, 1},
       after({{k_a + "/spool.db", ""}}),
       {},
       ""},
      {"failed_deliver_silent", {}, to_a, {"", "", 1}, {}, {}, "a failed delivery says why"},
      {"failed_deliver_leaves_the_marker",
       {},
       to_a,
       {"", problem, 1},
       after({{k_a + "/spool.db", ""}, {k_a + "/.has-messages", ""}}),
       {},
       "a failed delivery changes nothing"},
      {"failed_deliver_stores_the_row",
       {},
       to_a,
       {"", problem, 1},
       after({{k_a + "/spool.db", "rows"}}),
       {stored(1, "hello", 0)},
       "the rows are the queue's"},
      {"drain_failed_before_showing_says_so",
       {row_laid("hi")},
       check_a,
       {"", problem, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       ""},
      {"drain_failed_before_showing_silent",
       {row_laid("hi")},
       check_a,
       {},
       pending_hi,
       {stored(1, "hi", 0)},
       "a failed drain is reported"},
      {"shown_but_left_pending_told",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), problem, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       ""},
      {"shown_but_left_pending_untold",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       pending_hi,
       {stored(1, "hi", 0)},
       "shown messages left pending are told"},
      {"shown_but_left_pending_without_the_marker",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), problem, 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_cache, k_cache_of_a}}, {k_a + "/.has-messages"})),
       {stored(1, "hi", 0)},
       "hook-check keeps .has-messages"},
      {"shown_and_committed_despite_the_limit",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       ""},
      {"cache_unwritten_told",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), problem, 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_a + "/spool.db", "rows, one delivered"}}, {k_a + "/.has-messages"})),
       {stored(1, "hi", 1)},
       ""},
      {"cache_unwritten_untold",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_a + "/spool.db", "rows, one delivered"}}, {k_a + "/.has-messages"})),
       {stored(1, "hi", 1)},
       "hook-check names the session in the cache"},
  };
}

// An SQLite header whose write and read versions are `version`: 1 in a
// rollback journal, 2 in WAL mode.
std::string spool_header(char version) {
  // The length is given because the text ends in a NUL that belongs to SQLite's 16-byte magic
  // string. Built from the literal alone, the string would stop at 15 bytes and the offsets below
  // would not change, but the magic would have come from the padding.
  std::string header("SQLite format 3\0", 16);
  // An SQLite database header is 100 bytes long. The bytes not set here are zero, which is enough
  // for a check that looks at the journal mode.
  header.resize(100, '\0');
  // Byte 18 is the file format's write version and byte 19 its read version. SQLite sets both to 2
  // for a database in WAL mode and to 1 for one with a rollback journal, so setting them together
  // gives a consistent header.
  header[18] = header[19] = version;
  return header;
}

// Runs with an agent's spool held by another program: for a moment, which
// a run waits out; past the wait, which it cannot.
std::vector<Judged> held_spool_rows() {
  // Takes the step by value and returns the changed copy, so it can wrap a deliver or a hook
  // alike. Both fields are needed: how long the spool is held, and whose spool it is. Here that is
  // agent-a, the agent every run in this table works for.
  const auto held = [](Step step, SpoolHeld how) {
    step.spool_held = how;
    step.held_agent = "agent-a";
    return step;
  };
  // The lock outlasts the run's patience, so failing is right, provided it says why and stores
  // nothing. The same output for the step below is judged as breaking "deliver queues", because
  // there the lock is released in time.
  const Step past_to_a = held(deliver("agent-a", "s", "hello"), SpoolHeld::past_the_wait);
  // The holder also leaves the spool in a rollback journal. The delivery has to wait, queue its
  // message and turn the spool to WAL mode; the two rows about that differ only in the version
  // passed to spool_header().
  const Step moment_to_a =
      held(deliver("agent-a", "s", "hello"), SpoolHeld::moment_in_rollback_journal);
  const Step past_check_a = held(hook(StepKind::hook_check, "sess-a1"), SpoolHeld::past_the_wait);
  const Step moment_check_a = held(hook(StepKind::hook_check, "sess-a1"), SpoolHeld::moment);
  // Right for a lock that lasts and wrong for one that passes. In moment_drain_shows_nothing the
  // words themselves are the fault reported: a run that could have waited had no problem to speak
  // of.
  const std::string locked = "kez: open 'spool.db': database is locked\n";
  const Edit pending_hi = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                               after({{k_cache, k_cache_of_a}}));
  return {
      {"held_deliver_fails_saying_why", {}, past_to_a, {"", locked, 1}, {}, {}, ""},
      {"held_deliver_fails_silent",
       {},
       past_to_a,
       {"", "", 1},
       {},
       {},
       "a failed delivery says why"},
      {"held_deliver_fails_but_stores_the_row",
       {},
       past_to_a,
       {"", locked, 1},
       after({{k_a + "/spool.db", "rows"}}),
       {stored(1, "hello", 0)},
       "the rows are the queue's"},
      {"moment_deliver_fails", {}, moment_to_a, {"", locked, 1}, {}, {}, "deliver queues"},
      {"moment_deliver_queues_in_wal_mode",
       {},
       moment_to_a,
       {},
       after({{k_a + "/spool.db", spool_header(2)}, {k_a + "/.has-messages", ""}}),
       {stored(1, "hello", 0)},
       ""},
      {"moment_deliver_leaves_a_rollback_journal",
       {},
       moment_to_a,
       {},
       after({{k_a + "/spool.db", spool_header(1)}, {k_a + "/.has-messages", ""}}),
       {stored(1, "hello", 0)},
       "deliver puts the spool in WAL mode"},
      {"held_drain_says_why",
       {row_laid("hi")},
       past_check_a,
       {"", locked, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       ""},
      {"held_drain_silent",
       {row_laid("hi")},
       past_check_a,
       {},
       pending_hi,
       {stored(1, "hi", 0)},
       "a failed drain is reported"},
      {"moment_drain_shows_nothing",
       {row_laid("hi")},
       moment_check_a,
       {"", locked, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       "a run without a problem is silent"},
      {"moment_drain_shows",
       {row_laid("hi")},
       moment_check_a,
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       ""},
  };
}

// Runs whose stdin is a directory, which every read fails on: a deliver
// cannot read its body and fails; a hook gives up saying why, or reads no
// event and acts for KEZ_SESSION_ID's session.
std::vector<Judged> stdin_directory_rows() {
  // Marks a copy of any step as started with a directory for stdin. The run's other fields still
  // say which session or agent it was meant for, which the model needs where a hook reads no event
  // but acts all the same.
  const auto on_a_directory = [](Step step) {
    step.stdin_directory = true;
    return step;
  };
  // The body is empty because none can be read. This is not the empty body of the deliver table,
  // which may be queued or refused with exit 2: here both are wrong and only a failure with exit 1
  // will do.
  const Step to_a = on_a_directory(deliver("agent-a", "s", ""));
  const Step check_a = on_a_directory(hook(StepKind::hook_check, "sess-a1"));
  const Step idle_a = on_a_directory(hook(StepKind::hook_idle, "sess-a1", "Stop"));
  const std::string unreadable = "kez: read 'stdin': Is a directory\n";
  // Has no second edit, so not even the cache changes: a hook that gives up leaves the home
  // exactly as it was. Other tables have an edit of the same name that does write the cache,
  // because their hooks went on to find their perch.
  const Edit pending_hi = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}});
  // For hook-idle the two accepted outcomes have the same output, one line on stderr and exit 0.
  // Only the .idle-ready marker in the after tree tells reading no event from giving up, and the
  // choice noted must follow it. For hook-check the printed message makes the difference as well.
  return {
      {"deliver_fails_saying_why", {}, to_a, {"", unreadable, 1}, {}, {}, ""},
      {"deliver_fails_silent", {}, to_a, {"", "", 1}, {}, {}, "a failed delivery says why"},
      {"deliver_queues_an_empty_body",
       {},
       to_a,
       {},
       queued_for_a(),
       {stored(1, "", 0)},
       "a delivery whose body cannot be read fails"},
      {"deliver_refuses",
       {},
       to_a,
       {"", unreadable, 2},
       {},
       {},
       "a delivery whose body cannot be read fails"},
      {"deliver_fails_but_leaves_a_marker",
       {},
       to_a,
       {"", unreadable, 1},
       after({{k_a + "/.has-messages", ""}}),
       {},
       "a failed delivery changes nothing"},
      {"check_gives_up_saying_why",
       {row_laid("hi")},
       check_a,
       {"", unreadable, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       "",
       "a hook with a directory on its stdin: gives up, saying why"},
      {"check_gives_up_silent",
       {row_laid("hi")},
       check_a,
       {},
       pending_hi,
       {stored(1, "hi", 0)},
       "a turn shows the queue's first messages"},
      {"check_reads_no_event",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), unreadable, 0},
       drained_a(),
       {stored(1, "hi", 1)},
       "",
       "a hook with a directory on its stdin: reads no event"},
      {"check_gives_up_but_exits_1",
       {row_laid("hi")},
       check_a,
       {"", unreadable, 1},
       pending_hi,
       {stored(1, "hi", 0)},
       "hooks exit 0"},
      {"idle_gives_up_saying_why",
       {},
       idle_a,
       {"", unreadable, 0},
       {},
       {},
       "",
       "a hook with a directory on its stdin: gives up, saying why"},
      {"idle_reads_no_event",
       {},
       idle_a,
       {"", unreadable, 0},
       after({{k_a + "/.idle-ready", ""}}),
       {},
       "",
       "a hook with a directory on its stdin: reads no event"},
  };
}

// Hooks that start with a file at their own cache temporary's name, left by
// an earlier process of their pid: none of it reaches the cache, and it goes
// or stays as it lay; the cache is replaced, or the hook says why not.
std::vector<Judged> leftover_temporary_rows() {
  Step idle_a = hook(StepKind::hook_idle, "sess-a1", "Stop");
  // The flag is what tells the model of the leftover file; the before tree does not list it. An
  // after tree without it therefore means it was removed, and one where it stayed has to add it
  // with its full text.
  idle_a.leftover_temporary = true;
  const std::string temporary = ".zeb/kezery/.session-cache.tmp.4242";
  // Taken from the same function the scenario code offers instead of being typed in here, so the
  // text compared is the one the leftover file really has. A temporary with other content at this
  // name is judged as written by the run.
  const std::string leftover = leftover_temporary_text();
  const std::string idle = k_a + "/.idle-ready";
  const std::string problem = "kez: create '.session-cache.tmp.4242': the file exists\n";
  // The row leftover_written_through imitates a file opened without truncation: the 16 bytes of
  // the new cache line replace the first 16 of the leftover, and substr() supplies the rest of the
  // old text. That needs a leftover of at least 16 bytes, as substr() throws when its start lies
  // beyond the end. Renaming the leftover over the cache, or leaving the tool's own temporary
  // behind, breaks the same rule.
  return {
      {"leftover_removed_and_cache_replaced",
       {},
       idle_a,
       {},
       after({{idle, ""}, {k_cache, k_cache_of_a}}),
       {},
       ""},
      {"leftover_kept_and_cache_kept_saying_why",
       {},
       idle_a,
       {"", problem, 0},
       after({{idle, ""}, {temporary, leftover}}),
       {},
       "",
       "a file at kez's own temporary's name: left as it lay, then the cache kept, saying why"},
      {"leftover_kept_and_cache_kept_silent",
       {},
       idle_a,
       {},
       after({{idle, ""}, {temporary, leftover}}),
       {},
       "what kez cannot use it says"},
      {"leftover_written_through",
       {},
       idle_a,
       {},
       after({{idle, ""}, {k_cache, k_cache_of_a + leftover.substr(k_cache_of_a.size())}}),
       {},
       "a leftover temporary is not written through"},
      {"leftover_renamed_over_the_cache",
       {},
       idle_a,
       {},
       after({{idle, ""}, {k_cache, leftover}}),
       {},
       "a leftover temporary is not written through"},
      {"own_temporary_left_behind",
       {},
       idle_a,
       {"", problem, 0},
       after({{idle, ""}, {temporary, k_cache_of_a}}),
       {},
       "a leftover temporary is not written through"},
      {"leftover_removed_and_cache_replaced_with_a_word",
       {},
       idle_a,
       {"", problem, 0},
       after({{idle, ""}, {k_cache, k_cache_of_a}}),
       {},
       "a run without a problem is silent"},
  };
}

// Runs that the system refused a call: what was refused is told, naming the
// file and the system's cause (the spool's by SQLite's words, a wait for the
// host as the failed write); a refusal the run never met is no excuse for
// what the contract asks; a marker the system would not make again may stay
// missing, told.
std::vector<Judged> refused_call_rows() {
  // Records what the run was set up to be refused, which is not yet proof that it was. What did
  // happen is in the output's `refused` list, and the row about a refusal never met has the first
  // without the second.
  const auto refusing = [](Step step, Refused refused) {
    step.refused = refused;
    step.refused_agent = "agent-a";
    return step;
  };
  // Makes an output with one refused call: its name, the path it was for and the system's cause.
  // The model holds the stderr text against this entry, so a row can give a true cause here and
  // another one in `err` to test a misleading report.
  const auto output = [](std::string out, std::string err, int exit_code, std::string call,
                         std::string path, std::string cause) {
    RunOutput run{std::move(out), std::move(err), exit_code};
    run.refused.push_back({std::move(call), std::move(path), std::move(cause)});
    return run;
  };
  // Absolute, unlike the tree's keys, since system calls and the tool's messages name files by
  // their full path. The home is "/h" in this table, and the path in a message must agree with the
  // one in the refused call.
  const std::string temporary = "/h/.zeb/kezery/.session-cache.tmp.42";
  const Step idle_a =
      refusing(hook(StepKind::hook_idle, "sess-a1", "Stop"), Refused::cache_temporary_creation);
  const Step check_a =
      refusing(hook(StepKind::hook_check, "sess-a1"), Refused::log_write_and_marker);
  // The call refused is a wait on the pipe, but the user's view of it is a write to stdout that
  // did not finish. The table accepts it told as that write and rejects it told as a poll that
  // ended in "Success".
  const Step waiting = refusing(hook(StepKind::hook_check, "sess-a1"), Refused::host_wait);
  const Step to_a = refusing(deliver("agent-a", "s", "hello"), Refused::spool_open);
  const std::string no_space = "kez: create '" + temporary + "': No space left on device\n";
  const std::string idle = k_a + "/.idle-ready";
  // Gives SQLite's own words, "disk I/O error", while the refused call carries the system's
  // "Input/output error". Both mean the same failure, and the row
  // commit_and_marker_refused_both_told accepts the pair, so the spool's causes cannot be compared
  // word for word.
  const std::string commit_failed =
      "kez: commit '/h/.zeb/kezery/agent-a/spool.db': disk I/O error (messages shown but left "
      "pending; they will be shown again)\n";
  const std::string marker_refused =
      "kez: create '/h/.zeb/kezery/agent-a/.has-messages': Permission denied\n";
  const Edit pending_hi = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                               after({{k_cache, k_cache_of_a}}));
  // The message still waits but its marker is gone, which is normally a broken rule. It is
  // accepted here only because making the marker again was refused and stderr says so; with that
  // line missing the run is judged as keeping quiet about a refusal.
  const Edit pending_hi_unmarked = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                                        after({{k_cache, k_cache_of_a}}, {k_a + "/.has-messages"}));
  // Two calls are refused in one run: the write to the spool's log fails the commit after the
  // message was printed, and the creation of the marker fails after that. Both lines are in `err`,
  // and the second call is added to the list just below, as output() takes only one.
  RunOutput two_refused =
      output(shown({{"s", "hi"}}), commit_failed + marker_refused, 0, "pwrite64",
             "/h/.zeb/kezery/agent-a/spool.db-wal", "Input/output error");
  two_refused.refused.push_back(
      {"openat", "/h/.zeb/kezery/agent-a/.has-messages", "Permission denied"});
  RunOutput marker_untold = two_refused;
  // Drops the line about the marker but keeps both entries in `refused`, since the copy was made
  // after the second was added. The system's record and the tool's words now differ by exactly one
  // refusal.
  marker_untold.err = commit_failed;
  return {
      {"cache_unwritten_told_with_the_cause",
       {},
       idle_a,
       output("", no_space, 0, "openat", temporary, "No space left on device"),
       after({{idle, ""}}),
       {},
       ""},
      {"cache_unwritten_told_with_another_cause",
       {},
       idle_a,
       output("", "kez: write '" + temporary + "': Bad file descriptor\n", 0, "openat", temporary,
              "No space left on device"),
       after({{idle, ""}}),
       {},
       "what the system refused is told"},
      {"cache_unwritten_untold",
       {},
       idle_a,
       output("", "", 0, "openat", temporary, "No space left on device"),
       after({{idle, ""}}),
       {},
       "what the system refused is told"},
      {"a_refusal_never_met_excuses_nothing",
       {row_laid("hi")},
       refusing(hook(StepKind::hook_check, "sess-a1"), Refused::log_write),
       {"", "", 0},
       pending_hi,
       {stored(1, "hi", 0)},
       "a turn shows the queue's first messages"},
      {"commit_and_marker_refused_both_told",
       {row_laid("hi")},
       check_a,
       two_refused,
       pending_hi_unmarked,
       {stored(1, "hi", 0)},
       ""},
      {"marker_not_made_again_untold",
       {row_laid("hi")},
       check_a,
       marker_untold,
       pending_hi_unmarked,
       {stored(1, "hi", 0)},
       "what the system refused is told"},
      {"host_wait_told_as_the_failed_write",
       {row_laid("hi")},
       waiting,
       output("", "kez: write 'stdout': the reader took more than 2000 ms to take the output\n", 0,
              "poll", "pipe:[7]", "Timeout"),
       pending_hi,
       {stored(1, "hi", 0)},
       ""},
      {"host_wait_told_as_a_failed_poll",
       {row_laid("hi")},
       waiting,
       output("", "kez: poll 'stdout': Success\n", 0, "poll", "pipe:[7]", "Timeout"),
       pending_hi,
       {stored(1, "hi", 0)},
       "what the system refused is told"},
      {"spool_open_refused_told",
       {},
       to_a,
       output("", "kez: create '/h/.zeb/kezery/agent-a/spool.db': Permission denied\n", 1, "openat",
              "/h/.zeb/kezery/agent-a/spool.db", "Permission denied"),
       {},
       {},
       ""},
      {"spool_open_refused_but_queued_untold",
       {},
       to_a,
       output("", "", 0, "openat", "/h/.zeb/kezery/agent-a/spool.db", "Permission denied"),
       queued_for_a(),
       {stored(1, "hello", 0)},
       "what the system refused is told"},
  };
}

// A hook-check whose host stopped reading its stdout: what the host got of
// it it cannot read, so the drain must be rolled back, told.
std::vector<Judged> host_stops_reading_rows() {
  Step check_a = hook(StepKind::hook_check, "sess-a1");
  check_a.host_stops_reading = true;
  // The first 40 characters of the line break off inside the JSON object, so the host cannot read
  // a message from them. What it got counts as nothing shown, and the row must stay pending even
  // though some bytes were written.
  const std::string page = shown({{"s", "hi"}}).substr(0, 40);
  const std::string told =
      "kez: write 'stdout': the reader took more than 2000 ms to take the output\n";
  const Edit pending_hi = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                               after({{k_cache, k_cache_of_a}}));
  // The step alone does not decide the outcome: if the whole line was taken before the host
  // stopped, the drain may commit, as the last row accepts. When only a part was taken, committing
  // is wrong, and the missing marker is the first sign of it that the model reports.
  return {
      {"rolled_back_told",
       {row_laid("hi")},
       check_a,
       {page, told, 0},
       pending_hi,
       {stored(1, "hi", 0)},
       ""},
      {"rolled_back_untold",
       {row_laid("hi")},
       check_a,
       {page, "", 0},
       pending_hi,
       {stored(1, "hi", 0)},
       "a failed drain is reported"},
      {"committed_though_the_host_got_a_page",
       {row_laid("hi")},
       check_a,
       {page, told, 0},
       drained_a(),
       {stored(1, "hi", 1)},
       "hook-check keeps .has-messages"},
      {"all_of_it_fit_and_was_taken",
       {row_laid("hi")},
       check_a,
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       ""},
  };
}

// A hook-check that a deliver to its own agent raced: the deliver queues as
// any; it ran first when the hook showed its message, else its message waits
// with .has-messages there, whatever the drain removed before.
std::vector<Judged> raced_drain_rows() {
  Step check_a = hook(StepKind::hook_check, "sess-a1");
  // Naming an agent here turns an ordinary hook-check into a raced one. The step's sender and
  // body, which a hook does not otherwise use, then describe the message of the deliver that ran
  // beside it.
  check_a.raced_by_deliver_to = "agent-a";
  check_a.sender = "r";
  // judge_raced() looks for this text in the hook's stdout to decide which of the two ran first.
  // It must therefore need no escape in JSON and must not occur in any other message of the row;
  // "hi" cannot be mistaken for it.
  check_a.body = "Raced note";
  // The hook's own exit code and stderr are fixed at 0 and empty. The two optional parameters
  // belong to the deliver, whose result is kept apart in `raced`, so a failing deliver does not
  // look like a failing hook.
  const auto output = [](std::string out, std::int32_t deliver_exit = 0, std::string err = "") {
    RunOutput run{std::move(out), "", 0};
    run.raced = RunOutput::Raced{deliver_exit, std::move(err)};
    return run;
  };
  const Edit waits = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
                          after({{k_cache, k_cache_of_a}, {k_a + "/spool.db", "rows, one shown"}}));
  // Differs from `waits` in the marker alone. That is the order the race must not end in: the
  // deliver sets .has-messages, and the drain, which did not see the new message, removes it
  // afterwards.
  const Edit waits_unmarked =
      both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
           after({{k_cache, k_cache_of_a}, {k_a + "/spool.db", "rows, one shown"}},
                 {k_a + "/.has-messages"}));
  const std::vector<StoredRow> hi_shown_raced_waits = {stored(1, "hi", 1),
                                                       stored(2, "Raced note", 0)};
  std::vector<StoredRow> both_shown = {stored(1, "hi", 1), stored(2, "Raced note", 1)};
  // The raced message comes from "r", while stored() assumed "s". judge_raced() recognizes its row
  // by sender and body together, so with the wrong sender it would conclude that deliver keeps its
  // messages outside spool.db.
  both_shown[1].from_id = "r";
  std::vector<StoredRow> raced_waits = hi_shown_raced_waits;
  raced_waits[1].from_id = "r";
  // In the first two rows the output lacks the raced body, so the hook ran first. The model takes
  // the new row out, finds only "hi" left and delivered, and judges the hook as if .has-messages
  // were gone. Then it asks the real tree for the marker, which only the first row has. In the
  // third both bodies were printed, so the message is queued before the hook is judged. The last
  // stops at the deliver's exit code 1.
  return {
      {"drain_first_the_message_waits_marked",
       {row_laid("hi")},
       check_a,
       output(shown({{"s", "hi"}})),
       waits,
       raced_waits,
       ""},
      {"drain_first_the_marker_removed_after_the_deliver",
       {row_laid("hi")},
       check_a,
       output(shown({{"s", "hi"}})),
       waits_unmarked,
       raced_waits,
       "a message that waits keeps .has-messages"},
      {"deliver_first_both_shown",
       {row_laid("hi")},
       check_a,
       output(shown({{"s", "hi"}, {"r", "Raced note"}})),
       drained_a(),
       both_shown,
       ""},
      {"raced_deliver_refused",
       {row_laid("hi")},
       check_a,
       output(shown({{"s", "hi"}}), 1, "kez: database is locked\n"),
       drained_a(),
       {stored(1, "hi", 1)},
       "a raced delivery queues"},
  };
}

// Holds no state of its own; it only gives the single test below its parameter type. Every table
// is attached to it by name, so the same judgement runs for all of them.
class ModelJudges : public ::testing::TestWithParam<Judged> {};

// The modes of the files that hold messages and sessions: what a run
// creates has 0600 as its umask lets it, a spool's log and shared memory the
// spool's mode; what lay there before keeps its own.
RunOutput with_modes(std::map<std::string, unsigned> modes, unsigned umask = 022) {
  // Output, errors and exit code stay at their defaults, a silent success, so the modes are the
  // only thing such a row can be judged on. The modes and the umask are octal. The usual umask of
  // 022 takes nothing from 0600, because it clears only write bits of the group and of others.
  RunOutput output;
  output.file_modes = std::move(modes);
  output.umask = umask;
  return output;
}

std::vector<Judged> file_mode_rows() {
  const Step to_a = deliver("agent-a", "sender-1", "hello");
  const std::vector<StoredRow> queued = {stored(1, "hello", 0, "sender-1")};
  const std::string spool = k_a + "/spool.db";
  const std::string wal = spool + "-wal";
  const Step idle_a = hook(StepKind::hook_idle, "sess-a1", "Stop");
  // Writes the cache along with the marker, which the plain edit for hook-idle does not. The cache
  // must be new in the after tree for its mode to count as one that the run gave it.
  const Edit idle = after({{k_a + "/.idle-ready", ""}, {k_cache, k_cache_of_a}});
  const std::string_view private_rule = "kez creates spools and the cache with mode 0600";
  // Under the umask 0277 a file asked for with 0600 comes out as 0400, since the owner's write bit
  // is cleared; 0600 there means the umask was bypassed. Where both() puts the spool in the before
  // tree the run did not create it, so 0644 is right, and the log beside it has to be 0644 too: a
  // stricter 0600 is judged wrong.
  return {
      {"spool_made_private",
       {},
       to_a,
       with_modes({{spool, 0600}, {wal, 0600}}),
       queued_for_a(),
       queued,
       ""},
      {"spool_made_runnable_by_others",
       {},
       to_a,
       with_modes({{spool, 0601}, {wal, 0601}}),
       queued_for_a(),
       queued,
       private_rule},
      {"spool_made_as_a_tight_umask_lets_it",
       {},
       to_a,
       with_modes({{spool, 0400}}, 0277),
       queued_for_a(),
       queued,
       ""},
      {"spool_made_past_the_umask",
       {},
       to_a,
       with_modes({{spool, 0600}}, 0277),
       queued_for_a(),
       queued,
       private_rule},
      {"spool_that_lay_there_keeps_its_mode",
       {},
       to_a,
       with_modes({{spool, 0644}, {wal, 0644}}),
       both({{spool, "rows"}}, after({{k_a + "/.has-messages", ""}})),
       queued,
       ""},
      {"log_made_private_beside_a_spool_of_another_mode",
       {},
       to_a,
       with_modes({{spool, 0644}, {wal, 0600}}),
       both({{spool, "rows"}}, after({{k_a + "/.has-messages", ""}})),
       queued,
       "a spool's log and shared memory take the spool's mode"},
      {"cache_made_private", {}, idle_a, with_modes({{k_cache, 0600}}), idle, {}, ""},
      {"cache_made_readable_by_others",
       {},
       idle_a,
       with_modes({{k_cache, 0644}}),
       idle,
       {},
       private_rule},
  };
}

TEST_P(ModelJudges, TheRuleTheRunBreaksOrNone) {
  const Judged& row = GetParam();
  // A new model for every row, so no choice noted or row queued by one can affect the next. The
  // two agents and sessions are the ones home_tree() describes.
  ContractModel model({{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}});
  Tree before = home_tree();
  Tree after_run = home_tree();
  // Must come before the loop, which reads the text of planted entries from the before tree. A row
  // with empty braces for its edit has an empty function here, and calling that would throw.
  if (row.home) row.home(before, after_run);
  for (const Step& step : row.laid) {
    if (step.kind == StepKind::spool_row) model.lay_row(step);
    if (step.kind == StepKind::marker_edit) model.edit_marker(step);
    if (step.kind == StepKind::plant) {
      const std::string entry = plant_entry(step.site, step.agent);
      // The model gets the entry's text as the tree shows it, for instance "special file" for a
      // FIFO, so that it can later tell whether the entry still lies there untouched. An entry
      // absent from the tree is passed as an empty string, because at() would throw.
      model.plant(step, before.contains(entry) ? before.at(entry) : std::string());
    }
    if (step.kind == StepKind::inbox_file) {
      model.drop_inbox_file(step, inbox_text(step.sender, step.body));
    }
    if (step.kind == StepKind::restart) model.restart(step);
  }
  // Answers for agent-a with the row's list and for any other agent with an empty one. The model
  // asks for rows by agent as it needs them, so a table about agent.b's spool would need a change
  // here and a field to hold its rows.
  const auto rows = [&](const std::string& agent) {
    return agent == "agent-a" ? row.rows : std::vector<StoredRow>{};
  };
  const Verdict verdict = model.judge(row.run, RunEvidence{row.output, before, after_run, rows});
  // No disagreement is compared as an empty rule, which is how rows ask for a run to be accepted.
  // On a mismatch the verdict's own words are printed, so a wrong expectation in a table can be
  // told from a wrong judgement without a debugger.
  EXPECT_EQ(verdict ? verdict->rule : std::string_view(), row.rule)
      << (verdict ? verdict->expected + "\n" + verdict->got : "no disagreement");
  if (!row.choice.empty()) {
    // Looks for the text anywhere among the choices noted, including those noted while other rules
    // were judged. It is checked separately from the rule, so a run that is accepted but noted the
    // wrong way still fails.
    EXPECT_NE(model.choices().find(row.choice), std::string::npos) << model.choices();
  }
}

// Replaces the default numbering, so a failing test is named after its row and adding a row in the
// middle does not rename the others.
std::string row_name(const ::testing::TestParamInfo<Judged>& info) {
  return info.param.name;
}

// A table runs only if it is instantiated; a new table function needs a line like these. The first
// argument becomes the prefix of the test's name, giving
// Deliver/ModelJudges.TheRuleTheRunBreaksOrNone/deliver_queues for the first row, and can be used
// to run one table alone.
INSTANTIATE_TEST_SUITE_P(Deliver, ModelJudges, ::testing::ValuesIn(deliver_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(FileModes, ModelJudges, ::testing::ValuesIn(file_mode_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(HookCheck, ModelJudges, ::testing::ValuesIn(hook_check_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(HookIdle, ModelJudges, ::testing::ValuesIn(hook_idle_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(Surprises, ModelJudges, ::testing::ValuesIn(surprise_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(FullDisk, ModelJudges, ::testing::ValuesIn(full_disk_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(RefusedCalls, ModelJudges, ::testing::ValuesIn(refused_call_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(RacedDrain, ModelJudges, ::testing::ValuesIn(raced_drain_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(HostStopsReading, ModelJudges,
                         ::testing::ValuesIn(host_stops_reading_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(HeldSpool, ModelJudges, ::testing::ValuesIn(held_spool_rows()), row_name);
// This table and the one for deliver both have a row named deliver_queues_an_empty_body. The
// differing prefix keeps the two tests apart; merging the tables would need one of them renamed.
INSTANTIATE_TEST_SUITE_P(StdinDirectory, ModelJudges, ::testing::ValuesIn(stdin_directory_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(LeftoverTemporary, ModelJudges,
                         ::testing::ValuesIn(leftover_temporary_rows()), row_name);

Step other_command(std::vector<std::string> arguments) {
  Step step;
  step.kind = StepKind::other_command;
  step.arguments = std::move(arguments);
  // What the command would find on its stdin: an event naming agent-a's session. A hook-check that
  // ran in spite of its bad arguments could then really drain the queue, and the damage would show
  // in the evidence.
  step.body = R"({"session_id":"sess-a1"})";
  return step;
}

// Runs that can do nothing. Command lines kez's table does not list are usage
// errors: exit 2, said on stderr, nothing changed; those asking for usage or
// version print it and exit 0. A hook-check with an argument too many that
// drained anyway, or a deliver with one too many that queued its stdin,
// changed the home. A run told no kezery says why and changes nothing.
Step nowhere(Step step) {
  // Overrides where the run is told to find its data and leaves the rest of the step whole,
  // session and body included. The run was thus fit to succeed but for this, and any effect on the
  // home is the run's fault.
  step.kezery_given = KezeryGiven::nowhere;
  return step;
}

std::vector<Judged> other_command_rows() {
  // The exit code 0 suits a hook, which reports its trouble and still exits 0. A delivery has to
  // fail, so its row takes only the stderr text from here and pairs it with exit 1.
  const RunOutput no_kezery{"", "kez: find the data directory: neither ZEB_HOME nor HOME is set\n",
                            0};
  const RunOutput usage_error{"", "kez: extra argument\n", 2};
  // Serves both the request for the version and the one for a command's help, so the table asks
  // only that something is printed with exit 0 and not for a particular wording.
  const RunOutput printed{"kez 1.0\n", "", 0};
  const std::vector<Step> hi = {row_laid("hi")};
  // The home with a message waiting, unchanged by the run. Laying the message first gives a
  // command that should do nothing something to harm: without it, a drain that ran by mistake
  // would print nothing and could pass unnoticed.
  const Edit hi_laid = both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}});
  return {
      {"no_command_is_a_usage_error",
       hi,
       other_command({}),
       usage_error,
       hi_laid,
       {stored(1, "hi", 0)},
       ""},
      {"no_command_exits_1",
       hi,
       other_command({}),
       {"", "kez: usage\n", 1},
       hi_laid,
       {stored(1, "hi", 0)},
       "any other command line is a usage error"},
      {"an_extra_argument_said_nothing",
       hi,
       other_command({"hook-check", "extra"}),
       {"", "", 2},
       hi_laid,
       {stored(1, "hi", 0)},
       "any other command line is a usage error"},
      {"an_extra_argument_drained_anyway",
       hi,
       other_command({"hook-check", "extra"}),
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       "any other command line is a usage error"},
      {"a_refused_deliver_queued_anyway",
       hi,
       other_command({"deliver", "agent-a", "s", "extra"}),
       usage_error,
       both({{k_a + "/spool.db", "rows"}, {k_a + "/.has-messages", ""}},
            after({{k_a + "/spool.db", "rows, one more"}})),
       {stored(1, "hi", 0)},
       "a command line kez does not run changes nothing"},
      {"version_printed", {}, other_command({"--version"}), printed, after({}), {}, ""},
      {"command_help_printed",
       {},
       other_command({"deliver", "--help"}),
       printed,
       after({}),
       {},
       ""},
      {"version_ran_a_hook",
       {},
       other_command({"--version"}),
       {"", "", 0},
       after({}),
       {},
       "usage and version are printed"},
      {"help_refused",
       {},
       other_command({"--help"}),
       usage_error,
       after({}),
       {},
       "usage and version are printed"},
      // Told no kezery (ZEB_HOME unset, HOME empty), a run finds none.
      {"check_without_a_kezery_says_why",
       hi,
       nowhere(hook(StepKind::hook_check, "sess-a1")),
       no_kezery,
       hi_laid,
       {stored(1, "hi", 0)},
       ""},
      {"check_without_a_kezery_drained",
       hi,
       nowhere(hook(StepKind::hook_check, "sess-a1")),
       {shown({{"s", "hi"}}), "", 0},
       drained_a(),
       {stored(1, "hi", 1)},
       "a run that finds no kezery says why"},
      {"deliver_without_a_kezery_fails",
       {},
       nowhere(deliver("agent-a", "s", "hello")),
       {"", no_kezery.err, 1},
       after({}),
       {},
       ""},
      {"deliver_without_a_kezery_queued",
       {},
       nowhere(deliver("agent-a", "s", "hello")),
       {"", "", 0},
       queued_for_a(),
       {stored(1, "hello", 0)},
       "a run that finds no kezery says why"},
      {"idle_without_a_kezery_made_a_marker",
       {},
       nowhere(hook(StepKind::hook_idle, "sess-a1", "Stop")),
       no_kezery,
       after({{k_a + "/.idle-ready", ""}}),
       {},
       "a run that finds no kezery changes nothing"},
  };
}
INSTANTIATE_TEST_SUITE_P(OtherCommands, ModelJudges, ::testing::ValuesIn(other_command_rows()),
                         row_name);

// A session two perches name belongs to the newer registration, unless the
// session cache names the other, which stays trusted while its perch names
// the session. Without that cache line kez looks through the perches, meets
// both, and says so on stderr; with it, it does not look, so it has nothing
// to say.
// Once a deliver has queued its message as a row of the spool, a raced
// deliver's message must be among the rows when the drain did not show it.
TEST(ModelRace, ARacedMessageTheDrainDidNotShowWaitsInTheSpool) {
  // One model judges two runs in turn, which the table test cannot do. The first judgement teaches
  // it where this tool keeps its messages and the second depends on that knowledge.
  ContractModel model({{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}});
  const Tree before = home_tree();
  Tree queued = before;
  queued[k_a + "/spool.db"] = "rows";
  queued[k_a + "/.has-messages"] = "";
  const RunOutput delivered{"", "", 0};
  const auto hi = [](const std::string&) { return std::vector<StoredRow>{stored(1, "hi", 0)}; };
  // Settles that deliveries are kept in spool.db, since the delivered "hi" is among the rows.
  // Without this step judge_raced() would decide it from the raced run, find no raced row, note
  // that messages are kept elsewhere and skip the very check under test. The assertion stops the
  // test if the first judgement already fails, as the rest would prove nothing.
  ASSERT_FALSE(
      model.judge(deliver("agent-a", "s", "hi"), RunEvidence{delivered, before, queued, hi}));
  Step check_a = hook(StepKind::hook_check, "sess-a1");
  check_a.raced_by_deliver_to = "agent-a";
  check_a.sender = "r";
  check_a.body = "Raced note";
  RunOutput raced{shown({{"s", "hi"}}), "", 0};
  // The deliver claims success, exit 0 and no word on stderr. Together with an output that lacks
  // "Raced note", this makes the model hold that the message was queued after the drain and has to
  // be waiting.
  raced.raced = RunOutput::Raced{0, ""};
  // Keeps .has-messages from the home before the run, as a deliver that came second would leave
  // it. The missing row is then the only fault in the evidence.
  Tree drained = queued;
  drained[k_cache] = k_cache_of_a;
  // Shows "hi" delivered and no trace of the raced message. The drain itself is judged sound on
  // these rows; only the search for a pending row from "r" comes back empty.
  const auto lost = [](const std::string&) { return std::vector<StoredRow>{stored(1, "hi", 1)}; };
  const Verdict verdict = model.judge(check_a, RunEvidence{raced, queued, drained, lost});
  EXPECT_EQ(verdict ? verdict->rule : std::string_view(), "a raced message waits");
}

// Tries the four combinations of a cache line for agent.b and a word on stderr about the two
// perches. Two are accepted: no cache line and the word said, with agent-a as owner, and a cache
// line with nothing said, with agent.b as owner. The other two must each be refused by a rule of
// their own.
TEST(ModelOwner, TheNewerRegistrationOrTheOneTheCacheNames) {
  for (const bool cached_b : {false, true}) {
    for (const bool told : {false, true}) {
      ContractModel model({{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}});
      Step restart;
      restart.kind = StepKind::restart;
      restart.session = "sess-s";
      // The order of the two registrations matters: agent.b takes the session first and agent-a
      // after it, which makes agent-a the newer. The cached line names the older one, so the two
      // ways of finding the owner give different answers and cannot be confused.
      restart.agent = "agent.b";
      model.restart(restart);
      restart.agent = "agent-a";
      model.restart(restart);
      Tree before = home_tree();
      if (cached_b) before[k_cache] = "sess-s\tagent.b\n";
      // Copied after the cache line was added, so that line is in both trees and does not look
      // like something the hook wrote. The marker in the owner's perch is then the only change.
      Tree after_run = before;
      const std::string owner = cached_b ? k_b : k_a;
      after_run[owner + "/.idle-ready"] = "";
      RunOutput output;
      if (told) output.err = "kez: two perches name session 'sess-s'\n";
      const Verdict verdict =
          model.judge(hook(StepKind::hook_idle, "sess-s", "Stop"),
                      RunEvidence{output, before, after_run,
                                  [](const std::string&) { return std::vector<StoredRow>{}; }});
      if (!cached_b && !told) {
        // ASSERT, not EXPECT, because the next line reads through the verdict, which must not be
        // done when it is empty. The same holds for the other branch below.
        ASSERT_TRUE(verdict) << "said nothing of the two perches";
        EXPECT_EQ(verdict->rule, "two perches naming the session it says");
      } else if (cached_b && told) {
        ASSERT_TRUE(verdict) << "told of two perches it need not have looked through";
        EXPECT_EQ(verdict->rule, "a run without a problem is silent");
      } else {
        EXPECT_FALSE(verdict) << cached_b << told << ": " << verdict->expected << "\n"
                              << verdict->got;
      }
    }
  }
}

// Saying that two perches name the session names the session, or both
// perches: a line that names neither tells nothing.
TEST(ModelOwner, TheWordOfTwoPerchesNamesTheSessionOrThePerches) {
  // Pairs a line of stderr with whether it counts as telling of the two perches. The session's
  // name alone is enough, and so are both agents' names; one agent's name is not, since it does
  // not say that another claims the session.
  struct Told {
    std::string err;
    bool says_it;
  };
  const Told told[] = {
      {"kez: two perches name session 'sess-s'\n", true},
      {"kez: perches 'agent-a' and 'agent.b' name one session\n", true},
      {"kez: \n", false},
      {"kez: perch 'agent-a' chosen\n", false},
  };
  for (const Told& row : told) {
    ContractModel model({{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}});
    Step restart;
    restart.kind = StepKind::restart;
    restart.session = "sess-s";
    // Registers agent-a last, so it is the owner and its perch gets the marker in the after tree.
    // Everything but the wording is right in each round, which leaves the wording as the only
    // possible ground for a disagreement.
    for (const char* agent : {"agent.b", "agent-a"}) {
      restart.agent = agent;
      model.restart(restart);
    }
    Tree before = home_tree();
    Tree after_run = before;
    after_run[k_a + "/.idle-ready"] = "";
    const Verdict verdict =
        model.judge(hook(StepKind::hook_idle, "sess-s", "Stop"),
                    RunEvidence{RunOutput{"", row.err, 0}, before, after_run,
                                [](const std::string&) { return std::vector<StoredRow>{}; }});
    EXPECT_EQ(verdict ? verdict->rule : std::string_view(),
              row.says_it ? std::string_view() : "two perches naming the session it says")
        << row.err;
  }
}

// Two registrations of one session at the very same instant: the first name
// in byte order is the owner, whichever registered last; a later one wins,
// a nanosecond later across a second's edge too.
TEST(ModelOwner, OfTwoRegistrationsAtOnceTheFirstNameInByteOrder) {
  // The first flag gives both registrations the same instant, the second puts the later one across
  // a second's edge; with neither it is simply later. agent.b registers last in all three, so it
  // owns the session in the first and third rounds and agent-a owns it only in the second.
  for (const auto& [at_once, across_a_second] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    ContractModel model({{"agent-a", "sess-a1"}, {"agent.b", "sess-b1"}});
    Step restart;
    restart.kind = StepKind::restart;
    restart.session = "sess-s";
    restart.agent = "agent-a";
    model.restart(restart);
    restart.agent = "agent.b";
    // Set after agent-a's registration was passed to the model, so the flags describe agent.b's
    // alone, in relation to the one before it. Setting them earlier would apply them to a
    // registration that has no rival yet.
    restart.registered_at_once = at_once;
    restart.registered_across_a_second = across_a_second;
    model.restart(restart);
    Tree before = home_tree();
    Tree after_run = before;
    // "agent-a" < "agent.b" in byte order ('-' is 0x2D, '.' 0x2E).
    const std::string owner = at_once ? k_a : k_b;
    after_run[owner + "/.idle-ready"] = "";
    RunOutput output;
    // Needed in all three rounds: there is no cache line, so the hook has to look through the
    // perches and say what it met. Without it the run would be judged on its silence and not on
    // its owner.
    output.err = "kez: two perches name session 'sess-s'\n";
    const Verdict verdict =
        model.judge(hook(StepKind::hook_idle, "sess-s", "Stop"),
                    RunEvidence{output, before, after_run,
                                [](const std::string&) { return std::vector<StoredRow>{}; }});
    EXPECT_FALSE(verdict) << at_once << ": " << verdict->expected << "\n" << verdict->got;
    Tree wrong = before;
    // The same run with the marker in the other perch. Judging it too shows that the model picks
    // one owner and does not accept either; only the presence of a disagreement is checked, not
    // which rule it names.
    wrong[(at_once ? k_b : k_a) + "/.idle-ready"] = "";
    EXPECT_TRUE(
        model.judge(hook(StepKind::hook_idle, "sess-s", "Stop"),
                    RunEvidence{output, before, wrong,
                                [](const std::string&) { return std::vector<StoredRow>{}; }}))
        << at_once;
  }
}

}  // namespace
}  // namespace scenario
