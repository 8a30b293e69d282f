#include "runner/directory_listing.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace runner {
namespace {

namespace fs = std::filesystem;

// The path as UTF-8, with the system's separators or, `generic`, with '/'
// (the narrow forms are in the ANSI code page on Windows).
std::string utf8(const fs::path& path, bool generic = false) {
  const std::u8string text = generic ? path.generic_u8string() : path.u8string();
  return std::string(text.begin(), text.end());
}

// One entry's line without its indent: the relative path and what it is.
std::string describe_entry(const fs::directory_entry& entry, const std::string& relative) {
  std::error_code error;
  const fs::file_status status = entry.symlink_status(error);
  if (error) return relative + " (cannot read it: " + error.message() + ")";
  switch (status.type()) {
    case fs::file_type::directory:
      return relative + "/";
    case fs::file_type::regular: {
      const std::uintmax_t size = entry.file_size(error);
      if (error) return relative + " (cannot read its size: " + error.message() + ")";
      return relative + " (" + std::to_string(size) + (size == 1 ? " byte)" : " bytes)");
    }
    case fs::file_type::symlink: {
      const fs::path target = fs::read_symlink(entry.path(), error);
      if (error) return relative + " -> ? (" + error.message() + ")";
      return relative + " -> " + utf8(target);
    }
    default:
      return relative + " (special file)";
  }
}

}  // namespace

std::string describe_kept_directory(const fs::path& directory) {
  const std::string heading = "kept " + utf8(directory) + ":";
  std::error_code error;
  fs::recursive_directory_iterator walk(directory, error);
  if (error) return heading + " cannot list it: " + error.message() + "\n";

  std::vector<std::pair<std::string, std::string>> lines;  // relative path, line
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (error) break;
    // Relative paths read the same on every system.
    const std::string relative = utf8(walk->path().lexically_relative(directory), true);
    lines.emplace_back(relative, describe_entry(*walk, relative));
  }
  std::string text = heading;
  if (error) {
    text += " cannot list all of it: " + error.message();
  } else if (lines.empty()) {
    text += " empty";
  }
  text += '\n';
  std::sort(lines.begin(), lines.end());
  for (const auto& [relative, line] : lines) text += "  " + line + "\n";
  return text;
}

}  // namespace runner
