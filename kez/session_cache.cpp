#include "session_cache.hpp"

#include "file_io.hpp"
#include "hook_event.hpp"
#include "ids.hpp"

namespace kez {

std::vector<CacheEntry> parse_session_cache(std::string_view text) {
  std::vector<CacheEntry> entries;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view session_id = line.substr(0, tab);
    std::string_view agent_id = line.substr(tab + 1);
    if (!is_usable_session_id(session_id) || !is_valid_id(agent_id)) continue;
    entries.push_back({std::string(session_id), std::string(agent_id)});
  }
  return entries;
}

std::string format_session_cache(const std::vector<CacheEntry>& entries) {
  std::string text;
  for (const auto& entry : entries) {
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
    if (existing.session_id == entry.session_id || existing.agent_id == entry.agent_id) continue;
    merged.push_back(existing);
  }
  merged.push_back(entry);
  return merged;
}

std::vector<CacheEntry> load_session_cache(const std::string& path) {
  auto text = try_read_file(path);
  if (!text) return {};
  return parse_session_cache(*text);
}

void record_session(const std::string& path, const CacheEntry& entry) {
  auto merged = merge_cache_entry(load_session_cache(path), entry);
  replace_file_atomically(path, format_session_cache(merged));
}

}  // namespace kez
