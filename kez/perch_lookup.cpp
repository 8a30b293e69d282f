#include "perch_lookup.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "errors.hpp"
#include "ids.hpp"
#include "kezery.hpp"
#include "platform/directory_listing.hpp"
#include "platform/regular_file.hpp"
#include "session_cache.hpp"

namespace kez {

namespace {

bool perch_names_session(const std::string& perch, std::string_view session_id) {
  auto named = read_perch_session(perch).session_id;
  return named && *named == session_id;
}

// A perch whose info.json names the session sought.
struct Candidate {
  std::string agent_id;
  std::int64_t registered_ns = 0;
};

std::string describe_ambiguity(const std::string& kezery, std::string_view session_id,
                               const std::vector<Candidate>& candidates, const Candidate& chosen) {
  std::string names;
  for (const auto& candidate : candidates) {
    if (!names.empty()) names += ", ";
    names += "'" + candidate.agent_id + "'";
  }
  return describe("find session", kezery,
                  std::to_string(candidates.size()) + " perches (" + names + ") name session '" +
                      std::string(session_id) + "'; using '" + chosen.agent_id +
                      "', whose info.json is the newest");
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every perch in `kezery` whose info.json names `session_id`; the newest registration among
// them. Also removes the cache's stale temporary files, which the same listing shows.
std::optional<std::string> scan_perches(const std::string& kezery, std::string_view session_id,
                                        std::vector<std::string>& problems) {
  auto names = list_directory(kezery);
  if (!names) return std::nullopt;
  std::vector<Candidate> candidates;
  for (const auto& name : *names) {
    // Hidden names (the cache, its temporary files) and anything that is not an id are no
    // perches; checking the name first spares a failed open for each of them.
    if (!is_valid_id(name)) continue;
    PerchRegistration registration = read_perch_session(perch_path(kezery, name));
    if (registration.problem) problems.push_back(*registration.problem);
    if (registration.session_id && *registration.session_id == session_id) {
      candidates.push_back({name, registration.registered_ns});
    }
  }
  for (auto& problem : remove_stale_temporaries(kezery, *names, now_ns())) {
    problems.push_back(std::move(problem));
  }
  if (candidates.empty()) return std::nullopt;
  // Newest first; equal times fall to the smaller name, so that every process picks the same.
  const Candidate* chosen = &candidates.front();
  for (const auto& candidate : candidates) {
    if (candidate.registered_ns > chosen->registered_ns ||
        (candidate.registered_ns == chosen->registered_ns &&
         candidate.agent_id < chosen->agent_id)) {
      chosen = &candidate;
    }
  }
  if (candidates.size() > 1) {
    problems.push_back(describe_ambiguity(kezery, session_id, candidates, *chosen));
  }
  return chosen->agent_id;
}

}  // namespace

PerchRegistration read_perch_session(const std::string& perch) {
  PerchRegistration registration;
  RegularFile file = read_regular_file(join_path(perch, k_info_file), k_max_info_bytes);
  if (file.state == RegularFile::State::refused) registration.problem = std::move(file.problem);
  if (file.state != RegularFile::State::read) return registration;
  nlohmann::json info = nlohmann::json::parse(file.content, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return registration;
  auto found = info.find("session_id");
  if (found == info.end() || !found->is_string()) return registration;
  registration.session_id = found->get<std::string>();
  registration.registered_ns = file.modified_ns;
  return registration;
}

std::optional<ResolvedPerch> resolve_session(const std::string& kezery, std::string_view session_id,
                                             std::vector<std::string>& problems) {
  std::string cache_path = join_path(kezery, k_session_cache_file);
  LoadedCache cache = load_session_cache(cache_path);
  if (cache.problem) problems.push_back(*cache.problem);
  auto cached = find_cached_agent(cache.entries, session_id);
  if (cached) {
    std::string perch = perch_path(kezery, *cached);
    // A problem with this info.json is reported by the scan that follows.
    if (perch_names_session(perch, session_id)) return ResolvedPerch{*cached, perch};
  }
  auto agent_id = scan_perches(kezery, session_id, problems);
  if (!agent_id) return std::nullopt;
  ResolvedPerch resolved{*agent_id, perch_path(kezery, *agent_id)};
  try {
    record_session(cache_path, {std::string(session_id), *agent_id});
  } catch (const RuntimeFailure& error) {
    problems.push_back(error.what());
  }
  return resolved;
}

}  // namespace kez
