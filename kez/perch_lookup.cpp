#include "perch_lookup.hpp"

#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "file_io.hpp"
#include "ids.hpp"
#include "kezery.hpp"
#include "platform/directory_listing.hpp"
#include "session_cache.hpp"

namespace kez {

namespace {

bool perch_names_session(const std::string& perch, std::string_view session_id) {
  auto named = read_perch_session(perch);
  return named && *named == session_id;
}

// The first perch in `kezery` whose info.json names `session_id`.
std::optional<std::string> scan_perches(const std::string& kezery, std::string_view session_id) {
  const auto names = list_directory(kezery);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    // Hidden names (the cache, its temporary files) and anything that is not an id are no
    // perches; checking the name first spares a failed open for each of them.
    if (!is_valid_id(name)) continue;
    if (perch_names_session(perch_path(kezery, name), session_id)) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_perch_session(const std::string& perch) {
  auto text = try_read_file(join_path(perch, k_info_file));
  if (!text) return std::nullopt;
  nlohmann::json info = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return std::nullopt;
  auto found = info.find("session_id");
  if (found == info.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<ResolvedPerch> resolve_session(const std::string& kezery,
                                             std::string_view session_id) {
  std::string cache_path = join_path(kezery, k_session_cache_file);
  auto cached = find_cached_agent(load_session_cache(cache_path), session_id);
  if (cached) {
    std::string perch = perch_path(kezery, *cached);
    if (perch_names_session(perch, session_id)) return ResolvedPerch{*cached, perch, {}};
  }
  auto agent_id = scan_perches(kezery, session_id);
  if (!agent_id) return std::nullopt;
  ResolvedPerch resolved{*agent_id, perch_path(kezery, *agent_id), {}};
  try {
    record_session(cache_path, {std::string(session_id), *agent_id});
  } catch (const RuntimeFailure& error) {
    resolved.cache_error = error.what();
  }
  return resolved;
}

}  // namespace kez
