/*
 * Keeps a small text file that maps sessions to agents. Recording loads the file, merges one entry
 * in memory and replaces the whole file, so lines the parser skipped are gone after the next
 * record. Parsing, formatting, lookup and merging work on values alone; loading, recording and the
 * cleanup of temporaries touch the disk.
 */
#include "session_cache.hpp"

#include "errors.hpp"
#include "file_io.hpp"
#include "hook_event.hpp"
#include "ids.hpp"
#include "kezery.hpp"
#include "platform/file_entry.hpp"
#include "platform/regular_file.hpp"

namespace kez {

std::vector<CacheEntry> parse_session_cache(std::string_view text) {
  std::vector<CacheEntry> entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed. npos + 1 would wrap to 0, remove nothing and loop
    // forever, so that case consumes all that is left.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view session_id = line.substr(0, tab);
    // The first tab splits the line; a later one stays in the agent id, for is_valid_id to judge.
    std::string_view agent_id = line.substr(tab + 1);
    if (!is_usable_session_id(session_id) || !is_valid_id(agent_id)) continue;
    entries.push_back({std::string(session_id), std::string(agent_id)});
  }
  return entries;
}

std::string format_session_cache(const std::vector<CacheEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    // Nothing is escaped, so an id holding a tab or a line feed would not read back as the same
    // entry.
    text.append(entry.session_id).push_back('\t');
    text.append(entry.agent_id).push_back('\n');
  }
  return text;
}

std::optional<std::string> find_cached_agent(const std::vector<CacheEntry>& entries,
                                             std::string_view session_id) {
  for (const auto& entry : entries) {
    if (entry.session_id == session_id) return entry.agent_id;
  }
  return std::nullopt;
}

std::vector<CacheEntry> merge_cache_entry(const std::vector<CacheEntry>& entries,
                                          const CacheEntry& entry) {
  std::vector<CacheEntry> merged;
  merged.reserve(entries.size() + 1);
  for (const auto& existing : entries) {
    // Either match drops an entry, so one record can remove two: with s1/a and s2/b stored,
    // recording s1/b leaves s1/b alone.
    if (existing.session_id == entry.session_id || existing.agent_id == entry.agent_id) continue;
    merged.push_back(existing);
  }
  merged.push_back(entry);
  return merged;
}

LoadedCache load_session_cache(const std::string& path) {
  LoadedCache loaded;
  RegularFile file = read_regular_file(path, k_max_session_cache_bytes);
  if (file.state == RegularFile::State::read) {
    loaded.entries = parse_session_cache(file.content);
  } else if (file.state == RegularFile::State::refused) {
    loaded.problem = std::move(file.problem);
  }
  return loaded;
}

void record_session(const std::string& path, const CacheEntry& entry) {
  // Only the entries are used: a missing or refused file both count as empty here, and a refusal's
  // problem text is not reported.
  auto merged = merge_cache_entry(load_session_cache(path).entries, entry);
  replace_file_atomically(path, format_session_cache(merged));
}

bool is_cache_temporary(std::string_view name, std::string_view cache_name) {
  // The strict comparison demands at least one character after the marker: for the cache name "c",
  // "c.tmp.7" matches and "c.tmp." does not.
  return name.size() > cache_name.size() + 5 && name.starts_with(cache_name) &&
         name.substr(cache_name.size(), 5) == ".tmp.";
}

std::vector<std::string> remove_stale_temporaries(const std::string& kezery,
                                                  const std::vector<std::string>& names,
                                                  std::int64_t now_ns) {
  std::vector<std::string> problems;
  for (const auto& name : names) {
    if (!is_cache_temporary(name, k_session_cache_file)) continue;
    std::string path = join_path(kezery, name);
    auto status = entry_status(path);
    if (!status || status->kind == EntryStatus::Kind::directory) continue;
    // With now at 100 s the limit lies at 40 s: a file modified at 41 s is kept, as its writer may
    // still be at work, and one modified at 40 s is removed.
    if (status->modified_ns > now_ns - k_stale_temporary_ns) continue;
    try {
      remove_entry(path);
    } catch (const RuntimeFailure& error) {
      // One failure is noted and the loop goes on, so a stubborn file does not keep the others
      // from being removed.
      problems.push_back(error.what());
    }
  }
  return problems;
}

}  // namespace kez
