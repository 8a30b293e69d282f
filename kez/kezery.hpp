#pragma once

#include <string>
#include <string_view>

namespace kez {

// Names of the files kez keeps; each lies in a perch unless said otherwise.
inline constexpr std::string_view k_info_file = "info.json";
inline constexpr std::string_view k_spool_file = "spool.db";
inline constexpr std::string_view k_has_messages_marker = ".has-messages";
inline constexpr std::string_view k_idle_ready_marker = ".idle-ready";
// Lies in the kezery directory, beside the perches.
inline constexpr std::string_view k_session_cache_file = ".session-cache";

// The data directory: $ZEB_HOME/kezery, or <home>/.zeb/kezery when ZEB_HOME is unset or empty,
// <home> being $HOME (on Windows, $USERPROFILE when HOME is unset or empty). Throws
// RuntimeFailure when none is set.
std::string kezery_dir();

// "<kezery>/<agent id>". The id must already be valid (ids.hpp): it is used as is.
std::string perch_path(std::string_view kezery, std::string_view agent_id);

// "<directory>/<name>".
std::string join_path(std::string_view directory, std::string_view name);

}  // namespace kez
