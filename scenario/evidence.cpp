/*
 * Judges what a run left from plain data: the home's tree as a sorted map from path to content,
 * the spool rows and the session cache's text. perch_entry builds the path that the functions
 * looking into a perch start from. stray_changes sorts out which differences between two trees are
 * allowed and leaves the wording to describe_tree_changes. Nothing is kept between calls, and only
 * restore_spool_files alters an argument.
 */
#include "scenario/evidence.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace scenario {
namespace {

// The character after the prefix must be '/', or agent "a" would also own the entries of "ab":
// ".zeb/kezery/ab/ready" starts with ".zeb/kezery/a" but goes on with 'b'.
bool in_perch(std::string_view path, std::string_view agent) {
  const std::string perch = perch_entry(agent);
  return path == perch ||
         (path.starts_with(perch) && path.size() > perch.size() && path[perch.size()] == '/');
}

}  // namespace

std::string describe_rows(const std::vector<StoredRow>& rows) {
  if (rows.empty()) return "no rows";
  std::string text;
  for (const StoredRow& row : rows) {
    const nlohmann::json body = row.body;
    text += '[';
    text += std::to_string(row.id);
    text += " from ";
    text += row.from_id;
    text += ": ";
    // The replace handler writes ill-formed UTF-8 as U+FFFD; the default one would throw on such a
    // body.
    text += body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += " delivered ";
    text += std::to_string(row.delivered);
    text += ']';
  }
  return text;
}

std::string perch_entry(std::string_view agent) {
  return std::string(k_kezery_entry) + "/" + std::string(agent);
}

bool marker_present(const Tree& tree, std::string_view agent, std::string_view marker) {
  return tree.contains(perch_entry(agent) + "/" + std::string(marker));
}

std::multiset<std::string> inbox_contents(const Tree& tree, std::string_view agent) {
  const std::string inbox = perch_entry(agent) + "/inbox/";
  std::multiset<std::string> contents;
  // Keys that share a prefix are neighbours in the sorted map, so the walk can end at the first
  // key without it.
  for (auto entry = tree.lower_bound(inbox); entry != tree.end() && entry->first.starts_with(inbox);
       ++entry) {
    const std::string_view name = std::string_view(entry->first).substr(inbox.size());
    // A name's extension is what follows its last dot, unless the dot
    // begins the name.
    const std::size_t dot = name.rfind('.');
    if (name.find('/') == std::string_view::npos && dot != std::string_view::npos && dot > 0 &&
        name.substr(dot) == ".msg") {
      contents.insert(entry->second);
    }
  }
  return contents;
}

bool restore_spool_files(Tree& after, const Tree& before, std::string_view agent) {
  bool changed = false;
  for (const std::string name : {"spool.db", "spool.db-wal", "spool.db-shm"}) {
    const std::string entry = perch_entry(agent) + "/" + name;
    const auto was = before.find(entry);
    const auto now = after.find(entry);
    // Once presence agrees, a file in `after` has its counterpart in `before`, so `was` can be
    // dereferenced. The loop goes on after a difference, as all three files must be put back.
    changed = changed || (was == before.end()) != (now == after.end()) ||
              (now != after.end() && now->second != was->second);
    if (was == before.end()) {
      after.erase(entry);
    } else {
      after[entry] = was->second;
    }
  }
  return changed;
}

std::string stray_changes(const RunEvidence& run, std::string_view acted, bool cache_may_change) {
  std::vector<std::string> allowed;
  const auto consider = [&](const std::string& path) {
    // Tested before the perches, so that cache_may_change alone decides about the cache, whoever
    // acted.
    if (path == k_cache_entry) {
      if (cache_may_change) allowed.push_back(path);
    } else if (!acted.empty() &&
               (path == ".zeb" || path == k_kezery_entry ||
                (in_perch(path, acted) && path != perch_entry(acted) + "/info.json" &&
                 path != perch_entry(acted) + "/ready"))) {
      allowed.push_back(path);
    }
  };
  for (const auto& [path, content] : run.after) {
    const auto found = run.before.find(path);
    if (found == run.before.end() || found->second != content) consider(path);
  }
  for (const auto& [path, content] : run.before) {
    if (!run.after.contains(path)) consider(path);
  }
  return describe_tree_changes(run.before, run.after, allowed);
}

bool cache_names(std::string_view cache, std::string_view session, std::string_view agent) {
  for (std::size_t start = 0; start <= cache.size();) {
    // For a last line without a line feed, min gives the text's end; start then becomes size + 1
    // and the loop ends.
    const std::size_t end = std::min(cache.find('\n', start), cache.size());
    const std::string_view line = cache.substr(start, end - start);
    if (line.find(session) != std::string_view::npos && line.find(agent) != std::string_view::npos)
      return true;
    start = end + 1;
  }
  return false;
}

std::string cache_format(std::string_view cache) {
  // With a final line feed required, each find below succeeds; otherwise npos + 1 would wrap to 0
  // and restart the scan. An empty line holds no tab, so it rules this format out.
  bool tab_lines = !cache.empty() && cache.back() == '\n';
  for (std::size_t start = 0; tab_lines && start < cache.size();) {
    const std::size_t end = cache.find('\n', start);
    const std::string_view line = cache.substr(start, end - start);
    tab_lines = std::count(line.begin(), line.end(), '\t') == 1;
    start = end + 1;
  }
  if (tab_lines) return std::string(k_cache_lines_format);
  if (!nlohmann::json::parse(cache, nullptr, false).is_discarded()) return "JSON";
  return "a text of its own";
}

}  // namespace scenario
