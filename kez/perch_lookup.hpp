#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kez {

// Where a session's agent lives.
struct ResolvedPerch {
  std::string agent_id;
  std::string perch;
  // Set when the mapping could not be recorded in the session cache; the lookup itself
  // succeeded. Holds the error message.
  std::optional<std::string> cache_error;
};

// The session_id that `<perch>/info.json` names, or nothing when the file is missing,
// unreadable, not a JSON object or has no string session_id.
std::optional<std::string> read_perch_session(const std::string& perch);

// Finds the perch whose info.json names `session_id`: first the agent recorded in the session
// cache, accepted only while its info.json still names the session; otherwise a scan of every
// perch in `kezery` (unreadable or unparsable info.json files are skipped), whose result is
// recorded in the cache. Empty when no perch names the session (nothing is written then).
std::optional<ResolvedPerch> resolve_session(const std::string& kezery,
                                             std::string_view session_id);

}  // namespace kez
