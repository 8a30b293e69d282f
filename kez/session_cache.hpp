#pragma once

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

// Reads the cache file at `path`; an absent or unreadable file reads as no entries.
std::vector<CacheEntry> load_session_cache(const std::string& path);

// Records `entry` in the cache file at `path`, keeping the other sessions' entries, and
// replaces the file atomically. Throws RuntimeFailure; the old file is then left as it was.
void record_session(const std::string& path, const CacheEntry& entry);

}  // namespace kez
