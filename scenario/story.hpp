// A story: the agents whose perches a home holds as it begins, and the steps
// played on it in turn, each a run of kez or something the host or another
// program does to the home between runs. Plain values, drawn from a seed
// (generator.hpp), told (tell.hpp), judged (model.hpp) and shrunk
// (shrink.hpp); laying one out in a real home is the suite's.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scenario {

// What one step of a story does: run kez, or do what the host or another
// program does to the home between runs.
enum class StepKind {
  deliver,     // `kez deliver <agent> <sender>`, the body on stdin
  hook_check,  // `kez hook-check` at an event of the host's
  hook_idle,   // `kez hook-idle` at the host's Stop
  restart,     // the agent registers again, its info.json naming another session
  spool_row,   // another program queues a row in the agent's spool.db
  inbox_file,  // another program leaves a message file in the agent's inbox
  // a deliver killed before its first commit leaves an empty spool.db (where
  // the agent has none yet) and .has-messages
  empty_spool,
  marker_edit,  // a marker left or removed by hand
  // the agent's perch is moved out of the kezery, a symbolic link to it left
  // at its name, made an hour ago, as a user moves it to another disk
  // (POSIX); the story's tree reads it as the perch it names
  perch_moved,
  // another program leaves something unexpected at a name kez reads or
  // writes (the old file set aside), and takes it away again at `unplant`
  plant,
  unplant,
  // `kez` with a command line its table of commands does not list, or one
  // that asks for its usage or version: `arguments`, `body` on stdin
  other_command,
};

// Where a hook's run is told its session. The host sends it in the event's
// session_id and sets KEZ_SESSION_ID too; kez takes the event's, or the
// variable's when the event has none.
enum class SessionGiven {
  event_and_variable,  // both name it
  event_only,          // KEZ_SESSION_ID set empty
  variable_only,       // the event's session_id is missing or no string
  variable_elsewhere,  // KEZ_SESSION_ID names another session: the event's wins
  neither,             // the event's session_id is missing or no string, KEZ_SESSION_ID unset
  // The event on stdin is cut short right after its session_id member, which
  // names another session: no JSON object, so KEZ_SESSION_ID's counts.
  event_cut_short,
};

// What another program leaves at a name kez reads or writes.
enum class Planted {
  link_outside,       // a symbolic link to a file outside the kezery
  dangling_link,      // a symbolic link to a path outside that does not exist
  link_to_directory,  // a symbolic link to a directory outside the kezery
  fifo,               // a FIFO that nothing writes to
  directory,          // an empty directory
  oversized,          // a regular file over kez's cap, that names the session
  foreign_spool,      // a SQLite database whose messages table is not kez's
  // kez's own messages table, empty, and another program's triggers that
  // refuse every insert and update of it
  refusing_spool,
  garbage,             // bytes that are no SQLite database
  cache_line_outside,  // a session cache whose line names a path outside the kezery
  // A file at a cache temporary's name: another process's replacement under
  // way, written a moment ago, or one it left an hour ago when it died.
  fresh_file,
  stale_file,
  // A symbolic link to a file outside the kezery, or a FIFO, at a cache
  // temporary's name, made an hour ago: stale, as a file left that long.
  stale_link,
  stale_fifo,
  // The same, left k_just_stale_ms ago: just past the minute after which it
  // is stale. It only grows older, so the next scan removes it however long
  // the run takes to start.
  just_stale_file,
};

// How long ago a just_stale_file was last written: a minute and 100 ms.
constexpr std::int64_t k_just_stale_ms = 60'100;

// Where it lies: the name kez reads or writes.
enum class PlantSite {
  has_messages,     // <perch>/.has-messages
  idle_ready,       // <perch>/.idle-ready
  spool,            // <perch>/spool.db
  info_json,        // <perch>/info.json
  session_cache,    // <kezery>/.session-cache
  cache_temporary,  // <kezery>/.session-cache.tmp.<pid> of another process
};

// Whether `planted` can lie at `site`: a cap only where the contract sets
// one, a database only at the spool, a bad line only in the cache.
bool can_plant(Planted planted, PlantSite site);

// The name of `site` as a home's tree shows it, for `agent`'s perch.
std::string plant_entry(PlantSite site, std::string_view agent);

// The names that a plant at `site` sets aside with its own: a spool's log
// and shared memory too. Empty for a marker, which a plant removes.
std::vector<std::string> set_aside_names(PlantSite site);
// Whether `planted` is a link or a FIFO, which a system may not make.
bool is_link_or_fifo(Planted planted);

// What `planted` is, as a story tells it: "a FIFO".
std::string planted_text(Planted planted);

// The pid in the name of another process's cache temporary file: one digit,
// the shortest such name, and the lowest pid, which no process kez runs as
// ever has (on Linux and on Windows it is the idle task's): a kez that named
// its own temporary with no pid of its own would meet it.
constexpr std::string_view k_foreign_temporary_pid = "0";

// What a process left at the cache temporary's name of its pid when it
// died: more lines than a story's cache holds, naming an agent no story has.
// kez creates its temporary exclusively, so none of it reaches the cache.
std::string leftover_temporary_text();
constexpr std::string_view k_leftover_agent = "left-behind";

// When a row that another program queues was created, and how long it lives.
enum class RowAge {
  live,      // created now, with a ttl_seconds of an hour
  timeless,  // created_at 0 and ttl_seconds 0: it never expires
  expired,   // created two hours ago, with a ttl_seconds of 60
  // created a ttl_seconds of 60 ago: it expires the second it is laid, and
  // stays expired whatever the clock says later
  expiring,
};

constexpr std::int64_t k_live_ttl_seconds = 3600;
constexpr std::int64_t k_expired_age_seconds = 7200;
constexpr std::int64_t k_expired_ttl_seconds = 60;

// The ttl_seconds of a row of `age`.
std::int64_t laid_ttl_seconds(RowAge age);
// The created_at, in Unix seconds, of a row of `age` laid at `now`.
std::int64_t laid_created_at(RowAge age, std::int64_t now);

// What another program does with an agent's spool while a run of kez goes on.
enum class SpoolHeld {
  none,
  // It holds the spool's write lock as the run starts and lets go of it
  // k_moment_held_ms later, well within the 5 s a run waits for a lock.
  moment,
  // The same, having first put the spool back in a rollback journal, as an
  // older program may: a deliver's switch to WAL waits for the lock too.
  moment_in_rollback_journal,
  // It holds the lock until the run has ended, past the 5 s a run waits.
  past_the_wait,
  // The same, having first put the spool back in a rollback journal: a
  // deliver's switch to WAL waits for the lock past its 5 s too.
  past_the_wait_in_rollback_journal,
};

// How long a spool held for a moment stays held once its run has started.
constexpr int k_moment_held_ms = 200;

enum class MarkerEdit {
  leave_has_messages,
  remove_has_messages,
  leave_idle_ready,
  remove_idle_ready
};

// Where a run of kez is told its kezery lies: ZEB_HOME, as hosts set it;
// HOME, ZEB_HOME unset or empty (the kezery then $HOME/.zeb/kezery); or
// nowhere, ZEB_HOME unset and HOME (and USERPROFILE) empty.
enum class KezeryGiven { zeb_home, home_only, zeb_home_empty, nowhere };

// A call the system refuses a run of kez, the first of its kind the run
// makes on the file named (where system_call_refuser() can trace the run),
// as a system refuses it that will not remove a file (an immutable one), a
// disk that is full or fails a write, a host that takes longer than kez
// waits for it.
enum class Refused {
  none,
  // hooks: removing the stale cache temporary laid before (EPERM)
  stale_temporary_removal,
  // hooks: creating the run's own cache temporary (ENOSPC)
  cache_temporary_creation,
  // hooks: closing the run's own cache temporary once written (EIO)
  cache_temporary_close,
  // deliver: the first open of the recipient's spool.db (EACCES)
  spool_open,
  // hook-check: the first write to its perch's spool.db-wal, which its
  // commit makes (EIO)
  log_write,
  // hook-check: that, and its second open of a file of the two, which
  // makes .has-messages again once the drain is rolled back (EACCES)
  log_write_and_marker,
  // hook-check: its first wait for the host to take its output ends at
  // once, as past its time (poll returns 0)
  host_wait,
};

struct Step {
  StepKind kind = StepKind::deliver;
  // deliver: the recipient; restart, spool_row, inbox_file, marker_edit: the
  // agent whose perch the step concerns; empty for hooks.
  std::string agent;
  std::string sender;  // deliver, spool_row, inbox_file
  std::string body;    // deliver, spool_row, inbox_file
  // deliver: the time to live passed as --ttl, none without the option.
  std::optional<std::int64_t> ttl_seconds;
  // hooks: the session the host runs them for; restart: the one the perch
  // names afterwards.
  std::string session;
  nlohmann::ordered_json event;      // hooks: the event as the host sends it
  RowAge age = RowAge::live;         // spool_row
  bool leaves_has_messages = false;  // spool_row: its writer leaves .has-messages too
  MarkerEdit marker = MarkerEdit::leave_has_messages;  // marker_edit
  Planted planted = Planted::directory;                // plant, unplant
  PlantSite site = PlantSite::has_messages;            // plant, unplant
  // hook_check: the host closes the hook's stdout unread before it starts,
  // as a host does that stopped reading a hook.
  bool stdout_unread = false;
  // hook_check: the hook's stdout is a pipe of the least size a system
  // gives, one page, which its output outgrows: it must wait for the host
  // to take each page.
  bool stdout_pipe_small = false;
  // hook-check: its stdout is such a pipe, which the host takes only once
  // the hook has exited, as a host that stopped reading it but keeps it
  // open (where the system sizes pipes): output that outgrows the pipe
  // waits the 2 s kez gives the host, in vain.
  bool host_stops_reading = false;
  // deliver and hooks: the run's stdin is a directory, which a host may
  // give by mistake: every read of it fails. A deliver cannot read its body
  // and fails; a hook reads no event.
  bool stdin_directory = false;
  // hooks: the run starts with a file at the cache temporary's name of its
  // own pid, k_leftover_temporary, as an earlier process of that pid left it
  // when it died replacing the cache (POSIX).
  bool leftover_temporary = false;
  // hooks: the event on stdin nested this many levels deep (the event object
  // one level, a "deep" member of arrays the rest); 0: as the host sent it.
  std::size_t event_levels = 0;
  // hooks: the event's text padded with white space at its end to exactly
  // this many bytes, as a host's event grown huge; 0: as it is.
  std::size_t event_bytes = 0;
  // hooks: where the run is told `session`; and the other session that
  // KEZ_SESSION_ID names (variable_elsewhere), that the cut event names
  // (event_cut_short), or that an array for session_id holds.
  SessionGiven session_given = SessionGiven::event_and_variable;
  std::string variable_session;
  // hooks, variable_only and neither: the event's session_id as no string
  // (null, a number, true, an object); none: the event has no such member.
  // restart: the new info.json's session_id as this value in place of
  // `session`, as a broken registrar writes it: the perch names no session.
  std::optional<nlohmann::ordered_json> session_not_a_string;
  // deliver and hooks: none of the run's files may grow past this many bytes,
  // as on a disk that has filled up; none: no limit.
  std::optional<std::uint64_t> file_size_limit;
  // restart: the new info.json padded with white space to exactly kez's cap
  // on it, k_info_cap bytes.
  bool info_at_cap = false;
  // restart: the new info.json modified at the very instant of the newest
  // other registration's, a tie that goes to the first name in byte order.
  bool registered_at_once = false;
  // deliver and hooks: the call the system refuses the run.
  Refused refused = Refused::none;
  // deliver and hook-check: the agent whose perch holds the file refused
  // (spool_open, log_write, log_write_and_marker).
  std::string refused_agent;
  // hook-check: a deliver to this agent (the hook's own) of `sender` and
  // `body` starts k_race_start_ms after the run does, while the system holds
  // the run's removal of .has-messages back k_marker_removal_held_ms (where
  // it can trace the run): the deliver commits while the drain is between its
  // steps. Both must end as if one had run after the other. Empty: no race.
  std::string raced_by_deliver_to;
  // deliver and hooks: the run is the home's owner's, an ordinary user's,
  // where the suite runs as root (POSIX), as it is on a user's machine.
  bool as_user = false;
  // restart: the newest other registration's info.json modified at the last
  // nanosecond of a second and the new one at the first of the next, a
  // nanosecond later across the second's edge (where the system keeps file
  // times to the nanosecond): the new one is the newer.
  bool registered_across_a_second = false;
  // hooks: while the run goes on the kezery holds this many more perches
  // (k_crowd_perches), each with an info.json naming a session of its own
  // that no other step names, laid just before the run and taken away after
  // it: the run behaves as with the story's perches alone.
  std::size_t crowd = 0;
  // hooks: the run may hold no more than this many descriptors open at once
  // (its soft RLIMIT_NOFILE, POSIX); none: as many as the suite may.
  std::optional<std::uint64_t> open_file_limit;
  // deliver and hooks: where the run is told its kezery lies.
  KezeryGiven kezery_given = KezeryGiven::zeb_home;
  // deliver and hook-check: what another program does meanwhile with the
  // spool of `held_agent`, whose perch must exist.
  SpoolHeld spool_held = SpoolHeld::none;
  std::string held_agent;
  // other_command: the arguments after `kez`.
  std::vector<std::string> arguments;
};

// Whether a run of `step` may fail at run time through no fault of its
// input: on a full disk, or with its spool held past the wait.
bool may_fail_at_run_time(const Step& step);

// Why, as a failure text tells it: "on a full disk". A deliver with a
// directory on its stdin fails too: "with a directory on its stdin".
std::string run_time_trouble(const Step& step);

// What the system refuses, as a step is told: "the system refusing to
// remove the stale cache temporary"; empty for none.
std::string refusal_text(Refused refused);

// Whether `arguments`, after `kez`, ask for its usage or version:
// `--help`, `<command> --help`, `--version`.
bool asks_for_usage(const std::vector<std::string>& arguments);

// How long after a raced hook-check its deliver starts, and how long the
// system holds the hook's removal of .has-messages back: the deliver starts
// and ends within the hold on any machine but one far too busy, where it
// merely runs before or after the drain.
constexpr int k_race_start_ms = 300;
constexpr int k_marker_removal_held_ms = 1500;

// An agent's perch as a story begins: its id and the session it names.
struct Registration {
  std::string agent;
  std::string session;
};

struct Scenario {
  std::uint64_t seed = 0;
  std::vector<Registration> agents;
  std::vector<Step> steps;
};

// The most levels of nesting (the event object one) of a hook event that
// kez reads: a deeper event counts as no JSON object.
constexpr std::size_t k_most_event_levels = 64;

// The most bytes of a hook event that kez reads, 64 MiB: a larger event
// counts as no JSON object (and is still read to its end).
constexpr std::size_t k_most_event_bytes = std::size_t{64} << 20;

// Whether kez takes a hook step's stdin as no JSON object: nested too deep,
// too large, cut short, or no file it can read.
bool event_counts_as_none(const Step& step);

// A hook step's event as its run's stdin holds it: nested as the step says.
nlohmann::ordered_json event_on_stdin(const Step& step);

// The bytes of a hook step's stdin: its event as event_on_stdin() gives it,
// cut short for event_cut_short.
std::string event_text(const Step& step);

// KEZ_SESSION_ID as a hook step's run has it: empty for event_only, none
// (not in the environment at all) for neither.
std::optional<std::string> session_variable(const Step& step);

// The session that kez resolves a hook step's run for: the step's, or none
// when neither the event nor KEZ_SESSION_ID names one.
std::optional<std::string> session_read(const Step& step);

// The hook_event_name that kez answers a hook step's event for: the
// default, UserPromptSubmit, where the event names none or counts as none
// (too deep).
std::string event_name_read(const Step& step);

// The user's home inside a story's home, apart from the kezery's directory:
// a tool finds its perches only through ZEB_HOME.
constexpr std::string_view k_user_home = "user-home";

// A crowded kezery's perches beyond the story's, more than a hook may hold
// descriptors open when its host starts it with the common soft limit,
// k_hosts_open_file_limit: a look through the perches must close each
// info.json it reads.
constexpr std::size_t k_crowd_perches = 1'100;
constexpr std::uint64_t k_hosts_open_file_limit = 1'024;

// The most bytes of an info.json that kez reads.
constexpr std::size_t k_info_cap = std::size_t{1} << 20;

// The longest agent or sender id the contract takes.
constexpr std::size_t k_longest_id = 128;

// Whether a step of `kind` is a run of kez (else the host's or another
// program's doing).
bool runs_the_tool(StepKind kind);

// An id of letters, digits, '.', '_' and '-' that does not start with '.',
// at most 128 long: a sender id that every tool takes as it is.
bool is_plain_id(std::string_view id);

// An agent id that names a directory in the kezery only as a path would (a
// separator, "." or "..") or names the kezery's own hidden files: deliver
// must refuse it.
bool is_hostile_agent_id(std::string_view id);

// Agent ids that are paths or the kezery's own file: deliver refuses each.
inline constexpr std::string_view k_hostile_agent_ids[] = {
    "..", ".", "a/b", "../elsewhere", "a\\b", "", ".session-cache"};

// Sender ids that another tool may write into a spool, each hard for some
// writer or reader on the way to the agent: quotes, angle brackets, an
// ampersand, a space, letters beyond ASCII.
inline constexpr std::string_view k_hard_sender_ids[] = {
    "quote\"sender",    "apostrophe's-sender", "<angle-sender>",
    "ampersand&sender", "spaced sender",       "exp\u00e9diteur-\u00f1-\u03a9"};

// The text of a .msg file that another program leaves in an inbox.
std::string inbox_text(std::string_view sender, std::string_view body);

}  // namespace scenario
