// What one run of kez left, as the model judges it: what it printed and
// its exit code, the home's tree before and after, and the spool rows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/refused_calls.hpp"
#include "scenario/describe.hpp"

namespace scenario {

// What a run printed, decoded as UTF-8 (every ill-formed sequence U+FFFD),
// and how it ended: the exit status, or minus the signal that ended it.
struct RunOutput {
  std::string out;  // stdout
  std::string err;  // stderr
  std::int32_t exit_code = 0;
  // How many bytes of its stdin it took before it closed it unread; none
  // when it took them all.
  std::optional<std::size_t> stdin_taken{};
  // The calls the system refused it, as the step asked (none when the run
  // made no such call).
  std::vector<runner::RefusedCall> refused{};
  // A raced hook-check's deliver (Step::raced_by_deliver_to): its exit
  // status and stderr; none for any other run.
  struct Raced {
    std::int32_t exit_code = 0;
    std::string err;
  };
  std::optional<Raced> raced{};
  // The permission bits of every perch's spool.db, spool.db-wal and
  // spool.db-shm and of the session cache that are regular files as the run
  // left them, named as the home's tree names them; empty where the system
  // keeps no such bits. And the bits the run's umask clears from a file it
  // creates.
  std::map<std::string, unsigned> file_modes{};
  unsigned umask = 0;
};

// One row of a perch's spool.db messages table.
struct StoredRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
  std::int64_t delivered = 0;
  std::int64_t created_at = 0;  // Unix seconds
  std::int64_t ttl_seconds = 0;

  bool operator==(const StoredRow&) const = default;
};

// The rows as one line: `[1 from a: "Hi" delivered 0]...`, or "no rows".
std::string describe_rows(const std::vector<StoredRow>& rows);

// The evidence of one run. Borrowed: it must not outlive what it names.
struct RunEvidence {
  const RunOutput& output;
  const Tree& before;  // the home as the run found it
  const Tree& after;   // the home as the run left it
  // The rows of `agent`'s spool.db as they are now, in id order; none
  // without one.
  std::function<std::vector<StoredRow>(const std::string& agent)> rows;
};

// Where the kezery and the session cache stand in a home's tree.
constexpr std::string_view k_kezery_entry = ".zeb/kezery";
constexpr std::string_view k_cache_entry = ".zeb/kezery/.session-cache";

// Where `agent`'s perch stands in a home's tree.
std::string perch_entry(std::string_view agent);

// Whether `marker` (".has-messages", ".idle-ready") stands in `agent`'s perch.
bool marker_present(const Tree& tree, std::string_view agent, std::string_view marker);

// The contents of the entries directly in `agent`'s inbox whose extension
// is "msg"; their names are not the model's business.
std::multiset<std::string> inbox_contents(const Tree& tree, std::string_view agent);

// What a run changed that it had no business changing: anything outside the
// perch of `acted` (empty: outside every perch) and the directories that
// hold it, but the session cache where `cache_may_change`; in that perch,
// its info.json and ready. Markers and inbox files there are the model's to
// judge; every other file there is the tool's own store. Empty when there
// is nothing.
std::string stray_changes(const RunEvidence& run, std::string_view acted, bool cache_may_change);

// Puts the spool's own files of `agent`'s perch (spool.db, its log and its
// shared memory) in `after` back as `before` had them, for a run that may
// have changed them and nothing else; returns whether any of them differed.
bool restore_spool_files(Tree& after, const Tree& before, std::string_view agent);

// Whether one line of the session cache's text names both the session and
// the agent, whatever the cache's format.
bool cache_names(std::string_view cache, std::string_view session, std::string_view agent);

// The cache's format, as a choice of the tool's is noted: "JSON", ...
std::string cache_format(std::string_view cache);
// The format kez/README.md describes, as cache_format names it.
constexpr std::string_view k_cache_lines_format =
    "one line per session: its id, a tab, the agent id";

}  // namespace scenario
