#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez {

// One line of the session cache: a session and the agent whose perch names it.
struct CacheEntry {
  std::string session_id;
  std::string agent_id;
  bool operator==(const CacheEntry&) const = default;
};

// Parses the cache text, one "<session id>\t<agent id>" per line. Lines that are malformed
// (no tab, an invalid agent id, an unusable session id) are skipped, never fatal.
std::vector<CacheEntry> parse_session_cache(std::string_view text);

// The cache text for `entries`, one line each, each ending in a line feed.
std::string format_session_cache(const std::vector<CacheEntry>& entries);

// The agent recorded for `session_id`, if any.
std::optional<std::string> find_cached_agent(const std::vector<CacheEntry>& entries,
                                             std::string_view session_id);

// `entries` with `entry` recorded: earlier entries of the same session, and of the same agent
// (a perch names one session at a time, so they are stale), are dropped; others are kept in
// their order and `entry` comes last.
std::vector<CacheEntry> merge_cache_entry(const std::vector<CacheEntry>& entries,
                                          const CacheEntry& entry);

// The largest cache file kez reads: some 20,000 sessions' entries.
inline constexpr std::size_t k_max_session_cache_bytes = 4 * 1024 * 1024;

// A temporary file of the cache that has not been renamed for this long was left by a process
// that died: the writer renames it within a millisecond.
inline constexpr std::int64_t k_stale_temporary_ns = 60 * std::int64_t{1000000000};

// What load_session_cache found.
struct LoadedCache {
  std::vector<CacheEntry> entries;
  // Set when a file lies at the path but is not a regular file kez can read within
  // k_max_session_cache_bytes; it then reads as no entries.
  std::optional<std::string> problem;
};

// Reads the cache file at `path` without waiting on it or following a symbolic link; an
// absent file reads as no entries.
LoadedCache load_session_cache(const std::string& path);

// Records `entry` in the cache file at `path`, keeping the other sessions' entries, and
// replaces the file atomically with one of mode 0600. Throws RuntimeFailure; the old file is
// then left as it was.
void record_session(const std::string& path, const CacheEntry& entry);

// Whether `name`, an entry of the kezery, is a temporary file of the cache at `cache_name`.
bool is_cache_temporary(std::string_view name, std::string_view cache_name);

// Removes the cache's temporary files among `names` (the kezery's entries) last modified
// before `now_ns - k_stale_temporary_ns`; a directory is left alone. Returns a problem line for
// each that could not be removed.
std::vector<std::string> remove_stale_temporaries(const std::string& kezery,
                                                  const std::vector<std::string>& names,
                                                  std::int64_t now_ns);

}  // namespace kez
