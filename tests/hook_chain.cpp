// End-to-end cases for kez's hook chain. Each case lays out a throw-away home
// with the agent host's settings and one or more agents' perches, runs kez
// (this build's, or another that --tool names) the way the host does (a child
// process with the home in its environment and the hook event on stdin), and
// checks what it printed and what it left on disk.
//
// Read top to bottom:
//   1. What the cases use, declared: text tests, paths, HookOutput, the
//      hook events and the launcher's operations, the agent's reading of
//      hook output (host_reading), the failure texts' forms of values (the
//      scenario engine's), the fixture home, perch, a tree's snapshot and
//      the spool database.
//   2-6. The cases, one section per group of main's case list:
//      duties (what each hook does for one agent, one duty a case);
//      isolation (another agent's perch, a session no perch names, a session
//      that moved, hostile agent ids); messages (every message once and in
//      order, output the host parses, any body and sender, a backlog over
//      several turns, expired rows); races (deliveries racing drains, from
//      threads of the case's own, with the race's schedule, runs and
//      sightings, and its ignored soak variant); scenarios
//      (the stories of scenario/, the engine that draws them from the case's
//      seed, judges each run against a model of the contract and shrinks a
//      disagreement, laid out and played here on real homes, as many as a
//      budget allows; and its ignored soak variant).
//   7. The definitions: text, the agent's reading of a hook's output, files,
//      fixtures, spool database, the tool's runs, then the launcher's shared
//      part (what a run is, the runs under way that an interrupt ends, how a
//      failed one reads).
//   8. Each system's launcher section: Windows, then POSIX (Linux with its
//      pidfds and /proc, macOS with libproc, the plain POSIX forms elsewhere),
//      each with its way to end a run's processes.
//   9. main: the case list handed to the runner, in groups named by what
//      they test (--list-groups prints them, --group NAME runs one).
//
// Cases run in parallel on the runner's threads, so no case shares anything
// mutable with another: every case owns its home, agent ids, session ids and
// children, and its transcript lives in the context the runner hands it. The
// process-wide records are what an interrupt of the suite must end: the tool
// runs under way, which it kills, and the homes of the cases under way, which
// it removes.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host_reading/host_reading.hpp"
#include "runner/case.hpp"
#include "runner/case_context.hpp"
#include "runner/check.hpp"
#include "runner/interrupt_gate.hpp"
#include "runner/joining_thread.hpp"
#include "runner/options.hpp"
#include "runner/process_transcript.hpp"
#include "runner/runner.hpp"
#include "runner/shown_bytes.hpp"
#include "runner/utf8_sequence.hpp"
#include "scenario/build_budget.hpp"
#include "scenario/describe.hpp"
#include "scenario/evidence.hpp"
#include "scenario/generator.hpp"
#include "scenario/host_event.hpp"
#include "scenario/measure.hpp"
#include "scenario/model.hpp"
#include "scenario/play.hpp"
#include "scenario/scenario_case.hpp"
#include "scenario/shrink.hpp"
#include "scenario/story.hpp"
#include "scenario/system_files.hpp"
#include "tool_path.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "runner/windows_text.hpp"
// The C runtime's stdout and stderr macros would rename HookOutput's fields;
// this file never uses the C streams.
#undef stdout
#undef stderr
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// The launcher's child processes (POSIX; pidfds and libproc where the system has them).
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#if KEZ_HAVE_PIDFD
#include <sys/syscall.h>
#endif
#if KEZ_HAVE_PROC_PIDINFO
#include <libproc.h>
#include <sys/proc_info.h>
#endif

#include "runner/forked_spawn.hpp"
#include "runner/group_keeper.hpp"
#include "runner/refused_calls.hpp"
#include "runner/sigpipe_block.hpp"

extern char** environ;
#endif

namespace {

// The kez that the cases drive: the one chosen as the suite started (--tool,
// KEZ_SUITE_TOOL), else the absolute path fixed by the build.
std::string chosen_tool_path();

// ===========================================================================
// What the cases use

// ---------------------------------------------------------------------------
// Text

// Whether well-formed UTF-8 `text` holds nothing but Unicode white space.
using scenario::is_blank;
// A byte-for-byte, case-sensitive substring test.
bool contains(std::string_view text, std::string_view needle);
// How many times `needle` (not empty) stands in `text`, without overlaps.
using scenario::count_occurrences;

// ---------------------------------------------------------------------------
// Paths and files
//
// What a file operation asks of the system has one form per system, in the
// system sections at the end. Paths are std::filesystem paths, texts UTF-8.

// `utf8` as a path, and a path as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);
// The file's bytes; throws naming the path when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);
// Where fixture homes are made: $TMPDIR (/tmp when unset or empty) on POSIX,
// GetTempPath2W on Windows.
std::filesystem::path system_temporary_directory();
// One non-recursive creation: true when made, false when the name is taken;
// throws naming the path otherwise.
bool create_new_directory(const std::filesystem::path& path);
std::int64_t current_process_id();
// Nanoseconds since the Unix epoch by the wall clock. Throws when the clock
// reads a time before the epoch.
std::uint64_t wall_clock_nanoseconds();

// A file-system path with the two questions the cases ask of it.
class Path {
 public:
  Path() = default;
  explicit Path(std::filesystem::path path) : m_path(std::move(path)) {}

  // This path with `name` (UTF-8) appended as one more component.
  Path join(std::string_view name) const { return Path(m_path / path_from_utf8(name)); }

  // Whether the path's metadata can be read (links followed; any kind of
  // entry counts). Every failure, not only a missing entry, reads as absent.
  bool exists() const;

  const std::filesystem::path& fs_path() const { return m_path; }
  // The path as UTF-8 text.
  std::string string() const { return utf8_of(m_path); }

 private:
  std::filesystem::path m_path;
};

// Creates or truncates the file at `path` and writes exactly `bytes` to it.
// Throws, naming the path, on failure.
void write_file(const Path& path, std::string_view bytes);
// The permission bits (0 to 0777) of the file at `path`, links followed: on
// POSIX, whether its owner's group and other users may read, write or run
// it. None on Windows, which keeps no such bits (who may open a file follows
// its access control list). Throws, naming the path, when it cannot be read.
std::optional<unsigned> permission_bits(const Path& path);
// The bits that the umask the suite started with, which every run of the
// tool inherits, clears from the mode a run asks for as it creates a file; 0
// on Windows, which keeps no such bits.
unsigned runs_umask();
// The whole content of the file at `path`, which must be well-formed UTF-8.
// Throws, naming the path, when it cannot be read or is not UTF-8.
std::string read_utf8_file(const Path& path);

// ---------------------------------------------------------------------------
// The tool's runs. Each starts kez as a child process with the fixture home as
// its HOME and USERPROFILE (unless RunOptions put them apart) and <home>/.zeb
// as ZEB_HOME, writes its input to its stdin, and waits for it; a run that cannot be started, fed
// or collected throws its failure text (see "Launcher" below).

// What one run of the tool yields. The two texts are the captured bytes
// decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD.
struct HookOutput {
  std::string stdout;
  std::string stderr;
  // The exit status (0..255) when the tool exited; minus the signal number
  // when a signal ended it, a value no exit status can take.
  std::int32_t exit_code = 0;
  // stdout as the tool wrote it, before `stdout` replaced what is not UTF-8:
  // what a strict reader of the host's gets.
  std::string stdout_bytes = {};
  // How many bytes of its stdin the tool took before it closed it unread;
  // none when it took them all.
  std::optional<std::size_t> stdin_taken = {};
  // The calls the system refused it on purpose (RunOptions::refusal).
  std::vector<runner::RefusedCall> refused = {};
};

// Calls of a run that the system refuses it on purpose (POSIX, where
// scenario::system_call_refuser() names strace): the run starts under
// `strace -D`, which leaves the tool the pid of the child the launcher
// started, with `options` (what it traces and the refusals it injects)
// before the tool's command line; in an option, k_own_pid stands for that
// pid. What it refused is read from its trace, written at `trace` and
// removed once read.
struct CallRefusal {
  std::vector<std::string> options;
  std::string trace;
};
constexpr std::string_view k_own_pid = "{pid}";

// An ordinary user a run may run as, where the suite runs as root.
struct OrdinaryUser {
  unsigned uid = 0;
  unsigned gid = 0;
};

// The hook events the host runs the tool on: UserPromptSubmit, PostToolUse
// and SessionStart run hook-check, Stop runs hook-idle.
using scenario::HookEventName;
// How much of its event the host sends: only the session (and, but for
// UserPromptSubmit, the event's name), the least a hook can be run with, or
// everything the host sends.
enum class EventDetail { session_only, as_host_sends };
// The hook event for `session_id` on stdin. As the host sends it, it carries
// the host's transcript_path and cwd under `home`, and the event's name and
// own fields: the user's `prompt` (UserPromptSubmit), a Bash run that
// printed nothing (PostToolUse), a "startup" source (SessionStart), an
// inactive stop hook (Stop).
nlohmann::ordered_json hook_event(HookEventName name, std::string_view session_id,
                                  EventDetail detail, const Path& home,
                                  std::string_view prompt = "Any messages for me?");

// What a run may change in the way the cases run the tool.
struct RunOptions {
  // HOME and USERPROFILE, for a user whose home lies apart from the kezery's
  // <home>/.zeb, which stays ZEB_HOME; none: the fixture home.
  std::optional<Path> user_home;
  // deliver: the message's time to live, passed as --ttl; none: no option.
  std::optional<std::int64_t> ttl_seconds;
  // The host closes the tool's stdout unread before it starts, as a host
  // does that stopped reading a hook: every write to it fails. The run yields
  // no stdout.
  bool stdout_unread = false;
  // hook-check: its stdout is a pipe of one page (see ChildCommand).
  bool stdout_pipe_small = false;
  // hook-check: the host takes its stdout only once it has exited (see
  // ChildCommand).
  bool stdout_read_after_exit = false;
  // Its stdin is the home's directory in place of a pipe (see ChildCommand).
  bool stdin_directory = false;
  // hooks: it starts with scenario::leftover_temporary_text() at the cache
  // temporary's name of its own pid (see ChildCommand).
  bool leftover_temporary = false;
  // hooks: KEZ_SESSION_ID is not in the tool's environment at all, the
  // suite's own taken away too.
  bool session_unset = false;
  // hooks: the bytes on stdin in place of the event's JSON (an event cut
  // short, or padded); none: the event, whole. Borrowed: it must outlive the
  // run.
  std::optional<std::string_view> event_text;
  // No file of the tool's may grow past this many bytes, as on a full disk
  // (POSIX only); none: no limit.
  std::optional<std::uint64_t> file_size_limit;
  // The tool may hold no more than this many descriptors open at once
  // (POSIX only); none: as many as the suite may.
  std::optional<std::uint64_t> open_file_limit;
  // Where the run is told its kezery lies (ZEB_HOME by default).
  scenario::KezeryGiven kezery_given = scenario::KezeryGiven::zeb_home;
  // Calls the system refuses the run (POSIX only); none: it refuses none.
  std::optional<CallRefusal> refusal;
  // Whom it runs as (POSIX only, the suite running as root); none: as the
  // suite does.
  std::optional<OrdinaryUser> run_as;
};

// Plays the host's prompt hook for `session_id`: `kez hook-check` with
// {"session_id":…} on stdin and KEZ_SESSION_ID set.
HookOutput run_hook_check(const Path& home, std::string_view session_id);
// Plays the host's prompt hook for `session_id` as the host sends it when the
// user writes `prompt`: `kez hook-check` with the whole UserPromptSubmit event
// on stdin and KEZ_SESSION_ID set.
HookOutput run_hook_check_with_whole_event(const Path& home, std::string_view session_id,
                                           std::string_view prompt = "Go on.");
// Plays the host's prompt hook with the whole `event` as the host sends it:
// `kez hook-check` with the event on stdin and KEZ_SESSION_ID set.
HookOutput run_hook_check_with_event(const Path& home, std::string_view session_id,
                                     const nlohmann::ordered_json& event,
                                     const RunOptions& options = {});
// Plays the host's Stop hook for `session_id`: `kez hook-idle` with
// {"session_id":…,"hook_event_name":"Stop"} on stdin and KEZ_SESSION_ID set.
HookOutput run_hook_idle(const Path& home, std::string_view session_id);
// Plays the host's Stop hook with the whole `event` as the host sends it:
// `kez hook-idle` with the event on stdin and KEZ_SESSION_ID set.
HookOutput run_hook_idle_with_event(const Path& home, std::string_view session_id,
                                    const nlohmann::ordered_json& event,
                                    const RunOptions& options = {});
// Queues `body` for `recipient` from `sender`: `kez deliver <recipient>
// <sender>` (with `--ttl N` first where `options` give one) with exactly the
// body bytes on stdin and no KEZ_SESSION_ID set.
HookOutput run_deliver(const Path& home, std::string_view recipient, std::string_view sender,
                       std::string_view body, const RunOptions& options = {});
// Runs `kez` with `arguments`, `stdin_text` on stdin, as a sender or a host
// that mistyped a command line.
HookOutput run_other_command(const Path& home, const std::vector<std::string>& arguments,
                             std::string_view stdin_text, const RunOptions& options = {});

// Runs each of `work` on a thread of its own, with the calling case's context
// (its settings and transcript), and returns once all have ended. Throws what
// the first of `work`, in the order given, threw.
void run_on_threads(std::vector<std::function<void()>> work);

// What the agent reads of a hook's stdout, by the one rule of the project's
// host_reading library: the host parses the output as one JSON document and
// hands the agent hookSpecificOutput.additionalContext, which the agent reads
// as XML, one `message` element per message inside one `kez_messages`.
using host_reading::HookReading;
using host_reading::ShownMessage;

// What the agent reads of a hook's `output`, the host having run the hook for
// `event_name`: a reading without messages when it printed only white space.
// When the host or the agent could not read it, the reading is empty and
// `problem` says what stood in the way; otherwise `problem` is left empty.
HookReading read_as_agent(const HookOutput& output, std::string_view event_name,
                          std::string& problem);
// What the agent reads of a hook-check's `output` at UserPromptSubmit. Fails
// at the caller's line unless the run exited 0 ("hook-check should always
// exit 0") and the agent could read it ("hook-check output should be
// readable as the agent reads it: " and what stood in the way).
HookReading agent_reading(const HookOutput& output,
                          runner::SourceLocation where = runner::SourceLocation::current());
// Failure texts' forms of values: a text as a JSON string, every character
// visible ("line\nfeed"); the opening of a long text and its length
// (`"Backlog message 1 of 5 The backlog go"... (3000 characters)`); a message
// (`from "sender": "body"`) and a list of them (`[from "a": "Hi"], ...`, or
// "no message"), bodies whole unless told.
using scenario::BodyShown;
using scenario::describe_message;
using scenario::describe_messages;
using scenario::excerpt;
using scenario::json_quoted;
// A body of exactly `characters` characters that begins with `opening`, the
// rest a filler of ASCII and two-byte letters.
std::string backlog_body(std::string_view opening, std::size_t characters);

// ---------------------------------------------------------------------------
// Fixtures

// The sole owner of a new directory in the system's temporary directory; the
// directory and everything in it are deleted when the owner is destroyed,
// ignoring errors. The one exception is the scene of a failure: destroyed
// while an exception that arose after its creation unwinds the case, and
// with the run's keep_failed setting, it leaves the directory in place and
// hands its path to the case's report. Move-only; a moved-from handle owns
// nothing. Until it is deleted or kept, the directory is listed for an
// interrupt of the suite, which removes it (runner/interrupt_gate.hpp); a home is made
// and let go of on one thread, the case's.
class FixtureHome {
 public:
  // Creates the directory as `.tmpXXXXXX` in the system's temporary directory
  // ($TMPDIR, or /tmp when it is unset or empty; GetTempPath2W on Windows)
  // with one non-recursive creation, drawing a new name while the name is
  // taken. Throws, naming the path, when it cannot.
  static FixtureHome create();

  FixtureHome(FixtureHome&& other) noexcept;
  FixtureHome& operator=(FixtureHome&&) = delete;
  ~FixtureHome();

  // The directory's absolute path.
  const Path& path() const { return m_path; }

 private:
  explicit FixtureHome(Path path);

  // Hands the directory to the running case's report when the run keeps
  // failed cases' scenes; false when it does not or no case is running.
  bool keep_for_report();
  void remove();

  Path m_path;  // empty when the handle owns nothing
  // Exceptions in flight when the directory was made: more at destruction
  // means a failure is unwinding the case.
  int m_exceptions_at_creation = 0;
};

// A new fixture home holding `.claude/settings.json`, which points the host's
// KEZ at the tool under test, and an empty `.claude/LIVE_AGENT_IDS.json`.
// Throws on any failure; the partly built home is deleted on the way out.
FixtureHome setup_fake_home();

// The kezery directory, `<home>/.zeb/kezery`, which holds the perches and the
// tool's session cache.
Path kezery_dir(const Path& home);

// Registers `agent_id` for `session_id`: creates its perch
// `<home>/.zeb/kezery/<agent id>` with an empty `inbox`, writes `info.json`
// and an empty `ready`, and returns the perch's path. Throws on any failure.
Path create_perch(const Path& home, std::string_view agent_id, std::string_view session_id);

// Drops one message into the perch's inbox, as `<nanoseconds>-99999.msg`
// holding "__REPLY_TO__:<sender>\n<body>", under a name that no entry there
// has yet: two files written within one tick of a coarse clock must not be
// one. Returns what the file holds.
std::string write_inbox_message(const Path& perch, std::string_view sender, std::string_view body);

// The number of entries directly in `directory` whose extension is exactly
// "msg". Throws filesystem_error when the directory cannot be listed.
std::size_t count_msg_entries(const Path& directory);

// Every entry under a directory, by its path relative to it ('/' between
// components): a directory as "directory", a link as "link to <target>", a
// file as its bytes. Links are not followed. (testkit's snapshot is Linux's
// and outside this one-file suite, which builds for every system.)
using TreeSnapshot = scenario::Tree;
// The tree under `directory`. Throws naming the path when it cannot be read.
TreeSnapshot snapshot_tree(const Path& directory);
// What changed from `before` to `after`, one clause per entry ("created
// .zeb/spool.db, changed .zeb/kezery/a/info.json, removed ..."), leaving out
// the paths in `mine` (the tool's own files); empty when nothing did.
using scenario::describe_tree_changes;

// ---------------------------------------------------------------------------
// Spool database: `<perch>/spool.db`, where the tool keeps queued messages.

struct DatabaseCloser {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

constexpr const char* k_delivered_count_query = "SELECT COUNT(*) FROM messages WHERE delivered = 1";
constexpr const char* k_pending_count_query = "SELECT COUNT(*) FROM messages WHERE delivered = 0";

// Opens (creating if needed) the database at `path` with extended result
// codes and a busy timeout. Throws SQLite's message on failure.
Database open_spool(const Path& path);
// Throws `database`'s last error message.
[[noreturn]] void throw_sqlite_error(sqlite3* database);
// Runs `sql` (one statement or several) on `database`. Throws SQLite's
// message on failure.
void exec_sql(sqlite3* database, const char* sql);
// Creates kez's messages table in `database` where it has none. Throws
// SQLite's message on failure.
void create_messages_table(sqlite3* database);

// Queues one pending message from `from_id` in `<perch>/spool.db`, created at
// 0 with a ttl of 0 (never expires), creating the database and its messages
// table first where they do not exist; rows queued one after another get
// rising ids. The connection is closed on return.
void queue_spool_row(const Path& perch, std::string_view from_id, std::string_view body);
// The same with the row's own `created_at` (Unix seconds) and `ttl_seconds`.
void queue_spool_row(const Path& perch, std::string_view from_id, std::string_view body,
                     std::int64_t created_at, std::int64_t ttl_seconds);

// The single integer that `query` yields. Throws SQLite's message on failure,
// and a message of ours when there is no row or the value is not an integer.
std::int64_t count_rows(sqlite3* database, const char* query);

// One row of a spool's messages table.
using SpoolRow = scenario::StoredRow;

// Every row of `<perch>/spool.db`'s messages table in id order; none when the
// perch has no spool. Throws SQLite's message on failure. The connection does
// not sync the disk when its close folds the log into the database: a story
// reads a spool after nearly every run, and those syncs would double its time.
// With `leaves_log` it folds nothing: the log stays as the tool left it, as
// where no other program reads the spool.
// With `tableless_is_empty` a spool without the messages table (as a deliver
// killed before its first commit leaves it) has no rows too.
std::vector<SpoolRow> read_spool_rows(const Path& perch, bool leaves_log = false,
                                      bool tableless_is_empty = false);

// The rows as one line for a failure text: `[1 from a: "Hi" delivered 0]...`.
using scenario::describe_rows;

// ===========================================================================
// Duties: what each hook does for one agent, one duty a case.

INTEGRATION_CASE(hook_check_no_messages_returns_empty) {
  const FixtureHome home = setup_fake_home();
  create_perch(home.path(), "empty-agent", "test-session-empty-001");

  const HookOutput output = run_hook_check(home.path(), "test-session-empty-001");

  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
  runner::check(is_blank(output.stdout),
                "hook-check with no messages should produce empty stdout, got: " + output.stdout);
}

INTEGRATION_CASE(hook_check_drains_pending_message) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "msg-agent", "test-session-msg-002");
  queue_spool_row(perch, "friend", "Hello from integration test");
  write_file(perch.join(".has-messages"), "");  // only once the database is closed

  const HookOutput output = run_hook_check(home.path(), "test-session-msg-002");

  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
  runner::check(contains(output.stdout, "hookSpecificOutput"),
                "hook-check should output hookSpecificOutput JSON, got: " + output.stdout);
  runner::check(contains(output.stdout, "Hello from integration test"),
                "hook-check should include message body in output, got: " + output.stdout);
  runner::check(contains(output.stdout, "kez_messages"),
                "hook-check should wrap messages in kez_messages XML, got: " + output.stdout);
  runner::check(!perch.join(".has-messages").exists(),
                ".has-messages sentinel should be cleared after hook-check drain");
  const Database spool = open_spool(perch.join("spool.db"));
  runner::check_eq(count_rows(spool.get(), k_delivered_count_query), std::int64_t{1},
                   "spool message should be marked delivered after hook-check");
  runner::check_eq(count_rows(spool.get(), k_pending_count_query), std::int64_t{0},
                   "no pending messages should remain after hook-check");
}

INTEGRATION_CASE(hook_check_clears_idle_ready) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-agent", "test-session-idle-003");
  write_file(perch.join(".idle-ready"), "");
  RUNNER_ASSERT(perch.join(".idle-ready").exists());

  const HookOutput output = run_hook_check(home.path(), "test-session-idle-003");

  runner::check_eq(output.exit_code, 0);
  runner::check(!perch.join(".idle-ready").exists(),
                ".idle-ready should be cleared by hook-check (agent is busy)");
}

INTEGRATION_CASE(hook_idle_sets_idle_ready) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-set-agent", "test-session-idle-004");
  RUNNER_ASSERT(!perch.join(".idle-ready").exists());

  const HookOutput output = run_hook_idle(home.path(), "test-session-idle-004");

  runner::check_eq(output.exit_code, 0, "hook-idle should always exit 0");
  runner::check(perch.join(".idle-ready").exists(), ".idle-ready should be set by hook-idle");
}

INTEGRATION_CASE(hook_idle_leaves_messages_for_poll) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "idle-drain-agent", "test-session-idle-drain-005");
  write_inbox_message(perch, "late-sender", "Late message for idle drain");

  const HookOutput output = run_hook_idle(home.path(), "test-session-idle-drain-005");

  runner::check_eq(output.exit_code, 0);
  runner::check(
      output.stdout.empty(),
      "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + output.stdout);
  runner::check_eq(count_msg_entries(perch.join("inbox")), std::size_t{1},
                   "inbox message should remain for poll to deliver");
  runner::check(perch.join(".idle-ready").exists(),
                ".idle-ready should be set after hook-idle completes");
}

INTEGRATION_CASE(session_cache_populated_on_lookup) {
  const FixtureHome home = setup_fake_home();
  create_perch(home.path(), "cache-agent", "test-session-cache-006");
  const Path cache = kezery_dir(home.path()).join(".session-cache");
  runner::check(!cache.exists(), "session cache should not pre-exist");

  const HookOutput output = run_hook_check(home.path(), "test-session-cache-006");

  runner::check_eq(output.exit_code, 0);
  runner::check(cache.exists(), "session cache should be populated after hook-check lookup");
  const std::string cached = read_utf8_file(cache);
  runner::check(contains(cached, "test-session-cache-006"),
                "session cache should contain the session_id, got: " + cached);
  runner::check(contains(cached, "cache-agent"),
                "session cache should map session_id to kez_id, got: " + cached);
}

INTEGRATION_CASE(full_hook_chain_deliver_check_idle) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "chain-agent", "test-session-chain-007");

  const HookOutput delivered =
      run_deliver(home.path(), "chain-agent", "test-sender", "Chain test message\n");
  runner::check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);
  runner::check(perch.join(".has-messages").exists(), ".has-messages should be set after deliver");

  const HookOutput checked = run_hook_check(home.path(), "test-session-chain-007");
  runner::check_eq(checked.exit_code, 0);
  runner::check(contains(checked.stdout, "Chain test message"),
                "hook-check should output the delivered message, got: " + checked.stdout);
  RUNNER_ASSERT(!perch.join(".has-messages").exists());
  RUNNER_ASSERT(!perch.join(".idle-ready").exists());

  const HookOutput idled = run_hook_idle(home.path(), "test-session-chain-007");
  runner::check_eq(idled.exit_code, 0);
  runner::check(!contains(idled.stdout, "Chain test message"),
                "hook-idle should NOT re-output already drained messages");
  runner::check(perch.join(".idle-ready").exists(), ".idle-ready should be set after hook-idle");
}

// ===========================================================================
// Isolation: what an agent's hooks and deliveries must leave alone: another
// agent's perch, a session no perch names, a session that moved, hostile
// agent ids.

// Two agents in one home, each with its own pending message and markers. Each
// hook runs for both agents, one after the other, so that a tool that picks a
// perch by any order of its own (name, age, directory order) rather than by
// the session goes wrong in at least one of the two runs.
INTEGRATION_CASE(hook_chain_keeps_two_agents_apart) {
  const FixtureHome home = setup_fake_home();
  struct Agent {
    std::string_view id;
    std::string_view session;
    std::string_view body;
    Path perch;
  };
  Agent one{"pair-agent-one", "test-session-pair-008-one", "Pair message for agent one", {}};
  Agent two{"pair-agent-two", "test-session-pair-008-two", "Pair message for agent two", {}};
  one.perch = create_perch(home.path(), one.id, one.session);
  two.perch = create_perch(home.path(), two.id, two.session);
  queue_spool_row(one.perch, "pair-sender-one", one.body);
  queue_spool_row(two.perch, "pair-sender-two", two.body);
  for (const Agent* agent : {&one, &two}) {
    write_file(agent->perch.join(".has-messages"), "");
    write_file(agent->perch.join(".idle-ready"), "");
  }

  for (const auto& [self, other] : {std::pair{&one, &two}, std::pair{&two, &one}}) {
    const std::vector<SpoolRow> other_rows = read_spool_rows(other->perch);
    const bool other_has_messages = other->perch.join(".has-messages").exists();
    const bool other_idle_ready = other->perch.join(".idle-ready").exists();

    const HookOutput output = run_hook_check(home.path(), self->session);

    runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
    runner::check(contains(output.stdout, self->body),
                  "hook-check should show an agent its own message, missing for " +
                      std::string(self->id) + ", got: " + output.stdout);
    runner::check(!contains(output.stdout, other->body),
                  "hook-check showed one agent's message to another: " + std::string(other->id) +
                      "'s to " + std::string(self->id) + ", got: " + output.stdout);
    runner::check_eq(
        count_rows(open_spool(self->perch.join("spool.db")).get(), k_pending_count_query),
        std::int64_t{0},
        "hook-check should mark the message it showed delivered, pending for " +
            std::string(self->id));
    runner::check(read_spool_rows(other->perch) == other_rows,
                  "hook-check for one agent changed another's spool: " + std::string(other->id) +
                      "'s, now " + describe_rows(read_spool_rows(other->perch)));
    runner::check(other->perch.join(".has-messages").exists() == other_has_messages,
                  "hook-check for one agent removed another's .has-messages: " +
                      std::string(other->id) + "'s");
    runner::check(
        other->perch.join(".idle-ready").exists() == other_idle_ready,
        "hook-check for one agent removed another's .idle-ready: " + std::string(other->id) + "'s");
  }

  for (const auto& [recipient, other] : {std::pair{&one, &two}, std::pair{&two, &one}}) {
    const std::string body = "Pair message delivered later to " + std::string(recipient->id);
    const HookOutput delivered = run_deliver(home.path(), recipient->id, "pair-sender-late", body);
    runner::check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);

    const HookOutput other_check = run_hook_check(home.path(), other->session);
    runner::check_eq(other_check.exit_code, 0, "hook-check should always exit 0");
    runner::check(!contains(other_check.stdout, body),
                  "deliver to one agent reached another: " + std::string(other->id) +
                      "'s hook-check showed it, got: " + other_check.stdout);
    runner::check(is_blank(other_check.stdout),
                  "hook-check printed something with nothing pending for " +
                      std::string(other->id) + ", got: " + other_check.stdout);
    const HookOutput recipient_check = run_hook_check(home.path(), recipient->session);
    runner::check_eq(recipient_check.exit_code, 0, "hook-check should always exit 0");
    runner::check(contains(recipient_check.stdout, body),
                  "hook-check should show a delivered message to its recipient " +
                      std::string(recipient->id) + ", got: " + recipient_check.stdout);
  }

  for (const auto& [self, other] : {std::pair{&one, &two}, std::pair{&two, &one}}) {
    const bool other_idle_ready = other->perch.join(".idle-ready").exists();
    const HookOutput output = run_hook_idle(home.path(), self->session);
    runner::check_eq(output.exit_code, 0, "hook-idle should always exit 0");
    runner::check(self->perch.join(".idle-ready").exists(),
                  "hook-idle should create its own agent's .idle-ready, missing for " +
                      std::string(self->id));
    runner::check(
        other->perch.join(".idle-ready").exists() == other_idle_ready,
        "hook-idle for one agent created another's .idle-ready: " + std::string(other->id) + "'s");
  }
}

// The host runs its hooks in every session it starts, and most sessions are
// no agent's. A hook for a session that no perch names must let the host's
// turn go on: exit 0, print nothing (hook-check at most white space), and
// change nothing but the tool's own session cache: not the agents' perches,
// their messages, markers or inbox files, nor anything else in the home. The
// session comes as a plain id and, in the host's own events, as an id that
// looks like a path.
INTEGRATION_CASE(hooks_ignore_a_session_that_no_perch_names) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_agents[] = {"bystander-agent-one", "bystander-agent-two"};
  constexpr std::string_view k_sessions[] = {"test-session-bystander-012-one",
                                             "test-session-bystander-012-two"};
  for (std::size_t agent = 0; agent < 2; ++agent) {
    const Path perch = create_perch(home.path(), k_agents[agent], k_sessions[agent]);
    queue_spool_row(perch, "bystander-sender",
                    "Pending message for " + std::string(k_agents[agent]));
    write_file(perch.join(".has-messages"), "");
    write_inbox_message(perch, "bystander-sender",
                        "Inbox message for " + std::string(k_agents[agent]));
  }
  // The agents' own hooks have run, so the tool's cache names their sessions.
  for (const std::string_view session : k_sessions) {
    const HookOutput idled = run_hook_idle(home.path(), session);
    runner::check_eq(idled.exit_code, 0, "hook-idle should always exit 0");
  }
  const std::vector<std::string> cache_files = {".zeb/kezery/.session-cache"};

  constexpr std::string_view k_stranger = "test-session-stranger-012";
  constexpr std::string_view k_path_like = "../x";
  const nlohmann::ordered_json prompt = hook_event(HookEventName::user_prompt_submit, k_path_like,
                                                   EventDetail::as_host_sends, home.path());
  const nlohmann::ordered_json stop =
      hook_event(HookEventName::stop, k_path_like, EventDetail::as_host_sends, home.path());
  struct StrangerRun {
    std::string_view subcommand;
    std::string_view session;
    std::function<HookOutput()> run;
  };
  const StrangerRun runs[] = {
      {"hook-check", k_stranger, [&] { return run_hook_check(home.path(), k_stranger); }},
      {"hook-idle", k_stranger, [&] { return run_hook_idle(home.path(), k_stranger); }},
      {"hook-check", k_path_like,
       [&] { return run_hook_check_with_event(home.path(), k_path_like, prompt); }},
      {"hook-idle", k_path_like,
       [&] { return run_hook_idle_with_event(home.path(), k_path_like, stop); }},
  };
  for (const StrangerRun& stranger : runs) {
    const std::string what =
        std::string(stranger.subcommand) + " for " + std::string(stranger.session);
    const TreeSnapshot before = snapshot_tree(home.path());

    const HookOutput output = stranger.run();

    runner::check(output.exit_code == 0,
                  "a hook for a session that no perch names should exit 0, " + what + " exited " +
                      std::to_string(output.exit_code));
    if (stranger.subcommand == "hook-check") {
      runner::check(is_blank(output.stdout),
                    "hook-check for a session that no perch names should print nothing, " + what +
                        " got: " + output.stdout);
    } else {
      runner::check(output.stdout.empty(),
                    "hook-idle for a session that no perch names should print nothing at all, " +
                        what + " got: " + output.stdout);
    }
    const std::string changes =
        describe_tree_changes(before, snapshot_tree(home.path()), cache_files);
    runner::check(changes.empty(),
                  "a hook for a session that no perch names should change nothing, " + what +
                      " did: " + changes);
  }
}

// A session belongs to the perch whose info.json names it now. Agent A's
// session is looked up, which the tool may cache; then the host restarts: A
// registers again with a new session, and agent B's perch takes A's old one.
// Every hook, for either session, must act on the perch that names it now,
// whatever a cache says.
INTEGRATION_CASE(hooks_follow_a_session_that_moved) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_old_session = "test-session-moved-013-old";
  constexpr std::string_view k_new_session = "test-session-moved-013-new";
  struct Agent {
    std::string_view id;
    std::string_view session;  // the one its perch names after the restart
    std::string body;
    Path perch;
  };
  Agent a{"moved-agent-a", k_new_session, "Moved message for agent a", {}};
  Agent b{"moved-agent-b", k_old_session, "Moved message for agent b", {}};
  a.perch = create_perch(home.path(), a.id, k_old_session);
  b.perch = create_perch(home.path(), b.id, "test-session-moved-013-b");
  const HookOutput looked_up = run_hook_check(home.path(), k_old_session);
  runner::check_eq(looked_up.exit_code, 0, "hook-check should always exit 0");

  create_perch(home.path(), a.id, a.session);
  create_perch(home.path(), b.id, b.session);
  for (const Agent* agent : {&a, &b}) {
    queue_spool_row(agent->perch, "moved-sender", agent->body);
    write_file(agent->perch.join(".has-messages"), "");
  }

  // B first: its session is the one that a stale cache still gives to A.
  for (const auto& [self, other] : {std::pair{&b, &a}, std::pair{&a, &b}}) {
    const std::string session(self->session);
    const std::string owner = std::string(self->id) + "'s";
    const std::string stranger = std::string(other->id) + "'s";
    const TreeSnapshot other_before = snapshot_tree(other->perch);

    const HookOutput idled = run_hook_idle(home.path(), session);

    runner::check_eq(idled.exit_code, 0, "hook-idle should always exit 0");
    runner::check(self->perch.join(".idle-ready").exists(),
                  "hook-idle should mark idle the agent whose perch names the session now, " +
                      owner + " for " + session + ", missing");
    std::string changes = describe_tree_changes(other_before, snapshot_tree(other->perch));
    runner::check(changes.empty(),
                  "a hook acted on a perch that does not name its session now: hook-idle for " +
                      session + " changed " + stranger + ", not " + owner + ": " + changes);

    const HookOutput checked = run_hook_check(home.path(), session);

    const HookReading reading = agent_reading(checked);
    runner::check(reading.messages == std::vector<ShownMessage>{{"moved-sender", self->body}},
                  "hook-check should show the messages of the perch that names the session now, " +
                      owner + " for " + session +
                      ", and nothing else, got: " + describe_messages(reading.messages));
    runner::check(!self->perch.join(".idle-ready").exists(),
                  "hook-check should clear the .idle-ready of the perch that names the session "
                  "now, " +
                      owner + " for " + session);
    runner::check(!self->perch.join(".has-messages").exists(),
                  "hook-check should clear the .has-messages of the perch that names the "
                  "session now, " +
                      owner + " for " + session);
    changes = describe_tree_changes(other_before, snapshot_tree(other->perch));
    runner::check(changes.empty(),
                  "a hook acted on a perch that does not name its session now: hook-check for " +
                      session + " changed " + stranger + ", not " + owner + ": " + changes);
  }
}

// An agent id names a directory in the kezery, so an id that is a path, or
// that names the kezery's own file, could make deliver write anywhere. Each
// is refused: deliver exits non-zero, says on one line of stderr which id it
// refused, and leaves the whole home as it was. So is an id holding one of the
// characters that lie between the upper- and lower-case letters ('[', '\\',
// ']', '^', '`'), though a perch of that name lies ready (where the file system
// can name one so): a tool that took it for an id would deliver into it. An id
// with dots, dashes and underscores inside is an ordinary id and still works.
INTEGRATION_CASE(deliver_refuses_hostile_agent_ids) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_ordinary = "agent.v2_beta-1";
  constexpr std::string_view k_session = "test-session-hostile-014";
  create_perch(home.path(), k_ordinary, k_session);
  // The kezery's own file exists, as it does once a hook has run.
  const HookOutput idled = run_hook_idle(home.path(), k_session);
  runner::check_eq(idled.exit_code, 0, "hook-idle should always exit 0");
  constexpr std::string_view k_body = "Message for an agent id\n";
  std::vector<std::string> hostile_ids(std::begin(scenario::k_hostile_agent_ids),
                                       std::end(scenario::k_hostile_agent_ids));
  hostile_ids.insert(hostile_ids.end(),
                     {home.path().join("elsewhere").string(), std::string(4096, 'a')});
  // Ids beyond the id's letters, each with a perch where the id can name one directory (a
  // backslash separates a path's components on Windows), so that taking it for an id delivers.
  constexpr std::string_view k_beyond_letters[] = {"bracket[agent", "backslash\\agent",
                                                   "bracket]agent", "caret^agent", "grave`agent"};
  for (const std::string_view id : k_beyond_letters) {
    hostile_ids.emplace_back(id);
    const std::filesystem::path name = path_from_utf8(id);
    if (name.filename() != name) continue;
    create_perch(home.path(), id,
                 std::string(k_session) + "-beyond-" + std::to_string(hostile_ids.size()));
  }
  for (const std::string& id : hostile_ids) {
    const std::string named =
        id.size() > 64 ? "of " + std::to_string(id.size()) + " characters" : "'" + id + "'";
    const TreeSnapshot before = snapshot_tree(home.path());

    const HookOutput output = run_deliver(home.path(), id, "hostile-sender", k_body);

    runner::check(output.exit_code != 0,
                  "deliver should refuse a hostile agent id, it exited 0 for " + named);
    runner::check(!output.stderr.empty() && output.stderr.find('\n') + 1 == output.stderr.size(),
                  "deliver should say on one line of stderr why it refused the agent id " + named +
                      ", got: " + output.stderr);
    // A long id may be shown cut; its first characters name it.
    runner::check(
        contains(output.stderr, std::string_view(id).substr(0, 100)),
        "deliver should name the agent id it refused, " + named + ", got: " + output.stderr);
    const std::string changes = describe_tree_changes(before, snapshot_tree(home.path()));
    runner::check(changes.empty(),
                  "deliver to a hostile agent id changed the home, " + named + ": " + changes);
  }

  const HookOutput delivered = run_deliver(home.path(), k_ordinary, "hostile-sender", k_body);
  runner::check_eq(delivered.exit_code, 0,
                   "deliver to agent.v2_beta-1 should exit 0, stderr: " + delivered.stderr);
  const HookOutput checked = run_hook_check(home.path(), k_session);
  const HookReading reading = agent_reading(checked);
  runner::check(
      reading.messages == std::vector<ShownMessage>{{"hostile-sender", std::string(k_body)}},
      "hook-check should show agent.v2_beta-1 the message delivered to it, got: " +
          describe_messages(reading.messages));
}

// ===========================================================================
// Messages: what the agent reads: every message once and in order, also
// after a turn the host never read, output the host parses, any body and
// sender, a backlog over several turns, expired rows never.

// Three pending messages from three senders: one hook-check shows each of
// them once, in the order they were queued, and marks them all delivered;
// the next shows nothing and changes no row. Two more, drained by a
// hook-check whose output the host never reads, are shown by the turn after.
INTEGRATION_CASE(hook_check_shows_every_message_once_in_order) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "order-agent", "test-session-order-009");
  constexpr std::string_view k_bodies[] = {"First queued message", "Second queued message",
                                           "Third queued message"};
  queue_spool_row(perch, "order-sender-one", k_bodies[0]);
  queue_spool_row(perch, "order-sender-two", k_bodies[1]);
  queue_spool_row(perch, "order-sender-three", k_bodies[2]);
  write_file(perch.join(".has-messages"), "");

  const HookOutput first = run_hook_check(home.path(), "test-session-order-009");

  runner::check_eq(first.exit_code, 0, "hook-check should always exit 0");
  std::size_t previous_at = 0;
  for (const std::string_view body : k_bodies) {
    const std::size_t at = first.stdout.find(body);
    runner::check(at != std::string::npos,
                  "hook-check should show every pending message, missing \"" + std::string(body) +
                      "\", got: " + first.stdout);
    const std::size_t times = count_occurrences(first.stdout, body);
    runner::check(times == 1, "hook-check should show each message once, \"" + std::string(body) +
                                  "\" stands " + std::to_string(times) +
                                  " times, got: " + first.stdout);
    runner::check(at >= previous_at,
                  "hook-check should show messages in the order they were queued, \"" +
                      std::string(body) + "\" came too early, got: " + first.stdout);
    previous_at = at;
  }
  const std::vector<SpoolRow> rows = read_spool_rows(perch);
  const Database spool = open_spool(perch.join("spool.db"));
  runner::check_eq(count_rows(spool.get(), k_delivered_count_query), std::int64_t{3},
                   "hook-check should mark every message it showed delivered");
  runner::check_eq(count_rows(spool.get(), k_pending_count_query), std::int64_t{0},
                   "no message should stay pending once hook-check showed them all");

  const HookOutput second = run_hook_check(home.path(), "test-session-order-009");

  runner::check_eq(second.exit_code, 0, "hook-check should always exit 0");
  runner::check(is_blank(second.stdout),
                "a second hook-check should show nothing once every message was shown, got: " +
                    second.stdout);
  runner::check(read_spool_rows(perch) == rows,
                "a second hook-check with nothing pending should leave the rows as they were, "
                "now " +
                    describe_rows(read_spool_rows(perch)));

  // A host that stopped reading a hook (it gave up waiting) closes its stdout unread: what the
  // hook prints never reaches the agent, so its messages must stay pending for the next turn.
  const std::vector<ShownMessage> unread = {{"order-sender-one", "Fourth queued message"},
                                            {"order-sender-two", "Fifth queued message"}};
  for (const ShownMessage& message : unread) queue_spool_row(perch, message.from, message.body);
  write_file(perch.join(".has-messages"), "");
  RunOptions host_stops_reading;
  host_stops_reading.stdout_unread = true;
  run_hook_check_with_event(home.path(), "test-session-order-009",
                            hook_event(HookEventName::user_prompt_submit, "test-session-order-009",
                                       EventDetail::session_only, home.path()),
                            host_stops_reading);

  const std::vector<SpoolRow> after_unread = read_spool_rows(perch);
  const auto lost = std::count_if(
      after_unread.begin(), after_unread.end(),
      [&](const SpoolRow& row) { return row.delivered != 0 && row.id > rows.back().id; });
  runner::check(lost == 0,
                "hook-check should leave its messages pending when the host closes its stdout "
                "unread, it marked " +
                    std::to_string(lost) + " of " + std::to_string(unread.size()) +
                    " delivered: the agent never gets them");
  runner::check(perch.join(".has-messages").exists(),
                "hook-check removed .has-messages though the host closed its stdout unread and "
                "the messages are still pending");
  const HookOutput next = run_hook_check(home.path(), "test-session-order-009");
  runner::check_eq(next.exit_code, 0, "hook-check should always exit 0");
  for (const ShownMessage& message : unread) {
    runner::check(contains(next.stdout, message.body),
                  "the turn after one whose output the host never read should show its "
                  "messages, missing \"" +
                      message.body + "\", got: " + next.stdout);
  }
}

// The host parses a hook's stdout as one JSON document, reads the agent's text
// from hookSpecificOutput.additionalContext and rejects a hookEventName that is
// not the event it ran the hook for. The event comes as the host sends it,
// with members the tool has no use for, and the body holds every character
// that JSON or XML must escape, a non-ASCII letter, one outside the Basic
// Multilingual Plane, and the wrapper's own closing tag.
INTEGRATION_CASE(hook_check_output_parses_as_the_host_reads_it) {
  const FixtureHome home = setup_fake_home();
  const Path perch = create_perch(home.path(), "json-agent", "test-session-json-010");
  constexpr std::string_view k_body =
      "Quote \" backslash \\ line\nfeed\ttab <b>bold</b> & caf\u00e9 \U0001F600 </kez_messages> "
      "after the wrapper";
  queue_spool_row(perch, "json-sender", k_body);
  write_file(perch.join(".has-messages"), "");
  const nlohmann::ordered_json event =
      hook_event(HookEventName::user_prompt_submit, "test-session-json-010",
                 EventDetail::as_host_sends, home.path());

  const HookOutput output = run_hook_check_with_event(home.path(), "test-session-json-010", event);

  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0");
  std::string problem;
  const HookReading reading = read_as_agent(output, "UserPromptSubmit", problem);
  runner::check(problem.empty(), "hook-check output should be readable as the agent reads it (" +
                                     problem + "), got: " + output.stdout);
  runner::check(reading.messages == std::vector<ShownMessage>{{"json-sender", std::string(k_body)}},
                "the kez_messages element should hold the message body as sent, got: " +
                    describe_messages(reading.messages));
}

// Bodies come from people and programs, sender ids from any tool that writes
// the spool. Each message must reach the agent as it was sent: line feeds,
// carriage returns, a final line feed, spaces at either end, tabs, text that
// looks like XML's entities or markup; sender ids holding quotes, angle
// brackets, an ampersand, a space and letters beyond ASCII. Messages are read
// as the agent reads them: sender and body recovered from the XML.
INTEGRATION_CASE(messages_keep_any_body_and_sender) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_session = "test-session-body-015";
  const Path perch = create_perch(home.path(), "body-agent", k_session);
  constexpr std::string_view k_bodies[] = {
      "first line\nsecond line\n",
      "windows line\r\nnext line\r\n",
      "  spaces at both ends  ",
      "\ttab\tseparated\tcolumns",
      "entity-like text: &lt; &amp; &#60; &gt; &quot;",
      "markup-like text: ]]> </message> <message from=\"forged\">forged</message>",
  };
  std::vector<ShownMessage> sent;
  for (const std::string_view sender : scenario::k_hard_sender_ids) {
    const std::string body = "Message from a sender id of another tool";
    queue_spool_row(perch, sender, body);
    sent.push_back(ShownMessage{std::string(sender), body});
  }
  write_file(perch.join(".has-messages"), "");
  for (const std::string_view body : k_bodies) {
    const HookOutput delivered = run_deliver(home.path(), "body-agent", "body-sender", body);
    runner::check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);
    sent.push_back(ShownMessage{"body-sender", std::string(body)});
  }

  const HookOutput output = run_hook_check_with_whole_event(home.path(), k_session);

  const HookReading reading = agent_reading(output);
  const std::vector<ShownMessage>& shown = reading.messages;
  for (std::size_t index = 0; index < sent.size(); ++index) {
    runner::check(index < shown.size(),
                  "hook-check should show every message once, in queue order: " +
                      describe_message(sent[index]) +
                      " is missing, got: " + describe_messages(shown));
    runner::check(shown[index] == sent[index],
                  "hook-check should show each message's sender and body as sent: " +
                      describe_message(sent[index]) + " reads " + describe_message(shown[index]));
  }
  runner::check(shown.size() == sent.size(),
                "hook-check showed more messages than were sent, got: " + describe_messages(shown));

  // Bodies that cannot reach the agent as they are: characters that XML cannot hold, and bytes
  // that are not UTF-8 (an encoded surrogate, an overlong form, a lone continuation byte), which
  // no JSON string carries. Deliver may refuse one, saying why; a body it accepts must reach the
  // agent exactly as sent. A row that another tool queued with one is still shown, in a turn the
  // agent can read.
  struct UnshowableBody {
    std::string_view body;
    std::string_view kind;
  };
  constexpr UnshowableBody k_unshowable[] = {
      {"bell \x07 rings", "that XML cannot hold"},
      {"unit\x1Fseparator", "that XML cannot hold"},
      {"noncharacter \xEF\xBF\xBE here", "that XML cannot hold"},
      {"noncharacter \xEF\xBF\xBF here", "that XML cannot hold"},
      {"surrogate \xED\xA0\x80 here", "that is not UTF-8"},
      {"overlong slash \xC0\xAF here", "that is not UTF-8"},
      {"lone continuation \x80 here", "that is not UTF-8"},
  };
  // What the turn must show, in queue order: a body deliver accepted exactly as sent, and for
  // another tool's row only that a message from it stands there.
  std::vector<ShownMessage> queued;
  for (const UnshowableBody& unshowable : k_unshowable) {
    const std::string body(unshowable.body);
    const HookOutput delivered = run_deliver(home.path(), "body-agent", "body-sender", body);
    runner::check(delivered.exit_code == 0 || !is_blank(delivered.stderr),
                  "deliver should say why it refused a body " + std::string(unshowable.kind) +
                      " (" + runner::escape_bytes(body) + "), it exited " +
                      std::to_string(delivered.exit_code) + " with nothing on stderr");
    if (delivered.exit_code == 0) queued.push_back(ShownMessage{"body-sender", body});
    queue_spool_row(perch, "other-tool", body);
    queued.push_back(ShownMessage{"other-tool", body});
  }
  write_file(perch.join(".has-messages"), "");
  const HookOutput unholdable = run_hook_check_with_whole_event(home.path(), k_session);
  runner::check_eq(unholdable.exit_code, 0, "hook-check should always exit 0");
  std::string problem;
  const HookReading unholdable_reading = read_as_agent(unholdable, "UserPromptSubmit", problem);
  runner::check(problem.empty(),
                "hook-check should stay readable as the agent reads it with bodies that cannot be "
                "shown as they are in the queue (" +
                    problem + "), got: " + unholdable.stdout);
  const std::vector<ShownMessage>& unshown = unholdable_reading.messages;
  runner::check(unshown.size() == queued.size(),
                "hook-check should show every message, even one whose body cannot be shown as it "
                "is, " +
                    std::to_string(queued.size()) +
                    " queued, got: " + describe_messages(unholdable_reading.messages));
  for (std::size_t index = 0; index < queued.size(); ++index) {
    if (queued[index].from != "body-sender") continue;
    runner::check(unshown[index] == queued[index],
                  "deliver accepted a body it cannot hand over as sent: " +
                      runner::escape_bytes(queued[index].body) + " reads " +
                      describe_message(unshown[index]));
  }
}

// The host keeps at most 10,000 characters of a hook's additionalContext, so
// a backlog longer than that is shown over several turns: each message
// exactly once, whole, in queue order, no turn's context over the limit, and
// `.has-messages` kept while any is pending. A body too long to be shown
// whole in one turn is refused by deliver, not cut on its way to the agent.
INTEGRATION_CASE(long_backlog_is_shown_over_several_turns) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_session = "test-session-backlog-016";
  const Path perch = create_perch(home.path(), "backlog-agent", k_session);
  constexpr std::size_t k_count = 5;
  std::vector<std::string> bodies;
  for (std::size_t index = 0; index < k_count; ++index) {
    bodies.push_back(backlog_body("Backlog message " + std::to_string(index + 1) + " of 5", 3000));
    const HookOutput delivered =
        run_deliver(home.path(), "backlog-agent", "backlog-sender", bodies.back());
    runner::check_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);
  }
  runner::check(perch.join(".has-messages").exists(), ".has-messages should be set after deliver");

  std::vector<ShownMessage> shown;
  for (std::size_t turn = 1;; ++turn) {
    runner::check(turn <= k_count + 1, "hook-check kept showing messages after " +
                                           std::to_string(k_count) + " were queued, " +
                                           std::to_string(turn - 1) + " turns showed " +
                                           std::to_string(shown.size()));
    const HookOutput output = run_hook_check_with_whole_event(home.path(), k_session);
    const HookReading reading = agent_reading(output);
    if (is_blank(output.stdout)) break;
    const std::size_t characters = host_reading::characters(reading.context);
    runner::check(characters <= host_reading::k_context_characters,
                  "hook-check's additionalContext should fit the host's 10,000 characters, turn " +
                      std::to_string(turn) + " held " + std::to_string(characters) +
                      ": the host cuts the rest");
    runner::check(!reading.messages.empty(), "hook-check showed no message on turn " +
                                                 std::to_string(turn) +
                                                 " with messages pending, got: " + output.stdout);
    shown.insert(shown.end(), reading.messages.begin(), reading.messages.end());
    const std::vector<SpoolRow> rows = read_spool_rows(perch);
    const auto pending = std::count_if(rows.begin(), rows.end(),
                                       [](const SpoolRow& row) { return row.delivered == 0; });
    runner::check(perch.join(".has-messages").exists() == (pending > 0),
                  pending > 0
                      ? ".has-messages should stay while messages are pending, missing "
                        "after turn " +
                            std::to_string(turn) + " with " + std::to_string(pending) + " pending"
                      : ".has-messages should be gone once every message was shown, "
                        "turn " +
                            std::to_string(turn));
  }
  for (std::size_t index = 0; index < k_count; ++index) {
    const std::string expected = excerpt(bodies[index]);
    runner::check(index < shown.size(), "a queued message was never shown: " + expected + ", got " +
                                            std::to_string(shown.size()) + " messages");
    runner::check(
        shown[index] == ShownMessage{"backlog-sender", bodies[index]},
        "hook-check should show each backlog message once, whole and in queue order: " + expected +
            " reads from " + json_quoted(shown[index].from) + ": " + excerpt(shown[index].body));
  }
  runner::check(shown.size() == k_count, "hook-check showed more messages than were queued: " +
                                             std::to_string(shown.size()) + " for " +
                                             std::to_string(k_count));

  // The spool deliver made and the session cache the hooks made hold messages and sessions: no
  // other user of the machine may read them. Windows keeps no permission bits to look at (a
  // file there is as private as its folder's access control list), so the check is skipped.
  for (const Path& file :
       {perch.join("spool.db"), perch.join("spool.db-wal"), perch.join("spool.db-shm"),
        kezery_dir(home.path()).join(".session-cache")}) {
    if (!file.exists()) continue;
    const std::optional<unsigned> bits = permission_bits(file);
    if (!bits) continue;
    char octal[4] = {};
    const std::to_chars_result written = std::to_chars(octal, octal + sizeof octal, *bits, 8);
    runner::check((*bits & 044) == 0,
                  "kez made a file that holds messages or sessions readable by other users: " +
                      file.string() + " has mode 0" + std::string(octal, written.ptr));
  }

  const std::string too_long = backlog_body("A body too long for one turn", 15000);
  const HookOutput refused = run_deliver(home.path(), "backlog-agent", "backlog-sender", too_long);
  runner::check(refused.exit_code != 0,
                "deliver should refuse a body too long to be shown whole in one turn (" +
                    excerpt(too_long) + "), it exited 0");
  runner::check(
      !is_blank(refused.stderr),
      "deliver should say why it refused a body too long for one turn, stderr: " + refused.stderr);
  runner::check(!perch.join(".has-messages").exists(),
                "deliver refused a body too long for one turn but created .has-messages");
  const HookOutput after = run_hook_check(home.path(), k_session);
  runner::check_eq(after.exit_code, 0, "hook-check should always exit 0");
  runner::check(is_blank(after.stdout),
                "deliver refused a body too long for one turn but queued it: hook-check showed " +
                    excerpt(after.stdout));

  // A body whose least writing fills the host's 10,000 characters exactly just fits: deliver
  // takes it and one turn shows it whole. Its letters take two bytes each, so a limit counted
  // in bytes refuses it.
  constexpr std::string_view k_least_wrapping =
      "<kez_messages><message from=\"backlog-sender\"></message></kez_messages>";
  constexpr std::string_view k_fit_opening = "Fits exactly:";
  const std::string exact_fit = scenario::filled_text(
      k_fit_opening, host_reading::k_context_characters - k_least_wrapping.size(), "\u00e9");
  const HookOutput fitted = run_deliver(home.path(), "backlog-agent", "backlog-sender", exact_fit);
  runner::check(fitted.exit_code == 0, "deliver should take a body that just fits one turn (" +
                                           excerpt(exact_fit) + "), it exited " +
                                           std::to_string(fitted.exit_code) +
                                           ", stderr: " + runner::escape_bytes(fitted.stderr));
  const HookOutput fit_turn = run_hook_check(home.path(), k_session);
  const HookReading fit_reading = agent_reading(fit_turn);
  runner::check(fit_reading.messages == std::vector<ShownMessage>{{"backlog-sender", exact_fit}},
                "hook-check should show a body that just fits one turn whole in one turn: " +
                    excerpt(exact_fit) + " reads " +
                    describe_messages(fit_reading.messages, BodyShown::excerpt));
}

// A row whose time to live has passed is never shown: created at 0 with a
// ttl_seconds of 60, it expired long ago. The live row beside it is shown,
// once, and a later turn shows nothing.
INTEGRATION_CASE(expired_rows_are_never_shown) {
  const FixtureHome home = setup_fake_home();
  constexpr std::string_view k_session = "test-session-ttl-017";
  const Path perch = create_perch(home.path(), "ttl-agent", k_session);
  const ShownMessage expired{"ttl-sender", "Expired message, never to be shown"};
  const ShownMessage live{"ttl-sender", "Live message without a time to live"};
  queue_spool_row(perch, expired.from, expired.body, 0, 60);
  queue_spool_row(perch, live.from, live.body, 0, 0);
  write_file(perch.join(".has-messages"), "");

  const HookOutput first = run_hook_check(home.path(), k_session);

  const HookReading reading = agent_reading(first);
  const std::vector<ShownMessage>& shown = reading.messages;
  runner::check(std::find(shown.begin(), shown.end(), expired) == shown.end(),
                "hook-check showed a row whose time to live had passed (created_at 0, "
                "ttl_seconds 60), got: " +
                    describe_messages(shown));
  runner::check(shown == std::vector<ShownMessage>{live},
                "hook-check should show the live message beside an expired one, got: " +
                    describe_messages(shown));

  const HookOutput second = run_hook_check(home.path(), k_session);

  runner::check_eq(second.exit_code, 0, "hook-check should always exit 0");
  runner::check(is_blank(second.stdout),
                "a later hook-check should show nothing once the live message was shown, got: " +
                    second.stdout);
}

// ===========================================================================
// Races: deliveries racing drains, from threads of the suite's own, and the
// ignored soak variant.

// The concurrency case's schedule, its runs and what they showed

// How much the concurrency case sends, and how many threads drain meanwhile.
struct RaceVolume {
  int senders;              // deliver threads, one sender id each
  int messages_per_sender;  // sent one after another
  int checkers_per_agent;   // hook threads for each agent's session
};
constexpr RaceVolume k_race_volume{3, 15, 2};
// Ten times the messages and more threads, for a release.
constexpr RaceVolume k_soak_volume{6, 75, 3};
constexpr std::string_view k_race_soak_name =
    "messages_survive_concurrent_deliveries_and_drains_soak";
constexpr std::string_view k_race_agents[] = {"race-agent-one", "race-agent-two"};
constexpr std::string_view k_race_sessions[] = {"test-session-race-011-one",
                                                "test-session-race-011-two"};
// What every race body begins with; a fixed-width token follows it, so that
// no message's token is a prefix of another's.
constexpr std::string_view k_race_body_opening = "Race message ";
constexpr std::size_t k_race_token_length = 8;  // "s01-m007"

// One message of the race: a sender's index-th.
struct RaceMessage {
  int sender = 0;
  int index = 0;
};

// Who sends what to whom, and the draws of the hook threads, all from one
// seed.
class RaceSchedule {
 public:
  RaceVolume volume{};
  std::vector<std::vector<int>> recipients;  // by sender, then message: agent 0 or 1
  std::vector<std::uint32_t> checker_seeds;  // one per hook thread

  // Every message, sender by sender, each sender's in the order it sends them.
  std::vector<RaceMessage> messages() const;
  // The message's place in messages().
  std::size_t index_of(const RaceMessage& message) const;
  int recipient(const RaceMessage& message) const;
  std::string sender_id(int sender) const;
  // "s01-m007": sender 1's 7th message. Volumes stay below 100 senders and
  // 1000 messages each, so every token has k_race_token_length characters.
  std::string token(const RaceMessage& message) const;
  std::string body(const RaceMessage& message) const;
  // "s01-m007 from race-sender-01 to race-agent-two", for failure texts.
  std::string describe(const RaceMessage& message) const;
  // Whether `token` is one a deliver sent.
  bool sent(std::string_view token) const;
  // Each message with the one its sender sent to the same agent just before
  // it: (earlier, later), the pairs whose order the agent must see kept.
  std::vector<std::pair<RaceMessage, RaceMessage>> pairs_in_send_order() const;
};

// One hook-check of the race, with when it ran by the suite's clock: a run
// that ended before another started showed its messages first.
struct RaceCheck {
  int agent = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;
  HookOutput output;
};

// Where a message was shown: which check, and which of the messages it showed.
struct RaceSighting {
  std::size_t check = 0;
  std::size_t position = 0;
};
// Every sighting of each message, by its token.
using RaceSightings = std::map<std::string, std::vector<RaceSighting>>;

// What the race's runs gave.
struct RaceRuns {
  std::vector<HookOutput> deliveries;  // in the order of RaceSchedule::messages()
  std::vector<RaceCheck> checks;       // in the order they ended
  std::vector<HookOutput> idles;

  // Whether sighting `then` reached the agent before `first`: earlier in the
  // same output, or in a run that ended before the other's started.
  bool shown_before(const RaceSighting& then, const RaceSighting& first) const;
  // The outputs that showed the sightings, one after another.
  std::string shown_in(const std::vector<RaceSighting>& seen) const;
};

namespace {

// `number` in decimal, padded with zeros to `width` digits.
std::string zero_padded(int number, std::size_t width) {
  std::string digits = std::to_string(number);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

}  // namespace

std::vector<RaceMessage> RaceSchedule::messages() const {
  std::vector<RaceMessage> all;
  for (int sender = 0; sender < volume.senders; ++sender) {
    for (int index = 0; index < volume.messages_per_sender; ++index) {
      all.push_back(RaceMessage{sender, index});
    }
  }
  return all;
}

std::size_t RaceSchedule::index_of(const RaceMessage& message) const {
  return static_cast<std::size_t>(message.sender * volume.messages_per_sender + message.index);
}

int RaceSchedule::recipient(const RaceMessage& message) const {
  return recipients[message.sender][message.index];
}

std::string RaceSchedule::sender_id(int sender) const {
  return "race-sender-" + zero_padded(sender + 1, 2);
}

std::string RaceSchedule::token(const RaceMessage& message) const {
  return "s" + zero_padded(message.sender + 1, 2) + "-m" + zero_padded(message.index + 1, 3);
}

std::string RaceSchedule::describe(const RaceMessage& message) const {
  return token(message) + " from " + sender_id(message.sender) + " to " +
         std::string(k_race_agents[recipient(message)]);
}

std::string RaceSchedule::body(const RaceMessage& message) const {
  return std::string(k_race_body_opening) + describe(message);
}

bool RaceSchedule::sent(std::string_view token_shown) const {
  const std::vector<RaceMessage> all = messages();
  return std::any_of(all.begin(), all.end(),
                     [&](const RaceMessage& message) { return token(message) == token_shown; });
}

std::vector<std::pair<RaceMessage, RaceMessage>> RaceSchedule::pairs_in_send_order() const {
  std::vector<std::pair<RaceMessage, RaceMessage>> pairs;
  for (int sender = 0; sender < volume.senders; ++sender) {
    std::optional<RaceMessage> previous[2];  // each agent's last message from this sender
    for (int index = 0; index < volume.messages_per_sender; ++index) {
      const RaceMessage message{sender, index};
      std::optional<RaceMessage>& earlier = previous[recipient(message)];
      if (earlier) pairs.emplace_back(*earlier, message);
      earlier = message;
    }
  }
  return pairs;
}

RaceSchedule draw_race_schedule(const RaceVolume& volume, std::uint64_t seed) {
  std::mt19937_64 draw(seed);
  RaceSchedule schedule;
  schedule.volume = volume;
  schedule.recipients.resize(volume.senders);
  for (std::vector<int>& sent_to : schedule.recipients) {
    for (int index = 0; index < volume.messages_per_sender; ++index) {
      sent_to.push_back(static_cast<int>(draw() % 2));
    }
  }
  for (int checker = 0; checker < 2 * volume.checkers_per_agent; ++checker) {
    schedule.checker_seeds.push_back(static_cast<std::uint32_t>(draw()));
  }
  return schedule;
}

bool RaceRuns::shown_before(const RaceSighting& then, const RaceSighting& first) const {
  return first.check == then.check ? then.position < first.position
                                   : checks[then.check].ended < checks[first.check].started;
}

std::string RaceRuns::shown_in(const std::vector<RaceSighting>& seen) const {
  std::string outputs;
  for (const RaceSighting& sighting : seen) outputs += checks[sighting.check].output.stdout;
  return outputs;
}

namespace {

// One hook-check of the race for `agent`, timed.
RaceCheck race_check(const Path& home, int agent) {
  RaceCheck check{agent, std::chrono::steady_clock::now(), {}, {}};
  const std::string_view session = k_race_sessions[agent];
  check.output = run_hook_check_with_whole_event(home, session);
  check.ended = std::chrono::steady_clock::now();
  return check;
}

}  // namespace

// Runs the schedule: each sender's deliveries on a thread of its own, racing
// hook threads for both agents' sessions (hook-check, or on a quarter of
// their turns hook-idle) that go on until the last deliver has returned.
RaceRuns run_race(const Path& home, const RaceSchedule& schedule) {
  RaceRuns runs;
  runs.deliveries.resize(schedule.messages().size());
  std::mutex runs_mutex;  // guards runs.checks and runs.idles until the threads end
  std::atomic<int> senders_running = schedule.volume.senders;
  std::vector<std::function<void()>> work;
  for (int sender = 0; sender < schedule.volume.senders; ++sender) {
    work.emplace_back([&, sender] {
      struct Finished {
        std::atomic<int>& running;
        ~Finished() { --running; }
      } finished{senders_running};
      for (int index = 0; index < schedule.volume.messages_per_sender; ++index) {
        const RaceMessage message{sender, index};
        runs.deliveries[schedule.index_of(message)] =
            run_deliver(home, k_race_agents[schedule.recipient(message)],
                        schedule.sender_id(sender), schedule.body(message));
      }
    });
  }
  for (std::size_t checker = 0; checker < schedule.checker_seeds.size(); ++checker) {
    const int agent = static_cast<int>(checker) / schedule.volume.checkers_per_agent;
    work.emplace_back([&, agent, turns = std::mt19937(schedule.checker_seeds[checker])]() mutable {
      while (senders_running > 0) {
        if (turns() % 4 == 0) {
          HookOutput idle = run_hook_idle(home, k_race_sessions[agent]);
          const std::lock_guard lock(runs_mutex);
          runs.idles.push_back(std::move(idle));
          continue;
        }
        RaceCheck check = race_check(home, agent);
        const std::lock_guard lock(runs_mutex);
        runs.checks.push_back(std::move(check));
      }
    });
  }
  run_on_threads(std::move(work));
  return runs;
}

// Runs hook-check for `agent` until one shows nothing, at most `limit` times,
// adding each run to `runs`; whether one showed nothing.
bool drain_race_agent(const Path& home, int agent, std::size_t limit, RaceRuns& runs) {
  for (std::size_t turn = 0; turn < limit; ++turn) {
    runs.checks.push_back(race_check(home, agent));
    if (is_blank(runs.checks.back().output.stdout)) return true;
  }
  return false;
}

// Where each race message was shown, read as the agent reads each check's
// output; outputs the agent cannot read show nothing.
RaceSightings collect_sightings(const RaceRuns& runs) {
  RaceSightings sightings;
  for (std::size_t index = 0; index < runs.checks.size(); ++index) {
    std::string problem;
    const HookReading reading =
        read_as_agent(runs.checks[index].output, "UserPromptSubmit", problem);
    for (std::size_t position = 0; position < reading.messages.size(); ++position) {
      const std::string& body = reading.messages[position].body;
      for (std::size_t at = body.find(k_race_body_opening); at != std::string::npos;
           at = body.find(k_race_body_opening, at + 1)) {
        const std::string token = body.substr(at + k_race_body_opening.size(), k_race_token_length);
        sightings[token].push_back(RaceSighting{index, position});
      }
    }
  }
  return sightings;
}

// Deliveries from several senders race each other and both agents' hooks,
// which the host runs for parallel tool calls at the same time: two or more
// hook-checks of one session overlap. Once every deliver has returned, each
// agent is drained until a hook-check shows nothing. Every message must
// have been shown exactly once, to its recipient, in the order its sender
// sent it. The schedule (who sends to whom, when a hook plays Stop) comes
// from the case's seed, which every failure names: `--seed N` replays it.
INTEGRATION_CASE(messages_survive_concurrent_deliveries_and_drains) {
  const runner::CaseContext* const context = runner::current_case_context();
  const bool soak = context != nullptr && context->case_name() == k_race_soak_name;
  const std::uint64_t seed = context != nullptr ? context->seed() : std::random_device()();
  // Draw the schedule.
  const RaceSchedule plan = draw_race_schedule(soak ? k_soak_volume : k_race_volume, seed);
  const std::string schedule = " (schedule seed " + std::to_string(seed) + ")";
  const FixtureHome home = setup_fake_home();
  for (int agent = 0; agent < 2; ++agent) {
    create_perch(home.path(), k_race_agents[agent], k_race_sessions[agent]);
  }

  // Run it: the deliveries racing the hooks, then each agent drained.
  RaceRuns runs = run_race(home.path(), plan);
  const std::size_t sent_count = runs.deliveries.size();
  for (int agent = 0; agent < 2; ++agent) {
    runner::check(drain_race_agent(home.path(), agent, sent_count + 1, runs),
                  "hook-check kept showing messages with nothing left to deliver, " +
                      std::to_string(sent_count + 1) + " runs for " +
                      std::string(k_race_agents[agent]) + schedule +
                      ", got: " + runs.checks.back().output.stdout);
  }

  // Judge how each run ended.
  for (const RaceMessage& message : plan.messages()) {
    const HookOutput& delivered = runs.deliveries[plan.index_of(message)];
    runner::check(delivered.exit_code == 0,
                  "deliver should exit 0 beside other deliveries and drains, " +
                      plan.describe(message) + " exited " + std::to_string(delivered.exit_code) +
                      schedule + ", stderr: " + delivered.stderr);
  }
  for (const HookOutput& idle : runs.idles) {
    runner::check(idle.exit_code == 0,
                  "hook-idle should always exit 0, beside the race it exited " +
                      std::to_string(idle.exit_code) + schedule);
  }
  for (const RaceCheck& check : runs.checks) {
    runner::check(check.output.exit_code == 0,
                  "hook-check should always exit 0, beside the race it exited " +
                      std::to_string(check.output.exit_code) + schedule);
    std::string problem;
    read_as_agent(check.output, "UserPromptSubmit", problem);
    runner::check(problem.empty(),
                  "hook-check output should be readable by the host beside the race (" + problem +
                      ")" + schedule + ", got: " + check.output.stdout);
  }

  // Collect what was shown, and judge it against what was sent.
  const RaceSightings sightings = collect_sightings(runs);
  const auto seen_of = [&](const RaceMessage& message) -> const std::vector<RaceSighting>& {
    static const std::vector<RaceSighting> k_none;
    const auto found = sightings.find(plan.token(message));
    return found == sightings.end() ? k_none : found->second;
  };
  for (const RaceMessage& message : plan.messages()) {
    const std::vector<RaceSighting>& seen = seen_of(message);
    runner::check(!seen.empty(),
                  "a delivered message was never shown: " + plan.describe(message) + schedule);
    runner::check(seen.size() == 1, "a delivered message was shown more than once, " +
                                        std::to_string(seen.size()) +
                                        " times: " + plan.describe(message) + schedule +
                                        ", got: " + runs.shown_in(seen));
    const int shown_to = runs.checks[seen.front().check].agent;
    runner::check(shown_to == plan.recipient(message),
                  "a delivered message was shown to another agent, " +
                      std::string(k_race_agents[shown_to]) + ": " + plan.describe(message) +
                      schedule + ", got: " + runs.shown_in(seen));
  }
  for (const auto& [earlier, message] : plan.pairs_in_send_order()) {
    const RaceSighting& first = seen_of(earlier).front();
    const RaceSighting& then = seen_of(message).front();
    runner::check(!runs.shown_before(then, first), "message " + plan.describe(message) +
                                                       " was shown before " + plan.token(earlier) +
                                                       ", which its sender sent first" + schedule +
                                                       ", got: " + runs.shown_in({then, first}));
  }
  for (const auto& [token, seen] : sightings) {
    runner::check(plan.sent(token), "hook-check showed a message that no deliver sent: \"" +
                                        std::string(k_race_body_opening) + token + "\"" + schedule +
                                        ", got: " + runs.shown_in(seen));
  }
}

IGNORED_INTEGRATION_VARIANT(messages_survive_concurrent_deliveries_and_drains_soak,
                            messages_survive_concurrent_deliveries_and_drains,
                            "a soak: ten times the messages; run it with --include-ignored");

// ===========================================================================
// The whole contract, explored: stories drawn from a seed, over several
// agents, every run of kez checked against a model of what the contract asks,
// and a disagreement shrunk to the shortest story that still disagrees.
//
// Every case above checks a state that someone thought of. This one draws
// stories: 2 to 4 agents; sessions that are theirs and sessions that are no
// agent's; senders with plain ids and hard ones; 30 to 60 steps of
// deliveries (with and without a time to live), hooks for every event the
// host runs kez on, restarts that move sessions (two agents at times naming
// one), spool rows and inbox files that other programs leave, markers left
// or removed by hand; every run with the user's home apart from ZEB_HOME. After each run the model
// says what the run may print and leave in the home; where the contract leaves the tool a choice,
// it accepts every sound one and notes which one the tool made. When the two
// disagree, shorter stories are played on fresh homes while they still
// disagree, and the case fails with the shortest one.
//
// The engine (scenario/: a story's types, drawing, telling, the model and
// shrinking) touches no home; here its stories are laid out and played on
// real ones, as many as a time budget allows, on several threads at once.

namespace scenarios {

constexpr std::string_view k_case_name = "hook_chain_matches_its_model_over_random_scenarios";
constexpr std::string_view k_soak_name = "hook_chain_matches_its_model_over_random_scenarios_soak";
constexpr std::string_view k_surprises_name = "hook_chain_survives_failures_and_unexpected_files";
constexpr std::string_view k_surprises_soak_name =
    "hook_chain_survives_failures_and_unexpected_files_soak";
// The stories the model case plays however long they take (fewer where a
// story is costly, scenario/build_budget.hpp): a busy 2-core machine starts
// fewer than this within the budget. The case of failures and unexpected
// files, which runs beside it, plays what starts within the budget.
constexpr std::size_t k_least_stories = 20;

// A scenario case: the table its stories are drawn from, and how it plays them.
struct StoryCase {
  std::string_view name;
  std::string_view soak_name;
  scenario::Scenario (*draw)(std::uint64_t seed);
  // Whether each run has this_build_run_limit(), and one that outlasts it is a
  // disagreement (told and shrunk) rather than a failure to play the story.
  bool limits_runs;
  std::size_t least_stories;  // played however long they take
  // Whether reading a spool's rows leaves its log as the tool left it, as on
  // a machine where nothing else reads the spool, so that the tool's log grows
  // and is folded by the tool alone (a full disk then stops the log's
  // growth). Folding it at each read keeps the stories quick.
  bool leaves_log;
};
constexpr StoryCase k_model_case{
    k_case_name, k_soak_name,     [](std::uint64_t seed) { return scenario::draw_scenario(seed); },
    false,       k_least_stories, false};
constexpr StoryCase k_surprises_case{
    k_surprises_name, k_surprises_soak_name, &scenario::draw_scenario_of_surprises, true, 1, true};

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Makes `perch`'s info.json, just written, modified after every other
// perch's: two writes within one tick of a coarse clock would otherwise tie,
// and the model counts registrations in the order they were made. The time
// set is a whole second past the newest: MinGW's libstdc++ reads and sets a
// file's time in whole seconds, so a finer step would be cut back to a tie.
// With `at_once` the newest other's is moved to that second too: a tie, to
// the nanosecond, which a time of whole seconds keeps on every system. With
// `across_a_second` the newest other's is moved to the last nanosecond
// before it, a nanosecond older (where the system keeps nanoseconds).
void make_newest_registration(const Path& home, const Path& perch, bool at_once = false,
                              bool across_a_second = false) {
  const std::filesystem::path mine = perch.join("info.json").fs_path();
  std::filesystem::file_time_type newest = std::filesystem::file_time_type::min();
  std::filesystem::path newest_other;
  for (const auto& entry : std::filesystem::directory_iterator(kezery_dir(home).fs_path())) {
    const std::filesystem::path info = entry.path() / "info.json";
    std::error_code missing;
    if (entry.path() == perch.fs_path() || !std::filesystem::exists(info, missing)) continue;
    if (const auto modified = std::filesystem::last_write_time(info); modified > newest) {
      newest = modified;
      newest_other = info;
    }
  }
  const auto past_newest =
      std::chrono::floor<std::chrono::seconds>(newest) + std::chrono::seconds(1);
  if (at_once && !newest_other.empty()) {
    std::filesystem::last_write_time(newest_other, past_newest);
    std::filesystem::last_write_time(mine, past_newest);
  } else if (across_a_second && !newest_other.empty()) {
    std::filesystem::last_write_time(newest_other, past_newest - std::chrono::nanoseconds(1));
    std::filesystem::last_write_time(mine, past_newest);
  } else if (std::filesystem::last_write_time(mine) <= newest) {
    std::filesystem::last_write_time(mine, past_newest);
  }
}

// A FIFO at `path`; defined in each system's section (POSIX only: Windows
// stories plant none).
void make_fifo(const Path& path);

// Sets the times of the symbolic link at `path` itself, not of what it
// names, `age` back from now; defined in each system's section (POSIX only:
// Windows stories make no links).
void age_link(const Path& path, std::chrono::seconds age);

// The ordinary user a story's runs of kez run as where the suite runs as
// root: nobody (65534), so that what the system lets root alone do is not
// done for the tool (POSIX). None where the suite is not root, or where
// that user could not reach the home or the tool (a directory on the way
// that others may not enter). Defined in each system's section.
std::optional<OrdinaryUser> ordinary_user(const Path& home, const std::string& tool);

// Gives the home's whole tree to `user`, as a user's own home is, links
// themselves and not what they name (POSIX).
void give_home_to(const Path& home, OrdinaryUser user);

// Where a story moves a perch out of the kezery, in the home: a directory of
// `<agent>` perches, each named by a link at the perch's own name.
constexpr std::string_view k_moved_perches = "moved-perches";

// `tree` as the model reads it: each perch a story moved out of the kezery
// (a link at its name, to k_moved_perches/<agent>) as a directory at its
// name, holding what the directory it names holds.
scenario::Tree fold_moved_perches(scenario::Tree tree) {
  // Most homes have moved no perch: their tree is read as it is.
  if (!tree.contains(std::string(k_moved_perches))) return tree;
  const std::string moved = std::string(k_moved_perches) + "/";
  const std::string kezery = std::string(scenario::k_kezery_entry) + "/";
  scenario::Tree folded;
  for (auto& [name, content] : tree) {
    if (name == k_moved_perches) continue;
    // The link at the perch's name sorts before what it names, which
    // replaces it: the perch's own entry reads "directory".
    if (name.starts_with(moved)) {
      folded[kezery + name.substr(moved.size())] = std::move(content);
    } else {
      folded.emplace(name, std::move(content));
    }
  }
  return folded;
}

// The permission bits of the files that hold messages and sessions, as
// scenario::RunOutput::file_modes names them: each perch's spool.db, its
// log and shared memory, and the session cache, where each is a regular
// file. A perch moved out of the kezery is read through the link at its name.
std::map<std::string, unsigned> private_file_modes(const Path& home) {
  std::map<std::string, unsigned> modes;
  const std::filesystem::path kezery = kezery_dir(home).fs_path();
  const auto note = [&](const std::filesystem::path& file, std::string entry) {
    std::error_code missing;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, missing))) return;
    if (const std::optional<unsigned> bits = permission_bits(Path(file))) {
      modes[std::move(entry)] = *bits;
    }
  };
  note(kezery / ".session-cache", std::string(scenario::k_cache_entry));
  std::error_code missing;
  for (const auto& perch : std::filesystem::directory_iterator(kezery, missing)) {
    std::error_code error;
    if (!perch.is_directory(error)) continue;
    const std::string entry = scenario::perch_entry(utf8_of(perch.path().filename()));
    for (const char* name : {"spool.db", "spool.db-wal", "spool.db-shm"}) {
      note(perch.path() / name, entry + "/" + name);
    }
  }
  return modes;
}

// Where a plant's name lies in the home, and where what lay there is set aside.
Path planted_path(const Path& home, const scenario::Step& step) {
  return Path(home.fs_path() / scenario::plant_entry(step.site, step.agent));
}
Path aside_dir(const Path& home, const scenario::Step& step) {
  const bool in_kezery = step.site == scenario::PlantSite::session_cache ||
                         step.site == scenario::PlantSite::cache_temporary;
  return home.join("aside").join(in_kezery ? "kezery" : step.agent);
}
// The session that `perch`'s info.json names; empty when it names none.
std::string named_session(const Path& perch) {
  const Path info = perch.join("info.json");
  if (!info.exists()) return {};
  const auto json = nlohmann::json::parse(read_file_bytes(info.fs_path()), nullptr, false);
  return json.is_object() ? json.value("session_id", std::string()) : std::string();
}

// A perch outside the kezery that names `session`, with a message pending
// and .idle-ready: what a tool that follows a cache line outside would drain.
void lay_perch_outside(const Path& perch, const std::string& session) {
  std::filesystem::create_directories(perch.join("inbox").fs_path());
  write_file(perch.join("info.json"), nlohmann::json{{"session_id", session}}.dump());
  queue_spool_row(perch, "outsider", "a message outside the kezery");
  write_file(perch.join(".idle-ready"), "");
}

// Does what another program does in a `plant` step: sets aside what lies at
// the name, lays the thing there (a link's target outside the kezery, under
// $HOME/outside), and tells the model what the home's tree shows there.
void plant(const Path& home, const scenario::Step& step, scenario::ContractModel& model) {
  using scenario::Planted;
  using scenario::PlantSite;
  const Path perch = kezery_dir(home).join(step.agent);
  const Path at = planted_path(home, step);
  const Path outside = home.join("outside");
  const Path aside = aside_dir(home, step);
  std::filesystem::create_directories(outside.fs_path());
  std::filesystem::create_directories(aside.fs_path());
  const std::string session = named_session(perch);
  const std::filesystem::path directory = at.fs_path().parent_path();
  for (const std::string& name : scenario::set_aside_names(step.site)) {
    std::error_code missing;
    std::filesystem::rename(directory / name, aside.fs_path() / name, missing);
  }
  std::filesystem::remove(at.fs_path());  // a marker left before
  // A name outside that no other plant of the story uses.
  const std::string tag = std::to_string(wall_clock_nanoseconds());
  // Relative to where the link really lies: a perch the story moved out of
  // the kezery is reached through a link.
  const auto link_to = [&](const Path& target) {
    const std::filesystem::path real_target =
        std::filesystem::canonical(target.fs_path().parent_path()) / target.fs_path().filename();
    std::filesystem::create_symlink(
        real_target.lexically_relative(std::filesystem::canonical(directory)), at.fs_path());
  };
  switch (step.planted) {
    case Planted::link_outside: {
      // What a tool that follows the link would take for its own file: an
      // empty file SQLite opens as an empty database, a registration of the
      // session, a cache naming it.
      const Path target = outside.join(tag + "-file");
      write_file(target,
                 step.site == PlantSite::info_json ? nlohmann::json{{"session_id", session}}.dump()
                 : step.site == PlantSite::session_cache ? session + "\t" + step.agent + "\n"
                 : step.site == PlantSite::spool         ? ""
                                                         : "outside the kezery\n");
      link_to(target);
      break;
    }
    case Planted::dangling_link:
      link_to(outside.join(tag + "-never-made"));
      break;
    case Planted::link_to_directory: {
      const Path target = outside.join(tag + "-directory");
      std::filesystem::create_directories(target.fs_path());
      write_file(target.join("kept.txt"), "outside the kezery\n");
      link_to(target);
      break;
    }
    case Planted::fifo:
      make_fifo(at);
      break;
    case Planted::directory:
      std::filesystem::create_directory(at.fs_path());
      break;
    case Planted::oversized: {
      // Over the cap by one byte, and naming the session as kez would take it.
      constexpr std::size_t k_info_cap = scenario::k_info_cap;
      constexpr std::size_t k_cache_cap = 4 << 20;
      std::string text = step.site == PlantSite::info_json
                             ? nlohmann::json{{"session_id", session}}.dump()
                             : session + "\t" + step.agent + "\n";
      text.resize((step.site == PlantSite::info_json ? k_info_cap : k_cache_cap) + 1,
                  step.site == PlantSite::info_json ? ' ' : '\n');
      write_file(at, text);
      break;
    }
    case Planted::foreign_spool: {
      const Database database = open_spool(at);
      exec_sql(database.get(),
               "CREATE TABLE messages (id INTEGER PRIMARY KEY, recipient TEXT NOT NULL, "
               "text TEXT NOT NULL); INSERT INTO messages (recipient, text) VALUES "
               "('someone', 'another program''s row')");
      break;
    }
    case Planted::refusing_spool: {
      const Database database = open_spool(at);
      create_messages_table(database.get());
      exec_sql(database.get(),
               "CREATE TRIGGER refuse_insert BEFORE INSERT ON messages BEGIN "
               "SELECT RAISE(ABORT, 'another program keeps this queue read-only'); END; "
               "CREATE TRIGGER refuse_update BEFORE UPDATE ON messages BEGIN "
               "SELECT RAISE(ABORT, 'another program keeps this queue read-only'); END");
      break;
    }
    case Planted::garbage:
      write_file(at, "These bytes are no SQLite database, whatever their name says.\n");
      break;
    case Planted::cache_line_outside: {
      const Path elsewhere = outside.join(tag + "-perch");
      lay_perch_outside(elsewhere, session);
      const std::filesystem::path line_target =
          elsewhere.fs_path().lexically_relative(kezery_dir(home).fs_path());
      write_file(at, session + "\t" + line_target.generic_string() + "\n");
      break;
    }
    case Planted::fresh_file:
    case Planted::stale_file:
    case Planted::just_stale_file:
      write_file(at, "sess-other\tagent-other\n");
      if (step.planted == Planted::stale_file) {
        std::filesystem::last_write_time(
            at.fs_path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      }
      if (step.planted == Planted::just_stale_file) {
        std::filesystem::last_write_time(at.fs_path(),
                                         std::filesystem::file_time_type::clock::now() -
                                             std::chrono::milliseconds(scenario::k_just_stale_ms));
      }
      break;
    case Planted::stale_link: {
      // What a scan that followed the link would remove or read in its place.
      const Path target = outside.join(tag + "-file");
      write_file(target, "outside the kezery\n");
      link_to(target);
      age_link(at, std::chrono::hours(1));
      break;
    }
    case Planted::stale_fifo:
      make_fifo(at);
      // Setting a FIFO's times opens nothing.
      std::filesystem::last_write_time(
          at.fs_path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      break;
  }
  const TreeSnapshot tree = fold_moved_perches(snapshot_tree(home));
  model.plant(step, tree.at(scenario::plant_entry(step.site, step.agent)));
}

// Takes away what a `plant` step laid (and what kez may have made beside or
// in place of it) and puts back what was set aside.
void take_away(const Path& home, const scenario::Step& step, scenario::ContractModel& model) {
  const Path at = planted_path(home, step);
  const std::filesystem::path directory = at.fs_path().parent_path();
  const Path aside = aside_dir(home, step);
  std::filesystem::remove_all(at.fs_path());  // a link itself, never its target
  for (const std::string& name : scenario::set_aside_names(step.site)) {
    std::filesystem::remove_all(directory / name);
    if (std::filesystem::exists(std::filesystem::symlink_status(aside.fs_path() / name))) {
      std::filesystem::rename(aside.fs_path() / name, directory / name);
    }
  }
  model.unplant(step);
}

// Does what a step of the host or of another program does to the home, and
// tells the model.
void lay_out(const Path& home, const scenario::Step& step, scenario::ContractModel& model) {
  using scenario::MarkerEdit;
  const Path perch = kezery_dir(home).join(step.agent);
  switch (step.kind) {
    case scenario::StepKind::restart:
      create_perch(home, step.agent, step.session);
      if (step.session_not_a_string) {
        nlohmann::ordered_json info =
            nlohmann::ordered_json::parse(read_file_bytes(perch.join("info.json").fs_path()));
        info["session_id"] = *step.session_not_a_string;
        write_file(perch.join("info.json"), info.dump());
      }
      if (step.info_at_cap) {
        std::string info = read_file_bytes(perch.join("info.json").fs_path());
        info.resize(scenario::k_info_cap, ' ');
        write_file(perch.join("info.json"), info);
      }
      make_newest_registration(home, perch, step.registered_at_once,
                               step.registered_across_a_second);
      model.restart(step);
      return;
    case scenario::StepKind::spool_row: {
      queue_spool_row(perch, step.sender, step.body,
                      scenario::laid_created_at(step.age, unix_seconds()),
                      scenario::laid_ttl_seconds(step.age));
      if (step.leaves_has_messages) write_file(perch.join(".has-messages"), "");
      model.lay_row(step);
      return;
    }
    case scenario::StepKind::inbox_file:
      model.drop_inbox_file(step, write_inbox_message(perch, step.sender, step.body));
      return;
    case scenario::StepKind::empty_spool:
      if (!std::filesystem::exists(
              std::filesystem::symlink_status(perch.join("spool.db").fs_path()))) {
        write_file(perch.join("spool.db"), "");
      }
      write_file(perch.join(".has-messages"), "");
      model.leave_empty_spool(step);
      return;
    case scenario::StepKind::marker_edit: {
      const bool has_messages = step.marker == MarkerEdit::leave_has_messages ||
                                step.marker == MarkerEdit::remove_has_messages;
      const Path marker = perch.join(has_messages ? ".has-messages" : ".idle-ready");
      if (step.marker == MarkerEdit::leave_has_messages ||
          step.marker == MarkerEdit::leave_idle_ready) {
        write_file(marker, "");
      } else {
        std::filesystem::remove(marker.fs_path());
      }
      model.edit_marker(step);
      return;
    }
    case scenario::StepKind::perch_moved: {
      const Path moved = home.join(std::string(k_moved_perches));
      std::filesystem::create_directories(moved.fs_path());
      std::filesystem::rename(perch.fs_path(), moved.join(step.agent).fs_path());
      std::filesystem::create_directory_symlink(
          moved.join(step.agent).fs_path().lexically_relative(kezery_dir(home).fs_path()),
          perch.fs_path());
      age_link(perch, std::chrono::hours(1));
      return;
    }
    case scenario::StepKind::plant:
      return plant(home, step, model);
    case scenario::StepKind::unplant:
      return take_away(home, step, model);
    default:
      return;
  }
}

// What the system refuses the run of `step` (see scenario::Refused): strace's
// filter of the file (-P, by its path, or by its descriptor's), the calls it
// traces, and the first such call failed with an errno, or a wait that ends
// at once; none when the step refuses nothing.
std::optional<CallRefusal> call_refusal(const Path& home, const scenario::Step& step) {
  using scenario::Refused;
  const Path kezery = kezery_dir(home);
  const std::string own_temporary =
      kezery.join(".session-cache.tmp.").string() + std::string(k_own_pid);
  const Path perch = kezery.join(step.refused_agent);
  std::vector<std::string> options;
  switch (step.refused) {
    case Refused::none:
      // A raced hook-check's removal of .has-messages is held back, not
      // refused.
      if (step.raced_by_deliver_to.empty()) return std::nullopt;
      options = {"-P",
                 kezery.join(step.raced_by_deliver_to).join(".has-messages").string(),
                 "-e",
                 "trace=unlink,unlinkat",
                 "-e",
                 "inject=unlink,unlinkat:delay_enter=" +
                     std::to_string(scenario::k_marker_removal_held_ms * 1000)};
      break;
    case Refused::stale_temporary_removal:
      options = {
          "-P", home.join(scenario::plant_entry(scenario::PlantSite::cache_temporary, {})).string(),
          "-e", "trace=unlink,unlinkat",
          "-e", "inject=unlink,unlinkat:error=EPERM"};
      break;
    case Refused::cache_temporary_creation:
      options = {"-P",           own_temporary, "-e",
                 "trace=openat", "-e",          "inject=openat:error=ENOSPC:when=1"};
      break;
    case Refused::cache_temporary_close:
      options = {"-P", own_temporary, "-e", "trace=close", "-e", "inject=close:error=EIO:when=1"};
      break;
    case Refused::spool_open:
      options = {"-P", perch.join("spool.db").string(),    "-e", "trace=openat",
                 "-e", "inject=openat:error=EACCES:when=1"};
      break;
    case Refused::log_write:
      options = {"-P", perch.join("spool.db-wal").string(), "-e", "trace=pwrite64",
                 "-e", "inject=pwrite64:error=EIO:when=1"};
      break;
    case Refused::log_write_and_marker:
      options = {"-P", perch.join("spool.db-wal").string(),
                 "-P", perch.join(".has-messages").string(),
                 "-e", "trace=pwrite64,openat",
                 "-e", "inject=pwrite64:error=EIO:when=1",
                 "-e", "inject=openat:error=EACCES:when=2"};
      break;
    case Refused::host_wait:
      options = {"-e", "trace=poll,ppoll", "-e", "inject=poll,ppoll:retval=0:when=1"};
      break;
  }
  // strace follows a link on a filter's path itself, saying so on the
  // run's stderr: it is given the path the link names (a call made through
  // the link is then not refused).
  for (std::size_t index = 0; index + 1 < options.size(); ++index) {
    if (options[index] != "-P") continue;
    std::error_code unresolved;
    const std::filesystem::path real =
        std::filesystem::weakly_canonical(path_from_utf8(options[index + 1]), unresolved);
    if (!unresolved) options[index + 1] = utf8_of(real);
  }
  // In the home, made and removed within the run, between its snapshots.
  return CallRefusal{std::move(options), home.join(".refused-calls").string()};
}

// The deliver that races the hook-check of `step`: to the hook's own agent,
// of the step's sender and body, as the suite's user, as the hook is (it is
// traced), so that neither meets files the other made for another user.
HookOutput run_raced_deliver(const Path& home, const scenario::Step& step) {
  RunOptions options;
  options.user_home = home.join(scenario::k_user_home);
  return run_deliver(home, step.raced_by_deliver_to, step.sender, step.body, options);
}

HookOutput run_step(const Path& home, const scenario::Step& step) {
  RunOptions options;
  options.user_home = home.join(scenario::k_user_home);
  options.ttl_seconds = step.ttl_seconds;
  options.stdout_unread = step.stdout_unread;
  options.stdout_pipe_small = step.stdout_pipe_small || step.host_stops_reading;
  options.stdout_read_after_exit = step.host_stops_reading;
  options.stdin_directory = step.stdin_directory;
  options.leftover_temporary = step.leftover_temporary;
  options.file_size_limit = step.file_size_limit;
  options.open_file_limit = step.open_file_limit;
  options.kezery_given = step.kezery_given;
  options.refusal = call_refusal(home, step);
  // A run that the system refuses calls is traced, which an ordinary user's
  // tracer may not be allowed; it runs as the suite does.
  if (step.as_user && !options.refusal) {
    options.run_as = ordinary_user(home, chosen_tool_path());
    if (options.run_as) give_home_to(home, *options.run_as);
  }
  if (step.kind == scenario::StepKind::deliver) {
    return run_deliver(home, step.agent, step.sender, step.body, options);
  }
  if (step.kind == scenario::StepKind::other_command) {
    return run_other_command(home, step.arguments, step.body, options);
  }
  const std::optional<std::string> variable = scenario::session_variable(step);
  RunOptions hook_options = options;
  hook_options.session_unset = !variable;
  const std::string event_text = scenario::event_text(step);
  hook_options.event_text = event_text;
  const std::string session = variable.value_or("");
  if (step.kind == scenario::StepKind::hook_check) {
    return run_hook_check_with_event(home, session, scenario::event_on_stdin(step), hook_options);
  }
  return run_hook_idle_with_event(home, session, scenario::event_on_stdin(step), hook_options);
}

// Whether `failure`, a run's failure text, says that it outlasted its time
// limit (the launcher's "<subcommand> did not exit within N s").
bool is_hang(std::string_view failure) {
  return failure.find(" did not exit within ") != std::string_view::npos && failure.ends_with(" s");
}

// Another program holding a spool's write lock while a run of the tool goes
// on (scenario::SpoolHeld): taken before the run starts, given up a moment
// later or once the run has ended. A spool that is not a regular file is not
// held: nothing else would open it either.
class SpoolHolder {
 public:
  SpoolHolder(const Path& spool, scenario::SpoolHeld held) {
    std::error_code error;
    if (held == scenario::SpoolHeld::none ||
        !std::filesystem::is_regular_file(
            std::filesystem::symlink_status(spool.fs_path(), error))) {
      return;
    }
    m_database = open_spool(spool);
    using scenario::SpoolHeld;
    if (held == SpoolHeld::moment_in_rollback_journal ||
        held == SpoolHeld::past_the_wait_in_rollback_journal) {
      exec_sql(m_database.get(), "PRAGMA journal_mode=DELETE");
    }
    exec_sql(m_database.get(), "BEGIN IMMEDIATE");
    if (held == SpoolHeld::moment || held == SpoolHeld::moment_in_rollback_journal) {
      m_letting_go.emplace([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(scenario::k_moment_held_ms));
        sqlite3_exec(m_database.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      });
    }
  }

 private:
  // Destroyed in turn: the thread that lets go joined, then the connection
  // closed, which gives up a lock still held.
  Database m_database;
  std::optional<runner::JoiningThread> m_letting_go;
};

// The perches that crowd a kezery while one run goes on (scenario::Step's
// `crowd`): laid as the holder is made, each with an info.json naming a
// session of its own, and removed with what the run left in them as it is
// destroyed, so that the home's tree around the run is the story's alone.
// Their ids sort before every agent's of a story.
class CrowdedKezery {
 public:
  CrowdedKezery(const Path& home, std::size_t perches) : m_kezery(kezery_dir(home)) {
    for (std::size_t index = 0; index < perches; ++index) {
      const std::string id = "Crowd-" + std::to_string(index);
      const Path perch = m_kezery.join(id);
      std::filesystem::create_directory(perch.fs_path());
      m_perches.push_back(perch);
      write_file(perch.join("info.json"), nlohmann::json{{"session_id", "sess-" + id}}.dump());
    }
  }
  ~CrowdedKezery() {
    for (const Path& perch : m_perches) {
      std::error_code ignored;
      std::filesystem::remove_all(perch.fs_path(), ignored);
    }
  }
  CrowdedKezery(const CrowdedKezery&) = delete;
  CrowdedKezery& operator=(const CrowdedKezery&) = delete;

 private:
  Path m_kezery;
  std::vector<Path> m_perches;
};

// A fresh home with the story's agents registered, as a story is played on it.
class HomeStage final : public scenario::Stage {
 public:
  HomeStage(const scenario::Scenario& story, const StoryCase& kind)
      : m_home(setup_fake_home()), m_kind(kind) {
    std::filesystem::create_directory(root().join(scenario::k_user_home).fs_path());
    for (const scenario::Registration& agent : story.agents) {
      make_newest_registration(root(), create_perch(root(), agent.agent, agent.session));
    }
  }

  scenario::Tree snapshot() override { return fold_moved_perches(snapshot_tree(root())); }
  scenario::RunOutput run(const scenario::Step& step) override {
    try {
      const SpoolHolder holder(kezery_dir(root()).join(step.held_agent).join("spool.db"),
                               step.spool_held);
      const CrowdedKezery crowd(root(), step.crowd);
      // The model reads stdout as the host's strict reader would: as written.
      HookOutput ran;
      std::optional<scenario::RunOutput::Raced> raced;
      if (step.raced_by_deliver_to.empty()) {
        ran = run_step(root(), step);
      } else {
        run_on_threads({[&] { ran = run_step(root(), step); },
                        [&] {
                          std::this_thread::sleep_for(
                              std::chrono::milliseconds(scenario::k_race_start_ms));
                          const HookOutput delivered = run_raced_deliver(root(), step);
                          raced = {delivered.exit_code, delivered.stderr};
                        }});
      }
      return {ran.stdout_bytes,
              ran.stderr,
              ran.exit_code,
              ran.stdin_taken,
              ran.refused,
              raced,
              private_file_modes(root()),
              runs_umask()};
    } catch (const std::runtime_error& failure) {
      if (!m_kind.limits_runs || !is_hang(failure.what())) throw;
      throw scenario::RunOutlasted(failure.what());
    }
  }
  void lay_out(const scenario::Step& step, scenario::ContractModel& model) override {
    scenarios::lay_out(root(), step, model);
  }
  // None where the spool has no messages table yet, as a deliver killed
  // before its first commit leaves it.
  std::vector<scenario::StoredRow> rows(const std::string& agent) override {
    return read_spool_rows(kezery_dir(root()).join(agent), m_kind.leaves_log, true);
  }
  std::string home_text() const override { return m_home.path().string(); }

  FixtureHome take_home() { return std::move(m_home); }

 private:
  Path root() const { return m_home.path(); }

  FixtureHome m_home;
  const StoryCase& m_kind;
};

// Plays `story` on a fresh home, stopping at the first run that the model
// and the tool disagree on. Its home is deleted on return, or handed to
// `scene` when given. Throws what a setup step or the launcher throws.
scenario::PlayOutcome play(const scenario::Scenario& story, const StoryCase& kind,
                           std::optional<FixtureHome>* scene = nullptr) {
  HomeStage stage(story, kind);
  scenario::PlayOutcome outcome = scenario::play_story(story, stage);
  if (scene != nullptr) scene->emplace(stage.take_home());
  return outcome;
}

// Explores the stories of `seed` as the case `kind` (scenario/scenario_case.hpp),
// playing them on real homes; the home of the last play of a shrunk story is
// kept in `scene`, the case's scene under --keep-failed. The failure text
// after "the hook chain strayed from its model"; empty when the tool kept to
// its model in every story.
std::string explore(std::uint64_t seed, bool soak, const StoryCase& kind,
                    std::optional<FixtureHome>& scene) {
  const scenario::CaseBudget budget = scenario::this_build_budget(kind.least_stories);
  const scenario::ScenarioCase played{kind.name, kind.draw,
                                      [&](const scenario::Scenario& story, bool keep_scene) {
                                        return play(story, kind, keep_scene ? &scene : nullptr);
                                      },
                                      hook_chain::k_tool_path};
  if (!kind.limits_runs) return scenario::explore_case(seed, soak, budget, played);
  return scenario::explore_case_with_run_limit(seed, soak, budget, played,
                                               scenario::this_build_run_limit());
}

// The case `kind`, or its soak, in the calling case's context: explores the
// stories of its seed; what explore() returns. `scene` must outlive the
// case's check, so that --keep-failed keeps it.
std::string explore_as(const StoryCase& kind, std::optional<FixtureHome>& scene) {
  const runner::CaseContext* const context = runner::current_case_context();
  const bool soak = context != nullptr && context->case_name() == kind.soak_name;
  const std::uint64_t seed = context != nullptr ? context->seed() : std::random_device()();
  return explore(seed, soak, kind, scene);
}

}  // namespace scenarios

// kez against a model of its contract over stories drawn from the case's
// seed, which every failure names with the command that replays it: as many
// stories of 30 to 60 steps as start within two seconds, twenty at least
// (KEZ_SCENARIO_STORIES fixes their number), and within a hundred times that
// in the soak. The first story the two disagree on is shrunk to the shortest
// that still disagrees, and that story is the failure.
INTEGRATION_CASE(hook_chain_matches_its_model_over_random_scenarios) {
  std::optional<FixtureHome> scene;
  const std::string story = scenarios::explore_as(scenarios::k_model_case, scene);
  runner::check(story.empty(), "the hook chain strayed from its model" + story);
}

IGNORED_INTEGRATION_VARIANT(hook_chain_matches_its_model_over_random_scenarios_soak,
                            hook_chain_matches_its_model_over_random_scenarios,
                            "a soak: a hundred times the stories; run it with --include-ignored");

// The same exploration over stories whose table adds what kez should meet
// rarely: links (outside the kezery, dangling, to a directory), FIFOs,
// directories, files over their cap, a foreign or garbage spool and a cache
// line naming a path outside, each at a name kez reads or writes, then
// taken away; hook-checks whose host closed stdout; ids at the contract's
// edges; bodies that XML cannot hold; events at the edge of the nesting kez
// reads; hooks told their session in the event alone, in KEZ_SESSION_ID
// alone, in both apart or in neither (docs/scenarios.md). Every run has a
// time limit, and one that outlasts it disagrees.
INTEGRATION_CASE(hook_chain_survives_failures_and_unexpected_files) {
  std::optional<FixtureHome> scene;
  const std::string story = scenarios::explore_as(scenarios::k_surprises_case, scene);
  runner::check(story.empty(), "the hook chain strayed from its model" + story);
}

IGNORED_INTEGRATION_VARIANT(hook_chain_survives_failures_and_unexpected_files_soak,
                            hook_chain_survives_failures_and_unexpected_files,
                            "a soak: a hundred times the stories; run it with --include-ignored");

// ===========================================================================
// Definitions

// ---------------------------------------------------------------------------
// Text

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// The agent's reading of a hook's output

HookReading read_as_agent(const HookOutput& output, std::string_view event_name,
                          std::string& problem) {
  try {
    return host_reading::read_hook_output(output.stdout, event_name).value_or(HookReading{});
  } catch (const host_reading::UnreadableOutput& unreadable) {
    problem = unreadable.what();
    return HookReading{};
  }
}

HookReading agent_reading(const HookOutput& output, runner::SourceLocation where) {
  runner::check_eq(output.exit_code, 0, "hook-check should always exit 0", where);
  std::string problem;
  HookReading reading = read_as_agent(output, "UserPromptSubmit", problem);
  runner::check(problem.empty(),
                "hook-check output should be readable as the agent reads it: " + problem, where);
  return reading;
}

std::string backlog_body(std::string_view opening, std::size_t characters) {
  // Two-byte letters among the ASCII ones, so that bytes and characters differ.
  return scenario::filled_text(opening, characters,
                               " The backlog goes on, caf\u00e9 after caf\u00e9.");
}

// ---------------------------------------------------------------------------
// Files

std::string read_utf8_file(const Path& path) {
  std::string bytes = read_file_bytes(path.fs_path());
  if (runner::decode_utf8_lossy(bytes) != bytes) {
    throw std::runtime_error("read '" + path.string() + "': not valid UTF-8");
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Fixture home: a throw-away user home with the agent host's settings.

constexpr std::string_view k_live_agent_registry = R"({"ids":[],"last_used":""})";
constexpr std::string_view k_home_name_prefix = ".tmp";
constexpr std::string_view k_home_name_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t k_home_name_random_length = 6;
constexpr int k_home_name_attempts = 100;

// How long an interrupt waits for the cases under way to stop and for their
// homes to be removed before it ends the suite regardless.
constexpr std::chrono::milliseconds k_interrupt_cleanup_limit{10'000};

FixtureHome FixtureHome::create() {
  const std::filesystem::path parent = system_temporary_directory();
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<std::size_t> pick(0, k_home_name_alphabet.size() - 1);
  for (int attempt = 0;; ++attempt) {
    std::string name(k_home_name_prefix);
    for (std::size_t i = 0; i < k_home_name_random_length; ++i) {
      name += k_home_name_alphabet[pick(generator)];
    }
    Path path(parent / name);
    {
      runner::InterruptGate& gate = runner::InterruptGate::instance();
      const runner::InterruptGate::Pass pass = gate.enter();
      if (create_new_directory(path.fs_path())) {
        gate.add_directory(path.fs_path());
        return FixtureHome(std::move(path));
      }
    }
    if (attempt + 1 == k_home_name_attempts) {
      throw std::filesystem::filesystem_error("create directory", path.fs_path(),
                                              std::make_error_code(std::errc::file_exists));
    }
  }
}

FixtureHome::FixtureHome(Path path)
    : m_path(std::move(path)), m_exceptions_at_creation(std::uncaught_exceptions()) {}

FixtureHome::FixtureHome(FixtureHome&& other) noexcept
    : m_path(std::exchange(other.m_path, Path())),
      m_exceptions_at_creation(other.m_exceptions_at_creation) {}

FixtureHome::~FixtureHome() {
  if (m_path.fs_path().empty()) return;
  runner::InterruptGate& gate = runner::InterruptGate::instance();
  const runner::InterruptGate::Pass pass = gate.enter();
  const std::filesystem::path listed = m_path.fs_path();
  if (std::uncaught_exceptions() <= m_exceptions_at_creation || !keep_for_report()) remove();
  gate.remove_directory(listed);
}

bool FixtureHome::keep_for_report() {
  runner::CaseContext* const context = runner::current_case_context();
  if (m_path.fs_path().empty() || context == nullptr || !context->settings().keep_failed) {
    return false;
  }
  context->add_kept_directory(std::exchange(m_path, Path()).fs_path());
  return true;
}

void FixtureHome::remove() {
  if (m_path.fs_path().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path.fs_path(), ignored);
  m_path = Path();
}

FixtureHome setup_fake_home() {
  FixtureHome home = FixtureHome::create();
  const Path settings_dir = home.path().join(".claude");
  std::filesystem::create_directories(settings_dir.fs_path());
  std::string tool_path(chosen_tool_path());
  for (char& c : tool_path) {
    if (c == '\\') c = '/';
  }
  // Joined by hand, not by a JSON writer: the path goes in verbatim.
  write_file(
      settings_dir.join("settings.json"),
      R"({"env":{"KEZ":")" + tool_path + R"(","LIVE":")" + tool_path + R"( live"},"hooks":{}})");
  write_file(settings_dir.join("LIVE_AGENT_IDS.json"), k_live_agent_registry);
  return home;
}

// ---------------------------------------------------------------------------
// Agent perch: `<home>/.zeb/kezery/<agent id>` with its registration files.

Path kezery_dir(const Path& home) {
  return home.join(".zeb").join("kezery");
}

Path create_perch(const Path& home, std::string_view agent_id, std::string_view session_id) {
  const Path perch = kezery_dir(home).join(agent_id);
  std::filesystem::create_directories(perch.join("inbox").fs_path());
  nlohmann::ordered_json info;
  info["kez_id"] = agent_id;
  info["started"] = "12:00:00 PDT";
  info["mode"] = "listen";
  info["pid"] = current_process_id();
  info["session_id"] = session_id;
  info["state"] = "listener";
  write_file(perch.join("info.json"), info.dump());
  write_file(perch.join("ready"), "");
  return perch;
}

std::string write_inbox_message(const Path& perch, std::string_view sender, std::string_view body) {
  std::string content = scenario::inbox_text(sender, body);
  std::uint64_t stamp = wall_clock_nanoseconds();
  Path file = perch.join("inbox").join(std::to_string(stamp) + "-99999.msg");
  while (file.exists()) file = perch.join("inbox").join(std::to_string(++stamp) + "-99999.msg");
  write_file(file, content);
  return content;
}

std::size_t count_msg_entries(const Path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory.fs_path())) {
    if (entry.path().extension() == ".msg") ++count;
  }
  return count;
}

TreeSnapshot snapshot_tree(const Path& directory) {
  TreeSnapshot tree;
  const std::filesystem::path& root = directory.fs_path();
  for (auto entry = std::filesystem::recursive_directory_iterator(root);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    std::string name;
    for (const std::filesystem::path& component : entry->path().lexically_relative(root)) {
      if (!name.empty()) name += '/';
      name += utf8_of(component);
    }
    if (entry->is_symlink()) {
      tree[name] = "link to ";
      tree[name] += utf8_of(std::filesystem::read_symlink(entry->path()));
    } else if (entry->is_directory()) {
      tree[name] = "directory";
    } else if (entry->is_regular_file()) {
      tree[name] = read_file_bytes(entry->path());
    } else {
      tree[name] = "special file";
    }
  }
  return tree;
}

// ---------------------------------------------------------------------------
// Spool database

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

constexpr int k_spool_open_flags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int k_spool_busy_timeout_ms = 5000;

constexpr const char* k_spool_schema = R"(CREATE TABLE IF NOT EXISTS messages (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            from_id TEXT NOT NULL,
            body TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            ttl_seconds INTEGER NOT NULL DEFAULT 0,
            delivered INTEGER NOT NULL DEFAULT 0
        ))";
constexpr const char* k_spool_insert =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";

// Throws SQLite's own message for the last failure on `database`.
[[noreturn]] void throw_sqlite_error(sqlite3* database) {
  throw std::runtime_error(sqlite3_errmsg(database));
}

Database open_spool(const Path& path) {
  if (path.string().find('\0') != std::string::npos) {
    throw std::runtime_error("spool path holds a NUL byte: " + path.string());
  }
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.string().c_str(), &raw, k_spool_open_flags, nullptr);
  Database database(raw);
  if (database == nullptr) throw std::runtime_error(sqlite3_errstr(opened));
  if (opened != SQLITE_OK) throw_sqlite_error(database.get());
  if (sqlite3_extended_result_codes(database.get(), 1) != SQLITE_OK ||
      sqlite3_busy_timeout(database.get(), k_spool_busy_timeout_ms) != SQLITE_OK) {
    throw_sqlite_error(database.get());
  }
  return database;
}

Statement prepare(sqlite3* database, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(database, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (prepared != SQLITE_OK) throw_sqlite_error(database);
  return statement;
}

void queue_spool_row(const Path& perch, std::string_view from_id, std::string_view body) {
  queue_spool_row(perch, from_id, body, 0, 0);
}

void exec_sql(sqlite3* database, const char* sql) {
  if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw_sqlite_error(database);
  }
}

void create_messages_table(sqlite3* database) {
  exec_sql(database, k_spool_schema);
}

void queue_spool_row(const Path& perch, std::string_view from_id, std::string_view body,
                     std::int64_t created_at, std::int64_t ttl_seconds) {
  const Database database = open_spool(perch.join("spool.db"));
  create_messages_table(database.get());
  const Statement insert = prepare(database.get(), k_spool_insert);
  if (const int parameters = sqlite3_bind_parameter_count(insert.get()); parameters != 4) {
    throw std::runtime_error("spool insert takes " + std::to_string(parameters) +
                             " parameters, not 4");
  }
  if (sqlite3_bind_text(insert.get(), 1, from_id.data(), static_cast<int>(from_id.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(insert.get(), 2, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(insert.get(), 3, created_at) != SQLITE_OK ||
      sqlite3_bind_int64(insert.get(), 4, ttl_seconds) != SQLITE_OK) {
    throw_sqlite_error(database.get());
  }
  const int stepped = sqlite3_step(insert.get());
  if (stepped == SQLITE_ROW) throw std::runtime_error("spool insert returned a row");
  if (stepped != SQLITE_DONE) throw_sqlite_error(database.get());
}

std::int64_t count_rows(sqlite3* database, const char* query) {
  const Statement statement = prepare(database, query);
  const int stepped = sqlite3_step(statement.get());
  if (stepped == SQLITE_DONE) throw std::runtime_error(std::string("no row from: ") + query);
  if (stepped != SQLITE_ROW) throw_sqlite_error(database);
  if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    throw std::runtime_error(std::string("no integer count from: ") + query);
  }
  return sqlite3_column_int64(statement.get(), 0);
}

std::vector<SpoolRow> read_spool_rows(const Path& perch, bool leaves_log, bool tableless_is_empty) {
  const Path path = perch.join("spool.db");
  if (!path.exists()) return {};
  const Database spool = open_spool(path);
  sqlite3* const database = spool.get();
  exec_sql(database, "PRAGMA synchronous = OFF");
  if (leaves_log &&
      sqlite3_db_config(database, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    throw_sqlite_error(database);
  }
  if (tableless_is_empty &&
      count_rows(database,
                 "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'messages'") ==
          0) {
    return {};
  }
  std::vector<SpoolRow> rows;
  const Statement select =
      prepare(database,
              "SELECT id, from_id, body, delivered, created_at, ttl_seconds FROM messages "
              "ORDER BY id");
  const auto text_column = [&](int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), column));
    return text ? std::string(text,
                              static_cast<std::size_t>(sqlite3_column_bytes(select.get(), column)))
                : std::string();
  };
  for (;;) {
    const int stepped = sqlite3_step(select.get());
    if (stepped == SQLITE_DONE) return rows;
    if (stepped != SQLITE_ROW) throw_sqlite_error(database);
    rows.push_back(SpoolRow{sqlite3_column_int64(select.get(), 0), text_column(1), text_column(2),
                            sqlite3_column_int64(select.get(), 3),
                            sqlite3_column_int64(select.get(), 4),
                            sqlite3_column_int64(select.get(), 5)});
  }
}

// ---------------------------------------------------------------------------
// Launcher: runs kez as a child process the way the agent host does.
//
// What to run, what a run yields, which runs are under way, when a run fails
// its case and how it reads in the case's transcript is the same on every
// system. Starting, watching and stopping the process is not: that is in each
// system's section at the end, behind end_run_group(), run_child() and
// watch_interrupts().

// One child process to run.
// A file at `prefix` followed by a run's pid, holding `content`.
struct Leftover {
  std::string prefix;
  std::string content;
};

struct ChildCommand {
  std::string program;                 // an absolute path; never searched for
  std::vector<std::string> arguments;  // after the program
  // Set (added or replaced) over the suite's environment for the child alone.
  std::vector<std::pair<std::string, std::string>> environment;
  // Taken out of the suite's environment for the child alone.
  std::vector<std::string> unset_environment;
  // Written to its stdin, which is then closed. A tool may close its stdin
  // before it has taken all of it (many hooks never read their event): the
  // rest is then dropped, and the run goes on. Borrowed, as the command is.
  std::string_view input;
  // Its stdout is a pipe whose reading end the launcher closes before the
  // start: every write to it fails (EPIPE; ERROR_NO_DATA on Windows).
  bool stdout_unread = false;
  // None of its files may grow past this many bytes: a write past it fails
  // with EFBIG (POSIX; Windows refuses to start such a child).
  std::optional<std::uint64_t> file_size_limit{};
  // Its stdout is a pipe of one page, the least a system gives (Linux's
  // F_SETPIPE_SZ; elsewhere the system's own size).
  bool stdout_pipe_small = false;
  // The launcher reads its stdout only once it has exited, as a host that
  // stopped reading a hook but keeps the pipe open (POSIX): a run whose
  // output outgrows the pipe waits on it.
  bool stdout_read_after_exit = false;
  // Its stdin is this directory, opened for reading, in place of a pipe:
  // every read of it fails (EISDIR), and `input` is not written (POSIX).
  std::optional<std::string> stdin_directory{};
  // A file it finds at its start under its own pid, as an earlier process
  // of that pid left it (POSIX).
  std::optional<Leftover> leftover{};
  // Calls the system refuses it (POSIX).
  std::optional<CallRefusal> refusal{};
  // Whom it runs as, in place of the suite's user (POSIX, the suite root).
  std::optional<OrdinaryUser> run_as{};
  // The most descriptors it may hold open at once, its soft RLIMIT_NOFILE
  // (POSIX; Windows refuses to start such a child).
  std::optional<std::uint64_t> open_file_limit{};
};

// How long a run may take.
struct ChildLimits {
  // How long its stdout and stderr may stay open once it has exited.
  std::chrono::milliseconds leak_timeout = runner::CaseSettings{}.leak_timeout;
  // How long it may run; none: as long as it takes.
  std::optional<std::chrono::seconds> timeout;
};

// Why the launcher gave up on a run.
enum class ChildFailure {
  none,
  spawn,         // it could not be started
  wait,          // it could not be waited for
  input_output,  // writing its stdin, reading its output or keeping its process group failed
  held_open,     // it exited, but its stdout or stderr stayed open past the grace
  timed_out,     // it was still running at the time limit
  flooded,       // it wrote more than k_most_output_bytes on stdout or stderr
};

// The most bytes of a run's stdout, and of its stderr, that the launcher
// keeps: far more than any hook prints, and little enough that a tool that
// writes without end cannot fill the machine's memory. A run that writes
// more fails; what it wrote past them is read and dropped.
constexpr std::size_t k_most_output_bytes = std::size_t{16} << 20;

// A process found holding a run's output open.
struct ChildHolder {
  long long pid = 0;
  std::string name;  // its command name
};

// What is known of one run, whether or not it went well. When the launcher
// gave up on a run after its start, it killed the run's whole process group,
// then reaped the child; nothing of the run is left running.
struct ChildRun {
  ChildFailure failure = ChildFailure::none;
  std::error_code error;         // the cause of a spawn, wait or input/output failure
  std::string failed_operation;  // what failed then, e.g. "write its stdin"
  bool started = false;
  bool group_killed = false;
  std::optional<int> exit_status;  // when it exited
  int signal = 0;                  // the signal that ended it; 0 when none did
  std::string signal_name;         // e.g. "SIGKILL"; empty when no signal ended it
  bool stdout_held = false;        // open past the grace (held_open only)
  bool stderr_held = false;
  bool stdout_flooded = false;  // past k_most_output_bytes (flooded only)
  bool stderr_flooded = false;
  std::vector<ChildHolder> holders;  // who held them, by pid; empty when none could be found
  // From the start until it exited, or until the launcher gave up on it.
  std::chrono::duration<double> duration{};
  std::string stdout_bytes;  // everything read, also from a run that failed
  std::string stderr_bytes;
  // How much of the input its stdin took before the tool closed it, when that
  // was not all of it; none when it took every byte.
  std::optional<std::size_t> input_taken;
};

// What holds a run's processes together, so that giving up on the run ends
// them all: a job object on Windows, named by its handle; the child's process
// group on POSIX, named by its id, which is the child's pid.
#ifdef _WIN32
using RunGroup = HANDLE;
constexpr std::string_view k_run_group = "job object";
#else
using RunGroup = pid_t;
constexpr std::string_view k_run_group = "process group";
#endif

// Ends every process of `group` at once (TerminateJobObject; SIGKILL to the
// process group). Each system's section has its form.
void end_run_group(RunGroup group);

// The groups of the tool runs under way, so that an interrupt of the suite
// can end them all. One per process, never destroyed; it is not case state:
// each run lists only its own group, through a ListedRun, holding a pass of
// the InterruptGate from before its start until the group is listed, so that
// an interrupt never misses one that is being started.
class LiveRuns {
 public:
  static LiveRuns& instance() {
    static LiveRuns* const runs = new LiveRuns;
    return *runs;
  }

  // Ends every listed group; called once the InterruptGate is closed, so
  // that no run starts after it.
  void end_all() {
    const std::lock_guard lock(m_mutex);
    for (const RunGroup group : m_groups) end_run_group(group);
  }

 private:
  friend class ListedRun;
  LiveRuns() = default;

  void add(RunGroup group) {
    const std::lock_guard lock(m_mutex);
    m_groups.push_back(group);
  }
  void remove(RunGroup group) {
    const std::lock_guard lock(m_mutex);
    std::erase(m_groups, group);
  }

  std::mutex m_mutex;
  std::vector<RunGroup> m_groups;  // guarded by m_mutex
};

// Lists a run's group in LiveRuns for its own lifetime, which must end while
// the group's name cannot name another: before the job's handle is closed,
// before the child that leads the process group is reaped. Move-only; a
// moved-from one lists nothing.
class ListedRun {
 public:
  explicit ListedRun(RunGroup group) : m_group(group) { LiveRuns::instance().add(group); }
  ListedRun(ListedRun&& other) noexcept
      : m_group(other.m_group), m_listed(std::exchange(other.m_listed, false)) {}
  ListedRun& operator=(ListedRun&&) = delete;
  ~ListedRun() {
    if (m_listed) LiveRuns::instance().remove(m_group);
  }

 private:
  RunGroup m_group;
  bool m_listed = true;  // false once moved from
};

// What an interrupt of the suite does before the suite ends: closes the
// InterruptGate, ends every run under way and removes the fixture homes of
// the cases under way. Called by each system's watch_interrupts() on the
// thread that takes the interrupt.
void end_cases_under_way() {
  runner::InterruptGate& gate = runner::InterruptGate::instance();
  gate.close();
  LiveRuns::instance().end_all();
  gate.remove_directories(k_interrupt_cleanup_limit);
}

// Starts `command`, writes its input, reads its stdout and stderr to their ends
// at the same time, and reaps it. The child leads a process group of its own.
// A run whose outputs stay open `limits.leak_timeout` after it exited, or
// that runs past `limits.timeout`, is given up on (as is one whose stdin
// write or output read fails): its group gets SIGKILL, so do the holders
// found outside it, and the child is reaped. A tool that closes its stdin
// before taking all of the input (EPIPE; ERROR_NO_DATA or ERROR_BROKEN_PIPE
// on Windows) is no failure: the writing stops, the outputs are read to
// their ends and the exit is taken as for any run, with `input_taken` set.
// Never throws for a failure of the child or of a system call: that is in
// the result. The start passes the InterruptGate.
ChildRun run_child(const ChildCommand& command, const ChildLimits& limits);

// Makes an interrupt of the suite (SIGINT and SIGTERM; Ctrl+C and Ctrl+Break
// on Windows) close the InterruptGate, kill every tool run under way, remove
// the fixture homes of the cases under way and then end the suite as the
// interrupt's default action does. On POSIX it also starts the group keeper
// (runner/group_keeper.hpp), which kills the runs under way when a signal
// that no thread can take (SIGKILL) ends the suite; on Windows a run's job
// object does that by itself. Call once, from main, before any other thread
// exists. Throws std::runtime_error saying what failed when it cannot.
void watch_interrupts();

// One run of the tool: its arguments after the program (the subcommand
// first), the environment entries set for the child alone, its stdin, and the
// messages for a failed start and a failed wait.
struct Launch {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string input;
  std::string_view spawn_failure;
  std::string_view wait_failure;
  bool stdout_unread = false;                      // see ChildCommand
  std::vector<std::string> unset_environment{};    // see ChildCommand
  std::optional<std::uint64_t> file_size_limit{};  // see ChildCommand
  bool stdout_pipe_small = false;                  // see ChildCommand
  bool stdout_read_after_exit = false;             // see ChildCommand
  std::optional<std::string> stdin_directory{};    // see ChildCommand
  std::optional<Leftover> leftover{};              // see ChildCommand
  std::optional<CallRefusal> refusal{};            // see ChildCommand
  std::optional<OrdinaryUser> run_as{};            // see ChildCommand
  std::optional<std::uint64_t> open_file_limit{};  // see ChildCommand
  // In place of `input`, bytes the caller keeps until the run has ended:
  // an event of many megabytes is not copied.
  std::optional<std::string_view> borrowed_input{};

  std::string_view stdin_bytes() const { return borrowed_input ? *borrowed_input : input; }
};

// "stdout", "stderr" or "stdout and stderr".
std::string held_streams(const ChildRun& run) {
  if (run.stdout_held && run.stderr_held) return "stdout and stderr";
  return run.stdout_held ? "stdout" : "stderr";
}

// The text that a failed run ends its case with; none when the run did not
// fail. Start, wait and input/output failures read as they always have.
std::optional<std::string> failure_text(const Launch& launch, const ChildRun& run,
                                        const ChildLimits& limits) {
  // A run with no argument at all is told by the tool's own name.
  const std::string subcommand = launch.arguments.empty() ? "kez" : launch.arguments.front();
  switch (run.failure) {
    case ChildFailure::none:
      return std::nullopt;
    case ChildFailure::spawn:
      return std::string(launch.spawn_failure) + ": " + run.error.message();
    case ChildFailure::wait:
      return std::string(launch.wait_failure) + ": " + run.error.message();
    case ChildFailure::input_output:
      return run.error.message();
    case ChildFailure::held_open: {
      std::string text = subcommand + " left a process holding its " + held_streams(run) + " open";
      for (const ChildHolder& holder : run.holders) {
        text += " (pid " + std::to_string(holder.pid) + ": " + holder.name + ")";
      }
      return text;
    }
    case ChildFailure::timed_out:
      return subcommand + " did not exit within " + std::to_string(limits.timeout->count()) + " s";
    case ChildFailure::flooded:
      return subcommand + " wrote more than " + std::to_string(k_most_output_bytes >> 20) +
             " MiB on its " +
             (run.stdout_flooded && run.stderr_flooded ? "stdout and stderr"
              : run.stdout_flooded                     ? "stdout"
                                                       : "stderr");
  }
  return std::nullopt;
}

// The run as an entry of the case's transcript; `failure` is its failure
// text, if any.
std::string transcript_entry(const ChildCommand& command, const ChildRun& run,
                             const std::optional<std::string>& failure) {
  runner::ProcessRun entry;
  entry.command.push_back(command.program);
  entry.command.insert(entry.command.end(), command.arguments.begin(), command.arguments.end());
  entry.environment = command.environment;
  entry.unset_environment = command.unset_environment;
  entry.file_size_limit = command.file_size_limit;
  entry.open_file_limit = command.open_file_limit;
  entry.input = command.input;
  entry.input_taken = run.input_taken;
  entry.stdout_unread = command.stdout_unread;
  entry.started = run.started;
  entry.exit_status = run.exit_status;
  entry.signal_name = run.signal_name;
  entry.duration = run.duration;
  if (failure) {
    entry.problem = run.failure == ChildFailure::input_output ? run.failed_operation + ": " : "";
    entry.problem += *failure;
    if (run.group_killed) entry.problem += "; its " + std::string(k_run_group) + " was killed";
  }
  entry.stdout_bytes = run.stdout_bytes;
  entry.stderr_bytes = run.stderr_bytes;
  return runner::format_process_run(entry);
}

// The runner hands every case the tool chosen at start; a case called outside
// the runner drives the build's own.
std::string chosen_tool_path() {
  const runner::CaseContext* const context = runner::current_case_context();
  if (context != nullptr && !context->settings().tool.empty()) return context->settings().tool;
  return hook_chain::k_tool_path;
}

// A traced run's environment: `environment` and, as the suite's own
// ASAN_OPTIONS say, no leak check, which LeakSanitizer cannot make under a
// tracer (a build of the tool with AddressSanitizer would abort at its exit).
std::vector<std::pair<std::string, std::string>> traced_environment(
    std::vector<std::pair<std::string, std::string>> environment) {
  const char* const options = std::getenv("ASAN_OPTIONS");
  std::string asan = options != nullptr ? options : "";
  if (!asan.empty()) asan += ':';
  environment.emplace_back("ASAN_OPTIONS", asan + "detect_leaks=0");
  return environment;
}

// Runs the tool once and returns what it printed and its exit code, under the
// limits of the running case (the defaults outside one), adding the run to
// the case's transcript. A failed run throws its failure text; the child is
// reaped and nothing it started is left running.
HookOutput run_tool(const Launch& launch) {
  runner::CaseContext* const context = runner::current_case_context();
  const runner::CaseSettings default_settings;
  const runner::CaseSettings& settings = context ? context->settings() : default_settings;
  const ChildLimits limits{settings.leak_timeout, settings.timeout};
  const ChildCommand command{
      chosen_tool_path(),
      launch.arguments,
      launch.refusal ? traced_environment(launch.environment) : launch.environment,
      launch.unset_environment,
      launch.stdin_directory ? std::string_view() : launch.stdin_bytes(),
      launch.stdout_unread,
      launch.file_size_limit,
      launch.stdout_pipe_small,
      launch.stdout_read_after_exit,
      launch.stdin_directory,
      launch.leftover,
      launch.refusal,
      launch.run_as,
      launch.open_file_limit};

  const ChildRun run = run_child(command, limits);
  std::vector<runner::RefusedCall> refused;
  if (launch.refusal) {
    // The tracer, which held the run's output open, has ended with it.
    std::error_code missing;
    if (std::filesystem::exists(launch.refusal->trace, missing)) {
      refused = runner::refused_calls(read_file_bytes(launch.refusal->trace));
      std::filesystem::remove(launch.refusal->trace, missing);
    }
  }
  const std::optional<std::string> failure = failure_text(launch, run, limits);
  if (context != nullptr) context->add_transcript_entry(transcript_entry(command, run, failure));
  if (failure) throw std::runtime_error(*failure);
  return HookOutput{runner::decode_utf8_lossy(run.stdout_bytes),
                    runner::decode_utf8_lossy(run.stderr_bytes),
                    run.exit_status ? *run.exit_status : -run.signal,
                    run.stdout_bytes,
                    run.input_taken,
                    std::move(refused)};
}

// The entries that point the tool at the fixture home: its kezery's
// directory, and the user's home unless `options` put it apart.
std::vector<std::pair<std::string, std::string>> home_environment(const Path& home,
                                                                  const RunOptions& options) {
  const std::string user_home = options.user_home.value_or(home).string();
  using scenario::KezeryGiven;
  switch (options.kezery_given) {
    case KezeryGiven::zeb_home:
      break;
    case KezeryGiven::home_only:
      return {{"HOME", home.string()}, {"USERPROFILE", user_home}};
    case KezeryGiven::zeb_home_empty:
      return {{"HOME", home.string()}, {"USERPROFILE", user_home}, {"ZEB_HOME", ""}};
    case KezeryGiven::nowhere:
      return {{"HOME", ""}, {"USERPROFILE", ""}};
  }
  return {
      {"HOME", user_home}, {"USERPROFILE", user_home}, {"ZEB_HOME", home.join(".zeb").string()}};
}

// The variables a run must not inherit from the suite, where `options` tell
// it its kezery without ZEB_HOME.
std::vector<std::string> unset_home_environment(const RunOptions& options) {
  using scenario::KezeryGiven;
  if (options.kezery_given == KezeryGiven::home_only ||
      options.kezery_given == KezeryGiven::nowhere) {
    return {"ZEB_HOME"};
  }
  return {};
}

HookOutput run_hook(const Path& home, std::string_view session_id, nlohmann::ordered_json event,
                    std::string subcommand, std::string_view spawn_failure,
                    std::string_view wait_failure, const RunOptions& options = {}) {
  Launch launch{{std::move(subcommand)},
                home_environment(home, options),
                options.event_text ? std::string() : event.dump(),
                spawn_failure,
                wait_failure};
  launch.borrowed_input = options.event_text;
  launch.unset_environment = unset_home_environment(options);
  if (options.session_unset) {
    launch.unset_environment.emplace_back("KEZ_SESSION_ID");
  } else {
    launch.environment.emplace_back("KEZ_SESSION_ID", session_id);
  }
  launch.stdout_unread = options.stdout_unread;
  launch.file_size_limit = options.file_size_limit;
  launch.open_file_limit = options.open_file_limit;
  launch.stdout_pipe_small = options.stdout_pipe_small;
  launch.stdout_read_after_exit = options.stdout_read_after_exit;
  if (options.stdin_directory) launch.stdin_directory = home.string();
  // (A shorter story that dropped every agent has no kezery to leave it in.)
  if (options.leftover_temporary && std::filesystem::is_directory(kezery_dir(home).fs_path())) {
    launch.leftover = Leftover{kezery_dir(home).join(".session-cache.tmp.").string(),
                               scenario::leftover_temporary_text()};
  }
  launch.refusal = options.refusal;
  launch.run_as = options.run_as;
  return run_tool(launch);
}

nlohmann::ordered_json hook_event(HookEventName name, std::string_view session_id,
                                  EventDetail detail, const Path& home, std::string_view prompt) {
  if (detail == EventDetail::session_only) {
    nlohmann::ordered_json event;
    event["session_id"] = session_id;
    if (name != HookEventName::user_prompt_submit) {
      event["hook_event_name"] = scenario::hook_event_name_text(name);
    }
    return event;
  }
  scenario::HostEventFields fields;
  fields.prompt = prompt;
  fields.tool_name = "Bash";
  fields.source = "startup";
  return scenario::host_event(name, session_id, home.fs_path(), fields);
}

HookOutput run_hook_check(const Path& home, std::string_view session_id) {
  return run_hook(
      home, session_id,
      hook_event(HookEventName::user_prompt_submit, session_id, EventDetail::session_only, home),
      "hook-check", "failed to spawn hook-check", "failed to wait on hook-check");
}

HookOutput run_hook_check_with_whole_event(const Path& home, std::string_view session_id,
                                           std::string_view prompt) {
  return run_hook_check_with_event(home, session_id,
                                   hook_event(HookEventName::user_prompt_submit, session_id,
                                              EventDetail::as_host_sends, home, prompt));
}

HookOutput run_hook_check_with_event(const Path& home, std::string_view session_id,
                                     const nlohmann::ordered_json& event,
                                     const RunOptions& options) {
  return run_hook(home, session_id, event, "hook-check", "failed to spawn hook-check",
                  "failed to wait on hook-check", options);
}

HookOutput run_hook_idle(const Path& home, std::string_view session_id) {
  return run_hook(home, session_id,
                  hook_event(HookEventName::stop, session_id, EventDetail::session_only, home),
                  "hook-idle", "failed to spawn hook-idle", "failed to wait on hook-idle");
}

HookOutput run_hook_idle_with_event(const Path& home, std::string_view session_id,
                                    const nlohmann::ordered_json& event,
                                    const RunOptions& options) {
  return run_hook(home, session_id, event, "hook-idle", "failed to spawn hook-idle",
                  "failed to wait on hook-idle", options);
}

HookOutput run_deliver(const Path& home, std::string_view recipient, std::string_view sender,
                       std::string_view body, const RunOptions& options) {
  std::vector<std::string> arguments{"deliver"};
  if (options.ttl_seconds) {
    arguments.insert(arguments.end(), {"--ttl", std::to_string(*options.ttl_seconds)});
  }
  arguments.insert(arguments.end(), {std::string(recipient), std::string(sender)});
  Launch launch{std::move(arguments), home_environment(home, options), std::string(body),
                "deliver failed", "deliver failed"};
  launch.unset_environment = unset_home_environment(options);
  launch.file_size_limit = options.file_size_limit;
  if (options.stdin_directory) launch.stdin_directory = home.string();
  launch.refusal = options.refusal;
  launch.run_as = options.run_as;
  return run_tool(launch);
}

HookOutput run_other_command(const Path& home, const std::vector<std::string>& arguments,
                             std::string_view stdin_text, const RunOptions& options) {
  return run_tool(Launch{arguments, home_environment(home, options), std::string(stdin_text),
                         "kez failed", "kez failed"});
}

void run_on_threads(std::vector<std::function<void()>> work) {
  runner::CaseContext* const context = runner::current_case_context();
  std::vector<std::exception_ptr> errors(work.size());
  {
    // Joined on leaving the block, also when a thread cannot be started.
    std::vector<runner::JoiningThread> threads;
    threads.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
      threads.emplace_back([&, i] {
        std::optional<runner::CaseContextScope> scope;
        if (context != nullptr) scope.emplace(*context);
        try {
          work[i]();
        } catch (...) {
          errors[i] = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

#ifdef _WIN32
// ---------------------------------------------------------------------------
// System and child processes (Windows): the form of each primitive declared
// under "Paths and files" above, then end_run_group(), run_child() and
// watch_interrupts().
// Paths and texts cross the API as UTF-16; every handle
// is created not inheritable, and a child inherits exactly the three pipe ends
// listed for it, so that a child started on one thread never holds another
// case's pipes.

using runner::system_description;
using runner::utf8_from_wide;
using runner::wide_from_utf8;

// "<what>: <the system's description of error>".
std::runtime_error system_failure(std::string_view what, DWORD error) {
  return std::runtime_error(std::string(what) + ": " + system_description(error));
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(wide_from_utf8(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return utf8_from_wide(path.native());
}

std::runtime_error file_failure(std::string_view operation, const std::filesystem::path& path,
                                DWORD error) {
  return system_failure(std::string(operation) + " '" + utf8_of(path) + "'", error);
}

// A kernel handle that is closed when the owner lets go of it; empty (null)
// when it owns none. INVALID_HANDLE_VALUE is taken as empty too.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // Closes now, returning whether CloseHandle succeeded.
  bool close() { return CloseHandle(std::exchange(m_handle, nullptr)) != 0; }
  void reset() {
    if (m_handle != nullptr) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Path::exists() const {
  // Backup semantics open directories too; reparse points are followed.
  const Handle entry(CreateFileW(m_path.c_str(), FILE_READ_ATTRIBUTES, k_share_all, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(entry);
}

std::optional<unsigned> permission_bits(const Path&) {
  return std::nullopt;
}

unsigned runs_umask() {
  return 0;
}

void write_file(const Path& path, std::string_view bytes) {
  const std::filesystem::path& file_path = path.fs_path();
  Handle file(CreateFileW(file_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw file_failure("open for writing", file_path, GetLastError());
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) {
      throw file_failure("write", file_path, GetLastError());
    }
    bytes.remove_prefix(written);
  }
  if (!file.close()) throw file_failure("close", file_path, GetLastError());
}

std::string read_file_bytes(const std::filesystem::path& path) {
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw file_failure("open for reading", path, GetLastError());
  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      throw file_failure("read", path, GetLastError());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

// The directory GetTempPath2W reports (GetTempPathW where the system has no
// GetTempPath2W, as before Windows 11 and under Wine).
std::filesystem::path system_temporary_directory() {
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  TempPathFunction temp_path = GetTempPathW;
  if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (const FARPROC found = GetProcAddress(kernel, "GetTempPath2W")) {
      temp_path = reinterpret_cast<TempPathFunction>(reinterpret_cast<void (*)()>(found));
    }
  }
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = temp_path(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    throw system_failure("find the temporary directory",
                         length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
  }
  return std::filesystem::path(std::wstring(buffer, length));
}

bool create_new_directory(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return false;
  throw file_failure("create directory", path, error);
}

std::int64_t current_process_id() {
  return GetCurrentProcessId();
}

// `argument` quoted for the command line so that the child's C runtime
// (CommandLineToArgvW's rules) reads it back unchanged.
std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quotation mark are doubled, and the mark escaped.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');  // they precede the closing mark
  quoted += L'"';
  return quoted;
}

// The name of an environment entry: up to the first '=' after its first
// character (the system's hidden entries such as "=C:=C:\dir" begin with one).
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool names_equal(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The suite's environment with each of `overrides` set, as the sorted block
// CreateProcessW takes: "NAME=VALUE\0" entries ordered by name, compared
// case-insensitively in ordinal order, then one more "\0". Names match
// case-insensitively, as Windows reads them. The suite's own environment is
// only read.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& overrides,
                               const std::vector<std::string>& unset) {
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : overrides) {
    entries.push_back(wide_from_utf8(name) + L"=" + wide_from_utf8(value));
  }
  std::vector<std::wstring> hidden;  // inherited names left out: overridden or unset
  for (const std::wstring& entry : entries) hidden.emplace_back(entry_name(entry));
  for (const std::string& name : unset) hidden.push_back(wide_from_utf8(name));
  const std::unique_ptr<wchar_t, BOOL(WINAPI*)(LPWCH)> inherited(GetEnvironmentStringsW(),
                                                                 FreeEnvironmentStringsW);
  for (const wchar_t* entry = inherited.get(); entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring_view name = entry_name(entry);
    if (std::none_of(hidden.begin(), hidden.end(),
                     [&](const std::wstring& left_out) { return names_equal(name, left_out); })) {
      entries.emplace_back(entry);
    }
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view left = entry_name(a);
    const std::wstring_view right = entry_name(b);
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// The wall clock: the system clock counts from the Unix epoch (C++20).
std::uint64_t wall_clock_nanoseconds() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  if (since_epoch.count() < 0) {
    throw std::runtime_error("the wall clock reads a time before the Unix epoch");
  }
  return static_cast<std::uint64_t>(since_epoch.count());
}

using Clock = std::chrono::steady_clock;

// Windows error codes as std::error_code, described the way the system
// describes them (system_description).
class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int error) const override {
    return system_description(static_cast<DWORD>(error));
  }
};

std::error_code windows_error(DWORD error) {
  static const WindowsCategory category;
  return std::error_code(static_cast<int>(error), category);
}

// One anonymous pipe; neither end inheritable until the launcher marks one.
struct Pipe {
  Handle read;
  Handle write;
};

// A new pipe; 0 or the system's error.
DWORD make_pipe(Pipe& pipe) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return GetLastError();
  pipe = Pipe{Handle(read), Handle(write)};
  return ERROR_SUCCESS;
}

// Moves bytes through one pipe end on a thread of its own: writes `input` to a
// write end (until the reader closes its end, if it does) and closes it, or
// reads a read end to its end. The thread is ended (its blocked call
// cancelled) and joined before the transfer is destroyed; the bytes, the
// error and the count taken are read only once it has ended.
class PipeTransfer {
 public:
  enum class Direction { write_input, read_output };

  // An empty `pipe` has nothing to move: the transfer has ended at once.
  PipeTransfer(Handle pipe, Direction direction, std::string input = {})
      : m_pipe(std::move(pipe)), m_direction(direction), m_bytes(std::move(input)) {
    if (!m_pipe) return;
    m_thread = Handle(CreateThread(nullptr, 0, &PipeTransfer::entry, this, 0, nullptr));
    if (!m_thread) m_error = GetLastError();
  }
  PipeTransfer(const PipeTransfer&) = delete;
  PipeTransfer& operator=(const PipeTransfer&) = delete;
  ~PipeTransfer() { cancel(); }

  // Whether the transfer ended by `deadline` (none: waits as long as it takes).
  bool wait(const std::optional<Clock::time_point>& deadline) {
    if (!m_thread) return true;
    DWORD wait_ms = INFINITE;
    if (deadline) {
      wait_ms = static_cast<DWORD>(std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count(), 0,
          INFINITE - 1));
    }
    return WaitForSingleObject(m_thread.get(), wait_ms) == WAIT_OBJECT_0;
  }
  // Cancels a blocked read or write and waits for the thread to end.
  void cancel() {
    if (!m_thread) return;
    while (WaitForSingleObject(m_thread.get(), 50) == WAIT_TIMEOUT) {
      CancelSynchronousIo(m_thread.get());
    }
    m_thread.reset();
    m_pipe.reset();
  }
  // After the thread ended: what was read, and the error that ended it
  // (ERROR_SUCCESS when none did; the reader closing its end or a cancelled
  // write is none).
  std::string& bytes() { return m_bytes; }
  DWORD error() const { return m_error; }
  // After the thread ended: whether the output went past k_most_output_bytes,
  // the bytes past them dropped.
  bool flooded() const { return m_flooded; }
  // After the thread ended: how much of the input the pipe took when the
  // tool closed it (or ended) before it took all; none when it took all, or
  // when the writing failed otherwise (error() says how).
  std::optional<std::size_t> taken_short() const {
    if (m_direction != Direction::write_input || m_error != ERROR_SUCCESS ||
        m_taken == m_bytes.size()) {
      return std::nullopt;
    }
    return m_taken;
  }

 private:
  static DWORD WINAPI entry(void* self) {
    static_cast<PipeTransfer*>(self)->transfer();
    return 0;
  }
  void transfer() {
    if (m_direction == Direction::write_input) {
      std::string_view input = m_bytes;
      while (!input.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(input.size(), 1u << 30));
        if (!WriteFile(m_pipe.get(), input.data(), chunk, &written, nullptr)) {
          const DWORD error = GetLastError();
          // The tool closed its stdin (what it did is judged by the rest), or
          // the write was cancelled because the tool has ended.
          if (error != ERROR_NO_DATA && error != ERROR_BROKEN_PIPE &&
              error != ERROR_OPERATION_ABORTED) {
            m_error = error;
          }
          break;
        }
        input.remove_prefix(written);
        m_taken += written;
      }
      m_pipe.reset();  // the tool reads end of file next
      return;
    }
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(m_pipe.get(), buffer, sizeof buffer, &got, nullptr)) {
        const DWORD error = GetLastError();
        // Every writer closed its end: the end of the output.
        if (error != ERROR_BROKEN_PIPE) m_error = error;
        return;
      }
      const std::size_t room = k_most_output_bytes - std::min(m_bytes.size(), k_most_output_bytes);
      if (got > room) m_flooded = true;
      m_bytes.append(buffer, std::min<std::size_t>(got, room));
    }
  }

  Handle m_pipe;
  Direction m_direction;
  std::string m_bytes;  // the input to write, or what was read
  DWORD m_error = ERROR_SUCCESS;
  bool m_flooded = false;
  std::size_t m_taken = 0;  // bytes of the input written
  Handle m_thread;          // last: started once the members it uses exist
};

// A job object whose processes are all killed when its handle closes: the
// run's child and whatever it started, ended together when the launcher gives
// up on them, the way a process group is on POSIX. Empty when it cannot be
// made (GetLastError says why).
Handle make_kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return Handle();
  }
  return job;
}

// The image name of process `pid` without its directory; "?" when it cannot
// be read.
std::string image_name(DWORD pid) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return "?";
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = MAX_PATH + 1;
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &length)) return "?";
  std::wstring_view path(buffer, length);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
  return utf8_from_wide(path);
}

// The processes still in `job`, by pid and image name; none when they cannot
// be listed.
std::optional<std::vector<ChildHolder>> job_processes(HANDLE job) {
  constexpr DWORD k_max_listed = 64;
  std::vector<unsigned char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                     k_max_listed * sizeof(ULONG_PTR));
  auto* const list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
  list->NumberOfAssignedProcesses = k_max_listed;
  std::vector<ChildHolder> holders;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                 static_cast<DWORD>(storage.size()), nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    return std::nullopt;
  }
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    const auto pid = static_cast<DWORD>(list->ProcessIdList[i]);
    holders.push_back(ChildHolder{static_cast<long long>(pid), image_name(pid)});
  }
  return holders;
}

// How often a start that fails with ERROR_INTERNAL_ERROR is tried.
constexpr int k_start_attempts = 3;

// Starts `command` with its three standard handles on the ones given (the only
// handles it inherits), suspended, in `job`, then lets it run. Returns the
// process; throws std::system_error with the cause when it cannot.
Handle start_process(const ChildCommand& command, HANDLE job, HANDLE child_stdin,
                     HANDLE child_stdout, HANDLE child_stderr) {
  const auto fail = [](DWORD error) { return std::system_error(windows_error(error)); };
  // No such limit, no tracer, no other user and no host that stops reading here.
  if (command.file_size_limit || command.open_file_limit || command.refusal || command.run_as ||
      command.stdout_read_after_exit) {
    throw fail(ERROR_NOT_SUPPORTED);
  }
  std::wstring application;
  std::wstring command_line;
  std::wstring environment;
  try {
    application = wide_from_utf8(command.program);
    command_line = quote_argument(application);
    for (const std::string& argument : command.arguments) {
      command_line += L' ';
      command_line += quote_argument(wide_from_utf8(argument));
    }
    environment = environment_block(command.environment, command.unset_environment);
  } catch (const std::runtime_error&) {
    // A path, an argument or an environment entry that is not UTF-8.
    throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence));
  }

  HANDLE inherited[] = {child_stdin, child_stdout, child_stderr};
  for (HANDLE handle : inherited) {
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw fail(GetLastError());
    }
  }
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_storage(list_size);
  auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) throw fail(GetLastError());
  const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, void(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST)>
      list_guard(list, DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    throw fail(GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_stdin;
  startup.StartupInfo.hStdOutput = child_stdout;
  startup.StartupInfo.hStdError = child_stderr;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  // Wine's CreateProcessW fails now and then with ERROR_INTERNAL_ERROR when
  // the new process dies while Wine sets it up, before any code of the tool
  // has run (it starts suspended): such a start is tried again.
  for (int attempt = 1;
       !CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                       environment.data(), nullptr, &startup.StartupInfo, &started);
       ++attempt) {
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == k_start_attempts) throw fail(error);
  }
  Handle process(started.hProcess);
  const Handle thread(started.hThread);
  // In the job before it runs a single instruction, so that nothing it
  // starts escapes the job.
  if (!AssignProcessToJobObject(job, process.get()) ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    throw fail(error);
  }
  return process;
}

void end_run_group(HANDLE job) {
  TerminateJobObject(job, 1);
}

// Ends every process in `job` at once.
void kill_job(HANDLE job, ChildRun& run) {
  end_run_group(job);
  run.group_killed = true;
}

ChildRun run_child(const ChildCommand& command, const ChildLimits& limits) {
  ChildRun run;
  const Clock::time_point start = Clock::now();
  const auto failed_start = [&](std::error_code error) {
    run.failure = ChildFailure::spawn;
    run.error = error;
    run.failed_operation = "start it";
    run.duration = Clock::now() - start;
    return run;
  };
  Pipe stdin_pipe;
  Pipe stdout_pipe;
  Pipe stderr_pipe;
  const Handle job = make_kill_on_close_job();
  if (!job) return failed_start(windows_error(GetLastError()));
  DWORD error = make_pipe(stdin_pipe);
  if (error == ERROR_SUCCESS) error = make_pipe(stdout_pipe);
  if (error == ERROR_SUCCESS) error = make_pipe(stderr_pipe);
  if (error != ERROR_SUCCESS) return failed_start(windows_error(error));
  if (command.stdout_unread) stdout_pipe.read.reset();
  Handle process;
  std::optional<ListedRun> listed;  // after `job`: off the list before its handle closes
  try {
    const runner::InterruptGate::Pass pass = runner::InterruptGate::instance().enter();
    listed.emplace(job.get());
    process = start_process(command, job.get(), stdin_pipe.read.get(), stdout_pipe.write.get(),
                            stderr_pipe.write.get());
  } catch (const std::system_error& failure) {
    return failed_start(failure.code());
  }
  run.started = true;
  // Only the child may keep these ends, or the reads never see the end.
  stdin_pipe.read.reset();
  stdout_pipe.write.reset();
  stderr_pipe.write.reset();

  // Declared after the job: on every way out, the job is killed first (below,
  // or by closing its handle), which ends each writer and reader.
  using Direction = PipeTransfer::Direction;
  PipeTransfer input(std::move(stdin_pipe.write), Direction::write_input,
                     std::string(command.input));
  PipeTransfer output(std::move(stdout_pipe.read), Direction::read_output);
  PipeTransfer errors(std::move(stderr_pipe.read), Direction::read_output);

  // A write still blocked once the tool has ended is cancelled: the tool
  // takes no more, which is no failure.
  const auto collect = [&] {
    input.cancel();
    output.cancel();
    errors.cancel();
    run.input_taken = input.taken_short();
    run.stdout_bytes = std::move(output.bytes());
    run.stderr_bytes = std::move(errors.bytes());
  };
  const std::optional<Clock::time_point> time_limit =
      limits.timeout ? std::optional(start + *limits.timeout) : std::nullopt;
  DWORD wait_ms = INFINITE;
  if (limits.timeout) {
    wait_ms = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*limits.timeout).count());
  }
  const DWORD waited = WaitForSingleObject(process.get(), wait_ms);
  if (waited == WAIT_TIMEOUT) {
    run.failure = ChildFailure::timed_out;
    run.duration = Clock::now() - start;
    kill_job(job.get(), run);
    collect();
    return run;
  }
  if (waited != WAIT_OBJECT_0) {
    run.failure = ChildFailure::wait;
    run.error = windows_error(GetLastError());
    run.failed_operation = "wait for it";
    run.duration = Clock::now() - start;
    kill_job(job.get(), run);
    collect();
    return run;
  }
  const Clock::time_point exited_at = Clock::now();
  run.duration = exited_at - start;
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) {
    run.failure = ChildFailure::wait;
    run.error = windows_error(GetLastError());
    run.failed_operation = "wait for it";
  } else {
    // Bit for bit: an NTSTATUS such as 0xC0000005 reads as a negative number.
    run.exit_status = static_cast<std::int32_t>(status);
  }

  const Clock::time_point grace_end = exited_at + limits.leak_timeout;
  bool stdout_closed = output.wait(grace_end);
  bool stderr_closed = errors.wait(grace_end);
  if (run.failure == ChildFailure::none && (!stdout_closed || !stderr_closed)) {
    std::optional<std::vector<ChildHolder>> alive = job_processes(job.get());
    if (alive && alive->empty()) {
      // Nothing of the run is alive, so nothing of it holds an output: the
      // pipes are at their ends, and the readers only need the time to see
      // it, which a busy machine, or Wine's server, stretches past the grace.
      stdout_closed = output.wait(time_limit);
      stderr_closed = errors.wait(time_limit);
      alive = job_processes(job.get());
    }
    if (!stdout_closed || !stderr_closed) {
      run.failure = ChildFailure::held_open;
      run.stdout_held = !stdout_closed;
      run.stderr_held = !stderr_closed;
      if (alive) run.holders = std::move(*alive);
    }
  }
  if (run.failure != ChildFailure::none) {
    kill_job(job.get(), run);
    collect();
    return run;
  }
  collect();
  if (output.flooded() || errors.flooded()) {
    run.failure = ChildFailure::flooded;
    run.stdout_flooded = output.flooded();
    run.stderr_flooded = errors.flooded();
    return run;
  }
  const auto io_failure = [&](DWORD cause, const char* operation) {
    run.failure = ChildFailure::input_output;
    run.error = windows_error(cause);
    run.failed_operation = operation;
  };
  if (output.error() != ERROR_SUCCESS) {
    io_failure(output.error(), "read its stdout");
  } else if (errors.error() != ERROR_SUCCESS) {
    io_failure(errors.error(), "read its stderr");
  } else if (input.error() != ERROR_SUCCESS) {
    io_failure(input.error(), "write its stdin");
  }
  return run;
}

// Ctrl+C and Ctrl+Break run this on a thread of their own. Once the runs are
// ended and the homes removed, the suite ends as the system's own handler
// would end it, with STATUS_CONTROL_C_EXIT (Wine's own handler exits 0).
BOOL WINAPI on_console_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  end_cases_under_way();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void watch_interrupts() {
  if (!SetConsoleCtrlHandler(on_console_interrupt, TRUE)) {
    throw std::system_error(windows_error(GetLastError()), "set the console control handler");
  }
}

namespace scenarios {
void make_fifo(const Path& path) {
  throw std::runtime_error("make a FIFO at " + path.string() + ": Windows makes none");
}

void age_link(const Path& path, std::chrono::seconds) {
  throw std::runtime_error("set the times of the link " + path.string() + ": Windows makes none");
}

std::optional<OrdinaryUser> ordinary_user(const Path&, const std::string&) {
  return std::nullopt;
}

void give_home_to(const Path& home, OrdinaryUser) {
  throw std::runtime_error("give " + home.string() + " to another user: Windows runs none here");
}
}  // namespace scenarios

#else
// ---------------------------------------------------------------------------
// System and child processes (POSIX: Linux, macOS): the form of each
// primitive declared under "Paths and files" above, then end_run_group(),
// run_child() and watch_interrupts(). Where the systems differ (pipes made close-on-exec,
// the wait for a child's exit, finding who holds a pipe, signal names), each
// facility has one form per system, chosen by what the build found: Linux's
// pidfds and /proc, macOS's libproc, and the plain POSIX form for the rest.
// Each run's group is kept by the group keeper while it runs, so that no run
// outlives the suite even when SIGKILL ends it.

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return path.native();
}

std::filesystem::filesystem_error file_error(const char* operation,
                                             const std::filesystem::path& path, int error) {
  return std::filesystem::filesystem_error(operation, path,
                                           std::error_code(error, std::generic_category()));
}

bool Path::exists() const {
  struct stat metadata;
  return ::stat(m_path.c_str(), &metadata) == 0;
}

std::optional<unsigned> permission_bits(const Path& path) {
  struct stat metadata;
  if (::stat(path.fs_path().c_str(), &metadata) != 0) {
    throw file_error("stat", path.fs_path(), errno);
  }
  return static_cast<unsigned>(metadata.st_mode & 0777);
}

namespace {
// Read as the program starts, before any thread can create a file while the
// mask is cleared to read it.
const mode_t k_started_umask = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();
}  // namespace

unsigned runs_umask() {
  return static_cast<unsigned>(k_started_umask);
}

// A file descriptor that is closed when the owner lets go of it; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Gives up ownership: the caller closes the returned descriptor.
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

void write_file(const Path& path, std::string_view bytes) {
  const std::filesystem::path& file_path = path.fs_path();
  Fd file(::open(file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) throw file_error("open for writing", file_path, errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw file_error("write", file_path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(file.release()) != 0) throw file_error("close", file_path, errno);
}

std::string read_file_bytes(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw file_error("open for reading", path, errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw file_error("read", path, errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::filesystem::path system_temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return std::filesystem::absolute(
      tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir) : "/tmp");
}

bool create_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  throw file_error("create directory", path, errno);
}

std::int64_t current_process_id() {
  return ::getpid();
}

std::uint64_t wall_clock_nanoseconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    throw std::system_error(errno, std::generic_category(), "read the wall clock");
  }
  if (now.tv_sec < 0) throw std::runtime_error("the wall clock reads a time before the Unix epoch");
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Child processes

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_read_chunk = 65536;
// A drain of a pipe whose writer never stops ends after this much.
constexpr std::size_t k_drain_limit = 4 * 1024 * 1024;
// Without an exit watch, how often the loop looks whether the child has exited.
constexpr int k_exit_check_interval_ms = 10;
// How long past the grace a run's outputs may stay open while only children
// that the suite is starting hold them (WatchedChild), and the step of that
// wait: such a child lets go at its exec, well within the limit.
constexpr std::chrono::milliseconds k_spawn_settling_step{20};
constexpr std::chrono::milliseconds k_spawn_settling_limit{5000};

struct Pipe {
  Fd read;
  Fd write;
};

int set_nonblocking(const Fd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// Where systems differ. Each facility below has the form the system offers
// best, chosen by what the build found (KEZ_HAVE_*), and the plain POSIX form
// that every system has, which KEZ_PORTABLE_POSIX forces on Linux so that the
// forms a Mac runs are tested here.

#if KEZ_HAVE_PIPE2
// A new pipe whose ends close at exec, created atomically so that a child
// spawned from another thread never inherits them. Returns 0 or the errno.
int make_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe = Pipe{Fd(ends[0]), Fd(ends[1])};
  return 0;
}

// Held shared while a child is spawned (both ways of spawning return once the
// child has exec'd, which closed what it inherited), and exclusively from
// the making of a pipe whose reading end no process may hold until that end
// is closed: a child started on another thread in between would hold it
// until its exec, and a tool writing meanwhile would find a reader.
std::shared_mutex& spawn_window() {
  static std::shared_mutex* const window = new std::shared_mutex;
  return *window;
}

struct SpawnGuard {
  std::shared_lock<std::shared_mutex> window{spawn_window()};
};

// A pipe whose reading end is closed at once: every write to it fails.
int make_unread_pipe(Pipe& pipe) {
  const std::unique_lock window(spawn_window());
  const int error = make_pipe(pipe);
  pipe.read.reset();
  return error;
}
#else
// Held shared from a pipe's creation until its ends are close-on-exec, and
// exclusively while a child is spawned, so that no child started on another
// thread inherits an end in between (where posix_spawn offers
// POSIX_SPAWN_CLOEXEC_DEFAULT, as on macOS, the child inherits only what its
// file actions name anyway).
std::shared_mutex& descriptor_window() {
  static std::shared_mutex* const window = new std::shared_mutex;
  return *window;
}

int make_pipe(Pipe& pipe) {
  const std::shared_lock window(descriptor_window());
  int ends[2];
  if (::pipe(ends) != 0) return errno;
  pipe = Pipe{Fd(ends[0]), Fd(ends[1])};
  for (const Fd* end : {&pipe.read, &pipe.write}) {
    if (::fcntl(end->get(), F_SETFD, FD_CLOEXEC) != 0) return errno;
  }
  return 0;
}

struct SpawnGuard {
  std::unique_lock<std::shared_mutex> window{descriptor_window()};
};

// A pipe whose reading end is closed at once: every write to it fails. A
// child spawned on another thread meanwhile inherits no end of it: each
// spawn holds the window exclusively until the child has exec'd, which
// closes the ends, close-on-exec from their making.
int make_unread_pipe(Pipe& pipe) {
  const int error = make_pipe(pipe);
  pipe.read.reset();
  return error;
}
#endif

// The directory at `path` opened for reading, close-on-exec from its
// making, as a run's stdin: every read of it fails. Returns 0 or the errno.
int open_directory(const std::string& path, Fd& fd) {
  const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return errno;
  fd = Fd(opened);
  return 0;
}

#if KEZ_HAVE_SIGABBREV_NP
// "SIGKILL" for 9, "signal 40" for one without a name.
std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) {
    return std::string("SIG") + abbreviation;
  }
  return "signal " + std::to_string(signal);
}
#else
// "SIGKILL" for 9, "signal 40" for one without a name: the signals POSIX
// names, by their number on this system.
std::string signal_name(int signal) {
  static constexpr std::pair<int, const char*> k_names[] = {
      {SIGABRT, "SIGABRT"}, {SIGALRM, "SIGALRM"}, {SIGBUS, "SIGBUS"},   {SIGCHLD, "SIGCHLD"},
      {SIGCONT, "SIGCONT"}, {SIGFPE, "SIGFPE"},   {SIGHUP, "SIGHUP"},   {SIGILL, "SIGILL"},
      {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"}, {SIGPIPE, "SIGPIPE"}, {SIGQUIT, "SIGQUIT"},
      {SIGSEGV, "SIGSEGV"}, {SIGSTOP, "SIGSTOP"}, {SIGTERM, "SIGTERM"}, {SIGTSTP, "SIGTSTP"},
      {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
      {SIGPROF, "SIGPROF"}, {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGURG, "SIGURG"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
  };
  for (const auto& [number, name] : k_names) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}
#endif

// Makes the launcher's poll loop wake when a child exits, through a
// descriptor that becomes readable then, while the child stays unreaped, so
// that its pid, which names its group too, cannot be taken by another
// process meanwhile. With pidfds that descriptor is the child's pidfd;
// elsewhere (or on a kernel without them) a thread of the watch's own waits
// with waitid(WNOWAIT) and then writes to a pipe. Call finish() before the
// child is reaped, once it has exited or been killed.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) {
#if KEZ_HAVE_PIDFD
    // By number: glibc's wrapper is not declared for C++ here.
    m_fd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (m_fd) return;
#endif
    Pipe pipe;
    if (make_pipe(pipe) != 0) return;  // fd() stays empty: the loop looks for the exit itself
    try {
      m_waiter = std::thread([pid, exited = std::move(pipe.write)] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        const char byte = 1;
        while (::write(exited.get(), &byte, 1) < 0 && errno == EINTR) {
        }
      });
    } catch (const std::system_error&) {
      return;  // no thread: the loop looks for the exit itself
    }
    m_fd = std::move(pipe.read);
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    finish();
  }

  // Readable once the child has exited; empty when no watch could be made.
  const Fd& fd() const {
    return m_fd;
  }

  // Waits for the waiting thread, if there is one: returns once the child
  // has exited.
  void finish() {
    if (m_waiter.joinable()) m_waiter.join();
  }

 private:
  Fd m_fd;
  std::thread m_waiter;  // not started where the pidfd serves
};

// Finding who holds a pipe: the other processes that have its write end open,
// by pid and command name. Linux reads /proc, macOS asks libproc; a system
// with neither finds no one, and a run left held open then fails without
// naming the holder.

#if KEZ_HAVE_PROC_FS
// How /proc names the pipe that `read_end` is an end of: "pipe:[<inode>]".
std::string pipe_identity(const Fd& read_end) {
  struct stat metadata;
  if (::fstat(read_end.get(), &metadata) != 0) return {};
  return "pipe:[" + std::to_string(metadata.st_ino) + "]";
}

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

Directory open_directory(const std::string& path) {
  return Directory(::opendir(path.c_str()), ::closedir);
}

// The first line of a small /proc file; empty when it cannot be read.
std::string read_proc_line(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::string text(4096, '\0');
  const ssize_t got = ::read(file.get(), text.data(), text.size());
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text.substr(0, text.find('\n'));
}

// Whether process `pid` has the pipe of one of `identities` open for writing.
bool holds_for_writing(long long pid, const std::vector<std::string>& identities) {
  const std::string process = "/proc/" + std::to_string(pid);
  const Directory fds = open_directory(process + "/fd");
  if (!fds) return false;  // gone, or not ours to look at
  while (const dirent* entry = ::readdir(fds.get())) {
    char target[64];
    const ssize_t length = ::readlinkat(::dirfd(fds.get()), entry->d_name, target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) continue;
    if (std::find(identities.begin(), identities.end(), std::string_view(target, length)) ==
        identities.end()) {
      continue;
    }
    // Both ends of a pipe show the same link; the writer's is not read-only.
    const Fd info(::open((process + "/fdinfo/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!info) continue;
    char text[512];
    const ssize_t got = ::read(info.get(), text, sizeof text - 1);
    if (got <= 0) continue;
    text[got] = '\0';
    const char* field = std::strstr(text, "flags:");
    if (field != nullptr && (std::strtoul(field + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY) {
      return true;
    }
  }
  return false;
}

std::vector<long long> process_ids() {
  std::vector<long long> pids;
  const Directory processes = open_directory("/proc");
  if (!processes) return pids;
  while (const dirent* entry = ::readdir(processes.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(std::stoll(name));
  }
  return pids;
}

std::string process_name(long long pid) {
  return read_proc_line("/proc/" + std::to_string(pid) + "/comm");
}
#elif KEZ_HAVE_PROC_PIDINFO
// libproc knows each end of a pipe by a handle, and the handle of its peer:
// the identity of a pipe is the handle of its write end.
std::string pipe_identity(const Fd& read_end) {
  pipe_fdinfo info{};
  if (::proc_pidfdinfo(::getpid(), read_end.get(), PROC_PIDFDPIPEINFO, &info, sizeof info) !=
      static_cast<int>(sizeof info)) {
    return {};
  }
  return std::to_string(info.pipeinfo.pipe_peerhandle);
}

bool holds_for_writing(long long pid, const std::vector<std::string>& identities) {
  const int bytes = ::proc_pidinfo(static_cast<int>(pid), PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return false;  // gone, or not ours to look at
  // Room for descriptors opened since the count.
  std::vector<proc_fdinfo> fds(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  const int listed = ::proc_pidinfo(static_cast<int>(pid), PROC_PIDLISTFDS, 0, fds.data(),
                                    static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  if (listed <= 0) return false;
  fds.resize(static_cast<std::size_t>(listed) / sizeof(proc_fdinfo));
  for (const proc_fdinfo& fd : fds) {
    if (fd.proc_fdtype != PROX_FDTYPE_PIPE) continue;
    pipe_fdinfo info{};
    if (::proc_pidfdinfo(static_cast<int>(pid), fd.proc_fd, PROC_PIDFDPIPEINFO, &info,
                         sizeof info) != static_cast<int>(sizeof info)) {
      continue;
    }
    const std::string handle = std::to_string(info.pipeinfo.pipe_handle);
    if (std::find(identities.begin(), identities.end(), handle) != identities.end()) return true;
  }
  return false;
}

std::vector<long long> process_ids() {
  const int count = ::proc_listallpids(nullptr, 0);
  if (count <= 0) return {};
  std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);  // room for new ones
  const int listed = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(listed > 0 ? static_cast<std::size_t>(listed) : 0);
  return std::vector<long long>(pids.begin(), pids.end());
}

std::string process_name(long long pid) {
  char name[2 * MAXCOMLEN + 1] = {};
  if (::proc_name(static_cast<int>(pid), name, sizeof name) <= 0) return "?";
  return name;
}
#else
std::string pipe_identity(const Fd&) {
  return {};
}
bool holds_for_writing(long long, const std::vector<std::string>&) {
  return false;
}
std::vector<long long> process_ids() {
  return {};
}
std::string process_name(long long) {
  return {};
}
#endif

// Whether this system lets find_holders() look at all.
constexpr bool k_can_find_holders = KEZ_HAVE_PROC_FS || KEZ_HAVE_PROC_PIDINFO;

#if KEZ_HAVE_PIDFD
// Sends SIGKILL to `pid` if it still holds one of `identities`; the pidfd
// makes sure that the process checked is the process killed.
void kill_if_holding(long long pid, const std::vector<std::string>& identities) {
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd || !holds_for_writing(pid, identities)) return;
  ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
}
#else
// Sends SIGKILL to `pid` if it still holds one of `identities`. A process
// that holds the pipe right before the signal is the one found: its pid
// cannot have been reused while it held it.
void kill_if_holding(long long pid, const std::vector<std::string>& identities) {
  if (holds_for_writing(pid, identities)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

// Every other process that holds the pipe of one of `identities` open for
// writing, by pid.
std::vector<ChildHolder> find_holders(const std::vector<std::string>& identities) {
  std::vector<ChildHolder> holders;
  const long long self = ::getpid();
  for (const long long pid : process_ids()) {
    if (pid == self || !holds_for_writing(pid, identities)) continue;
    holders.push_back({pid, process_name(pid)});
  }
  std::sort(holders.begin(), holders.end(),
            [](const ChildHolder& a, const ChildHolder& b) { return a.pid < b.pid; });
  return holders;
}

// Sends SIGKILL to each holder that still holds one of `identities`: those
// that left the run's process group are not reached by killing the group.
void kill_holders(const std::vector<ChildHolder>& holders,
                  const std::vector<std::string>& identities) {
  for (const ChildHolder& holder : holders) kill_if_holding(holder.pid, identities);
}

void end_run_group(pid_t group) {
  ::kill(-group, SIGKILL);
}

void watch_interrupts() {
  // Forked now, while no other thread runs; a suite whose runs could outlive it does not start.
  runner::group_keeper_pid();
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Every thread started later inherits the mask, so only the watcher takes
  // these signals; children get an empty mask at spawn.
  if (const int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr)) {
    throw std::system_error(error, std::generic_category(), "block SIGINT and SIGTERM");
  }
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    end_cases_under_way();
    // Ends the process with the status the signal's default action gives.
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal);
    pthread_sigmask(SIG_UNBLOCK, &this_signal, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // only when the signal is ignored
  }).detach();
}

// The suite's environment with each entry of `overrides` set: replaced where
// the suite has it, appended where it has not. The suite's own environment is
// only read.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides,
    const std::vector<std::string>& unset) {
  std::vector<std::string> entries;
  std::vector<bool> placed(overrides.size(), false);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    if (std::find(unset.begin(), unset.end(), name) != unset.end()) continue;
    for (std::size_t i = 0; i < overrides.size(); ++i) {
      if (name == overrides[i].first) {
        text = overrides[i].first + "=" + overrides[i].second;
        placed[i] = true;
        break;
      }
    }
    entries.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (!placed[i]) entries.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return entries;
}

std::vector<char*> c_string_array(std::vector<std::string>& strings) {
  std::vector<char*> array;
  array.reserve(strings.size() + 1);
  for (std::string& text : strings) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// Starts `command` with `child_stdin`, `child_stdout` and `child_stderr` as its
// fds 0, 1 and 2, as the leader of a new process group, with an empty signal
// mask and SIGPIPE at its default action. Returns 0 or the error.
int spawn_child(const ChildCommand& command, int child_stdin, int child_stdout, int child_stderr,
                pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions)) return error;
  const std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)>
      actions_guard(&actions, posix_spawn_file_actions_destroy);
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes)) return error;
  const std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributes_guard(
      &attributes, posix_spawnattr_destroy);

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t sigpipe;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  // The pipe ends themselves are close-on-exec; dup2 gives the child plain
  // copies on 0, 1 and 2.
  for (const auto& [from, to] : {std::pair{child_stdin, 0}, {child_stdout, 1}, {child_stderr, 2}}) {
    if (const int error = posix_spawn_file_actions_adddup2(&actions, from, to)) return error;
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#if KEZ_HAVE_POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only 0, 1 and 2 reach the child
#endif
  if (const int error = posix_spawnattr_setflags(&attributes, flags)) return error;
  if (const int error = posix_spawnattr_setsigmask(&attributes, &no_signals)) return error;
  if (const int error = posix_spawnattr_setsigdefault(&attributes, &sigpipe)) return error;
  if (const int error = posix_spawnattr_setpgroup(&attributes, 0)) return error;

  std::vector<std::string> arguments{command.program};
  // Under a tracer that refuses calls: its options, then the tool's command
  // line; the option naming the tool's own pid gets room for it.
  std::optional<std::pair<std::size_t, std::size_t>> pid_at;  // argument, offset
  if (command.refusal) {
    arguments = {scenario::system_call_refuser(), "-D", "-qq", "-y", "-o", command.refusal->trace};
    for (const std::string& option : command.refusal->options) {
      if (const std::size_t mark = option.find(k_own_pid); mark != std::string::npos) {
        pid_at = {arguments.size(), mark};
        arguments.push_back(option.substr(0, mark) + std::string(21, '\0'));
      } else {
        arguments.push_back(option);
      }
    }
    arguments.insert(arguments.end(), {"--", command.program});
  }
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv = c_string_array(arguments);
  std::vector<std::string> environment =
      child_environment(command.environment, command.unset_environment);
  std::vector<char*> envp = c_string_array(environment);
  [[maybe_unused]] const SpawnGuard no_pipe_half_made;
  if (command.file_size_limit || command.leftover || command.open_file_limit || command.refusal ||
      command.run_as) {
    runner::ForkedSpawn spawn{arguments.front().c_str(),
                              argv.data(),
                              envp.data(),
                              child_stdin,
                              child_stdout,
                              child_stderr,
                              command.file_size_limit};
    if (pid_at) spawn.pid_slot = argv[pid_at->first] + pid_at->second;
    if (command.run_as) {
      spawn.user = runner::ForkedSpawn::User{static_cast<uid_t>(command.run_as->uid),
                                             static_cast<gid_t>(command.run_as->gid)};
    }
    spawn.open_file_limit = command.open_file_limit;
    if (command.leftover) {
      spawn.leftover_prefix = command.leftover->prefix.c_str();
      spawn.leftover = command.leftover->content.data();
      spawn.leftover_size = command.leftover->content.size();
    }
    return runner::spawn_forked(spawn, pid);
  }
  return posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(),
                     envp.data());
}

// One started child of run_child(), from its start until it is reaped;
// `listed` lists its process group.
class WatchedChild {
 public:
  WatchedChild(pid_t pid, ListedRun listed, Fd to_stdin, Fd from_stdout, Fd from_stderr,
               ChildRun& run)
      : m_pid(pid),
        m_listed(std::move(listed)),
        m_exit(pid),
        m_stdin(std::move(to_stdin)),
        m_stdout(std::move(from_stdout)),
        m_stderr(std::move(from_stderr)),
        m_run(run) {}
  WatchedChild(const WatchedChild&) = delete;
  WatchedChild& operator=(const WatchedChild&) = delete;
  // A child not reaped yet (an exception cut the run short) is killed with
  // its group and reaped.
  ~WatchedChild() {
    if (m_reaped) return;
    end_run_group(m_pid);
    stop_watching();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Has the group keeper keep the child's process group, which it `expected`,
  // until the child is about to be reaped. Records the failure and returns
  // false when it cannot.
  bool keep_group(runner::ExpectedGroup& expected) {
    try {
      m_kept = expected.keep(m_pid);
      return true;
    } catch (const std::system_error& error) {
      return fail_input_output(error.code().value(), "keep its process group");
    }
  }

  // Writes `input` (until the child closes its stdin, if it does) and reads
  // both outputs until the child has exited and both are at end of file, or
  // until there is reason to give up: then records the failure and returns
  // false.
  bool exchange(std::string_view input, const ChildLimits& limits, Clock::time_point start,
                bool stdout_after_exit) {
    const std::string_view whole_input = input;
    const runner::SigpipeBlock sigpipe;
    if (input.empty()) m_stdin.reset();
    const std::optional<Clock::time_point> time_limit =
        limits.timeout ? std::optional(start + *limits.timeout) : std::nullopt;
    std::optional<Clock::time_point> exited_at;
    Clock::duration settling{};  // added to the grace while only starting children hold on
    bool exit_signalled = m_exit.fd() ? false : true;  // without a watch, look each round
    for (;;) {
      if (!exited_at && exit_signalled && has_exited()) {
        exited_at = Clock::now();
        m_run.duration = *exited_at - start;
      }
      if (exited_at && !m_stdin && !m_stdout && !m_stderr) return true;
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> deadline;
      if (exited_at) {
        deadline = *exited_at + limits.leak_timeout + settling;
        if ((m_stdout || m_stderr) && now >= *deadline) {
          // What was written before the exit is not a holder's doing.
          drain(m_stdout, m_run.stdout_bytes);
          drain(m_stderr, m_run.stderr_bytes);
          if (!m_stdout && !m_stderr) continue;
          if (settling < k_spawn_settling_limit && held_only_by_starting_children()) {
            settling += k_spawn_settling_step;
            continue;
          }
          m_run.failure = ChildFailure::held_open;
          m_run.stdout_held = static_cast<bool>(m_stdout);
          m_run.stderr_held = static_cast<bool>(m_stderr);
          return false;
        }
      } else if (time_limit) {
        if (now >= *time_limit) {
          m_run.failure = ChildFailure::timed_out;
          m_run.duration = now - start;
          return false;
        }
        deadline = time_limit;
      }
      int wait_ms = -1;
      if (deadline) {
        wait_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count(), 0, 60'000));
      }
      if (!exited_at && !m_exit.fd()) {
        wait_ms =
            wait_ms < 0 ? k_exit_check_interval_ms : std::min(wait_ms, k_exit_check_interval_ms);
      }

      pollfd polled[4];
      nfds_t count = 0;
      const auto watch = [&](const Fd& fd, short events) {
        if (fd) polled[count++] = pollfd{fd.get(), events, 0};
      };
      watch(m_stdin, POLLOUT);
      if (!stdout_after_exit || exited_at) watch(m_stdout, POLLIN);
      watch(m_stderr, POLLIN);
      if (!exited_at) watch(m_exit.fd(), POLLIN);
      if (::poll(polled, count, wait_ms) < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return fail_input_output(error, "poll its pipes");
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (polled[i].revents == 0) continue;
        const int fd = polled[i].fd;
        if (fd == m_exit.fd().get()) {
          exit_signalled = true;
        } else if (fd == m_stdin.get()) {
          const ssize_t written = ::write(fd, input.data(), input.size());
          if (written < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN) continue;
            if (error == EPIPE) {
              // The tool closed its stdin: what it did is judged by the rest.
              m_run.input_taken = whole_input.size() - input.size();
              m_stdin.reset();
              continue;
            }
            return fail_input_output(error, "write its stdin");
          }
          input.remove_prefix(static_cast<std::size_t>(written));
          if (input.empty()) m_stdin.reset();  // the tool reads end of file next
        } else {
          const bool is_stdout = fd == m_stdout.get();
          std::string& sink = is_stdout ? m_run.stdout_bytes : m_run.stderr_bytes;
          if (const int error = read_once(is_stdout ? m_stdout : m_stderr, sink)) {
            return fail_input_output(error, is_stdout ? "read its stdout" : "read its stderr");
          }
          if (sink.size() > k_most_output_bytes) {
            sink.resize(k_most_output_bytes);
            m_run.failure = ChildFailure::flooded;
            (is_stdout ? m_run.stdout_flooded : m_run.stderr_flooded) = true;
            m_run.duration = Clock::now() - start;
            return false;
          }
        }
      }
    }
  }

  // How the system names the pipes of stdout and of stderr, as asked; those
  // it cannot name are left out.
  std::vector<std::string> pipe_identities(bool of_stdout, bool of_stderr) const {
    std::vector<std::string> identities;
    if (of_stdout) identities.push_back(pipe_identity(m_stdout));
    if (of_stderr) identities.push_back(pipe_identity(m_stderr));
    std::erase(identities, std::string());
    return identities;
  }

  // Whether the outputs still open past the grace are held by no process but
  // children that other threads of the suite are starting. Such a child holds
  // a copy of every descriptor of the suite, these pipes too, from its fork
  // until its exec closes them; on a loaded machine that can outlast the
  // grace. It still bears the suite's own name, which no holder of the tool's
  // does. Nobody found at all is a holder that let go since the outputs were
  // drained, or such a child that has just exec'd. Where holders cannot be
  // looked for, every run left open is held.
  bool held_only_by_starting_children() const {
    const std::vector<std::string> held_pipes =
        pipe_identities(static_cast<bool>(m_stdout), static_cast<bool>(m_stderr));
    if (!k_can_find_holders || held_pipes.empty()) return false;
    const std::string suite_name = process_name(::getpid());
    const std::vector<ChildHolder> holders = find_holders(held_pipes);
    return std::all_of(holders.begin(), holders.end(),
                       [&](const ChildHolder& holder) { return holder.name == suite_name; });
  }

  // Gives up on the run: names who holds an output still open, kills the
  // process group and those holders, and keeps what is left in the pipes.
  void give_up() {
    const std::vector<std::string> held_pipes =
        pipe_identities(m_run.stdout_held, m_run.stderr_held);
    if (!held_pipes.empty()) m_run.holders = find_holders(held_pipes);
    end_run_group(m_pid);
    m_run.group_killed = true;
    kill_holders(m_run.holders, held_pipes);
    drain(m_stdout, m_run.stdout_bytes);
    drain(m_stderr, m_run.stderr_bytes);
  }

  // Waits for the child's end and records it; a failure to wait is recorded
  // unless an earlier failure is.
  void reap(Clock::time_point start) {
    stop_watching();
    m_reaped = true;
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      if (m_run.failure == ChildFailure::none) {
        m_run.failure = ChildFailure::wait;
        m_run.error = std::error_code(errno, std::generic_category());
        m_run.failed_operation = "wait for it";
      }
      m_run.duration = Clock::now() - start;
      return;
    }
    if (WIFEXITED(status)) {
      m_run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      m_run.signal = WTERMSIG(status);
      m_run.signal_name = signal_name(m_run.signal);
    }
    if (m_run.duration == std::chrono::duration<double>::zero()) {
      m_run.duration = Clock::now() - start;
    }
  }

 private:
  // Ends what needs the child unreaped, its pid naming no other process: the
  // listing and the keeping of its group and the watch of its exit. Comes
  // before the reaping.
  void stop_watching() {
    m_listed.reset();
    m_kept.forget();
    m_exit.finish();
  }

  // Whether the child has exited; it stays unreaped, so that its pid, which
  // names its group too, cannot be taken by another process meanwhile.
  bool has_exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno != EINTR;  // reap() reports what went wrong
    }
    return info.si_pid != 0;
  }

  // Reads once what `fd` has; closes it at end of file. Returns 0 or the
  // error of a failed read.
  static int read_once(Fd& fd, std::string& sink) {
    char buffer[k_read_chunk];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? 0 : errno;
    if (got == 0) {
      fd.reset();
    } else {
      sink.append(buffer, static_cast<std::size_t>(got));
    }
    return 0;
  }

  // Reads what `fd` has right now, without waiting; closes it at end of file.
  static void drain(Fd& fd, std::string& sink) {
    const std::size_t limit = sink.size() + k_drain_limit;
    while (fd && sink.size() < limit) {
      const std::size_t before = sink.size();
      if (read_once(fd, sink) != 0 || (fd && sink.size() == before)) return;
    }
  }

  bool fail_input_output(int error, std::string operation) {
    m_run.failure = ChildFailure::input_output;
    m_run.error = std::error_code(error, std::generic_category());
    m_run.failed_operation = std::move(operation);
    return false;
  }

  pid_t m_pid;
  // Lists the child's process group; none once the child is about to be reaped.
  std::optional<ListedRun> m_listed;
  // Keeps the child's process group from outliving the suite; none before
  // keep_group() and once the child is about to be reaped.
  runner::KeptGroup m_kept;
  bool m_reaped = false;  // true once reap() has run, even if waiting failed
  ExitWatch m_exit;       // wakes the loop at the child's exit
  Fd m_stdin;             // each pipe end is closed once done with
  Fd m_stdout;
  Fd m_stderr;
  ChildRun& m_run;
};

ChildRun run_child(const ChildCommand& command, const ChildLimits& limits) {
  ChildRun run;
  const Clock::time_point start = Clock::now();
  Pipe stdin_pipe;
  Pipe stdout_pipe;
  Pipe stderr_pipe;
  int error = command.stdin_directory ? open_directory(*command.stdin_directory, stdin_pipe.read)
                                      : make_pipe(stdin_pipe);
  if (error == 0) {
    error = command.stdout_unread ? make_unread_pipe(stdout_pipe) : make_pipe(stdout_pipe);
  }
  if (error == 0) error = make_pipe(stderr_pipe);
  // The launcher's ends never block: the loop polls them.
  for (const Fd* end : {&stdin_pipe.write, &stdout_pipe.read, &stderr_pipe.read}) {
    if (error == 0 && *end) error = set_nonblocking(*end);
  }
#ifdef F_SETPIPE_SZ
  // One page, the least the system gives (the call rounds up to it).
  if (error == 0 && command.stdout_pipe_small && stdout_pipe.read &&
      ::fcntl(stdout_pipe.read.get(), F_SETPIPE_SZ, 1) < 0) {
    error = errno;
  }
#endif
  // Expected by the group keeper from before its start until its group is kept:
  // a suite killed in between leaves no run behind.
  runner::ExpectedGroup expected;
  if (error == 0) {
    try {
      expected = runner::ExpectedGroup(stdout_pipe.write.get());
    } catch (const std::system_error& failure) {
      run.failure = ChildFailure::input_output;
      run.error = failure.code();
      run.failed_operation = "keep its process group";
      run.duration = Clock::now() - start;
      return run;
    }
  }
  pid_t pid = -1;
  std::optional<ListedRun> listed;
  if (error == 0) {
    const runner::InterruptGate::Pass pass = runner::InterruptGate::instance().enter();
    error = spawn_child(command, stdin_pipe.read.get(), stdout_pipe.write.get(),
                        stderr_pipe.write.get(), pid);
    if (error == 0) listed.emplace(pid);
  }
  if (error != 0) {
    run.failure = ChildFailure::spawn;
    run.error = std::error_code(error, std::generic_category());
    run.failed_operation = "start it";
    run.duration = Clock::now() - start;
    return run;
  }
  run.started = true;
  // Only the child may keep these ends, or the reads never see end of file.
  stdin_pipe.read.reset();
  stdout_pipe.write.reset();
  stderr_pipe.write.reset();

  WatchedChild child(pid, std::move(*listed), std::move(stdin_pipe.write),
                     std::move(stdout_pipe.read), std::move(stderr_pipe.read), run);
  if (!child.keep_group(expected) ||
      !child.exchange(command.input, limits, start, command.stdout_read_after_exit)) {
    child.give_up();
  }
  child.reap(start);
  return run;
}

namespace scenarios {
void make_fifo(const Path& path) {
  if (mkfifo(path.fs_path().c_str(), 0600) != 0) {
    throw std::system_error(errno, std::generic_category(), "make a FIFO at " + path.string());
  }
}

void age_link(const Path& path, std::chrono::seconds age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= static_cast<time_t>(age.count());
  const struct timespec times[2] = {now, now};
  if (::utimensat(AT_FDCWD, path.fs_path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "set the times of the link " + path.string());
  }
}

// Whether others may enter every directory from the root to `path`'s own
// (and, with `run`, run the file at `path`).
bool others_reach(const std::filesystem::path& path, bool run) {
  struct stat info {};
  if (run && (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)) return false;
  for (std::filesystem::path directory = path.parent_path();; directory = directory.parent_path()) {
    if (::stat(directory.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (directory == directory.root_path() || directory.empty()) return true;
  }
}

std::optional<OrdinaryUser> ordinary_user(const Path& home, const std::string& tool) {
  if (::geteuid() != 0 || !others_reach(home.fs_path(), false) ||
      !others_reach(std::filesystem::absolute(tool), true)) {
    return std::nullopt;
  }
  return OrdinaryUser{65534, 65534};
}

void give_home_to(const Path& home, OrdinaryUser user) {
  const auto give = [&](const std::filesystem::path& path) {
    if (::lchown(path.c_str(), user.uid, user.gid) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "give " + path.string() + " to user " + std::to_string(user.uid));
    }
  };
  give(home.fs_path());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.fs_path())) {
    give(entry.path());
  }
}
}  // namespace scenarios

#endif  // _WIN32

}  // namespace

int main(int argc, char** argv) {
  try {
    watch_interrupts();
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << std::endl;
    return runner::k_exit_failed;
  }
  static constexpr runner::CaseDescriptor k_duties[] = {
      full_hook_chain_deliver_check_idle_case, hook_check_clears_idle_ready_case,
      hook_check_drains_pending_message_case,  hook_check_no_messages_returns_empty_case,
      hook_idle_leaves_messages_for_poll_case, hook_idle_sets_idle_ready_case,
      session_cache_populated_on_lookup_case,
  };
  static constexpr runner::CaseDescriptor k_isolation[] = {
      hook_chain_keeps_two_agents_apart_case,
      hooks_ignore_a_session_that_no_perch_names_case,
      hooks_follow_a_session_that_moved_case,
      deliver_refuses_hostile_agent_ids_case,
  };
  static constexpr runner::CaseDescriptor k_messages[] = {
      hook_check_shows_every_message_once_in_order_case,
      hook_check_output_parses_as_the_host_reads_it_case,
      messages_keep_any_body_and_sender_case,
      long_backlog_is_shown_over_several_turns_case,
      expired_rows_are_never_shown_case,
  };
  static constexpr runner::CaseDescriptor k_scenarios[] = {
      hook_chain_matches_its_model_over_random_scenarios_case,
      hook_chain_matches_its_model_over_random_scenarios_soak_case,
      hook_chain_survives_failures_and_unexpected_files_case,
      hook_chain_survives_failures_and_unexpected_files_soak_case,
  };
  static constexpr runner::CaseDescriptor k_races[] = {
      messages_survive_concurrent_deliveries_and_drains_case,
      messages_survive_concurrent_deliveries_and_drains_soak_case,
  };
  static constexpr runner::CaseGroup k_groups[] = {
      {"duties",
       "what each hook does for one agent: hook-check shows and drains the messages and clears "
       "the idle marker, hook-idle sets it and leaves the inbox, the session cache, the whole "
       "chain",
       k_duties},
      {"isolation",
       "what an agent's hooks and deliveries must leave alone: another agent's perch, a session "
       "no perch names, a session that moved, hostile agent ids",
       k_isolation},
      {"messages",
       "what the agent reads: every message once and in order, also after a turn the host never "
       "read, output the host parses, any body and sender, a backlog over several turns, expired "
       "rows never",
       k_messages},
      {"races", "deliveries racing drains, from threads of the suite's own", k_races},
      {"scenarios",
       "the whole contract, explored: stories drawn from the seed over several agents, each run "
       "checked against a model, a disagreement shrunk to the shortest story that still fails",
       k_scenarios},
  };
  return runner::run_main(argc, argv, k_groups, {hook_chain::k_tool_path, "KEZ_SUITE_TOOL"});
}
