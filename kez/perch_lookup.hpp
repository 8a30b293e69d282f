#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez {

// The largest info.json kez reads; a registration is a few hundred bytes.
inline constexpr std::size_t k_max_info_bytes = 1024 * 1024;

// Where a session's agent lives.
struct ResolvedPerch {
  std::string agent_id;
  std::string perch;
};

// What a perch's info.json says.
struct PerchRegistration {
  // The session it names; empty when the file is missing, unusable, not a JSON object or has
  // no string session_id.
  std::optional<std::string> session_id;
  // When info.json was last modified (nanoseconds since the Unix epoch), set with session_id.
  std::int64_t registered_ns = 0;
  // Set when info.json is there but is not a regular file kez can read within
  // k_max_info_bytes (a FIFO, a device, a symbolic link, a directory, a huge file).
  std::optional<std::string> problem;
};

// Reads `<perch>/info.json` without waiting on it or following a symbolic link.
PerchRegistration read_perch_session(const std::string& perch);

// Finds the perch whose info.json names `session_id`: first the agent recorded in the session
// cache, accepted only while its info.json still names the session; otherwise a scan of every
// perch in `kezery`. When several perches name the session the one whose info.json was
// modified last wins (the newest registration). The scan's result is recorded in the cache,
// and stale temporary files of the cache are removed. Empty when no perch names the session
// (nothing is written then). Appends to `problems` what did not stop the lookup: an unusable
// cache or info.json (which is then skipped), several perches naming the session, a cache
// that could not be written.
std::optional<ResolvedPerch> resolve_session(const std::string& kezery, std::string_view session_id,
                                             std::vector<std::string>& problems);

}  // namespace kez
